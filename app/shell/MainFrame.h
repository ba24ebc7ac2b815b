// CMainFrame: the main window. Menu bar, main tool bar and status bar, the
// document area holding the timeline, repository, meter and preview frames,
// the program-wide tool windows (setup, log, DMX monitor, trim, warning),
// the caption, the save question on closing and the layout of the window
// presets on resizing.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/engine/output/OutputPlayer.h"
#include "app/repository/FixtureWindows.h"
#include "app/repository/RepositoryParts.h"
#include "app/timeline/TimelineLinks.h"
#include "platform/ui/CommandBus.h"

class AppPlayKernel;
class CComponentList;
class CPreviewTrimFrame;
class CProject;
class CRepositoryFrame;
class DeviceManager;
class CTimelineFrame;
class ThumbnailServer;
class WaveFormServer;
class CVUMeterFrame;
class CVUMeterView;
class DmxWindowDlg;
class ExitDialog;
class LiveDmxSource;
class TraceWindow;
class TrimWindowDlg;
class WarningDialog;
class WinPresetManager;
class PlayKernel;
class VuLevelSource;
class QMdiArea;
class QMenu;
struct FixtureEditorServices;
class CCustomStatusBar;
class CCustomToolBar;
class QWidget;
class SetupMainDialog;

namespace hx::clipui {
class AppKernelLink;
}
namespace hx::setup {
class SetupServices;
}

// What the program hands its main frame beside the timelines' state; each
// may be left out (tests make frames with none of them).
struct MainFrameParts {
    // What the DMX window shows (none: an empty grid).
    std::shared_ptr<LiveDmxSource> liveDmx;
    // What the VU meter window reads (none: still meters).
    std::shared_ptr<VuLevelSource> vuLevels;
    // Where the preview and trim windows find the play kernel (none: the
    // preview stays black and the trim window pauses no other kernel).
    std::shared_ptr<hx::clipui::AppKernelLink> appKernel;
    // The play kernel the fixture and timeline windows follow, asked at each use.
    std::function<AppPlayKernel*()> kernel;
    // The project the windows show: where the fixture and timeline windows
    // store the clips they change, whose repositories the repository window
    // shows, and which the caption names and closing saves; it must outlive
    // the frame.
    CProject* project = nullptr;
    // What the trim window's output player is made with (none: it finds no device).
    OutputPlayerSeams trimOutput;
    // The preview caches the repository browsers and the timeline views draw
    // from (closing stores the thumbnails' index); they must outlive the frame.
    ThumbnailServer* thumbnails = nullptr;
    WaveFormServer* waveforms = nullptr;
    // The program's log window, which the frame hides when it closes.
    TraceWindow* log = nullptr;
    // The notice shown from the frame's closing to the program's end; it
    // must outlive the frame.
    ExitDialog* exitNotice = nullptr;
    // The window presets that follow the frame's size, asked at each resize
    // (none: the document frames stay where they are).
    std::function<WinPresetManager*()> presets;
    // The device manager whose devices the export dialog offers and whose
    // live inputs the repository's live clips describe; no command of the
    // frame's windows may run once it is freed.
    DeviceManager* devices = nullptr;
    // What the timelines' 3D viewer commands send their clips through (none:
    // they do nothing).
    std::function<int(CComponentList*, int mode)> viewerSync;
    // What hands the recode tool the repositories start its link to this
    // program (none: the tool's fixed ports).
    hx::repo::RecodeLinkHandOver recodeLink;
    // What runs the modal dialogs of the windows the frame makes (none: each
    // its own modal loop); it must outlive the frame.
    hx::app::ModalRunner* modals = nullptr;
    // The project paths the File menu's recent list offers, most recent first,
    // asked each time the menu opens (none: an empty list).
    std::function<std::vector<std::string>()> recentFiles;
    // Asked once the frame has accepted its closing: the program's dialogs end
    // and its run ends (none: nothing more than the frame's own closing).
    std::function<void()> quit;
    // Asked when the operator closes the frame with changes unsaved (a save
    // under way settled first): the program's own question, which saves on
    // Yes and tells a failed save; false keeps the frame open (none: the
    // frame asks and saves itself).
    std::function<bool()> askSave;
    // What the settings window's pages ask of the program (none: no device
    // manager, no Art-Net node); it must outlive the frame.
    hx::setup::SetupServices* setupServices = nullptr;
};

