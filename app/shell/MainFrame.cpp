/*
 * Builds the program's main window and ties its child windows together. The constructor stores the
 * services it is given and fills the links through which timelines, repositories, trim and preview
 * reach one another; OnCreate must then run to make the menus, bars, document area and tool
 * windows. Menu and tool bar commands look up their target when they run, and activeView names the
 * window the operator last worked in. Document frames are made on demand, so code here tests their
 * pointers before use. Closing asks about unsaved changes, runs the program's quit and then
 * destroys the tool windows, in that order.
 */
#include "app/shell/MainFrame.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPainter>
#include <QMenuBar>
#include <QShortcut>
#include <ctime>
#include <filesystem>
#include <string_view>

#include "app/fixtures/panels/FixtureEfBase.h"
#include "app/fixtures/BrowserFixtureWindows.h"
#include "app/fixtures/FixtureLibraryPage.h"
#include "app/fixtures/ManualControlOpener.h"
#include "app/fixtures/FixtureHost.h"
#include "app/fixtures/panels/FixtureTexts.h"
#include "app/fixtures/TimelineFixtureCommands.h"
#include "app/windows/ModalRunner.h"
#include "app/shell/Notices.h"
#include "app/shell/ShellStrings.h"
#include "app/shell/TimelineMediaCommands.h"
#include "app/shell/WinPresetManager.h"
#include "app/trim/PreviewTrimFrame.h"
#include "app/trim/TrimWindowDlg.h"
#include "app/vu/VUMeterFrame.h"
#include "app/devices/dmxmonitor/DmxWindowDlg.h"
#include "app/engine/AppPlayKernel.h"
#include "app/fixtures/FixtureMainDialog.h"
#include "app/devicemanager/DeviceDialogs.h"
#include "app/devicemanager/ExportToFile.h"
#include "app/repository/RepositoryFrame.h"
#include "app/repository/MediaTools.h"
#include "app/windows/ChildFrame.h"
#include "app/timeline/NewTimelineDialog.h"
#include "app/timeline/TimelineFrame.h"
#include "common/kit/KitWindows.h"
#include "common/model/DeviceMode.h"
#include "common/core/ProgramFolders.h"
#include "common/kit/Bars.h"
#include "common/kit/KitTheme.h"
#include "common/kit/ToolIcons.h"
#include "common/kit/TraceWindow.h"
#include "platform/ui/CommandIds.h"
#include "platform/ui/DesktopOpen.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/QtCommands.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/UiThread.h"
#include "common/settings/ConfigStore.h"

#ifdef HALVEX_HAVE_SETUP
#include "app/setup/AcceleratorKeys.h"
#include "app/setup/SetupPages.h"
#endif

// Gives null when the frame is null or has no meter frame at the moment, so a caller has one
// result to test.
CVUMeterView* MainVuMeterView(const CMainFrame* frame) {
    CVUMeterFrame* f = frame ? frame->VuMeterFrame() : nullptr;
    return f ? f->View() : nullptr;
}

