// CTimelineTabsView: fills the timeline frame. One tab per timeline open in the
// project, one TimelineDialog per tab (only the selected one shown), and
// below them the one transport bar. It owns the timeline-level commands
// (open, duplicate, import, close, delete, tab order, multicam export and
// import, undo and redo); every other timeline command reaches the active
// timeline's view, which the tab view routes to first, as a frame does.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/timeline/TimelineLinks.h"
#include "common/core/LockObj.h"
#include "common/kit/KitWindows.h"
#include "common/model/Timeline.h"

class CTimelineTool;
class CTimelineView;
class QTabBar;
class QToolButton;
class TimelineDialog;

class CTimelineTabsView : public CCustomFormView {
    Q_OBJECT
public:
    // frame: where 33215 "AUTOSAVE" and 32784 "&New" go (the timeline frame);
    // links: handed to every timeline view the tabs make.
    CTimelineTabsView(QWidget* parent, hx::CommandTarget* frame, hx::tl::TimelineLinks links = {});
    ~CTimelineTabsView() override;

    // The state shared with the other timeline windows (never null).
    hx::tl::TimelineState& Shared() const { return *m_Links.state; }

    void OnInitialUpdate();
    void OnUpdate();
    int SyncTimelineCopies();
    void RebuildTimelineDialogs();
    int RefreshTabsInPlace(int selection);
    int ActivateTimeline(int tab);
    TimelineDialog* GetActiveTimelineDialog();
    void DeleteAllDialogs();
    int CreateTransportBar();
    int ReleaseTransportBar();
    void LayoutChildren();
    void GotoTimeline(int tab);
    void RefreshActiveTimeline();

    // Commands (also reachable through the command ids).
    void MoveTab(int how);  // 0 first, 1 left, 2 right, 3 last
    void CloseOrDelete(bool deleteFile);
    void OpenTimelineFile();
    void DuplicateFromProject();
    void ImportDmx();
    void ExportMulticam();
    void ImportMulticam();
    void UndoRedo(bool redo);
    // 32924: the window holding the tabs comes to the front, restored when
    // minimised and shown when hidden; its place and size stay.
    void ShowTimelineWindow();

    int ActiveIndex() const { return m_nActiveIndex; }
    int DialogCount();
    // The dialog of tab t (array position count-1-t), null when out of range.
    TimelineDialog* DialogOfTab(int t);
    QTabBar* Tabs() const { return m_pTabs; }
    QStringList TabTexts() const;
    CTimelineTool* TransportBar() const { return m_pBar; }

    // The active timeline's view; null without a timeline.
    CTimelineView* ActiveView() const;
    bool route(const hx::Command& cmd) override;
    bool routeUpdateUi(hx::CommandUi& ui) override;
    bool routeHasHandler(int id) const override;
    bool routeLocal(const hx::Command& cmd) override;
    bool routeLocalUpdateUi(hx::CommandUi& ui) override;
    bool routeLocalHasHandler(int id) const override;

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    void RegisterCommands();
    void ForwardToView(int as);
    static QString TabText(const CTimeline& t);

    hx::CommandTarget* m_pFrame;
    hx::tl::SharedTimelineState m_SharedState;
    hx::tl::TimelineLinks m_Links;
    QTabBar* m_pTabs = nullptr;
    QToolButton* m_pNew = nullptr;
    CTimelineTool* m_pBar = nullptr;
    int m_nActiveIndex = 0;
    CTimelineList m_Copies;
    std::vector<TimelineDialog*> m_Dialogs;  // reverse tab order
    CLockObj m_Lock;
    bool m_bInitialised = false;
};
