// The other application commands: export to file and single frames, the 3D
// viewer, the fixture editor, device settings, DMX and MIDI restarts, the
// window presets, tool windows, the about box, the MIDI gain commands, the
// recode tool's reports, and the notices other windows post for the
// timelines. Also the command table of the application object.
#include <QApplication>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QVBoxLayout>
#include <cctype>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <strings.h>
#include <ctime>
#include <filesystem>
#include <unistd.h>
#include <thread>

#include "app/shell/DmxHalvexApp.h"
#include "app/shell/MainFrame.h"
#include "app/windows/ModalRunner.h"
#include "app/shell/ShellStrings.h"
#include "app/shell/Notices.h"
#include "app/shell/WinPresetManager.h"
#include "app/repository/RepositoryView.h"
#include "app/trim/PreviewTrimFrame.h"
#include "app/trim/TrimWindowDlg.h"
#include "app/vu/VUMeterFrame.h"
#include "app/devices/dmxmonitor/DmxWindowDlg.h"
#include "app/fixtures/FixtureMainDialog.h"
#include "app/devicemanager/DeviceDialogs.h"
#include "app/devicemanager/ExportToFile.h"
#include "app/repository/RepositoryFrame.h"
#include "app/windows/ChildFrame.h"
#include "app/timeline/NewTimelineDialog.h"
#include "app/timeline/TimelineFrame.h"
#include "common/kit/KitWindows.h"
#include "common/model/DeviceMode.h"
#include "app/timeline/LevelMenus.h"
#include "common/core/MemFileStream.h"
#include "common/model/Component.h"
#include "common/core/ProgramFolders.h"
#include "common/core/RegistryAccess.h"
#include "common/core/Timecode.h"
#include "common/core/TraceLog.h"
#include "common/kit/CursorSet.h"
#include "common/kit/KitMessages.h"
#include "common/kit/TraceWindow.h"
#include "platform/core/FixedText.h"
#include "platform/ui/CommandIds.h"
#include "platform/ui/DesktopOpen.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/UiThread.h"
#include "common/settings/ConfigStore.h"
#include "platform/ui/UiLanguage.h"

#include "app/setup/SetupPages.h"
#include "app/shell/WaitCursor.h"

namespace fs = std::filesystem;

namespace {
// Where the fixture editor opens. OnFixtureEditor hands the two values to the dialog and takes
// them back when it closes, so the position lasts until the program ends.
int g_nFixtureEditorLeft = 100;
int g_nFixtureEditorTop = 10;

// The file manager on the folder that holds path; says why (over owner) when
// none could be reached.
void openExplorerOn(const std::string& path, QWidget* owner) {
    // The error_code overloads report a failure by value where the plain ones would throw. A path
    // that is not a directory, whether a file or something absent, stands for its parent:
    // "/shows/a/clip.mov" opens "/shows/a".
    std::error_code ec;
    const fs::path p(path);
    const fs::path folder = fs::is_directory(p, ec) ? p : p.parent_path();
    std::string why;
    if (hx::showFolderInFileManager(folder.string(), &why)) return;
    AddTrace("The folder " + folder.string() + " could not be shown: " + why + "\r\n", 1, 30);
    hx::messageBox(owner,
                   std::string(Tr("The folder could not be shown in a file manager:\n",
                                  "Impossibile mostrare la cartella in un file manager:\n")) +
                       folder.string() + "\n\n" + why,
                   "DmxHalvex", hx::mb::OK | hx::mb::ICONWARNING);
}

// A path that is missing, cannot be examined or names a folder counts as no viewer. The menu
// update and OnOpenViewer both use this test, so they agree on what is present.
bool viewerProgramPresent(const ExtSrvSync& link) {
    std::error_code ec;
    return fs::is_regular_file(link.ViewerProgram(), ec);
}

// Notices other windows post to the application for the timelines (clips
// handed over by a repository or the trim window, a volume set on the
// meters): they concern the timeline window whichever window is active.
// The frame's own chain only: what no timeline takes must not come back
// here.
void deliverToTimeline(const CMainFrame* main, int id) {
    if (CTimelineFrame* f = main ? main->TimelineFrame() : nullptr)
        f->routeLocal(hx::Command{id, 0});
}

// The main window's repository window (null before it is first shown).
CRepositoryFrame* repositoryFrame(const CMainFrame* main) {
    return main ? main->RepositoryFrame() : nullptr;
}

// A document window of main, in front.
void bringToFront(const CMainFrame* main, QMdiSubWindow* frame) {
    // Raising alone changes only the stacking order; showNormal also brings back a window that was
    // minimized, and ends a maximized state.
    if (!main || !frame) return;
    frame->showNormal();
    frame->raise();
}

// The text is composed in the constructor, so that m_strText is complete by the time OnInitDialog
// makes the label from it.
class CAboutDlg : public CCustomDialog {
public:
    explicit CAboutDlg(QWidget* parent) : CCustomDialog(501, parent) {
        char version[kPathBufferSize] = {};
        GetProductVersionText(version);
        m_strText = hx::loadString(194) + "3D v" + version;
        setWindowTitle(QStringLiteral("About"));
    }
    std::string m_strText;

protected:
    void OnInitDialog() override {
        auto* l = new QVBoxLayout(this);
        auto* text = new QLabel(QString::fromStdString(m_strText), this);
        hx::kit::SetControlId(text, 194);
        l->addWidget(text);
        l->addWidget(new QLabel(QStringLiteral("Show control workstation"), this));
        auto* ok = new QPushButton(QStringLiteral("OK"), this);
        hx::kit::SetControlId(ok, 1);
        l->addWidget(ok);
    }
};
}  // namespace

