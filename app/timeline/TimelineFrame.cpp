/*
 * Hosts the timeline tab view as the frame's one widget and puts off its first fill and the
 * frame's placement until the first show event; before that, OnUpdate returns without touching the
 * view.
 */
#include "app/timeline/TimelineFrame.h"

#include <QMdiArea>
#include <QShowEvent>

#include "app/model/Project.h"
#include "app/timeline/TimelineIcons.h"
#include "app/timeline/TimelineTabsView.h"
#include "platform/ui/QtCommands.h"

CTimelineFrame::CTimelineFrame(QWidget* parent, hx::tl::TimelineLinks links)
    : CChildFrame(0, QStringLiteral("Timeline"), parent), m_pProject(links.project) {
    hx::markCommandWindow(this);
    m_nTopRole = kRowSplit;
    m_pView = new CTimelineTabsView(this, this, links);
    setWidget(m_pView);
    setActiveView(m_pView);
    setWindowIcon(hx::timeline::TimelineIcon("play"));
}

CTimelineFrame::~CTimelineFrame() {
    // The view is a child widget, deleted only later by the base destructor, so it is deactivated
    // while it still exists.
    setActiveView(nullptr);
}

void CTimelineFrame::showEvent(QShowEvent* e) {
    CChildFrame::showEvent(e);
    if (!m_bInitialised) {
        // Set first, so a nested show event cannot run the start-up twice.
        m_bInitialised = true;
        m_pView->OnInitialUpdate();
        RestoreLayout();
    }
}

void CTimelineFrame::OnUpdate() {
    if (!m_bInitialised) return;
    m_pView->OnUpdate();
}

void CTimelineFrame::RefreshActiveTimeline() {
    m_pView->RefreshActiveTimeline();
}

void CTimelineFrame::RestoreLayout() {
    if (!m_pProject) return;
    const ProjectFrameRect r = m_pProject->m_Header.m_FrameRects[Slot()];
    if (r.InUse()) {
        PlaceFromSlot(m_pProject);
        return;
    }
    QWidget* area = mdiArea() ? static_cast<QWidget*>(mdiArea()->viewport()) : parentWidget();
    if (!area) return;
    // An area 1000 high gives a frame 600 high.
    setGeometry(0, 0, area->width(), static_cast<int>(area->height() * 0.6));
}

#include "moc_TimelineFrame.cpp"
