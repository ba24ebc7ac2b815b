#include "app/timeline/TimelineTabsView.h"

#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QResizeEvent>
#include <QTabBar>
#include <QToolButton>
#include <algorithm>
#include <utility>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "app/engine/AppPlayKernel.h"
#include "app/model/DmxPlayerImport.h"
#include "app/model/Project.h"
#include "app/timeline/NewTimelineDialog.h"
#include "app/timeline/TimelineDialog.h"
#include "app/timeline/TimelineIcons.h"
#include "app/timelinecore/state/TimelineState.h"
#include "app/timeline/TimelineStrings.h"
#include "app/timeline/TimelineTool.h"
#include "app/timeline/TimelineView.h"
#include "app/timelinecore/edit/ClipEditor.h"
#include "app/windows/ModalRunner.h"
#include "common/core/MemFileStream.h"
#include "common/core/Timecode.h"
#include "common/kit/FileChoosers.h"
#include "platform/ui/CommandBus.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/StringTable.h"
#include "platform/core/FixedText.h"

namespace fs = std::filesystem;

namespace {

std::string BaseName(const std::string& path) {
    return fs::path(path).stem().string();
}

// Commands enabled while the active view has a selected clip.
const int kSelectionIds[] = {32811, 32812, 32813, 32905, 32908, 32910, 32911, 32912, 32913, 42769};

// The chooser of timeline files in the project's timeline folder.
hx::FileDialogRequest TimelineFileRequest(const CProject& project, hx::FileDialogRequest::Mode mode,
                                          const char* title, const char* filter) {
    hx::FileDialogRequest req;
    req.mode = mode;
    req.title = hx::translateText(title);
    req.folder = project.TimelineFolder();
    req.filters = {filter};
    return req;
}

// Reads a timeline file; a file the reader refuses is reported and changes nothing.
bool LoadOrSay(QWidget* owner, CTimeline* t, const std::string& path) {
    if (LoadTimelineFile(t, path.c_str()) == 0) return true;
    hx::messageBox(owner, TimelineFileRefusedText(path), hx::translateText("Error"),
                   hx::mb::OK | hx::mb::ICONWARNING);
    return false;
}

}  // namespace

CTimelineTabsView::CTimelineTabsView(QWidget* parent, hx::CommandTarget* frame,
                                     hx::tl::TimelineLinks links)
    : CCustomFormView(124, parent), m_pFrame(frame), m_SharedState(links.state), m_Links(links) {
    m_Links.state = &m_SharedState.Get();
    RegisterTimelineStrings();
    m_pTabs = new QTabBar(this);
    m_pTabs->setExpanding(false);
    m_pTabs->setElideMode(Qt::ElideNone);
    m_pTabs->setUsesScrollButtons(true);
    m_pTabs->setDrawBase(false);
    m_pNew = new QToolButton(this);
    m_pNew->setIcon(hx::timeline::TimelineIcon("new-timeline"));
    m_pNew->setAutoRaise(true);
    m_pNew->setToolTip(QString::fromStdString(hx::translateText("Create New timeline")));
    connect(m_pNew, &QToolButton::clicked, this,
            [this] { hx::CommandBus::instance().post(m_pFrame, 32784); });
    connect(m_pTabs, &QTabBar::currentChanged, this, [this](int tab) {
        if (tab < 0 || tab == m_nActiveIndex) return;
        ActivateTimeline(tab);
        if (m_Links.project) {
            m_Links.project->m_Header.m_nActiveTimelineTab = m_nActiveIndex;
            ++m_Links.project->m_nUnsavedChanges;
        }
    });
    RegisterCommands();
}

CTimelineTabsView::~CTimelineTabsView() {
    ReleaseTransportBar();
    DeleteAllDialogs();
}

void CTimelineTabsView::ShowTimelineWindow() {
    // The frame around the tabs (a child window of the main window in the
    // program), else the top-level window the tabs are in.
    QWidget* w = parentWidget();
    while (w && !qobject_cast<QMdiSubWindow*>(w)) w = w->parentWidget();
    if (!w) w = window();
    if (w->isMinimized())
        w->showNormal();
    else if (!w->isVisible())
        w->show();
    w->raise();
    if (auto* frame = qobject_cast<QMdiSubWindow*>(w))
        if (QMdiArea* area = frame->mdiArea()) area->setActiveSubWindow(frame);
}