// Binds command ids to handlers. The handlers below look up the main window, the kernel and the
// preset manager when the command runs, not when it is installed, because each can be null at that
// moment; a handler that finds none skips its work. Keep that test in new handlers.
void CDmxHalvexApp::installCommands() {
    using namespace hx::cmd;
    // Project commands.
    onCommand(FILE_NEW, [this] { RunStartupDialog(); });
    onCommand(32787, [this] { OnProjectNew(); });
    // Where a loop runs over several ids, they are equal ways to the same action and must stay
    // bound to one handler.
    for (int id : {FILE_OPEN, 32806}) onCommand(id, [this] { OnProjectOpen(); });
    for (int id : {FILE_SAVE, 32808}) onCommand(id, [this] { OnProjectSave(); });
    onCommand(33572, [this] { OnProjectSaveAs(); });
    for (int id : {FILE_CLOSE, 32807}) onCommand(id, [this] { OnProjectClose(); });
    onCommand(APP_EXIT, [this] { OnAppExitCommand(); });
    // The handler gets a position in the recent list, counted from 0: MRU_FIRST gives 0 and
    // MRU_FIRST + 2 gives 2.
    onCommandRange(MRU_FIRST, MRU_LAST,
                   [this](const hx::Command& c) { OnOpenRecentFile(c.id - MRU_FIRST); });
    onCommand(33214, [this] { OnRestoreFromBackup(); });
    for (int id : {AUTOSAVE, 32791}) onCommand(id, [this] { OnAutoSave(); });
    onCommand(32784, [this] { OnNewTimeline(); });
    onCommand(32792, [this] { OnNewRepository(); });

    // Other commands.
    onCommand(START_EXPORT_TOFILE, [this] { OnStartExportToFile(); });
    onCommand(END_EXPORT_TOFILE, [this] { OnEndExportToFile(); });
    onCommand(32916, [this] { ExportSingleFrame(".bmp"); });
    // The item needs both a running kernel, which supplies the frame, and a thumbnail module able
    // to write images.
    onUpdateUi(32916, [this](hx::CommandUi& ui) {
        ui.enabled = RunningKernel() && m_Program.thumbnails.CanSaveImages();
    });
    for (int id : {33824, 42778}) {
        onCommand(id, [this] { OnOpenViewer(); });
        // Without a viewer link or its program on disk the item is disabled. OnOpenViewer tests
        // again, as a command can also arrive by a way that does not look at the item's state.
        onUpdateUi(id, [this](hx::CommandUi& ui) {
            const ExtSrvSync* link = m_Program.ViewerLink();
            ui.enabled = link && viewerProgramPresent(*link);
        });
    }
    onCommand(32909, [this] { OnFixtureEditor(); });
    onCommand(33723, [this] {
        WaitCursor w;
        char folder[kPathBufferSize] = {};
        GetFixturesFolder(folder);
        std::error_code ec;
        // The folder may not exist yet. An error is not reported here: if the folder is still
        // absent, openExplorerOn shows its parent instead.
        fs::create_directories(folder, ec);
        openExplorerOn(folder, MainFrame());
    });
    onCommand(33112, [this] { OnDeviceSettings(); });
    onCommand(33497, [this] { OnLiveSettings(); });
    onCommand(Restart_DMX, [this] {
        if (AppPlayKernel* k = RunningKernel()) k->RestartDmxOutputInBackground();
    });
    onCommand(33779, [this] {
        WaitCursor w;
        // There are two control surfaces, 0 and 1; a slot without one is skipped.
        for (int i = 0; i < 2; ++i)
            if (MidiControllerKernel* m = m_Program.Surface(i)) RequestMidiControllerScan(m);
    });
    onCommand(RESTART_PREVIEW, [this] {
        if (AppPlayKernel* k = RunningKernel()) k->RestartPreview(0);
    });
    // One value, the main volume of surface 0, goes to all the meters. ChangeMainVolumes below
    // sets the channels one by one instead.
    onCommand(ChangeMainControllerVol, [this] {
        CVUMeterView* meters = MainVuMeterView(MainFrame());
        if (meters && m_Program.Surface(0))
            meters->SetAllGains(m_Program.Surface(0)->m_fMainVolume);
    });
    onCommand(ChangeMainVolumes, [this] {
        CVUMeterView* meters = MainVuMeterView(MainFrame());
        if (!meters) return;
        float gains[16];
        int changed[16];
        const MidiControllerKernel* m = m_Program.Surface(0);
        // All 16 channels are marked as changed, so the whole set is passed on and not only the
        // faders that moved. Without a surface, or while its reset flag is up, each gain is 100.
        // The gains are loaded one at a time, so a fader moving meanwhile may show in some of them
        // and not in others.
        for (int i = 0; i < 16; ++i) {
            gains[i] = (!m || m->m_bGainReset) ? 100.0f : m->m_fGains[i].load();
            changed[i] = 1;
        }
        meters->SetChangedGains(gains, changed);
    });
    // A toggle between zoom (10) and the plain state (0). Any state other than 10 leads to 10, and
    // leaving 10 always gives 0, so the state held before the zoom is not remembered. The cursor
    // is changed along with the state, and only if there is a main window.
    onCommand(32921, [this] {
        hx::ModeState& editState = m_Program.timelines.editState;
        if (editState == 10) {
            editState = 0;
            if (CMainFrame* main = MainFrame()) CursorSet::Apply(main, KitCursor::Arrow);
        } else {
            editState = 10;
            if (CMainFrame* main = MainFrame()) CursorSet::Apply(main, KitCursor::Zoom);
        }
    });
    onCommand(SHOW_TIMELINE_FRAME, [this] {
        if (!m_pPresetManager) return;
        // The preset manager shows the window first; only then is the frame looked up and raised.
        m_pPresetManager->ShowTimelineFrame(true);
        CMainFrame* main = MainFrame();
        bringToFront(main, main ? main->TimelineFrame() : nullptr);
    });
    onCommand(SHOW_REPOSITORY_FRAME, [this] {
        if (!m_pPresetManager) return;
        // This has to come before the lookup on the next line, because the main window has no
        // repository frame until it is first shown.
        m_pPresetManager->ShowRepositoryFrame(true);
        bringToFront(MainFrame(), repositoryFrame(MainFrame()));
    });
    onCommand(32919, [this] {
        CMainFrame* main = MainFrame();
        bringToFront(main, main ? main->VuMeterFrame() : nullptr);
    });
    onCommand(32920, [this] {
        CMainFrame* main = MainFrame();
        bringToFront(main, main ? main->PreviewFrame() : nullptr);
    });
    onCommand(32923, [this] {
        if (m_pTraceWindow) m_pTraceWindow->ShowInParent(nullptr);
    });
    onCommand(42773, [this] {
        if (DmxWindowDlg* w = MainFrame() ? MainFrame()->DmxWindow() : nullptr)
            w->ShowInParent(nullptr);
    });
    onCommand(42769, [this] {
        if (TrimWindowDlg* w = MainFrame() ? MainFrame()->TrimWindow() : nullptr)
            w->ShowInParent(nullptr);
    });
    onCommand(32771, [this] {
        WaitCursor w;
        if (m_pPresetManager) m_pPresetManager->ShowPresetMenu();
    });
    // The windows are tiled and laid out before the save, so what is stored as the default preset
    // is the tiled arrangement. Running this command therefore replaces the user's earlier
    // default.
    onCommand(32772, [this] {
        if (!m_pPresetManager) return;
        m_pPresetManager->Tile(false);
        m_pPresetManager->Relayout(true);
        WaitCursor w;
        m_pPresetManager->SaveDefaultPreset();
    });
    onCommand(33115, [this] {
        if (m_pPresetManager) m_pPresetManager->Relayout(true);
    });
    onCommandRange(WinPresetManager::kLoadFirst, WinPresetManager::kLoadLast,
                   [this](const hx::Command& c) {
                       if (!m_pPresetManager) return;
                       // The preset manager gets the command id itself, not an index counted from
                       // kLoadFirst as the recent files do. RemovePreset below takes its id the
                       // same way.
                       m_pPresetManager->LoadPreset(c.id);
                       m_pPresetManager->Relayout(true);
                   });
    onCommandRange(WinPresetManager::kRemoveFirst, WinPresetManager::kRemoveLast,
                   [this](const hx::Command& c) {
                       WaitCursor w;
                       if (m_pPresetManager) m_pPresetManager->RemovePreset(c.id);
                   });
    onCommand(33167, [this] {
        WaitCursor w;
        if (m_pPresetManager) m_pPresetManager->SaveDefaultPreset();
    });
    onCommand(33169, [this] {
        WaitCursor w;
        if (m_pPresetManager) m_pPresetManager->SavePresetAs();
    });
    onCommand(APP_ABOUT, [this] { OnAbout(); });
    // These ids are bound to a handler that does nothing.
    for (int id : {32903, 32918, DISABLE_OVR_KEEPER, ENABLE_OVR_KEEPER}) onCommand(id, [] {});
    onCommand(PREFERENCES, [this] {
        hx::setup::ShowSetupPages(MainFrame() ? MainFrame()->SetupWindow() : nullptr);
    });

    // Keys, menus and tool-bar buttons reach the windows through the main
    // frame's route (the active window's chain first); only the notices
    // other windows post here for the timelines are passed on.
    for (int id : {REPOSITORY_START_MOVE_BEGIN, CopyFromRepository, ClipVolumeChanged})
        onCommand(id, [this, id] { deliverToTimeline(MainFrame(), id); });

    // The parent window is passed as a function, so it is looked up when it is needed and not
    // fixed at the time of installation.
    hx::installLanguageCommands(*this, hx::userLanguageFile(),
                                [this] { return static_cast<QWidget*>(MainFrame()); });
}

