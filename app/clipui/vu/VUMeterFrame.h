// CVUMeterFrame: the VU meter window of the main frame (slot 3): a frame
// around the one CVUMeterView. Closing it only minimises it. Built into the
// shell with the other child frames.
#pragma once

#include "app/clipui/vu/VuMeterView.h"
#include "app/windows/ChildFrame.h"

class QScrollArea;

class CVUMeterFrame : public CChildFrame {
    Q_OBJECT
public:
    // project, levels: handed to the view (see CVUMeterView).
    explicit CVUMeterFrame(QWidget* parent, CProject* project = nullptr,
                           std::shared_ptr<VuLevelSource> levels = nullptr);
    ~CVUMeterFrame() override;
    CVUMeterView* View() const { return m_pView; }
    // The view's refresh (a project was opened or closed).
    void OnUpdate();

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    CVUMeterView* m_pView = nullptr;
    QScrollArea* m_pScroll = nullptr;
};

extern CVUMeterFrame* g_pVuMeterFrame;

// The view of the main frame's VU window (null while there is none).
inline CVUMeterView* MainVuMeterView() {
    return g_pVuMeterFrame ? g_pVuMeterFrame->View() : nullptr;
}