QString CTimelineTabsView::TabText(const CTimeline& t) {
    return QString::fromUtf8(t.header.title[0] ? t.header.title : t.header.name);
}

QStringList CTimelineTabsView::TabTexts() const {
    QStringList out;
    for (int i = 0; i < m_pTabs->count(); ++i) out << m_pTabs->tabText(i);
    return out;
}

void CTimelineTabsView::RegisterCommands() {
    onCommand(33217, [this] { hx::CommandBus::instance().post(m_pFrame, 33215); });
    onCommand(33211, [this] {
        SyncTimelineCopies();
        RebuildTimelineDialogs();
    });
    onCommand(33833, [this] { GotoTimeline(Shared().requestedTimelineIndex); });
    onCommand(32924, [this] { ShowTimelineWindow(); });
    onCommand(33661, [this] { MoveTab(0); });
    for (int id : {33657, 33663}) onCommand(id, [this] { MoveTab(1); });
    for (int id : {33658, 33665}) onCommand(id, [this] { MoveTab(2); });
    onCommand(33667, [this] { MoveTab(3); });
    onCommand(32789, [this] { CloseOrDelete(false); });
    onCommand(32856, [this] { CloseOrDelete(true); });
    onCommand(32788, [this] { OpenTimelineFile(); });
    onCommand(32857, [this] { DuplicateFromProject(); });
    onCommand(33784, [this] { ImportDmx(); });
    onCommand(32835, [this] { ExportMulticam(); });
    onCommand(32834, [this] { ImportMulticam(); });
    onCommand(57643, [this] { UndoRedo(false); });
    onCommand(57644, [this] { UndoRedo(true); });
    onCommand(32791, [] {});
    onCommand(33469, [] {});
    for (int id : {32907, 32914, 32915})
        onUpdateUi(id, [](hx::CommandUi& ui) { ui.enabled = false; });

    // The active timeline's view takes every command it has a handler for
    // before these (see routeLocal); 33479 is its 33481 under another name.
    onCommand(33479, [this] { ForwardToView(33481); });
    // Calls of the active dialog.
    auto withDialog = [this](auto fn) {
        return [this, fn] {
            if (TimelineDialog* d = GetActiveTimelineDialog()) fn(d);
        };
    };
    onCommand(33392, withDialog([](TimelineDialog* d) { d->InvalidateRuler(); }));
    onCommand(33544, withDialog([](TimelineDialog* d) { d->CenterPlayCursor(); }));
    onCommand(32819, withDialog([](TimelineDialog* d) {
                  d->Shared().autoScrollHoldCount = 0;
                  d->ApplyZoomAndRepaint(false);
                  d->CenterPlayCursor();
              }));
    onCommand(32840, withDialog([this](TimelineDialog* d) {
                  if (m_pBar) m_pBar->ShowMarkFields();
                  d->RefreshRuler();
              }));
    onCommand(32841, withDialog([](TimelineDialog* d) { d->UpdatePlayCursor(); }));
    onCommand(33077, withDialog([](TimelineDialog* d) {
                  d->FocusToTimeline();
                  d->activateWindow();
              }));

    // Command UI.
    auto selected = [this] {
        TimelineDialog* d = GetActiveTimelineDialog();
        return d && d->View() ? d->View()->CountSelectedClips() : -1;
    };
    onUpdateUi(33479, [this](hx::CommandUi& ui) { ui.enabled = ActiveView() != nullptr; });
    for (int id : kSelectionIds)
        onUpdateUi(id, [selected](hx::CommandUi& ui) { ui.enabled = selected() > 0; });
    onUpdateUi(32918, [this, selected](hx::CommandUi& ui) {
        TimelineDialog* d = GetActiveTimelineDialog();
        ui.enabled = selected() > 0 && d->View()->Editor().FindClipAtPlayPosition() != 0;
    });
    onUpdateUi(42771, [](hx::CommandUi& ui) { ui.enabled = true; });
    auto undoUi = [this](bool redo) {
        return [this, redo](hx::CommandUi& ui) {
            if (!m_Links.project) {
                ui.enabled = false;
                return;
            }
            char name[120] = {};
            int tag = 0;
            const bool has = redo ? m_Links.project->PeekRedo(name, &tag)
                                  : m_Links.project->PeekUndo(name, &tag);
            std::string word = hx::loadString(redo ? 57647 : 57646);
            if (word.empty()) word = redo ? "&Redo" : "&Undo";
            ui.text =
                has ? word + " " + UndoNameText(name) + (redo ? "\tCTRL+Y" : "\tCTRL+Z") : word;
            ui.enabled = has;
        };
    };
    onUpdateUi(57643, undoUi(false));
    onUpdateUi(57644, undoUi(true));
}