// ---- export to file ------------------------------------------------------------------------

namespace {
// The program's play kernel as the export thread drives it.
class AppExportKernel : public ExportKernel {
public:
    // With no running kernel the actions answer -1, while GetState and GetCurrentMs answer 0, so a
    // caller cannot tell a stopped kernel from position 0 by the time alone.
    int Play(int mode) override { return k() ? k()->Play(mode) : -1; }
    int RunOutputDevices() override { return k() ? k()->RunOutputs() : -1; }
    int Pause() override { return k() ? k()->Pause() : -1; }
    int GetState() override { return k() ? k()->GetState() : 0; }
    double GetCurrentMs() override { return k() ? k()->GetPositionMs() : 0; }
    // Needs only the timeline state, so it works even when the kernel is gone.
    void SetEditState(int state) override {
        if (timelines) timelines->editState = state;
    }
    // The app's kernel while it runs: asked at each use, so an export never
    // reaches a kernel the exit has stopped.
    AppPlayKernel* k() const { return app ? app->RunningKernel() : nullptr; }

    // The exporting app and its timeline state.
    const CDmxHalvexApp* app = nullptr;
    hx::tl::TimelineState* timelines = nullptr;
};

// What the export thread drives: the app's kernel while it runs.
ExportKernelProvider AppExportKernelOf(const CDmxHalvexApp* app, hx::tl::TimelineState& timelines) {
    // The returned function shares ownership of the adapter, which thus lives as long as any copy
    // of the function. The pointer it hands out is not owned by the caller, and is null once the
    // kernel no longer runs. The app and the timeline state are held by plain pointers and must
    // outlive the export.
    auto kernel = std::make_shared<AppExportKernel>();
    kernel->app = app;
    kernel->timelines = &timelines;
    return [kernel]() -> ExportKernel* { return kernel->k() ? kernel.get() : nullptr; };
}
}  // namespace

