// CVUMeterFrame: the VU meter window of the main frame (slot 3): a frame
// around the one CVUMeterView. Closing it only minimises it. The main frame
// makes it on first show and keeps it.
#pragma once

#include "app/vu/VuMeterView.h"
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