namespace {
// Keys, menus and the tool bar: the main frame, whose route starts at the
// window the operator works in.
hx::TargetFn frameTarget(CMainFrame* frame) {
    // The frame is captured as a bare pointer, so whatever holds this target must not use it after
    // the frame is gone.
    return [frame] { return static_cast<hx::CommandTarget*>(frame); };
}
// A menu named after a window addresses that window, whichever is active.
hx::TargetFn timelineTarget(CMainFrame* frame) {
    // The timeline frame is looked up on each call: the menus are built without needing it to
    // exist, and it may be made later. Until then the main frame takes the command.
    return [frame] {
        CTimelineFrame* timelines = frame->TimelineFrame();
        return timelines ? static_cast<hx::CommandTarget*>(timelines)
                         : static_cast<hx::CommandTarget*>(frame);
    };
}

// One menu line with its text in both languages; a null shortcut means that no key is shown or
// set.
struct MenuItem {
    int id;  // 0: separator; -1: the recent-file submenu
    const char* en;
    const char* it;
    const char* shortcut;
};

// The English title is also a key: BuildMenus compares it with "&Timeline" and "&Repository" to
// choose the command target, so changing either text there or here alone sends that menu's
// commands to the main frame.
struct MenuDef {
    const char* en;
    const char* it;
    std::vector<MenuItem> items;
};

// Built once, on the first call, with both languages in it; BuildMenus picks the text through Tr.
// Ids that also stand in buildToolBar, such as 32787, run the same command from both places. Where
// HALVEX_HAVE_SETUP is defined the shortcut column is just text, so it has to agree with the
// accelerator table.
const std::vector<MenuDef>& mainMenu() {
    static const std::vector<MenuDef> menus = {
        {"&File",
         "&File",
         {{32787, "&New Project", "&Nuovo progetto", nullptr},
          {32806, "&Open Project...", "&Apri progetto...", "Ctrl+O"},
          {32808, "&Save", "&Salva", "Ctrl+S"},
          {33572, "Save As..", "Salva con nome..", nullptr},
          {32807, "&Close Project", "&Chiudi progetto", nullptr},
          {0, nullptr, nullptr, nullptr},
          {33214, "Restore from Backup...", "Ripristina da backup...", nullptr},
          {0, nullptr, nullptr, nullptr},
          {-1, "Recent Projects", "File recenti", nullptr},
          {0, nullptr, nullptr, nullptr},
          {57665, "&Exit", "&Esci", nullptr}}},
        {"&Edit",
         "&Modifica",
         {{57643, "&Undo", "&Annulla", "Ctrl+Z"},
          {57644, "&Redo", "&Ripristina", "Ctrl+Y"},
          {0, nullptr, nullptr, nullptr},
          {57635, "Cu&t", "&Taglia", "Ctrl+X"},
          {57634, "&Copy", "&Copia", "Ctrl+C"},
          {57637, "&Paste", "&Incolla", "Ctrl+V"}}},
        {"&Timeline",
         "&Timeline",
         {{32784, "&New", "&Nuova", nullptr},
          {32788, "&Open...", "&Apri...", nullptr},
          {32836, "Timeline Info/Duration...", "Informazioni/durata timeline...", "Ctrl+T"},
          {0, nullptr, nullptr, nullptr},
          {33311, "Zoom In", "Zoom avanti", "+"},
          {33312, "Zoom Out", "Zoom indietro", "-"},
          {0, nullptr, nullptr, nullptr},
          {33676, "Export Audio Active Area...", "Esporta audio dell'area attiva...", "Shift+W"},
          {33675, "Export DMX Tracks (.hdmx)...", "Esporta tracce DMX (.hdmx)...", "Shift+E"},
          {32916, "Export Single Frame &BMP", "Esporta fotogramma singolo &BMP", nullptr}}},
        {"&Repository",
         "&Repository",
         {{32792, "&New", "&Nuovo", nullptr}, {32793, "&Open...", "&Apri...", nullptr}}},
        {"T&ools",
         "S&trumenti",
         {{32810, "&Preferences...", "&Preferenze...", nullptr},
          {0, nullptr, nullptr, nullptr},
          {33112, "Timeline Device Settings", "Impostazioni dispositivo timeline", "Shift+F5"},
          {33497, "Live Settings...", "Impostazioni live...", "Shift+G"},
          {33700, "Restart DMX", "Riavvia DMX", nullptr},
          {33779, "Restart External Midi Controller", "Riavvia controller MIDI esterno", nullptr},
          {0, nullptr, nullptr, nullptr},
          {32909, "Fixture Editor...", "Editor fixture...", nullptr},
          {33723, "Open Fixture Folder...", "Apri cartella fixture...", nullptr},
          {33824, "Open External 3D Viewer", "Apri visualizzatore 3D esterno", nullptr}}},
        {"&Window",
         "&Finestra",
         {{32771, "Windows Presets", "Preset finestre", nullptr},
          {32772, "Auto Tile", "Affianca automaticamente", nullptr},
          {33115, "Restore Current Windows Preset", "Ripristina il preset corrente", nullptr},
          {33167, "Set Current as Default", "Imposta corrente come predefinito", nullptr},
          {33169, "Save Current As..", "Salva corrente come..", nullptr},
          {0, nullptr, nullptr, nullptr},
          {hx::cmd::SHOW_TIMELINE_FRAME, "Timelines Window", "Finestra timeline", nullptr},
          {hx::cmd::SHOW_REPOSITORY_FRAME, "Repositories Window", "Finestra repository", nullptr},
          {32919, "VUMeter Window", "Finestra VUMeter", nullptr},
          {32920, "Preview Window", "Finestra anteprima", nullptr},
          {32923, "Log Window", "Finestra log", nullptr},
          {42773, "DMX Window", "Finestra DMX", nullptr}}},
        {"&Language",
         "&Lingua",
         // The choice applies when the program starts next: the items say so.
         {{33850, "English (from the next start)", "English (dal prossimo avvio)", nullptr},
          {33851, "Italiano (from the next start)", "Italiano (dal prossimo avvio)", nullptr}}},
        {"&Help",
         "&Aiuto",
         {{57670, "&On Line Guide", "&Guida in linea", "F1"},
          {57664, "&About ...", "&Informazioni su ...", nullptr}}},
    };
    return menus;
}

}  // namespace