MixDevice* CDmxHalvexApp::GetExportDevice() {
    // The device the export dialog showed, found by the format and the name
    // it stored (never by a position in a list).
    return ChosenExportDevice(OfferedExportDevices(m_Program.Devices()));
}

// Pauses playback, finds the export device and its mode, checks the folder, then switches the
// kernel's output to the device and starts the progress dialog. Up to the file name a failure can
// simply return, since the project's output is still in place. From SetProjectFrameRate on the
// output is being changed, so a way out has to go through RestoreOutputAfterExport, as the failed
// start does here and OnEndExportToFile does at the end.
void CDmxHalvexApp::OnStartExportToFile() {
    AppPlayKernel* const kernel = RunningKernel();
    if (!kernel) return;
    WaitCursor wait;
    kernel->Pause();
    CRegistryAccess r;
    r.SetBaseKey("Software");
    // This number is only written to the trace. The device itself is chosen by GetExportDevice.
    const int index = static_cast<int>(r.ReadDword("DmxHalvex", "lastExportDevice", 0));
    char line[64];
    std::snprintf(line, sizeof line, "Selected Device Export Id:%02d \r\n", index);
    AddTrace(line, 1, 30);
    // Local copies, because the DeviceModeSet below holds pointers to modes and not the modes
    // themselves.
    CDeviceMode output = m_Program.project.m_OutputMode;
    CDeviceMode live[4] = {m_Program.project.m_InputModes[0], m_Program.project.m_InputModes[1],
                           m_Program.project.m_InputModes[2], m_Program.project.m_InputModes[3]};
    const std::string key = "HALVEX\\tmp\\CUR_EXP_OUT_VALS";
    r.WriteDword(key, "iAspectRatioX", static_cast<uint32_t>(output.data.aspectX));
    r.WriteDword(key, "iAspectRatioY", static_cast<uint32_t>(output.data.aspectY));
    r.WriteDword(key, "iCurOutResX", static_cast<uint32_t>(output.data.width));
    r.WriteDword(key, "iCurOutResY", static_cast<uint32_t>(output.data.height));
    r.WriteDword(key, "iTotAudioChannels",
                 static_cast<uint32_t>(static_cast<int32_t>(output.data.audioChannels)));
    MixDevice* device = GetExportDevice();
    if (!device) {
        hx::messageBox(MainFrame(),
                       Tr("Nothing was exported: there is no export device. The export "
                          "plug-ins are missing from the program's ExpDevices folder.",
                          "Nessuna esportazione: non c'è alcun dispositivo di esportazione. "
                          "Mancano i plug-in di esportazione nella cartella ExpDevices del "
                          "programma."),
                       hx::loadString(59027), hx::mb::OK | hx::mb::ICONERROR);
        return;
    }
    // Looks for a mode of the device that fits the project's output. Null means the device cannot
    // produce this format, and the export stops before anything is switched.
    const CDeviceMode* match = device->FindMode(&output, 0);
    if (!match) {
        hx::messageBox(MainFrame(), hx::loadString(137), hx::loadString(59027),
                       hx::mb::OK | hx::mb::ICONERROR);
        return;
    }
    // What the export dialog gave the device: name, folder and stretch.
    ExportBlock block = BlockFromDevice(device);
    // A device cannot write where there is no folder: said here, before the
    // output is handed to it.
    std::error_code ec;
    const std::string folder = hx::GetText(block.folder);
    // Three cases end here: no folder given, a path that is not an existing directory, and a
    // directory this user may not write to.
    if (folder.empty() || !fs::is_directory(folder, ec) || access(folder.c_str(), W_OK) != 0) {
        hx::messageBox(MainFrame(),
                       std::string(Tr("Nothing was exported: the export folder does not exist or "
                                      "cannot be written:\n",
                                      "Nessuna esportazione: la cartella di esportazione non "
                                      "esiste o non è scrivibile:\n")) +
                           folder,
                       hx::loadString(59027), hx::mb::OK | hx::mb::ICONERROR);
        return;
    }
    char ext[100] = {};
    device->GetFileExtension(ext);
    // Adds the device's extension unless the name already ends in it, ignoring case: with ".mov",
    // "show" becomes "show.mov" and "show.MOV" stays. The length is compared first because a name
    // shorter than the extension would make the comparison start before the buffer. The limit
    // given to strncat leaves room for the closing zero, so a very long name gets only as much of
    // the extension as fits.
    const size_t nameLength = std::strlen(block.fileName), extLength = std::strlen(ext);
    if (nameLength < extLength || strcasecmp(block.fileName + nameLength - extLength, ext) != 0)
        std::strncat(block.fileName, ext, sizeof block.fileName - nameLength - 1);
    // A copy, since match is const. The format is the device's, but the number of audio channels
    // stays that of the project.
    CDeviceMode exportMode = *match;
    exportMode.data.audioChannels = output.data.audioChannels;
    CTimecode tc;
    // The start in milliseconds is turned into a frame number before the project's frame rate is
    // changed below; SeekFrames uses it once the device has been set.
    tc.SetMs(static_cast<double>(block.startMs));
    const double startFrame = static_cast<double>(tc.GetFrame());
    SetProjectFrameRate(static_cast<int>(exportMode.data.frameDurationB));
    // The mode carries the device's key in its deviceName field. The readable name is fetched
    // separately, for the error message.
    char deviceKey[kDeviceNameSize + 1] = {};
    device->GetKey(deviceKey);
    hx::CopyText(exportMode.data.deviceName, sizeof exportMode.data.deviceName, deviceKey);
    // Raised before SetDeviceModes, so the kernel already counts as exporting while the modes
    // change. It is set again after that call and after the wait, so a reset in between does not
    // last into the export.
    kernel->m_nExportFlag = 1;
    // Losses counted in an earlier export would otherwise be reported by OnEndExportToFile as
    // losses of this one.
    kernel->Scheduler().ClearExportLosses();
    m_Program.timelines.editState = 15;
    DeviceModeSet set;
    set.modes[0] = &exportMode;
    // Slot 0 is the output and the four live inputs go into slots 2 to 5: i = 0 fills slot 2 and i
    // = 3 fills slot 5. Slot 1 keeps what DeviceModeSet starts with.
    for (int i = 0; i < 4; ++i) set.modes[2 + i] = &live[i];
    if (kernel->SetDeviceModes(&set) != 0) {
        // The device's graph could not be built: the program's own output
        // comes back and nothing runs on.
        RestoreOutputAfterExport(kernel);
        char name[kDeviceNameSize + 1] = {};
        device->GetName(name);
        hx::messageBox(MainFrame(),
                       std::string(Tr("Nothing was exported: the export device could not start:\n",
                                      "Nessuna esportazione: il dispositivo di esportazione non "
                                      "si è avviato:\n")) +
                           name,
                       hx::loadString(59027), hx::mb::OK | hx::mb::ICONERROR);
        return;
    }
    kernel->m_nExportFlag = 1;
    kernel->SetPlayMode(2);
    kernel->SeekFrames(startFrame);
    kernel->SignalControl();
    // Leaves the signalled kernel 200 ms before the export starts. The calling thread is blocked
    // for that time.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kernel->m_nExportFlag = 1;
    // A new dialog gets the block before its window is created. OnEndExportToFile deletes the
    // dialog and clears the pointer, so normally each export makes its own.
    if (!m_pExportDialog) {
        m_pExportDialog =
            new ExportProgressDialog(MainFrame(), AppExportKernelOf(this, m_Program.timelines));
        m_pExportDialog->SetBlock(block);
        m_pExportDialog->CreateHidden(MainFrame());
    }
    // A dialog that was still there from before gets the new name, folder and start here; without
    // this line it would run with the old ones.
    m_pExportDialog->SetBlock(block);
    m_pExportDialog->ShowInside(MainFrame());
    m_pExportDialog->StartExport();
}