class CMainFrame : public QMainWindow, public hx::CommandFrame {
    Q_OBJECT
public:
    // timelines: the state the timeline windows share, which the windows this
    // frame makes are handed; it must outlive the frame.
    explicit CMainFrame(hx::tl::TimelineState& timelines, MainFrameParts parts = {});
    ~CMainFrame() override;

    // Builds menu, bars, status bar and the tool windows (WM_CREATE). -1 when
    // a bar cannot be made.
    int OnCreate();
    // Composes the caption from the version, the project's file name and the
    // output device; sets status pane 3 to the device.
    void OnUpdateFrameTitle(bool addToTitle = true);
    std::string CaptionText() const;
    // Status pane 1 := " Project Backup at Time: hh:mm:ss" (command 33788).
    void OnShowBackupTime();
    void DestroyToolWindows();
    // Rebuilds the menus in the present language (after a language change the
    // next windows built pick it up; the menus follow at once).
    void BuildMenus();

    QMdiArea* MdiArea() const { return m_pMdiArea; }
    // The client size the window presets tile (the whole window content).
    QSize ClientSize() const { return size(); }
    QMenu* RecentMenu() const { return m_pRecentMenu; }
    CCustomToolBar* ToolBar() const { return m_pToolBar; }
    // The one status bar of the program (panes 0 message, 1 backup time, 2
    // save time, 3 device); null before OnCreate.
    CCustomStatusBar* StatusBar() const { return m_pStatusBar; }
    // The fixture windows the repository browsers open (the main window's,
    // handed to the repository window when it is made).
    hx::repo::FixtureWindows* BrowserFixtureWindows() const { return m_pFixtureWindows.get(); }
    // What every Fixture Editor the program opens is handed: its store
    // notices come to this window, its "Main" tab is the library panel.
    const FixtureEditorServices* FixtureEditor() const { return m_pFixtureEditor.get(); }
    // What the timeline windows reach above themselves: the trim window, the
    // repository window's shown browser, the shared timeline state, what
    // other windows add to the views, the preview bar that follows the active
    // timeline, the project, the kernel, the device manager, the preview
    // caches and the viewer link (handed to the windows made).
    hx::tl::TimelineLinks TimelineLinks() {
        hx::tl::TimelineLinks links{
            &m_TrimWindowLink,     &m_RepositoryLink, &m_Timelines, &m_ViewExtensions,
            &m_ActiveTimelineLink, m_pProject,        m_Kernel,     m_pDevices,
            m_pThumbnails,         m_pWaveforms,      m_ViewerSync};
        links.modals = m_pModals;
        return links;
    }
    hx::tl::TimelineState& Timelines() const { return m_Timelines; }
    // What the VU meter window is handed when it is made.
    const std::shared_ptr<VuLevelSource>& VuLevels() const { return m_pVuLevels; }
    // What the preview and trim windows are handed when they are made.
    const std::shared_ptr<hx::clipui::AppKernelLink>& AppKernel() const { return m_pAppKernel; }

    // The tool windows this frame owns: made hidden by OnCreate, gone after
    // DestroyToolWindows (null before and after).
    TrimWindowDlg* TrimWindow() const;
    DmxWindowDlg* DmxWindow() const;
    // The settings window (setup pages); null in a program built without them.
    SetupMainDialog* SetupWindow() const { return m_pSetupWindow; }
    // The warning window (frame losses and the like), made hidden by
    // OnCreate; null before.
    WarningDialog* WarningWindow() const { return m_pWarningWindow; }
    // The preview and VU meter windows of the document area: made by the
    // window presets on first show (Make...), null until then.
    CPreviewTrimFrame* PreviewFrame() const;
    CVUMeterFrame* VuMeterFrame() const;
    // Makes the window (once) with what this frame holds for it; the caller
    // places it in the document area. project must outlive the window.
    CPreviewTrimFrame* MakePreviewFrame(const CProject* project);
    CVUMeterFrame* MakeVuMeterFrame(CProject* project);
    // The repository window of the document area: made by the window presets
    // on first show (over project, which must outlive it, with the caches and
    // windows this frame holds), null until then.
    CRepositoryFrame* RepositoryFrame() const;
    CRepositoryFrame* MakeRepositoryFrame(CProject* project);
    // The timeline window of the document area: made by the window presets
    // on first show (with TimelineLinks), null until then.
    CTimelineFrame* TimelineFrame() const;
    CTimelineFrame* MakeTimelineFrame();
    // What a repository window over project is handed: the project, this
    // frame's caches and the windows its clips open.
    hx::repo::RepositoryParts RepositoryParts(CProject* project);
    // The project the frame was handed (null: none).
    CProject* Project() const { return m_pProject; }