namespace {
// The document area: where a document frame was closed, the place it had
// says how to bring it back (the area is painted in the windows' colour, so
// it never reads as a hole in the window).
class DocumentArea : public QMdiArea {
public:
    // The frame is both the Qt parent and the place where the document frames are looked up while
    // painting.
    explicit DocumentArea(CMainFrame* frame) : QMdiArea(frame), m_pFrame(frame) {}

protected:
    // The base class paints the background first, or it would cover the texts. The painter opens
    // on viewport() because a QMdiArea is a scroll area, whose contents are drawn on that inner
    // widget.
    void paintEvent(QPaintEvent* e) override {
        QMdiArea::paintEvent(e);
        QPainter p(viewport());
        p.setPen(hx::kit::theme(ThemeColor::COLOR_GRAY_TEXT));
        struct Closed {
            QMdiSubWindow* frame;
            const char* en;
            const char* it;
        };
        // Read anew at each paint, since a document frame can be made or destroyed between two
        // paints.
        const Closed closed[] = {
            {m_pFrame->RepositoryFrame(),
             "Repositories closed: Window > Repositories Window opens them again.",
             "Repository chiusi: Finestra > Finestra repository li riapre."},
            {m_pFrame->TimelineFrame(),
             "Timelines closed: Window > Timelines Window opens them again.",
             "Timeline chiuse: Finestra > Finestra timeline le riapre."}};
        // A hidden sub-window keeps its geometry. A timeline frame closed at (0, 0) with size 800
        // x 600 therefore has its text centred and wrapped inside that rectangle. A frame that was
        // not made, is shown, or belongs to no area or another one is passed over.
        for (const Closed& c : closed)
            if (c.frame != nullptr && c.frame->isHidden() && c.frame->mdiArea() == this)
                p.drawText(c.frame->geometry(), Qt::AlignCenter | Qt::TextWordWrap,
                           QString::fromUtf8(Tr(c.en, c.it)));
    }

private:
    CMainFrame* m_pFrame;
};
}  // namespace

// Members are initialised in the order the class declares them, not in the order of this list:
// m_pFixtureEditor has to be declared before m_pFixtureWindows, which is built from it.
// MakeBrowserFixtureWindows receives the services before the body below has filled them in, so
// their fields are not yet usable during that call.
CMainFrame::CMainFrame(hx::tl::TimelineState& timelines, MainFrameParts parts)
    : m_Timelines(timelines),
      m_pProject(parts.project),
      m_pThumbnails(parts.thumbnails),
      m_pWaveforms(parts.waveforms),
      m_pDevices(parts.devices),
      m_pLiveDmx(std::move(parts.liveDmx)),
      m_pVuLevels(std::move(parts.vuLevels)),
      m_pAppKernel(std::move(parts.appKernel)),
      m_TrimOutput(std::move(parts.trimOutput)),
      m_pFixtureEditor(std::make_unique<FixtureEditorServices>()),
      m_pFixtureWindows(hx::fix::MakeBrowserFixtureWindows(m_pFixtureEditor.get())),
      m_Kernel(std::move(parts.kernel)),
      m_pLogWindow(parts.log),
      m_pExitNotice(parts.exitNotice),
      m_Presets(std::move(parts.presets)),
      m_ViewerSync(std::move(parts.viewerSync)),
      m_RecodeLink(std::move(parts.recodeLink)),
      m_pModals(parts.modals),
      m_RecentFiles(std::move(parts.recentFiles)),
      m_Quit(std::move(parts.quit)),
      m_AskSave(std::move(parts.askSave)),
      m_pSetupServices(parts.setupServices) {
    m_pFixtureEditor->notices = this;
    m_pFixtureEditor->timelineState = &m_Timelines;
    // Taken from the member, because parts.kernel was moved from in the initialiser list. The
    // plain pointers of parts can still be read here.
    m_pFixtureEditor->kernel = m_Kernel;
    m_pFixtureEditor->project = parts.project;
    m_pFixtureEditor->thumbnails = parts.thumbnails;
    m_pFixtureEditor->waveforms = parts.waveforms;
    m_pFixtureEditor->devices = parts.devices;
    m_pFixtureEditor->modals = m_pModals;
    m_pFixtureEditor->libraryPage = hx::fix::MakeFixtureLibraryPageFactory(m_pFixtureEditor.get());
    // The commands added here and by AddTimelineMediaCommands land in m_ViewExtensions. The dialog
    // runner goes through m_pModals, so the fixture dialog opens under the same modal runner as
    // the rest of the program.
    hx::fix::AddTimelineFixtureCommands(
        m_ViewExtensions,
        [this](CCustomDialog& d) { return hx::app::RunModal(m_pModals, d, "FixtureMainDialog"); },
        m_pFixtureEditor.get());
    hx::app::AddTimelineMediaCommands(m_ViewExtensions, m_pProject, m_pFixtureEditor->kernel);
    m_ActiveTimelineLink.changed = [this](const CTimeline& timeline) {
        // Both the frame and its view are tested at call time: the link is set up before a preview
        // window exists and stays in place after one is gone.
        if (m_pPreviewFrame && m_pPreviewFrame->View())
            m_pPreviewFrame->View()->FollowTimeline(timeline);
    };
    // The timelines reach the repository window while it exists.
    m_RepositoryLink.sync = [this] {
        // With no repository window there is nothing to bring up to date, and the call does
        // nothing.
        if (m_pRepositoryFrame) m_pRepositoryFrame->SyncShownBrowser();
    };
    m_RepositoryLink.add = [this](CComponentList& clips) {
        // False tells the caller that no repository window took the clips.
        if (!m_pRepositoryFrame) return false;
        m_pRepositoryFrame->AddToShownBrowser(clips);
        return true;
    };
    setObjectName(QStringLiteral("MainFrame"));
    setMinimumSize(320, 240);
    // Commands of the frame itself.
    onCommand(hx::cmd::SWOWBACKUPTIME, [this] { OnShowBackupTime(); });
    // The text in why decides the outcome: it stays empty when the guide was opened, and otherwise
    // holds the message to show. The error_code overload makes a failed file check count as "not
    // installed" instead of throwing.
    onCommand(hx::cmd::HELP, [this] {
        const std::string guide = GetProgramFolders().program + "/halvex_UserGuide.pdf";
        std::error_code ec;
        std::string why;
        if (!std::filesystem::is_regular_file(guide, ec))
            why = Tr("The user guide is not installed:\n", "La guida utente non è installata:\n") +
                guide;
        else if (!hx::openWithDesktop(guide, &why))
            why = Tr("The user guide could not be opened:\n",
                     "Impossibile aprire la guida utente:\n") +
                guide + "\n\n" + why;
        if (!why.empty())
            hx::messageBox(this, why, "DmxHalvex", hx::mb::OK | hx::mb::ICONINFORMATION);
    });
    for (int id : {57667, 57669, 57671}) onCommand(id, [] {});
    // The Fixture Editor's store notice names a clip of the timelines: it
    // reaches the timeline views also while the editor is the active window.
    onCommand(hx::fix::kCmdUpdateMainFixtureEffect, [this] {
        // Handed straight to the timeline frame with routeLocal, as normal routing starts at the
        // active window, which may be the editor.
        if (m_pTimelineFrame)
            m_pTimelineFrame->routeLocal(hx::Command{hx::fix::kCmdUpdateMainFixtureEffect, 0});
    });
    onUpdateUi(401, [](hx::CommandUi& ui) { ui.enabled = true; });
    // The window the operator works in follows the keyboard focus and the
    // document area's activation.
    m_FocusFollow = connect(qApp, &QApplication::focusChanged, this,
                            [this](QWidget*, QWidget* now) { followActiveWindow(now); });
}

