// CTimelineZoom: the zoom bar of a timeline window: a caption naming the
// level, "-" and "+" through 16 levels and a slider for the fine percent
// (position p stores 4p %). It edits its own copy of the timeline's header
// (the zoom lives there; the clips are never copied), stores it and tells
// its parent with 32819 "ZoomChange". TimeLineScrollBar: the
// horizontal scroll bar that holds automatic scrolling while it is used.
#pragma once

#include <QScrollBar>

#include "app/timeline/state/TimelineState.h"
#include "common/kit/KitWindows.h"
#include "common/model/Timeline.h"

class CProject;
class QLabel;
class QSlider;
class QToolButton;

class CTimelineZoom : public CChildDialog {
    Q_OBJECT
public:
    // notify: where 32819 goes (the parent dialog's command chain); shared:
    // the timeline windows' state (the bar's own when null); project: where
    // the timeline's zoom is fetched from and stored (none: the bar's own).
    CTimelineZoom(QWidget* parent, const CTimeline* timeline, int templateId,
                  hx::CommandTarget* notify, hx::tl::TimelineState* shared = nullptr,
                  CProject* project = nullptr);
    ~CTimelineZoom() override;

    static const char* LevelCaption(int level);
    void UpdateZoomCaption();
    void Refresh(bool withCaption);
    // The timeline's header in and out (its tracks and clips are not copied).
    int SetTimeline(const CTimeline* source);
    int GetTimeline(CTimeline* out);
    // "-" (-1) and "+" (+1).
    void Step(int d);
    // 33837: the level the shared state's requestedZoomLevel asks for.
    void SetRequestedLevel();
    // The slider moved to position p: percent 4p.
    void SliderMoved(int position);
    int Level() const { return timeline.header.zoomLevel; }
    int Percent() const { return timeline.header.zoomPercent; }
    QString Caption() const;
    QSlider* Slider() const { return m_pSlider; }

protected:
    void OnInitDialog() override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void Fetch();
    void StoreAndNotify();

    CTimeline timeline;
    hx::CommandTarget* m_pNotify;
    hx::tl::SharedTimelineState m_Shared;
    CProject* m_pProject;
    QLabel* m_pCaption = nullptr;
    QSlider* m_pSlider = nullptr;
    QToolButton* m_pOut = nullptr;
    QToolButton* m_pIn = nullptr;
};

class TimeLineScrollBar : public QScrollBar {
    Q_OBJECT
public:
    // shared: the timeline windows' state whose auto-scroll hold a drag of
    // the bar sets (the bar's own when null).
    explicit TimeLineScrollBar(QWidget* parent = nullptr, hx::tl::TimelineState* shared = nullptr);

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    hx::tl::SharedTimelineState m_Shared;
};

// The zoom bar of the timeline that last took the focus command.
extern CTimelineZoom* ActiveZoomBar;