CTimelineView* CTimelineTabsView::ActiveView() const {
    TimelineDialog* d = const_cast<CTimelineTabsView*>(this)->GetActiveTimelineDialog();
    return d ? d->View() : nullptr;
}

// The tab view routes as a frame does: the active timeline's view first.
bool CTimelineTabsView::routeLocal(const hx::Command& cmd) {
    CTimelineView* v = ActiveView();
    return (v && v->routeLocal(cmd)) || CCustomFormView::routeLocal(cmd);
}

bool CTimelineTabsView::routeLocalUpdateUi(hx::CommandUi& ui) {
    CTimelineView* v = ActiveView();
    return (v && v->routeLocalUpdateUi(ui)) || CCustomFormView::routeLocalUpdateUi(ui);
}

bool CTimelineTabsView::routeLocalHasHandler(int id) const {
    CTimelineView* v = ActiveView();
    return (v && v->routeLocalHasHandler(id)) || CCustomFormView::routeLocalHasHandler(id);
}

// Sent to the tab view itself (the transport bar, a view's context menu):
// its chain, then the frame's (which asks the tab view again, harmlessly)
// and the application.
bool CTimelineTabsView::route(const hx::Command& cmd) {
    if (routeLocal(cmd)) return true;
    return m_pFrame != nullptr && m_pFrame != this && m_pFrame->route(cmd);
}

bool CTimelineTabsView::routeUpdateUi(hx::CommandUi& ui) {
    if (routeLocalUpdateUi(ui)) return true;
    return m_pFrame != nullptr && m_pFrame != this && m_pFrame->routeUpdateUi(ui);
}

bool CTimelineTabsView::routeHasHandler(int id) const {
    if (routeLocalHasHandler(id)) return true;
    return m_pFrame != nullptr && m_pFrame != this && m_pFrame->routeHasHandler(id);
}

void CTimelineTabsView::ForwardToView(int as) {
    TimelineDialog* d = GetActiveTimelineDialog();
    if (!d || !d->View()) return;
    hx::CommandBus::instance().send(d->View(), as);
}

void CTimelineTabsView::OnInitialUpdate() {
    SyncTimelineCopies();
    OnUpdate();
    const int tab = m_Links.project ? m_Links.project->m_Header.m_nActiveTimelineTab : 0;
    CreateTransportBar();
    m_nActiveIndex = -1;
    m_bInitialised = true;
    ActivateTimeline(std::clamp(tab, 0, std::max(0, DialogCount() - 1)));
    const QSignalBlocker block(m_pTabs);
    m_pTabs->setCurrentIndex(m_nActiveIndex);
}

void CTimelineTabsView::OnUpdate() {
    SyncTimelineCopies();
    RebuildTimelineDialogs();
}

int CTimelineTabsView::SyncTimelineCopies() {
    CLockGuard g(m_Copies.m_LockA, 0);
    m_Copies.RemoveAll();
    if (!m_Links.project || !m_Links.project->m_pTimelines) return 0;
    CLockGuard gp(m_Links.project->m_pTimelines->m_LockA, 0);
    for (const CTimeline* t : m_Links.project->m_pTimelines->RawArray()) {
        if (!t) continue;
        auto* copy = new CTimeline();
        copy->CopyFrom(*t);
        m_Copies.Add(copy);
    }
    return 0;
}

int CTimelineTabsView::DialogCount() {
    CLockGuard g(m_Lock, 0);
    return static_cast<int>(m_Dialogs.size());
}