// When the focus goes to nothing, or to a widget without a command window, the last choice is
// kept. Opening a menu therefore doesn't make commands lose the window they are meant for.
void CMainFrame::followActiveWindow(QWidget* focused) {
    if (QWidget* w = hx::commandWindowOf(focused)) SetActiveCommandWindow(w);
}

// Null clears the choice, after which activeView falls back to the timelines. A window that is not
// a CommandTarget is ignored and the former one stays.
void CMainFrame::SetActiveCommandWindow(QWidget* window) {
    if (window && !dynamic_cast<hx::CommandTarget*>(window)) return;
    m_pActiveWindow = window;
}

// Resolves the window that gets commands, in two steps: the chosen window if it exists and is not
// hidden, else the timeline frame under the same test. For example, with the repository closed and
// the timelines open the result is the timeline frame; with both hidden it is null.
hx::CommandTarget* CMainFrame::activeView() const {
    // Before the operator has chosen a window, and after the chosen one was
    // closed (hidden), the timelines; a closed window takes no commands.
    QWidget* w = m_pActiveWindow.data();
    if (w == nullptr || w->isHidden()) w = m_pTimelineFrame.data();
    if (w == nullptr || w->isHidden()) return nullptr;
    return dynamic_cast<hx::CommandTarget*>(w);
}

// Undoes what could still call into a half-destroyed frame, then frees the windows. After a normal
// close the tool windows are already gone, and the pointer tests in DestroyToolWindows make this
// second call harmless for them.
CMainFrame::~CMainFrame() {
    // The children going away move the focus: nothing follows it any more.
    disconnect(m_FocusFollow);
    // The activation link exists once OnCreate has reached the document area; disconnecting an
    // unset connection just returns false.
    disconnect(m_ActivationFollow);
    m_pActiveWindow = nullptr;
    DestroyToolWindows();
    delete m_pWarningWindow;
    m_pWarningWindow = nullptr;
}

