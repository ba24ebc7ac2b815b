// CPreviewTrimFrame: the "Preview" child window of the main frame (slot 2):
// the application kernel's picture with its transport bar. Closing it only
// minimises it. Built into the shell with the other child frames.
#pragma once

#include "app/clipui/trim/PreviewTrimView.h"
#include "app/windows/ChildFrame.h"

class CPreviewTrimFrame : public CChildFrame {
    Q_OBJECT
public:
    explicit CPreviewTrimFrame(QWidget* parent);
    ~CPreviewTrimFrame() override;
    CPreviewTrimView* View() const { return m_pView; }

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    CPreviewTrimView* m_pView = nullptr;
};

extern CPreviewTrimFrame* g_pPreviewTrimFrame;