TimelineDialog* CTimelineTabsView::DialogOfTab(int t) {
    CLockGuard g(m_Lock, 0);
    const int n = static_cast<int>(m_Dialogs.size());
    if (t < 0 || t >= n) return nullptr;
    return m_Dialogs[static_cast<size_t>(n - 1 - t)];
}

TimelineDialog* CTimelineTabsView::GetActiveTimelineDialog() {
    return DialogOfTab(m_nActiveIndex);
}

void CTimelineTabsView::DeleteAllDialogs() {
    std::vector<TimelineDialog*> old;
    {
        CLockGuard g(m_Lock, 0);
        old.swap(m_Dialogs);
    }
    for (TimelineDialog* d : old) delete d;
}

int CTimelineTabsView::RefreshTabsInPlace(int selection) {
    {
        CLockGuard g(m_Copies.m_LockA, 0);
        const int n = m_Copies.GetCount();
        CLockGuard gv(m_Lock, 0);
        if (n <= 0 || static_cast<int>(m_Dialogs.size()) != n || m_pTabs->count() != n) return 0;
        for (int i = 0; i < n; ++i) {
            const CTimeline* copy = m_Copies.GetAt(i);
            TimelineDialog* d = m_Dialogs[static_cast<size_t>(n - 1 - i)];
            if (!copy || !d) return 0;
            CTimeline mine;
            d->GetTimeline(&mine);
            if (mine.header.id != copy->header.id) return 0;
        }
        selection = std::min(selection, n - 1);
        for (int i = 0; i < n; ++i) {
            const CTimeline* copy = m_Copies.GetAt(i);
            TimelineDialog* d = m_Dialogs[static_cast<size_t>(n - 1 - i)];
            m_pTabs->setTabText(i, TabText(*copy));
            if (d->View())
                d->reloadPending = true;
            else
                d->SetTimeline(copy);
        }
    }
    m_nActiveIndex = -1;
    {
        const QSignalBlocker block(m_pTabs);
        m_pTabs->setCurrentIndex(selection);
    }
    ActivateTimeline(selection);
    return 1;
}

void CTimelineTabsView::RebuildTimelineDialogs() {
    int selection = std::max(0, m_pTabs->currentIndex());
    if (RefreshTabsInPlace(selection) == 1) return;
    {
        const QSignalBlocker block(m_pTabs);
        while (m_pTabs->count() > 0) m_pTabs->removeTab(0);
    }
    DeleteAllDialogs();
    int n = 0;
    {
        CLockGuard g(m_Copies.m_LockA, 0);
        n = m_Copies.GetCount();
        const QSignalBlocker block(m_pTabs);
        for (int i = 0; i < n; ++i) {
            const CTimeline* copy = m_Copies.GetAt(n - 1 - i);
            if (!copy) continue;
            m_pTabs->insertTab(0, TabText(*copy));
            auto* d = new TimelineDialog(this, copy, this, m_Links);
            CLockGuard gv(m_Lock, 0);
            m_Dialogs.push_back(d);
        }
    }
    if (n > 0) {
        selection = std::min(selection, n - 1);
        m_nActiveIndex = -1;
        {
            const QSignalBlocker block(m_pTabs);
            m_pTabs->setCurrentIndex(selection);
        }
        ActivateTimeline(selection);
    }
}

int CTimelineTabsView::ActivateTimeline(int tab) {
    const int count = DialogCount();
    if (tab < 0 || tab >= count) return -1;
    TimelineDialog* target = DialogOfTab(tab);
    for (int t = 0; t < count; ++t) {
        TimelineDialog* d = DialogOfTab(t);
        if (!d || d == target) continue;
        if (d->View()) d->View()->HideCursorOverlay();
        d->HidePanel();
    }
    if (tab != m_nActiveIndex) {
        CTimeline* t = nullptr;
        {
            CLockGuard g(m_Copies.m_LockA, 0);
            if (tab < m_Copies.GetCount()) t = m_Copies.GetAt(tab);
        }
        if (m_pBar && t) {
            m_pBar->SetTimeline(t);
            m_pBar->ApplyLoopAndRange();
            if (AppPlayKernel* k = m_Links.Kernel()) k->SetTimeline(t);
            m_pBar->ApplyLoopAndRange();
            target->RestorePlayPosition();
        }
        if (t && m_Links.activeTimeline) m_Links.activeTimeline->Changed(*t);
        m_nActiveIndex = tab;
    }
    target->ShowInParent(this);
    if (target->reloadPending && target->View()) {
        target->Reload(true);
        target->reloadPending = false;
    }
    LayoutChildren();
    target->ApplyZoomAndRepaint(true);
    target->FocusToTimeline();
    for (hx::tl::ControlSurface* k : Shared().surfaces)
        if (k) k->SetTimelines(count, m_nActiveIndex);
    if (m_pBar) m_pBar->ShowMarkFields();
    target->RefreshRuler();
    target->UpdatePlayCursor();
    return 0;
}