// Can be called again to rebuild the bar: the old menus are dropped and filled anew from the
// table, while the shortcuts, which belong to the frame and not to the menus, are installed a
// single time.
void CMainFrame::BuildMenus() {
    QMenuBar* bar = menuBar();
    bar->clear();
    // The submenu goes with the cleared bar, so the pointer is reset before refreshRecentMenu
    // could use it.
    m_pRecentMenu = nullptr;
    for (const MenuDef& def : mainMenu()) {
        QMenu* menu = bar->addMenu(QString::fromUtf8(Tr(def.en, def.it)));
        const std::string_view name = def.en;
        // One target serves the whole menu. The Timeline and Repository menus address their own
        // window even when another is active, and fall back to the main frame while that window
        // does not exist; the other menus start at the main frame.
        const hx::TargetFn target = name == "&Timeline" ? timelineTarget(this)
            : name == "&Repository"                     ? hx::TargetFn([this] {
                  return m_pRepositoryFrame
                                          ? static_cast<hx::CommandTarget*>(m_pRepositoryFrame.data())
                                          : static_cast<hx::CommandTarget*>(this);
              })
                                                        : frameTarget(this);
        for (const MenuItem& item : def.items) {
            if (item.id == 0) {
                menu->addSeparator();
            } else if (item.id == -1) {
                m_pRecentMenu = menu->addMenu(QString::fromUtf8(Tr(item.en, item.it)));
                // Refilled each time it opens, because the list of recent projects changes while
                // the program runs. The direct call below gives it contents from the start.
                connect(m_pRecentMenu, &QMenu::aboutToShow, this, [this] { refreshRecentMenu(); });
                refreshRecentMenu();
            } else {
                QString text = QString::fromUtf8(Tr(item.en, item.it));
#ifdef HALVEX_HAVE_SETUP
                // The program's accelerator table translates the keys; the
                // menu only names them.
                if (item.shortcut)
                    text += QStringLiteral("\t") + QString::fromLatin1(item.shortcut);
                QAction* a = menu->addAction(text);
#else
                QAction* a = menu->addAction(text);
                if (item.shortcut) a->setShortcut(QKeySequence(QString::fromLatin1(item.shortcut)));
#endif
                // The string table is indexed by the command id, and its entry carries the status
                // text. Ids without such a text get no status tip.
                const std::string status =
                    hx::statusTextOf(hx::loadString(static_cast<uint32_t>(item.id)));
                if (!status.empty()) a->setStatusTip(QString::fromStdString(status));
                hx::bindCommand(a, item.id, target);
            }
        }
        // Has the menu's items refreshed against the same target their commands use, so what an
        // item shows and what it does refer to one window.
        hx::refreshOnShow(menu, target);
    }
#ifdef HALVEX_HAVE_SETUP
    // Without this flag a second BuildMenus would install the table again, and Qt does not fire a
    // key sequence that two shortcuts claim at once; it reports it as ambiguous.
    if (!m_bShortcutsInstalled) {
        hx::accel::InstallShortcuts(this, hx::accel::ProgramTable(), frameTarget(this));
        m_bShortcutsInstalled = true;
    }
#else
    // Ctrl+N is the accelerator of the start-up dialog command (57600); the
    // menu item "New Project" runs the new-project command itself.
    if (!m_bShortcutsInstalled) {
        auto* accelNew = new QAction(this);
        accelNew->setShortcut(QKeySequence(QStringLiteral("Ctrl+N")));
        hx::bindCommand(accelNew, hx::cmd::FILE_NEW, frameTarget(this));
        // The action is in no menu, so it has to be added to the frame for its shortcut to work.
        addAction(accelNew);
        m_bShortcutsInstalled = true;
    }
#endif
}

// Fills the submenu from the m_RecentFiles callback. A missing callback is treated as an empty
// list.
void CMainFrame::refreshRecentMenu() {
    if (!m_pRecentMenu) return;
    m_pRecentMenu->clear();
    const std::vector<std::string> recent =
        m_RecentFiles ? m_RecentFiles() : std::vector<std::string>{};
    const int n = static_cast<int>(recent.size());
    if (n == 0) {
        // A disabled line keeps the submenu from opening empty.
        m_pRecentMenu->addAction(QString::fromUtf8(Tr("Recent File", "File recenti")))
            ->setEnabled(false);
        return;
    }
    for (int i = 0; i < n; ++i) {
        // The second file, i = 1, reads "&2 <path>" and sends MRU_FIRST + 1. The path is put in
        // last, so a percent sign in it is not taken for a place marker.
        QAction* a = m_pRecentMenu->addAction(QStringLiteral("&%1 %2").arg(i + 1).arg(
            QString::fromStdString(recent[static_cast<size_t>(i)])));
        // The command carries the position and not the path, so the order here has to match the
        // list its handler reads.
        hx::bindCommand(a, hx::cmd::MRU_FIRST + i, frameTarget(this));
    }
}

