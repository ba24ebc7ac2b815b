// The preview child window's view (CPreviewTrimView: the application
// kernel's picture area with a transport bar under it) and the transport bar
// (CPreviewTool). Both reach the application play kernel through the link
// they are handed; every button acts on the kernel attached there, nothing
// happens without one, and a kernel attached later gets the picture area and
// the bar's settings. The bar's display thread reads the kernel's status
// every 30 ms and posts what changed to the UI thread.
#pragma once

#include <QString>
#include <atomic>
#include <functional>
#include <memory>

#include "common/kit/KitWindows.h"
#include "common/model/Timeline.h"
#include "platform/core/Thread.h"

class CProject;
class GradientButton;
class PlayKernel;
class QLabel;

namespace hx::clipui {
class AppKernelLink;
}

class CPreviewTool : public CChildDialog {
    Q_OBJECT
public:
    enum : int {
        kDmx = 1157,
        kLoop = 1059,
        kPlay = 1066,
        kPause = 1083,
        kPrevSegment = 1062,
        kNextSegment = 1070,
        kBack = 1064,
        kForward = 1068,
        kTimecode = 1105,
    };
    // kernel: where the application kernel is found (none: the bar does nothing).
    CPreviewTool(QWidget* parent, const CTimeline* timeline,
                 std::shared_ptr<hx::clipui::AppKernelLink> kernel = {});
    ~CPreviewTool() override;

    // The active timeline (its length, loop flag and timecode origin); the
    // Loop button shows its loop flag.
    void SetTimeline(const CTimeline* timeline);
    const CTimeline& Timeline() const { return m_Timeline; }
    // The kernel's loop flag and play range 0 .. the timeline's length.
    void ApplyTimelineToKernel();
    // A kernel attached after the bar was made takes its DMX switch, loop
    // flag and play range.
    void KernelAttached(PlayKernel& kernel);
    // One refresh of the display (the thread runs it; tests too).
    void RefreshDisplay();
    void StopDisplayThread();
    bool DisplayThreadRunning() const { return m_Thread.running(); }
    QString TimecodeText() const;
    bool PlayShown() const;
    bool DmxLatched() const;
    void Press(int id);

protected:
    void OnInitDialog() override;
    void OnPanelClose() override;
    void keyPressEvent(QKeyEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    // Runs fn on the attached kernel: false without one.
    bool WithKernel(const std::function<void(PlayKernel&)>& fn) const;
    void ApplyTimelineTo(PlayKernel& k);
    void ShowPlay(bool play);
    static int DmxFlag(PlayKernel& k);
    static void SetDmxFlag(PlayKernel& k, int on);

    CTimeline m_Timeline;
    std::shared_ptr<hx::clipui::AppKernelLink> m_pLink;
    GradientButton* m_pButtons[8] = {};
    QLabel* m_pTimecode = nullptr;
    QString m_strLastText;
    std::atomic<int> m_nRefreshes{0};
    hx::Thread m_Thread;
};

class CPreviewTrimView : public CCustomFormView {
    Q_OBJECT
public:
    // kernel: where the application kernel is found (none: a still black
    // area); project: whose first timeline the bar plays (none: an empty
    // one). The project must outlive the view.
    explicit CPreviewTrimView(QWidget* parent,
                              std::shared_ptr<hx::clipui::AppKernelLink> kernel = {},
                              const CProject* project = nullptr);
    ~CPreviewTrimView() override;
    void OnInitialUpdate();
    void OnUpdate();
    // The timeline the operator works on now: the bar plays it.
    void FollowTimeline(const CTimeline& timeline);
    CPreviewTool* Tool() const { return m_pTool; }
    QWidget* PreviewArea() const { return m_pArea; }

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    // The kernel shows its picture in the area, at the area's size.
    void HandAreaTo(PlayKernel& k);
    void CopyFirstTimeline();
    void Layout();
    CTimeline m_Timeline;
    QWidget* m_pArea = nullptr;
    CPreviewTool* m_pTool = nullptr;
    std::shared_ptr<hx::clipui::AppKernelLink> m_pLink;
    const CProject* m_pProject = nullptr;
};
