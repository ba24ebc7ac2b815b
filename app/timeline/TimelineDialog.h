// TimelineDialog: the panel that hosts ONE open timeline: the zoom bar at the
// top left, the time strip beside it, the timeline view with its rows, and
// at the bottom the length button and the horizontal scroll bar. A UI-thread
// timer ticks about every 50 ms while the dialog is shown: it moves the play
// cursor, follows playback, repaints header badges and outlines, and about
// every 40 s asks for an automatic backup (never while playing).
#pragma once

#include <QWidget>

#include "app/timeline/TimelineLinks.h"
#include "common/kit/KitWindows.h"
#include "common/model/Timeline.h"

class CTimelineView;
class CTimelineZoom;
class QPushButton;
class QTimer;
class TimeLineScrollBar;
class CTimeRuler;
class CTimelineCommands;

class TimelineDialog : public CChildDialog {
    Q_OBJECT
public:
    // tabs: the tab view (the dialog's parent target: forwarded commands and
    // the autosave request go there); links: handed to the dialog's view.
    TimelineDialog(QWidget* parent, const CTimeline* timeline, hx::CommandTarget* tabs,
                   hx::tl::TimelineLinks links = {});
    ~TimelineDialog() override;

    // The state shared with the other timeline windows (never null).
    hx::tl::TimelineState& Shared() const { return *m_Links.state; }

    int GetTimeline(CTimeline* out);
    // The id of the shown timeline, without copying it.
    ObjectId TimelineId() const { return timeline.header.id; }
    int SetTimeline(const CTimeline* source);
    void Reload(bool full);
    void ReloadViewFromProject();
    void ApplyZoomAndRepaint(bool);
    void InvalidateRuler();
    void CenterPlayCursor();
    void RefreshRuler();
    void UpdatePlayCursor();
    void RestorePlayPosition();
    void FocusToTimeline();
    void UpdateScrollBar();
    // The polling timer's body; does nothing while the dialog is hidden.
    void UpdateTick();
    void AutoScroll();
    void ScrollToBarPosition(int position);
    // A scroll-bar action: 0 line left, 1 line right, 2 page left, 3 page
    // right, 4 and 5 thumb at position.
    void OnHScroll(int code, int position);
    // The play keys (Space, J, K, L, P, U with Shift and Ctrl); true when eaten.
    bool HandlePlayKey(int key, Qt::KeyboardModifiers modifiers);
    void StopPollingThread();
    void StartPollingThread();

    CTimelineView* View() const { return view; }
    CTimelineZoom* ZoomBar() const { return zoomBar; }
    TimeLineScrollBar* ScrollBar() const { return m_pScroll; }
    CTimeRuler* Ruler() const { return ruler; }
    CTimelineCommands* Commands() const { return commands; }
    // The reload the tab view asks for at the next activation.
    bool reloadPending = false;

    // Tick counters of the polling timer.
    int outlineTicks = 0, clipRefreshTicks = 0, scrollTicks = 0, autosaveTicks = 0,
        pictureTicks = 0;
    int64_t playPositionMs = 0;
    float scrollUnitPixels = 1.0f;
    int scrollOffset = 0;

protected:
    void OnInitDialog() override;
    void resizeEvent(QResizeEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void LayoutControls();
    void ForwardToParent(int id);
    int RulerScrollableWidth() const;
    void SetOffset(int offset);

    CTimeline timeline;
    hx::CommandTarget* m_pTabs;
    hx::tl::SharedTimelineState m_SharedState;
    hx::tl::TimelineLinks m_Links;
    CTimelineView* view = nullptr;
    CTimelineZoom* zoomBar = nullptr;
    CTimeRuler* ruler = nullptr;
    CTimelineCommands* commands = nullptr;
    QPushButton* m_pLength = nullptr;
    TimeLineScrollBar* m_pScroll = nullptr;
    QTimer* m_pTimer = nullptr;
};

// Position automatic scrolling last gave the bar (-1 at start).
extern int LastAutoScrollBarPosition;