void CMainFrame::buildToolBar() {
    // 0: separator.
    static const int kButtons[] = {32787, 32806, 32808, 32810, 0,     57635, 57634, 57637, 0,
                                   57643, 57644, 0,     32811, 32908, 32812, 32813, 32933, 32912,
                                   32913, 0,     32916, 32771, 42769, 42778, 42773, 0,     32923};
    // The order of the table is the order on the bar. Tip and status text come out of one
    // string-table entry per id, and the icon is looked up by the same id.
    for (int id : kButtons) {
        if (id == 0) {
            m_pToolBar->addSeparator();
            continue;
        }
        const std::string text = hx::loadString(static_cast<uint32_t>(id));
        const QString tip = QString::fromStdString(hx::toolTipOf(text));
        // The tool tip doubles as the button's text (never shown beside the
        // icon, read by accessibility tools).
        QAction* a = m_pToolBar->addAction(hx::kit::ToolIcon(id), tip);
        a->setToolTip(tip);
        a->setStatusTip(QString::fromStdString(hx::statusTextOf(text)));
        hx::bindCommand(a, id, frameTarget(this));
    }
    // A tool bar has no moment of opening as a menu does, so its buttons are brought up to date at
    // idle time.
    hx::refreshOnIdle(m_pToolBar, frameTarget(this));
}

// Second stage of construction: menus, tool bar, status bar, document area and tool windows, in
// that order, ending with the title. Returns 0 on success and -1 when the status bar did not get
// its four panes, in which case the steps after it have not run.
int CMainFrame::OnCreate() {
    // Menu bar.
    BuildMenus();
    // Main tool bar, docked at the top only.
    m_pToolBar =
        new CCustomToolBar(QString::fromUtf8(Tr("Main Toolbar", "Barra principale")), this);
    m_pToolBar->setObjectName(QStringLiteral("MainToolBar"));
    m_pToolBar->setMovable(false);
    m_pToolBar->setAllowedAreas(Qt::TopToolBarArea);
    m_pToolBar->setIconSize(QSize(22, 22));
    m_pToolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    addToolBar(Qt::TopToolBarArea, m_pToolBar);
    buildToolBar();
    // Status bar: message pane and the panes 401, 402, 403.
    m_pStatusBar = new CCustomStatusBar(this);
    m_pStatusBar->SetIndicators({300, 300, 300, 300});
    if (m_pStatusBar->PaneCount() != 4) return -1;
    setStatusBar(m_pStatusBar);
    // Pane 0 takes messages; OnShowBackupTime writes pane 1 and OnUpdateFrameTitle pane 3, so
    // these indexes depend on the four widths given above.
    for (int i = 0; i < 4; ++i) m_pStatusBar->SetPaneText(i, " ");
    // Document area.
    m_pMdiArea = new DocumentArea(this);
    m_pMdiArea->setBackground(hx::kit::theme(ThemeColor::SFONDO_WINDOW));
    {
        // Title bars of the document frames: the theme's bar colours, light text.
        QPalette pal = m_pMdiArea->palette();
        // QColor::darker(160) divides the brightness by 1.6, so a colour value of 160 becomes 100
        // and the light title text stands out.
        pal.setColor(QPalette::Highlight, hx::kit::theme(ThemeColor::BORDER_HILINE).darker(160));
        pal.setColor(QPalette::HighlightedText, hx::kit::theme(ThemeColor::COLOR_FG_TEXT));
        m_pMdiArea->setPalette(pal);
    }
    setCentralWidget(m_pMdiArea);
    // Complements the focus link of the constructor: a sub-window can become active without a
    // widget in it taking the focus. A null window, sent when none is active, leaves the choice as
    // it is.
    m_ActivationFollow = connect(m_pMdiArea, &QMdiArea::subWindowActivated, this,
                                 [this](QMdiSubWindow* w) { followActiveWindow(w); });
    // Window icon.
    setWindowIcon(hx::kit::ToolIcon(194));
    // Tool windows, hidden. The log, DMX and trim windows build their
    // controls at their first show (or first use): the start does not wait
    // for windows the operator may never open, and commands reach them
    // meanwhile all the same.
#ifdef HALVEX_HAVE_SETUP
    m_pSetupWindow = hx::setup::CreateSetupPages(this, m_pSetupServices);
#endif
    // Takes the live DMX source and not the kernel, so the window can be made here whether or not
    // a kernel is attached.
    m_pDmxWindow = new DmxWindowDlg(this, m_pLiveDmx);
    m_pTrimWindow = new TrimWindowDlg(this, nullptr,
                                      {.timelines = &m_Timelines,
                                       .appKernel = m_pAppKernel,
                                       .project = m_pFixtureEditor->project,
                                       .output = m_TrimOutput});
    // Match Frame shows the matched clip there at the play position's frame.
    m_TrimWindowLink.matcher = [trim = m_pTrimWindow](CComponent& clip, int64_t seek,
                                                      hx::CommandTarget* owner) {
        // The lambda holds its own copy of the window pointer and tests it at each call.
        if (!trim) return false;
        // The order matters: the clip is loaded before SeekTo, since seek is a position in that
        // clip, and the window is shown before its preview output is sized.
        trim->LoadClip(&clip, owner);
        trim->ShowInParent(nullptr);
        trim->ResizePreviewOutput();
        trim->SeekTo(seek);
        trim->FitBandZoom();
        return true;
    };
    m_TrimWindowLink.opener = TrimWindowDlgOpener(m_pTrimWindow);
    // Made hidden and once; the destructor deletes it, apart from the other tool windows.
    if (!m_pWarningWindow) {
        m_pWarningWindow = new WarningDialog(this);
        m_pWarningWindow->m_strText = QStringLiteral("Prova");
        m_pWarningWindow->CreateHidden(this);
    }
    // Comes last because it also writes the device name into pane 3, which was blanked above.
    OnUpdateFrameTitle(true);
    return 0;
}