void CDmxHalvexApp::OnEndExportToFile() {
    AppPlayKernel* const kernel = RunningKernel();
    if (!kernel) return;
    std::string result;
    if (m_pExportDialog) {
        // b refers into the dialog, so the path must be complete before the dialog is deleted
        // below. Folder and name are joined as they stand, so the separating slash has to come
        // from the folder text.
        const ExportBlock& b = m_pExportDialog->m_Block;
        result = hx::GetText(b.folder) + hx::GetText(b.fileName);
        // A numbered export writes a series, and the path is made to name its first file:
        // "/out/shot.tga" becomes "/out/shot_000000.tga". A dot before the last slash belongs to a
        // folder, so "/out.v2/shot" has no extension and becomes "/out.v2/shot_000000".
        if (b.numbered) {
            const size_t slash = result.find_last_of('/');
            const size_t dot = result.rfind('.');
            const size_t at =
                (dot == std::string::npos || (slash != std::string::npos && dot < slash))
                ? result.size()
                : dot;
            result.insert(at, "_000000");
        }
        delete m_pExportDialog;
        m_pExportDialog = nullptr;
    }
    // Done before any message, so the program's own output is already back while a box waits for
    // the operator.
    RestoreOutputAfterExport(kernel);
    // A clip whose media could not be opened within the export's bound left a gap in the
    // file: the export is not passed off as whole. The file is kept; the operator decides.
    if (const int lost = kernel->Scheduler().ExportLostFrames(); lost > 0) {
        char count[32];
        std::snprintf(count, sizeof count, "%d", lost);
        hx::messageBox(MainFrame(),
                       std::string(Tr("The export is not complete: a clip's media could not be "
                                      "opened in time, and ",
                                      "L'esportazione non è completa: il supporto di una clip non "
                                      "si è aperto in tempo, e ")) +
                           count +
                           Tr(" frames of the file hold silence or black in its place.\nClip: ",
                              " fotogrammi del file contengono silenzio o nero al suo posto.\n"
                              "Clip: ") +
                           kernel->Scheduler().ExportLostMedia() +
                           Tr("\nThe file was kept: ", "\nIl file è stato conservato: ") + result,
                       hx::loadString(59027), hx::mb::OK | hx::mb::ICONWARNING);
        // The losses have been reported and are cleared. The return skips the file manager, as the
        // message has already named the file.
        kernel->Scheduler().ClearExportLosses();
        return;
    }
    std::error_code ec;
    // Without a dialog there is no path, and nothing is shown. For a series only the first file is
    // looked for.
    if (!result.empty() && fs::exists(result, ec)) openExplorerOn(result, MainFrame());
}