int CTimelineTabsView::CreateTransportBar() {
    ReleaseTransportBar();
    auto* bar = new CTimelineTool(this, nullptr, this, m_Links);
    bar->ShowInParent(this);
    {
        CLockGuard g(m_Lock, 0);
        m_pBar = bar;
        TransportBarInstance = bar;
    }
    LayoutChildren();
    return 0;
}

int CTimelineTabsView::ReleaseTransportBar() {
    CTimelineTool* bar = nullptr;
    {
        CLockGuard g(m_Lock, 0);
        TransportBarInstance = nullptr;
        bar = m_pBar;
        m_pBar = nullptr;
    }
    delete bar;
    return 0;
}

void CTimelineTabsView::resizeEvent(QResizeEvent* e) {
    CCustomFormView::resizeEvent(e);
    LayoutChildren();
}

void CTimelineTabsView::LayoutChildren() {
    const int cx = width(), cy = height();
    const int tabH = std::max(m_pTabs->sizeHint().height(), m_pNew->sizeHint().height());
    m_pNew->setGeometry(0, 0, tabH, tabH);
    m_pTabs->setGeometry(tabH, 0, std::max(0, cx - tabH), tabH);
    const int barH = m_pBar ? m_pBar->sizeHint().height() : 0;
    const int h = std::max(100, cy - tabH - barH);
    if (m_pBar) m_pBar->setGeometry(0, tabH + h, cx, barH);
    if (TimelineDialog* d = GetActiveTimelineDialog()) d->setGeometry(0, tabH, cx, h);
}

void CTimelineTabsView::GotoTimeline(int tab) {
    if (!m_Links.project || m_Links.project->m_pTimelines->GetCount() <= 1) return;
    TimelineDialog* d = GetActiveTimelineDialog();
    if (!d) return;
    if (d->View()) d->View()->StorePlayPosition();
    if (tab != m_nActiveIndex && tab >= 0 && tab < DialogCount()) {
        {
            const QSignalBlocker block(m_pTabs);
            m_pTabs->setCurrentIndex(tab);
        }
        ActivateTimeline(tab);
        OnUpdate();
    }
}

void CTimelineTabsView::RefreshActiveTimeline() {
    TimelineDialog* d = GetActiveTimelineDialog();
    if (d && d->View()) d->View()->ReloadFromProject();
}

void CTimelineTabsView::MoveTab(int how) {
    if (!m_Links.project) return;
    CTimelineList* list = m_Links.project->m_pTimelines;
    const int count = list->GetCount();
    TimelineDialog* d = GetActiveTimelineDialog();
    if (count <= 1 || !d) return;
    CTimeline mine;
    d->GetTimeline(&mine);
    int i = -1;
    {
        CLockGuard g(list->m_LockA, 0);
        for (int k = 0; k < count; ++k)
            if (list->GetAt(k) && list->GetAt(k)->header.id == mine.header.id) {
                i = k;
                break;
            }
        if (i < 0) return;
        int to = i;
        if (how == 0) to = 0;
        if (how == 1) to = std::max(0, i - 1);
        if (how == 2) to = std::min(count - 1, i + 1);
        if (how == 3) to = count - 1;
        if (to == i) return;
        CTimeline* t = list->DetachAt(i);
        list->InsertAt(to, t);
        i = to;
    }
    m_Links.project->TimelinesChanged();
    {
        const QSignalBlocker block(m_pTabs);
        m_pTabs->setCurrentIndex(i);
    }
    m_nActiveIndex = i;
    OnUpdate();
}

