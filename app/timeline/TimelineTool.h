// CTimelineTool: the one transport bar under the timeline dialogs: play and
// pause, loop, frame and segment steps, mark in and out with their timecode
// entries, the play-position timecode, the output buffer fill, the shuttle
// speed, a two-line information area the clip views write into and the clip
// search box. It works on the application play kernel and its own copy of the
// active timeline; a UI-thread timer refreshes its displays about every 31 ms.
#pragma once

#include <QString>
#include <atomic>
#include <string>

#include "app/timeline/TimelineLinks.h"
#include "app/timeline/state/TimelineState.h"
#include "common/kit/KitWindows.h"
#include "common/model/Timeline.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QTimer;
class QToolButton;

class CTimelineTool : public CChildDialog {
    Q_OBJECT
public:
    // commands: where the bar's commands go (the tab view, which routes them to
    // the active timeline view); links: the project and kernel the bar uses
    // and the timeline windows' state (the bar's own when none).
    CTimelineTool(QWidget* parent, const CTimeline* timeline, hx::CommandTarget* commands,
                  hx::tl::TimelineLinks links = {});
    ~CTimelineTool() override;

    void SetTimeline(const CTimeline* timeline);
    // The kernel takes the loop flag and the play range 0..length; the mark
    // fields are shown again. Nothing of the kernel without one.
    void ApplyLoopAndRange();
    void ShowMarkFields();
    // A null text counts as empty; a static repaints only when its text changed.
    void SetInfoText(const char* caption, const char* values);
    // One pass of the refresh: timecode, every 5th pass buffer and buttons,
    // every 11th the shuttle readout.
    void UpdateDisplay();
    void ShowFindCount();
    double StartOffsetMs() const { return m_StartOffsetMs.load(); }
    void ToggleLoop();
    // A mark typed into entry 0 (in) or 1 (out) and applied.
    void ApplyMarkEntry(int which);
    void StopPolling();

    // What the bar shows (tests and the screenshot).
    QString TimecodeText() const;
    QString ShuttleText() const;
    int BufferValue() const;
    QString DurationText() const;
    QString MarkText(int which) const;
    QLineEdit* MarkEdit(int which) const { return which == 0 ? m_pMarkIn : m_pMarkOut; }
    bool PlayShown() const;
    QString InfoCaption() const;
    QString InfoValues() const;
    int InfoRepaints() const { return m_nInfoRepaints; }

    // Program-wide find state (the view's find commands own its meaning).
    static inline std::atomic<int> s_nFindCount{0}, s_nFindIndex{0}, s_nFindChanges{0};
    // A find's result for the bar: matches, and the found clip's place among
    // them from 1 (0: none found); the bar shows "place/matches".
    static void PublishFind(int matches, int place);
    QLineEdit* FindEdit() const { return m_pFind; }
    QString FindCountText() const;

protected:
    void OnInitDialog() override;
    void paintEvent(QPaintEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    QToolButton* AddButton(int id, const char* icon, const char* tip);
    void Post(int id);
    void Send(int id);
    void Pause();
    void ShowPlaying(bool playing);
    void FetchTimeline();

    hx::CommandTarget* m_pCommands;
    hx::tl::SharedTimelineState m_Shared;
    hx::tl::TimelineLinks m_Links;
    CTimeline timeline;
    std::atomic<double> m_StartOffsetMs{0};
    std::string lastTimecodeText;
    int refreshMarks = 1;
    int lastFindCounter = 0;
    int m_nPass = 0;
    int lastShuttleStep = 0;
    int m_nInfoRepaints = 0;
    QLabel* m_pCaption = nullptr;
    QString m_strCaption;  // the caption as given (translated), before it is laid over the values
    QLabel* m_pValues = nullptr;
    QLabel* m_pTimecode = nullptr;
    QLabel* m_pShuttle = nullptr;
    QLabel* m_pDuration = nullptr;
    QProgressBar* m_pBuffer = nullptr;
    QLineEdit* m_pMarkIn = nullptr;
    QLineEdit* m_pMarkOut = nullptr;
    QLineEdit* m_pFind = nullptr;
    QLineEdit* m_pFindCount = nullptr;
    QToolButton* m_pPlay = nullptr;
    QToolButton* m_pPause = nullptr;
    QToolButton* m_pLoop = nullptr;
    QTimer* m_pTimer = nullptr;
};

// The one transport bar while it exists (clip views write their info line
// through it).
extern std::atomic<CTimelineTool*> TransportBarInstance;
