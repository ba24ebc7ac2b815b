// CTimelineFrame: the child frame of the timeline windows; its one view is
// the timeline tab view. The main frame makes the program's one.
#pragma once

#include "app/timeline/TimelineLinks.h"
#include "app/windows/ChildFrame.h"

class CProject;
class CTimelineTabsView;

class CTimelineFrame : public CChildFrame {
    Q_OBJECT
public:
    // links: what the timeline views reach above themselves (the main
    // frame's), which must outlive the frame.
    explicit CTimelineFrame(QWidget* parent, hx::tl::TimelineLinks links = {});
    ~CTimelineFrame() override;

    // The view's refresh: the tabs and dialogs from the project.
    void OnUpdate();
    // The active timeline's view reloads itself from the project.
    void RefreshActiveTimeline();
    // Places the frame from layout slot 0, else across the full width of the
    // main window's client area and 60 % of its height, at the top left.
    void RestoreLayout();
    CTimelineTabsView* View() const { return m_pView; }

protected:
    void showEvent(QShowEvent* e) override;

private:
    CTimelineTabsView* m_pView = nullptr;
    CProject* m_pProject = nullptr;
    bool m_bInitialised = false;
};
