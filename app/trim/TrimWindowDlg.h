// TrimWindowDlg: the trim window. It previews one clip on an output of its
// own (a second play kernel, TrimPlayKernel, on the trim output) and lets the
// operator set and lock the clip's mark in and mark out, set and remove its
// mark points, and hand the trimmed clip back to whoever loaded it (33028
// "UpdateFromTrimClip" to the window that holds the clip). Below the picture: the trim band (the
// clip as one row over a ruler), its zoom bar and scroll bar, the mark and
// transport controls.
//
// A position thread follows the kernel: it stops at mark out, shuttles, seeks
// where the band asks and shows the position. It never touches a widget:
// what it shows is posted to the UI thread.
#pragma once

#include <QPointer>
#include <atomic>
#include <memory>
#include <string>

#include "app/trim/TrimMarks.h"
#include "app/trim/TrimPlayKernel.h"
#include "app/timelinecore/edit/TrimWindowLink.h"
#include "app/timelinecore/state/TimelineState.h"
#include "common/kit/KitWindows.h"
#include "common/model/Component.h"
#include "common/model/Timeline.h"
#include "platform/core/Event.h"
#include "platform/core/Thread.h"

class CProject;
class CTrimObjEditBand;
class CTimelineZoom;
class GradientButton;
class QLabel;
class QLineEdit;
class QScrollBar;

namespace hx::clipui {
class AppKernelLink;
}

// What the trim window is handed; each may be left out.
struct TrimWindowParts {
    // The state the timeline windows share (the window's own when null).
    hx::tl::TimelineState* timelines = nullptr;
    // Where the application kernel is found, which the trim output pauses
    // when both play to one device (none: no such kernel).
    std::shared_ptr<hx::clipui::AppKernelLink> appKernel;
    // The project whose working clip a mark drag sets and whose folder the
    // marker files start in (none: the band's marker commands do nothing).
    // It must outlive the window.
    CProject* project = nullptr;
    // What the trim output player is made with (none: it finds no device).
    OutputPlayerSeams output;
};

class TrimWindowDlg : public CChildDialog {
    Q_OBJECT
public:
    // Control ids.
    enum : int {
        kPreview = 1000,
        kMarkInEdit = 1360,
        kGoMarkIn = 1056,
        kMarkOutEdit = 1193,
        kGoMarkOut = 1061,
        kDurationEdit = 1069,
        kTotal = 1075,
        kLockIn = 1057,
        kLockOut = 1059,
        kLockDuration = 1060,
        kMute = 1091,
        kStatus = 1065,
        kSetIn = 1039,
        kSetOut = 1041,
        kPosition = 1067,
        kGotoEdit = 1194,
        kGoto = 1063,
        kPlay = 1008,
        kPause = 1012,
        kPlayInOut = 1089,
        kToStart = 1070,
        kBack = 1058,
        kForward = 1053,
        kToEnd = 1071,
        kMarkPoint = 1086,
        kFitZoom = 1080,
        kUpdate = 1077,
        kUpdateExit = 1073,
        kScroll = 1024,
    };
    enum : int {
        kUpdateFromTrimClip = 33028,
        kZoomChange = 32819,
        kSetClipMarker = 33241,
        kRemoveAllMarks = 33247,
        kAddMark = 33248,
        kRemoveMark = 33249,
        kSendToTimeline = 33611,
        kCopyFromRepository = 33610,
    };

    TrimWindowDlg(QWidget* parent, CComponent* clip, TrimWindowParts parts = {});
    ~TrimWindowDlg() override;

    // Remembers the caller's clip (may be null) and the window that holds
    // it, which Update notifies (none: the window's own parent), works on a
    // copy and opens its media: 0, or -1 when the media cannot be opened.
    int LoadClip(CComponent* clip, hx::CommandTarget* owner = nullptr);
    void ShowInParent(QWidget* parent) override;
    void ResizePreviewOutput();
    void FitBandZoom();
    // Pauses with scrub and seeks (100 ns).
    void SeekTo(int64_t t);
    // Play (button 1008): opens the caller's clip first when stopped.
    int StartPlay();
    void ShowUpdated();
    // Closes the window the way Exit does (the player stays for the next load).
    void CloseWindow();

    // ---- actions of the controls (also for the tests)
    void OnSetMarkIn();
    void OnSetMarkOut();
    void OnLock(int mode);
    void OnMarkTyped(bool in);
    void OnDurationTyped();
    void OnPause();
    void OnPlayInOut();
    void OnStepFrame(int direction);
    void OnToStart();
    void OnToLastFrame();
    void OnGoToMark(bool in);
    void OnMute();
    void OnShuttle(int delta);
    void OnUpdate(bool exit);
    void OnMarkPoint(int command);
    void OnZoomChange();
    // Key F: the working clip goes to the timeline transfer list and the
    // owner's active timeline pastes it at its cursor (33610).
    void OnSendToTimeline();