void CTimelineTabsView::CloseOrDelete(bool deleteFile) {
    if (!m_Links.project || m_Links.project->m_pTimelines->GetCount() <= 1) return;
    TimelineDialog* d = GetActiveTimelineDialog();
    if (!d) return;
    CTimeline t;
    d->GetTimeline(&t);
    const int kind = t.header.TimelineKind;
    if (kind == 21 || kind == 23 || (deleteFile && kind == 22)) return;
    std::string word = hx::loadString(deleteFile ? 117 : 122);
    if (word.empty()) word = deleteFile ? "object will be deleted..." : "Confirm Close";
    const std::string question =
        word + "  " + (t.header.title[0] ? t.header.title : t.header.name) + " ?";
    if (hx::messageBox(window(), question, "DmxHalvex",
                       hx::mb::OKCANCEL | hx::mb::ICONQUESTION | hx::mb::DEFBUTTON2) != hx::IDOK)
        return;
    // The master, not the copy: the project removes its own object.
    CTimeline* master = nullptr;
    {
        CLockGuard g(m_Links.project->m_pTimelines->m_LockA, 0);
        for (CTimeline* m : m_Links.project->m_pTimelines->RawArray())
            if (m && m->header.id == t.header.id) master = m;
    }
    if (!master || m_Links.project->RemoveTimeline(master, deleteFile) != 0) return;
    {
        const QSignalBlocker block(m_pTabs);
        m_pTabs->setCurrentIndex(0);
    }
    m_nActiveIndex = 0;
    OnUpdate();
}

void CTimelineTabsView::OpenTimelineFile() {
    if (!m_Links.project) return;
    if (AppPlayKernel* k = m_Links.Kernel()) k->Stop();
    const auto path = hx::chooseOpenFile(
        TimelineFileRequest(*m_Links.project, hx::FileDialogRequest::Mode::Open,
                            "Open existing timeline from file", "Timeline|*.Hxt"));
    if (!path) return;
    if (m_Links.project->IsTimelineOpen(path->c_str())) {
        hx::messageBox(window(), hx::translateText("Timeline already open!"),
                       hx::translateText("Error"), hx::mb::OK | hx::mb::ICONWARNING);
        return;
    }
    std::error_code ec;
    if (!fs::exists(*path, ec)) return;
    auto t = std::make_unique<CTimeline>();
    if (!LoadOrSay(window(), t.get(), *path)) return;
    m_Links.project->AddTimeline(t.release());
    m_Links.project->SaveAllTimelines(nullptr);
    OnUpdate();
}

void CTimelineTabsView::DuplicateFromProject() {
    if (!m_Links.project) return;
    if (AppPlayKernel* k = m_Links.Kernel()) k->Stop();
    const std::vector<std::string> paths = ChooseFilesOfKind(
        window(), CXFileDialog::kTimeline, hx::translateText("Open existing timeline from file"),
        m_Links.project->TimelineFolder());
    for (const std::string& chosen : paths) {
        std::error_code ec;
        if (!fs::exists(chosen, ec)) continue;
        auto t = std::make_unique<CTimeline>();
        if (!LoadOrSay(window(), t.get(), chosen)) continue;
        AssignNewTimelineIds(t.get());
        char path[1024] = {};
        hx::CopyText(path, sizeof path, chosen);
        bool cancelled = false;
        while (m_Links.project->UniqueTimelineFilePath(path) == 1) {
            const std::string proposed = BaseName(path);
            hx::CopyText(t->header.title, sizeof t->header.title, proposed);
            NewTimelineDialog dlg(window(), 0);
            dlg.m_strName = proposed;
            dlg.m_strTitle = t->header.title;
            dlg.m_strNotes = t->header.notes;
            dlg.m_strFolder = m_Links.project->TimelineFolder();
            CTimecode start, duration;
            start.SetMs(t->header.timecodeOffset);
            duration.SetMs(t->header.length);
            start.FormatNominal(&dlg.m_strStart);
            duration.FormatNominal(&dlg.m_strDuration);
            if (hx::app::RunModal(m_Links.modals, dlg, "NewTimelineDialog") != 1) {
                cancelled = true;
                break;
            }
            const std::string name = BaseName(dlg.m_strName);
            hx::CopyText(path, sizeof path, m_Links.project->TimelineFolder() + name + ".Hxt");
            hx::CopyText(t->header.name, sizeof t->header.name, name);
            hx::CopyText(t->header.title, sizeof t->header.title, dlg.m_strTitle);
            hx::CopyText(t->header.notes, sizeof t->header.notes, dlg.m_strNotes);
            start.Parse(dlg.m_strStart);
            duration.Parse(dlg.m_strDuration);
            t->header.timecodeOffset = start.GetMs();
            t->header.length = duration.GetMs();
        }
        if (cancelled) continue;
        m_Links.project->AddTimeline(t.release());
        m_Links.project->SaveAllTimelines(nullptr);
        OnUpdate();
    }
}