// Undoes what OnStartExportToFile switched: the export flag, the edit state, the frame rate and
// the output mode. It serves both the normal end and a device that did not start. Only slot 0 of
// the set is filled, with a copy of the project's output mode. The meters are rebuilt last, after
// the modes have been set.
void CDmxHalvexApp::RestoreOutputAfterExport(AppPlayKernel* kernel) {
    kernel->m_nExportFlag = 0;
    m_Program.timelines.editState = 0;
    CDeviceMode mode = m_Program.project.m_OutputMode;
    SetProjectFrameRate(static_cast<int>(mode.data.frameDurationB));
    DeviceModeSet set;
    set.modes[0] = &mode;
    kernel->SetDeviceModes(&set);
    if (CVUMeterView* meters = MainVuMeterView(MainFrame())) meters->RebuildMeters(true);
}

// The extension serves only the proposed file name; the image type follows from the path the user
// chooses. The result is -1 for a null extension and 0 in every other case, including a cancelled
// dialog and a failed write, so callers learn of those only through the messages.
int CDmxHalvexApp::ExportSingleFrame(const char* extension) {
    if (!extension) return -1;
    AppPlayKernel* const kernel = RunningKernel();
    if (!kernel) return 0;
    WaitCursor wait;
    kernel->Pause();
    void* pixels = nullptr;
    int a = 0, stride = 0, width = 0, height = 0;
    // A successful call is not enough: the frame must also have pixels and a positive size before
    // it can be saved.
    if (kernel->GetCurrentFrame(&pixels, &a, &stride, &width, &height, -1, 0) != 0 ||
        pixels == nullptr || width <= 0 || height <= 0) {
        hx::messageBox(MainFrame(),
                       Tr("There is no output frame to export: nothing has been played or cued "
                          "on the output yet.",
                          "Non c'è alcun fotogramma di uscita da esportare: nulla è stato ancora "
                          "riprodotto o posizionato sull'uscita."),
                       "DmxHalvex", hx::mb::OK | hx::mb::ICONWARNING);
        return 0;
    }
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    const bool ok = localtime_r(&now, &tm) != nullptr;
    char name[64];
    // tm_year counts from 1900 and tm_mon from 0, hence the additions: 124 and 2 are printed as
    // 202403. If the local time cannot be had, the date becomes zeros and each time field -1,
    // which still makes a usable name.
    std::snprintf(name, sizeof name, "IMG_%04d%02d%02d_%02d%02d%02d%s", ok ? tm.tm_year + 1900 : 0,
                  ok ? tm.tm_mon + 1 : 0, ok ? tm.tm_mday : 0, ok ? tm.tm_hour : -1,
                  ok ? tm.tm_min : -1, ok ? tm.tm_sec : -1, extension);
    char dirBuf[kSavedDirBufferSize] = {};
    int drive = 0;
    // The working directory is put back at the end of the method, whether or not a file was
    // chosen. A return added between the two calls would leave the process in another directory.
    SaveCurrentDir(dirBuf, &drive);
    hx::FileDialogRequest req;
    req.title = hx::loadString(59041);
    char graphics[kPathBufferSize] = {};
    m_Program.project.GetGraphicsFolder(graphics);
    req.folder = graphics;
    req.fileName = name;
    req.filters = {"*.Jpg;*.Bmp;*.Gif;*.Tif;"};
    if (auto chosen = hx::chooseSaveFile(req)) {
        // The path is used as chosen; only the type test ignores case.
        std::string path = *chosen;
        // Only the part after the last slash is searched for a dot, so "/shots.v2/frame" still
        // gets ".Bmp" while "/shots/frame.tif" is left alone.
        const size_t slash = path.find_last_of('/');
        if (path.find('.', slash == std::string::npos ? 0 : slash + 1) == std::string::npos)
            path += ".Bmp";
        std::string upper = path;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // The fallback is 0, which serves ".Bmp" as well as an ending that none of the tests
        // knows, such as ".png".
        const int type = upper.find(".JPG") != std::string::npos ? 1
            : upper.find(".GIF") != std::string::npos            ? 2
            : upper.find(".TIF") != std::string::npos            ? 3
                                                                 : 0;
        if (m_Program.thumbnails.SaveImageFile(path.c_str(), pixels, a, stride, width, height,
                                               type) != 0) {
            hx::messageBox(MainFrame(),
                           std::string(Tr("The frame could not be written to\n",
                                          "Impossibile scrivere il fotogramma in\n")) +
                               path,
                           "DmxHalvex", hx::mb::OK | hx::mb::ICONERROR);
        } else if (CRepositoryFrame* repository = repositoryFrame(MainFrame())) {
            // Reached only when the image was written. Without a repository window the file is
            // saved all the same and just not added to one.
            repository->SendAppendByFilename(path.c_str());
        }
    }
    RestoreCurrentDir(dirBuf, drive);
    return 0;
}