    // The window whose commands come first: the timeline, repository, trim,
    // DMX or fixture window the operator last activated (a window marked
    // with MarkCommandWindow); null before any. Keys, the main menu and the
    // main tool bar go to its chain, then to this frame and the application.
    // Windows mark themselves with hx::markCommandWindow.
    QWidget* ActiveCommandWindow() const { return m_pActiveWindow; }
    void SetActiveCommandWindow(QWidget* window);
    hx::CommandTarget* activeView() const override;

    // Answers the close request from outside (SIGTERM): no questions.
    void CloseWithoutQuestions();
    bool IsClosing() const { return m_bClosing; }

protected:
    void closeEvent(QCloseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void buildToolBar();
    void refreshRecentMenu();
    bool askSaveOnClose();  // false: Cancel
    void followActiveWindow(QWidget* focused);

    hx::tl::TimelineState& m_Timelines;
    CProject* m_pProject;
    ThumbnailServer* m_pThumbnails;
    WaveFormServer* m_pWaveforms;
    DeviceManager* m_pDevices;
    std::shared_ptr<LiveDmxSource> m_pLiveDmx;
    std::shared_ptr<VuLevelSource> m_pVuLevels;
    std::shared_ptr<hx::clipui::AppKernelLink> m_pAppKernel;
    OutputPlayerSeams m_TrimOutput;
    std::unique_ptr<FixtureEditorServices> m_pFixtureEditor;
    std::unique_ptr<hx::repo::FixtureWindows> m_pFixtureWindows;
    hx::tl::TrimWindowLink m_TrimWindowLink;
    hx::tl::RepositoryLink m_RepositoryLink;
    // The commands and the Fixture Editor the fixture windows and the shell
    // add to every timeline view.
    hx::tl::ViewExtensions m_ViewExtensions;
    // The preview bar plays the timeline the operator works on.
    hx::tl::ActiveTimelineLink m_ActiveTimelineLink;
    std::function<AppPlayKernel*()> m_Kernel;
    TraceWindow* m_pLogWindow;
    ExitDialog* m_pExitNotice;
    std::function<WinPresetManager*()> m_Presets;
    std::function<int(CComponentList*, int mode)> m_ViewerSync;
    hx::repo::RecodeLinkHandOver m_RecodeLink;
    hx::app::ModalRunner* const m_pModals;
    std::function<std::vector<std::string>()> m_RecentFiles;
    std::function<void()> m_Quit;
    std::function<bool()> m_AskSave;
    hx::setup::SetupServices* const m_pSetupServices;
    QMdiArea* m_pMdiArea = nullptr;
    CCustomToolBar* m_pToolBar = nullptr;
    CCustomStatusBar* m_pStatusBar = nullptr;
    QMenu* m_pRecentMenu = nullptr;
    bool m_bSizing = false;
    int m_nSizeCount = 0;
    bool m_bClosing = false;
    bool m_bForceClose = false;
    bool m_bShortcutsInstalled = false;
    QPointer<QWidget> m_pActiveWindow;
    QPointer<TrimWindowDlg> m_pTrimWindow;
    QPointer<DmxWindowDlg> m_pDmxWindow;
    SetupMainDialog* m_pSetupWindow = nullptr;
    WarningDialog* m_pWarningWindow = nullptr;  // a child, freed with the frame
    QPointer<CPreviewTrimFrame> m_pPreviewFrame;
    QPointer<CVUMeterFrame> m_pVuMeterFrame;
    QPointer<CRepositoryFrame> m_pRepositoryFrame;
    QPointer<CTimelineFrame> m_pTimelineFrame;
    QMetaObject::Connection m_FocusFollow, m_ActivationFollow;
};

// The view of frame's VU meter window (null without a frame or while it has none).
CVUMeterView* MainVuMeterView(const CMainFrame* frame);