void CTimelineTabsView::ImportDmx() {
    if (!m_Links.project) return;
    if (AppPlayKernel* k = m_Links.Kernel()) k->Stop();
    char misc[1024] = {};
    m_Links.project->GetMiscFolder(misc);
    const std::vector<std::string> paths = ChooseFilesOfKind(
        window(), CXFileDialog::kDmxPlayer, hx::translateText("Import From \"HDMX\" file"), misc);
    for (const std::string& chosen : paths) {
        std::error_code ec;
        if (!fs::exists(chosen, ec)) continue;
        auto t = std::make_unique<CTimeline>();
        if (ImportDmxTrackFile(t.get(), chosen.c_str()) != 0) continue;
        hx::CopyText(t->header.title, sizeof t->header.title, BaseName(chosen));
        char path[1024] = {};
        hx::CopyText(path, sizeof path, BaseName(chosen));
        m_Links.project->UniqueTimelineFilePath(path);
        hx::CopyText(t->header.name, sizeof t->header.name, BaseName(path));
        m_Links.project->AddTimeline(t.release());
        m_Links.project->SaveAllTimelines(nullptr);
        OnUpdate();
    }
}

void CTimelineTabsView::ExportMulticam() {
    if (!m_Links.project) return;
    TimelineDialog* d = GetActiveTimelineDialog();
    if (!d) return;
    hx::FileDialogRequest req;
    req.mode = hx::FileDialogRequest::Mode::Save;
    req.owner = this;
    req.title = hx::translateText("Export multicam timeline");
    req.folder = m_Links.project->TimelineFolder();
    req.filters = {"*.Hxml"};
    req.defaultExtension = "Hxml";
    const auto path = hx::chooseSaveFile(req);
    if (!path) return;
    // The active timeline as the project holds it.
    CTimeline copy;
    d->GetTimeline(&copy);
    m_Links.project->FetchTimeline(&copy);
    hx::CopyText(copy.header.name, sizeof copy.header.name, *path);
    CMemFileStream stream;
    if (stream.Load(path->c_str(), false) != 0) return;
    stream.SetCursor(0);
    if (copy.Write(&stream) != 0) return;
    // A longer, older file is cut to the new record.
    stream.SetLength(stream.GetCursor());
    if (stream.Save() != 0) {
        hx::messageBox(window(), TimelineFileNotWrittenText(*path), hx::translateText("Error"),
                       hx::mb::OK | hx::mb::ICONWARNING);
        return;
    }
    m_Links.project->SaveAllTimelines(nullptr);
    OnUpdate();
}