// ---- viewer, fixture editor, device settings --------------------------------------------------

void CDmxHalvexApp::OnOpenViewer() {
    WaitCursor wait;
    {
        // The lock covers only the test and setting of the flag, not the whole opening. A second
        // command arriving while the message box below is open therefore finds the flag set and
        // returns at once, instead of waiting for the lock.
        CLockGuard g(m_ViewerOpenLock, 0);
        if (m_bViewerOpening) return;
        m_bViewerOpening = 1;
    }
    ExtSrvSync* link = m_Program.ViewerLink();
    if (link && !viewerProgramPresent(*link)) {
        hx::messageBox(MainFrame(),
                       std::string(Tr("The 3D viewer cannot be opened: its program is not "
                                      "installed at\n",
                                      "Impossibile aprire il visualizzatore 3D: il suo programma "
                                      "non è installato in\n")) +
                           link->ViewerProgram(),
                       "DmxHalvex", hx::mb::OK | hx::mb::ICONWARNING);
    } else if (link) {
        // The project's files lie in a folder of the project's name, and the viewer's file takes
        // that name too: base folder "/shows/" and name "Gala" give "/shows/Gala/Gala.3dpj". No
        // slash is added after the base folder, so its text must end in one.
        std::string path = hx::GetText(m_Program.project.m_Header.m_szBaseFolder) +
            hx::GetText(m_Program.project.m_Header.m_szName) + "/" +
            hx::GetText(m_Program.project.m_Header.m_szName);
        char buf[kPathBufferSize] = {};
        CopyPathText(buf, sizeof buf, path);
        StripExtension(buf);
        link->PostOpenViewer((std::string(buf) + ".3dpj").c_str());
    }
    // Every path after the flag was set has to come through here. A return added above would leave
    // the flag at 1, and the viewer could not be opened again until the program restarts.
    CLockGuard g(m_ViewerOpenLock, 0);
    m_bViewerOpening = 0;
}

void CDmxHalvexApp::OnFixtureEditor() {
    WaitCursor wait;
    // A scratch DMX cue: the stored default fixture set when there is one.
    CComponent scratch;
    scratch.header.kind = 6;
    const std::string defaults = GetProgramFolders().program + "/DEFAULT.FIX";
    CopyPathText(scratch.header.mediaPath, sizeof scratch.header.mediaPath, defaults);
    std::error_code ec;
    if (fs::is_regular_file(defaults, ec)) {
        CMemFileStream stream;
        // The file is read into an object of its own, so a read that fails halfway has changed
        // nothing but this local.
        CComponent stored;
        // A damaged file leaves the scratch clip as it was.
        if (stream.Load(defaults.c_str(), true) == 0 && stored.Read(&stream) == 0)
            scratch.CopyFrom(stored);
    }
    char custom[kPathBufferSize] = {};
    GetFixturesCustomFolder(custom);
    // Set after the copy, which may bring the stored clip's own path with it. The clip then points
    // at NONAME.FIX in the custom folder, whether or not the defaults were loaded, and no longer
    // at DEFAULT.FIX.
    CopyPathText(scratch.header.mediaPath, sizeof scratch.header.mediaPath,
                 std::string(custom) + "/NONAME.FIX");
    // The dialog works on this shared clip through a pointer, not on the local scratch. It is
    // overwritten at each opening, so the editor does not start with what was left from the last
    // time.
    FixtureEditorClip().CopyFrom(scratch);
    FixtureMainDialog dlg(MainFrame(), &FixtureEditorClip(),
                          MainFrame() ? MainFrame()->FixtureEditor() : nullptr);
    dlg.m_nMode = 0;
    dlg.m_nLeft = g_nFixtureEditorLeft;
    dlg.m_nTop = g_nFixtureEditorTop;
    m_Program.modals.Run(dlg, "FixtureMainDialog");
    // Taken back whatever result the dialog ended with, so a cancelled one is remembered in its
    // last place too.
    g_nFixtureEditorLeft = dlg.m_nLeft;
    g_nFixtureEditorTop = dlg.m_nTop;
}