std::string CMainFrame::CaptionText() const {
    char version[100] = {};
    GetProductVersionText(version, sizeof version);
    std::string text = hx::loadString(194) + "3D v" + version;
    if (m_pProject) {
        const CDeviceMode mode = m_pProject->m_OutputMode;
        char fileName[kPathBufferSize] = {};
        m_pProject->GetProjectFileName(fileName);
        if (fileName[0]) text += std::string(" : ") + fileName;
        // The device name tells whether a device is set, while the display name is what gets
        // shown.
        if (mode.data.deviceName[0])
            text += std::string(" / ") + hx::GetText(mode.data.displayName);
    }
    return text;
}

// Refreshes the title and the device pane. The status bar is tested because the title may be asked
// for before OnCreate has made it.
void CMainFrame::OnUpdateFrameTitle(bool) {
    setWindowTitle(QString::fromStdString(CaptionText()));
    if (m_pProject && m_pStatusBar) {
        const CDeviceMode mode = m_pProject->m_OutputMode;
        // Without an output device the pane keeps its former text.
        if (mode.data.deviceName[0]) {
            // The device list may know a better name to show; without it the name stored in the
            // project is used.
            const std::string device = m_pDevices ? m_pDevices->ShownOutputName(mode.data)
                                                  : hx::GetText(mode.data.deviceName);
            const std::string pane = std::string(Tr(" Device: ", " Dispositivo: ")) + device + " ";
            m_pStatusBar->SetPaneText(3, pane.c_str());
        }
    }
}

// Writes the current local time to pane 1, so it is meant to be called at the moment of the
// backup. Five past nine gives "09:05:00"; if the time can't be converted, the fields read -1.
void CMainFrame::OnShowBackupTime() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    const bool ok = localtime_r(&now, &tm) != nullptr;
    char t[32];
    std::snprintf(t, sizeof t, "%02d:%02d:%02d", ok ? tm.tm_hour : -1, ok ? tm.tm_min : -1,
                  ok ? tm.tm_sec : -1);
    std::string text(1, ' ');
    text += hx::loadString(155);
    text += t;
    if (m_pStatusBar) m_pStatusBar->SetPaneText(1, text.c_str());
}

// Takes the tool windows down in a fixed order and can run twice, from closeEvent and again from
// the destructor, as each step tests its pointer first.
void CMainFrame::DestroyToolWindows() {
#ifdef HALVEX_HAVE_SETUP
    if (m_pSetupWindow) {
        hx::setup::DestroySetupPages(m_pSetupWindow);
        m_pSetupWindow = nullptr;
    }
#endif
    if (m_pLogWindow) {
        // The log window keeps the program's log open until the very end.
        m_pLogWindow->HidePanel();
    }
    if (m_pTrimWindow) {
        // DestroyPanel lets the window release what it holds while it is still whole; the delete
        // then frees the widget.
        m_pTrimWindow->DestroyPanel();
        delete m_pTrimWindow.data();
    }
    if (m_pDmxWindow) {
        m_pDmxWindow->DestroyPanel();
        delete m_pDmxWindow.data();
    }
    // The manual controls send to the kernel, which goes before the views
    // that keep them.
    hx::fix::CloseAllManualControls();
}

TrimWindowDlg* CMainFrame::TrimWindow() const {
    return m_pTrimWindow.data();
}
DmxWindowDlg* CMainFrame::DmxWindow() const {
    return m_pDmxWindow.data();
}
CPreviewTrimFrame* CMainFrame::PreviewFrame() const {
    return m_pPreviewFrame.data();
}
CVUMeterFrame* CMainFrame::VuMeterFrame() const {
    return m_pVuMeterFrame.data();
}

// Makes the frame at the first call and returns the same one afterwards. The project counts for
// that first call; later ones ignore it. MakeRepositoryFrame and MakeVuMeterFrame work the same
// way.
CPreviewTrimFrame* CMainFrame::MakePreviewFrame(const CProject* project) {
    if (!m_pPreviewFrame) m_pPreviewFrame = new CPreviewTrimFrame(nullptr, m_pAppKernel, project);
    return m_pPreviewFrame;
}

CRepositoryFrame* CMainFrame::RepositoryFrame() const {
    return m_pRepositoryFrame.data();
}