void CTimelineTabsView::ImportMulticam() {
    if (AppPlayKernel* k = m_Links.Kernel()) k->Stop();
    if (!m_Links.project) return;
    const auto path = hx::chooseOpenFile(TimelineFileRequest(
        *m_Links.project, hx::FileDialogRequest::Mode::Open, "Import multicam timeline", "*.Hxml"));
    if (!path) return;
    std::error_code ec;
    if (!fs::exists(*path, ec)) return;
    CTimeline imported;
    if (!LoadOrSay(window(), &imported, *path)) return;
    CTimeline* first = nullptr;
    {
        CLockGuard g(m_Links.project->m_pTimelines->m_LockA, 0);
        if (m_Links.project->m_pTimelines->GetCount() > 0)
            first = m_Links.project->m_pTimelines->GetAt(0);
    }
    if (!first) return;
    const std::string shown = first->header.title[0] ? first->header.title : first->header.name;
    if (hx::messageBox(window(), MulticamReplaceQuestion(shown), "DmxHalvex",
                       hx::mb::OKCANCEL | hx::mb::ICONQUESTION | hx::mb::DEFBUTTON2) != hx::IDOK)
        return;
    // Undo brings the replaced timeline back.
    m_Links.project->RecordUndo(first, "Import multicam", true);
    {
        CLockGuard g(m_Links.project->m_pTimelines->m_LockA, 0);
        std::memcpy(imported.header.name, first->header.name, sizeof imported.header.name);
        std::memcpy(imported.header.title, first->header.title, sizeof imported.header.title);
        std::memcpy(imported.header.notes, first->header.notes, sizeof imported.header.notes);
        imported.header.id = first->header.id;
        first->CopyFrom(imported);
    }
    // Written through the pointer, not stored: the views' copies must see it.
    m_Links.project->TimelinesChanged();
    ++m_Links.project->m_nUnsavedChanges;
    m_Links.project->SaveAllTimelines(nullptr);
    OnUpdate();
}

namespace {
// into shares every clip of the project's timeline with into's id (the copy
// nobody edits that an undo or redo entry takes over); false without one.
bool ShareProjectTimeline(const CProject& project, CTimeline* into) {
    CTimelineList* list = project.m_pTimelines;
    if (!list) return false;
    CLockGuard a(list->m_LockA, 47);
    for (const CTimeline* m : list->RawArray())
        if (m && m->header.id == into->header.id) {
            into->CopyFromSharing(*m, *m);
            return true;
        }
    return false;
}
}  // namespace

void CTimelineTabsView::UndoRedo(bool redo) {
    if (!m_Links.project) return;
    // The clips a razor or trim tied the kernel to may be undone: the mode
    // ends first and lets them go.
    Shared().editState.EndHeld(hx::tl::kEditIdle);
    TimelineDialog* active = GetActiveTimelineDialog();
    if (!active) return;
    const ObjectId activeId = active->TimelineId();
    bool applied = false;
    CUndoData entry;
    while (!applied &&
           (redo ? m_Links.project->PopRedo(&entry) : m_Links.project->PopUndo(&entry))) {
        int position = -1;
        int n = 0;
        {
            CLockGuard g(m_Lock, 0);
            n = static_cast<int>(m_Dialogs.size());
            for (int p = 0; p < n; ++p)
                if (m_Dialogs[static_cast<size_t>(p)]->TimelineId() == entry.snapshot.header.id)
                    position = p;
        }
        if (position < 0) continue;  // its timeline has no open tab
        TimelineDialog* d = DialogOfTab(n - 1 - position);
        CTimeline c;
        // The entry takes the copy over: no second copy of the timeline.
        if (redo) {
            d->GetTimeline(&c);
            m_Links.project->RecordUndo(std::move(c), entry.name, false);
        } else {
            // The redo entry is the project's timeline as it is: its clips
            // are shared, not copied twice.
            c.header.id = d->TimelineId();
            if (!ShareProjectTimeline(*m_Links.project, &c)) d->GetTimeline(&c);
            m_Links.project->RecordRedo(std::move(c), entry.name);
        }
        const ObjectId shownId = d->TimelineId();
        m_Links.project->StoreTimeline(&entry.snapshot);
        d->SetTimeline(&entry.snapshot);
        if (AppPlayKernel* k = m_Links.Kernel()) k->SetTimeline(&entry.snapshot);
        const int tab = n - 1 - position;
        if (shownId != activeId) {
            m_nActiveIndex = -1;
            {
                const QSignalBlocker block(m_pTabs);
                m_pTabs->setCurrentIndex(tab);
            }
            ActivateTimeline(tab);
        }
        d->Reload(true);
        applied = true;
    }
    setFocus();
    if (applied) {
        Shared().autoScrollHoldCount = 0;
        if (TimelineDialog* now = GetActiveTimelineDialog()) {
            now->ApplyZoomAndRepaint(false);
            now->CenterPlayCursor();
        }
    }
    if (TimelineDialog* now = GetActiveTimelineDialog())
        if (now->View()) now->View()->ReloadFromProject();
}

#include "moc_TimelineTabsView.cpp"
