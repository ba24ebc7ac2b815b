// CPreviewTrimFrame: the "Preview" child window of the main frame (slot 2):
// the application kernel's picture with its transport bar. Closing it only
// minimises it. The main frame makes it and hands it the link to the kernel
// and the project.
#pragma once

#include "app/trim/PreviewTrimView.h"
#include "app/windows/ChildFrame.h"

class CPreviewTrimFrame : public CChildFrame {
    Q_OBJECT
public:
    // What the view is handed (see CPreviewTrimView).
    explicit CPreviewTrimFrame(QWidget* parent,
                               std::shared_ptr<hx::clipui::AppKernelLink> kernel = {},
                               const CProject* project = nullptr);
    ~CPreviewTrimFrame() override;
    CPreviewTrimView* View() const { return m_pView; }

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    CPreviewTrimView* m_pView = nullptr;
};
