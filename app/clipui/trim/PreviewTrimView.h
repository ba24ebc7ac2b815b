// The preview child window's view (CPreviewTrimView: the application
// kernel's picture area with a transport bar under it) and the transport bar
// (CPreviewTool). Every button acts on the application play kernel; nothing
// happens without one. The bar's display thread reads the kernel's status
// every 30 ms and posts what changed to the UI thread.
#pragma once

#include <QString>
#include <atomic>

#include "common/kit/KitWindows.h"
#include "common/model/Timeline.h"
#include "platform/core/Thread.h"

class GradientButton;
class PlayKernel;
class QLabel;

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
    CPreviewTool(QWidget* parent, const CTimeline* timeline);
    ~CPreviewTool() override;

    // The active timeline (its length, loop flag and timecode origin).
    void SetTimeline(const CTimeline* timeline);
    // The kernel's loop flag and play range 0 .. the timeline's length.
    void ApplyTimelineToKernel();
    void SetKernel(PlayKernel* kernel) {
        m_pKernel = kernel;
        m_bKernelSet = true;
    }
    PlayKernel* Kernel() const;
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
    void ShowPlay(bool play);
    int DmxFlag() const;
    void SetDmxFlag(int on);

    CTimeline m_Timeline;
    PlayKernel* m_pKernel = nullptr;
    bool m_bKernelSet = false;
    GradientButton* m_pButtons[8] = {};
    QLabel* m_pTimecode = nullptr;
    QString m_strLastText;
    std::atomic<int> m_nRefreshes{0};
    hx::Thread m_Thread;
};

class CPreviewTrimView : public CCustomFormView {
    Q_OBJECT
public:
    explicit CPreviewTrimView(QWidget* parent);
    ~CPreviewTrimView() override;
    void OnInitialUpdate();
    void OnUpdate();
    CPreviewTool* Tool() const { return m_pTool; }
    QWidget* PreviewArea() const { return m_pArea; }
    void SetKernel(PlayKernel* kernel) {
        m_pKernel = kernel;
        m_bKernelSet = true;
    }

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    PlayKernel* Kernel() const;
    void Layout();
    CTimeline m_Timeline;
    QWidget* m_pArea = nullptr;
    CPreviewTool* m_pTool = nullptr;
    PlayKernel* m_pKernel = nullptr;
    bool m_bKernelSet = false;
};

extern CPreviewTool* g_pPreviewTool;