// Gathers what a repository frame needs. The fixture windows, the trim link and the timelines are
// passed as pointers to this frame's own members or references, so the frame has to outlive the
// users of these parts.
hx::repo::RepositoryParts CMainFrame::RepositoryParts(CProject* project) {
    hx::repo::RepositoryParts parts;
    parts.project = project;
    parts.thumbnails = m_pThumbnails;
    parts.waveforms = m_pWaveforms;
    parts.fixtures = m_pFixtureWindows.get();
    parts.trim = &m_TrimWindowLink;
    parts.timelines = &m_Timelines;
    parts.devices = m_pDevices;
    parts.showTimelines = [this] {
        // Captures the main frame and looks the timelines up when called, so a repository made
        // first can still bring up timelines made later.
        if (!m_pTimelineFrame) return;
        // showNormal brings back a frame that is closed or minimised, and raise puts it above the
        // other document frames.
        m_pTimelineFrame->showNormal();
        m_pTimelineFrame->raise();
    };
    parts.modals = m_pModals;
    parts.tools = hx::repo::ProgramMediaTools();
    parts.recodeLink = m_RecodeLink;
    return parts;
}

CRepositoryFrame* CMainFrame::MakeRepositoryFrame(CProject* project) {
    if (!m_pRepositoryFrame)
        m_pRepositoryFrame = new CRepositoryFrame(nullptr, RepositoryParts(project));
    return m_pRepositoryFrame;
}

CTimelineFrame* CMainFrame::TimelineFrame() const {
    return m_pTimelineFrame.data();
}

CTimelineFrame* CMainFrame::MakeTimelineFrame() {
    // Created without a parent, with the links this frame offers to the timelines; an existing
    // frame is returned unchanged.
    if (!m_pTimelineFrame) m_pTimelineFrame = new CTimelineFrame(nullptr, TimelineLinks());
    return m_pTimelineFrame;
}

CVUMeterFrame* CMainFrame::MakeVuMeterFrame(CProject* project) {
    // The meter frame shares the level source, which may be without a kernel at this point.
    if (!m_pVuMeterFrame) m_pVuMeterFrame = new CVUMeterFrame(nullptr, project, m_pVuLevels);
    return m_pVuMeterFrame;
}

// Returns false when the operator cancels the close. A callback in m_AskSave replaces the whole
// question below, including the storing of the thumbnail index.
bool CMainFrame::askSaveOnClose() {
    if (m_AskSave) return m_AskSave();
    // Without a project, or with a count of zero changes, the close goes on with no question.
    if (!m_pProject || m_pProject->m_nUnsavedChanges.load() == 0) return true;
    const int answer = hx::messageBox(this, hx::loadString(57671), "DmxHalvex",
                                      hx::mb::YESNOCANCEL | hx::mb::ICONQUESTION);
    // Cancel stops the close; No skips the block below and lets it go on without saving.
    if (answer == hx::IDCANCEL) return false;
    if (answer == hx::IDYES) {
        char path[kPathBufferSize] = {};
        m_pProject->GetProjectFilePath(path);
        m_pProject->Save(path);
        if (m_pThumbnails) {
            char tmp[kPathBufferSize] = {};
            m_pProject->GetTmpFolder(tmp);
            // The index is written to the project's temporary folder, so the folder is set before
            // SaveIndex.
            m_pThumbnails->SetFolder(tmp);
            m_pThumbnails->SaveIndex();
        }
    }
    return true;
}

// The question comes before anything is changed, so a cancelled close leaves the program as it
// was. From m_bClosing on there is no way back.
void CMainFrame::closeEvent(QCloseEvent* e) {
    if (!m_bForceClose && !askSaveOnClose()) {
        e->ignore();
        return;
    }
    m_bClosing = true;
    if (m_pExitNotice) m_pExitNotice->Start(this);
    // The program's quit first: it ends the work that draws into the tool
    // windows (an engine being set up in one) before they go.
    if (m_Quit) m_Quit();
    DestroyToolWindows();
    e->accept();
    // Ends the event loop explicitly, since other top-level windows may still be open and would
    // keep Qt from quitting by itself. The call returns, and the loop ends afterwards.
    QCoreApplication::exit(0);
}

// Sets the flag before close(), because closeEvent runs inside that call and reads it to skip the
// question.
void CMainFrame::CloseWithoutQuestions() {
    m_bForceClose = true;
    close();
}

// Refits the window preset to the new size. The provider may be unset or return null, and Qt can
// send a resize before the presets exist; both cases end after the base class and the counter.
void CMainFrame::resizeEvent(QResizeEvent* e) {
    QMainWindow::resizeEvent(e);
    ++m_nSizeCount;
    if (WinPresetManager* presets = m_Presets ? m_Presets() : nullptr) {
        presets->ApplyRects(nullptr);
        // While m_bSizing is set the rectangles are still applied, but the relayout is left out.
        if (!m_bSizing) presets->Relayout();
    }
}

#include "moc_MainFrame.cpp"