    // ---- what the window shows and holds (tests read these)
    const TrimMarks& Marks() const { return m_Marks; }
    TrimMarks& MarksForEdit() { return m_Marks; }
    const CComponent& WorkingClip() const { return m_WorkClip; }
    CComponent* CallerClip() const { return m_pCaller; }
    QString StatusText() const;
    QString Caption() const { return windowTitle(); }
    QString EditText(int id) const;
    void SetEditText(int id, const QString& text);
    bool PlayShown() const;
    int ShuttleStep() const { return m_nShuttle.load(); }
    bool Muted() const { return m_bMute; }
    int LockMode() const { return m_Marks.lock; }
    // The trim kernel; a created window makes its player here at the latest.
    TrimPlayKernel& Kernel() {
        EnsurePlayer();
        return m_Kernel;
    }
    // The output player has been asked for (made, or refused once).
    bool PlayerTried() const { return m_bPlayerTried; }
    CTrimObjEditBand* Band() const { return m_pBand; }
    CTimelineZoom* ZoomBar() const { return m_pZoom; }
    bool PositionThreadRunning() const { return m_Thread.running(); }
    // The position in 100 ns (the kernel's video clock, 0 when stopped).
    int64_t Position() { return m_Kernel.Position(); }
    // A player could not be made: the text shown.
    static const char* PlayerFailedText();

protected:
    void OnInitDialog() override;
    void OnPanelClose() override;
    void keyPressEvent(QKeyEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;

private:
    void BuildControls();
    // Makes the output player once, on first need (a created window only).
    void EnsurePlayer();
    void BuildPlayer();
    void RefreshTimesFromClip();
    void UpdateTexts();
    void UpdateDurationText();
    void StoreMarksInClip();
    void RebuildBand();
    void UpdateLockButtons();
    void UpdateTransportButtons();
    void SetStatus(const QString& text);
    void ShowPosition(int64_t t);
    void ShowShuttleText();
    void UpdateBandScrollRange();
    void CenterBandOnPosition();
    void SetBandScroll(int units);
    int OpenMedia();
    void PauseScrub(bool scrub);
    void ShowLockedMessage();
    void StartPositionThread();
    void EndPositionThread();
    void PositionPass(int pass);
    void ShuttleStepPass();
    void FollowBandCursor();
    void CheckEndOfMedia();
    double FrameMs() const;
    std::string Format(double ms, bool withOrigin) const;
    double Parse(const QString& text, bool withOrigin) const;
    // The trim output takes over: the application kernel pauses when it
    // plays to the same device.
    void ActivateOutputs();
    // Runs fn on the UI thread later (the position thread's only way to the widgets).
    void Post(std::function<void()> fn);

    CComponent* m_pCaller = nullptr;
    // The window that holds the caller's clip, by its serial (0: the parent):
    // it may be closed before the operator updates.
    uint64_t m_nClipOwner = 0;
    CComponent m_WorkClip;
    TrimMarks m_Marks;
    // Copies the position thread reads.
    std::atomic<double> m_fMarkOutMs{0};
    bool m_bMute = false;
    std::atomic<int> m_bPlayToOut{0};
    std::atomic<int> m_nShuttle{0};
    CTimeline m_Timeline;
    CTrimObjEditBand* m_pBand = nullptr;
    CTimelineZoom* m_pZoom = nullptr;
    QScrollBar* m_pScroll = nullptr;
    float m_fScrollScale = 1.0f;
    int m_nBandScroll = 0;
    std::string m_strMediaPath;
    TrimPlayKernel m_Kernel;
    bool m_bPlayerMade = false;
    bool m_bPlayerTried = false;
    CDeviceMode m_TrimMode;
    hx::Thread m_Thread;
    hx::Event m_Wake{true, false};
    std::atomic<int64_t> m_nLastFollowMs{0};
    // The ruler request the position thread last followed (ms).
    std::atomic<double> m_fLastRequest{0};
    std::shared_ptr<hx::clipui::AppKernelLink> m_pAppKernel;
    CProject* m_pProject = nullptr;

    QWidget* m_pPreview = nullptr;
    QLineEdit* m_pMarkIn = nullptr;
    QLineEdit* m_pMarkOut = nullptr;
    QLineEdit* m_pDuration = nullptr;
    QLineEdit* m_pGoto = nullptr;
    QLabel* m_pTotal = nullptr;
    QLabel* m_pStatus = nullptr;
    QLabel* m_pPosition = nullptr;
    GradientButton* m_pPlay = nullptr;
    GradientButton* m_pPause = nullptr;
    GradientButton* m_pLockIn = nullptr;
    GradientButton* m_pLockOut = nullptr;
    GradientButton* m_pLockDuration = nullptr;
    GradientButton* m_pMute = nullptr;
    hx::tl::SharedTimelineState m_Shared;
};

// Opens clips in window (false once it is gone): the opener of the trim
// window link the main frame hands the timelines and the repository.
hx::tl::TrimWindowOpener TrimWindowDlgOpener(QPointer<TrimWindowDlg> window);