// The dialog edits a copy of the output mode, and a result other than 1 leaves the project as it
// was. On 1 the project and its frame rate are updated first, then the windows, then the kernel.
// With no running kernel the choice is still kept in the project.
void CDmxHalvexApp::OnDeviceSettings() {
    ChangeDeviceDialog dlg(MainFrame(), m_Program.Devices());
    dlg.m_Mode = m_Program.project.m_OutputMode;
    // The size is that of the dialog's array, so the project's deviceName field must be at least
    // as large.
    std::memcpy(dlg.m_szDeviceName, m_Program.project.m_OutputMode.data.deviceName,
                sizeof dlg.m_szDeviceName);
    if (m_Program.modals.Run(dlg, "ChangeDeviceDialog") != 1) return;
    m_Program.project.m_OutputMode = dlg.m_Mode;
    SetProjectFrameRate(static_cast<int>(dlg.m_Mode.data.frameDurationB));
    RefreshProjectWindows(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    AppPlayKernel* const kernel = RunningKernel();
    if (kernel) {
        // The set holds a pointer, so the kernel is given this copy and not the dialog's or the
        // project's own mode.
        CDeviceMode mode = dlg.m_Mode;
        DeviceModeSet set;
        set.modes[0] = &mode;
        kernel->SetDeviceModes(&set);
    }
    // Comes after the kernel has the new mode, since that can have another number of audio
    // channels.
    if (CVUMeterView* meters = MainVuMeterView(MainFrame())) meters->RebuildMeters(true);
}

void CDmxHalvexApp::OnLiveSettings() {
    ChangeLiveDeviceDialog dlg(MainFrame(), m_Program.Devices());
    if (m_Program.modals.Run(dlg, "ChangeLiveDeviceDialog") != 1) return;
    // The ticked slots become the project's live inputs and are bound now;
    // the others are released.
    for (int n = 0; n < ChangeLiveDeviceDialog::kSlots; ++n) {
        // A ticked slot replaces the project's whole mode. For an unticked one only the enable
        // flag is cleared, so the rest of the project's settings for that input survive. kSlots
        // must not exceed the size of m_InputModes.
        CDeviceMode mode = dlg.m_SlotMode[n];
        mode.data.liveInputEnable = dlg.m_bSlotEnabled[n] ? 1 : 0;
        if (dlg.m_bSlotEnabled[n])
            m_Program.project.m_InputModes[n] = mode;
        else
            m_Program.project.m_InputModes[n].data.liveInputEnable = 0;
        // Called for ticked and unticked slots alike, with the flag in the mode telling them
        // apart. The address passed is that of the project's own entry, because the local mode
        // ends with each turn of the loop.
        if (DeviceManager* devices = m_Program.Devices())
            devices->SetupLiveInput(n, &m_Program.project.m_InputModes[n]);
    }
}

void CDmxHalvexApp::OnAbout() {
    CAboutDlg dlg(MainFrame());
    m_Program.modals.Run(dlg, "CAboutDlg");
}

// ---- the recode tool's reports ---------------------------------------------------------------------

bool CDmxHalvexApp::CheckRecodedPath(const std::string& path, std::string* reason) {
    // The caller may pass a null reason if it needs only the yes or no. The tests on the text come
    // first and the disk is touched only for a path that passed them, so the reason given is that
    // of the first test that failed.
    auto refuse = [&](const char* why) {
        if (reason) *reason = why;
        return false;
    };
    if (path.empty()) return refuse("empty path");
    // Equality is refused too, because a buffer of that size also needs room for the closing zero.
    if (path.size() >= kPathBufferSize) return refuse("path too long");
    // The bytes are read as unsigned, so those of UTF-8 letters pass: "é" is 0xC3 0xA9. As signed
    // values they would be negative, thus below 0x20, and such names would be refused.
    for (unsigned char c : path)
        if (c < 0x20 || c == 0x7F) return refuse("control character in path");
    if (path.front() != '/') return refuse("not an absolute path");
    // Compared part by part, so "/a/../b" is refused while a file called "b..c" is accepted.
    for (const auto& part : fs::path(path))
        if (part == "..") return refuse("\"..\" in path");
    std::error_code ec;
    // The status follows symbolic links, so a link to a regular file is accepted. A status that
    // cannot be read, for instance below a folder that may not be searched, is also reported as no
    // such file.
    const fs::file_status st = fs::status(path, ec);
    if (ec || !fs::exists(st)) return refuse("no such file");
    if (!fs::is_regular_file(st)) return refuse("not a regular file");
    return true;
}

// Answers 0 both for a refused path and for one that was queued, so the caller cannot tell them
// apart; the trace holds the reason. A null path is treated as empty and refused.
int CDmxHalvexApp::ImportRecodedFile(const char* path) {
    const std::string p = path ? path : "";
    AddTrace("FileRecoded:" + p + " \r\n", 1, 40);
    std::string reason;
    if (!CheckRecodedPath(p, &reason)) {
        AddTrace("FileRecoded refused (" + reason + ")\r\n", 1, 30);
        return 0;
    }
    // The report arrives on the link's thread: the windows are reached on
    // the UI thread. Queued, not waited for, so the link's thread never
    // blocks on a UI thread that may be shutting the link down.
    hx::postToUiThread([p, mainFrame = m_pMainFrame] {
        CRepositoryFrame* repository = repositoryFrame(mainFrame->data());
        if (!repository) return;
        bringToFront(mainFrame->data(), repository);
        repository->SendAppendByFilename(p.c_str());
    });
    return 0;
}
