// The project commands of the application: new, open, save, save as,
// close, exit, the recent-file list, the start-up dialog loop, restoring
// backups, the automatic backup and new timelines and repositories.
#include <QApplication>
#include <QCursor>
#include <QFileDialog>
#include <QMessageBox>
#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <memory>

#include "app/shell/DmxHalvexApp.h"
#include "app/shell/MainFrame.h"
#include "app/shell/OpenProgress.h"
#include "app/windows/ModalRunner.h"
#include "app/shell/ProjectDialogs.h"
#include "app/shell/ShellStrings.h"
#include "app/shell/StartupProjectDialog.h"
#include "app/shell/WinPresetManager.h"
#include "image-converter/Pixmill.h"
#include "app/trim/PreviewTrimFrame.h"
#include "app/trim/TrimWindowDlg.h"
#include "app/vu/VUMeterFrame.h"
#include "app/devices/dmxmonitor/DmxWindowDlg.h"
#include "app/fixtures/FixtureMainDialog.h"
#include "app/devicemanager/DeviceDialogs.h"
#include "app/devicemanager/ExportToFile.h"
#include "app/repository/RepositoryFrame.h"
#include "app/windows/ChildFrame.h"
#include "app/shell/WaitCursor.h"
#include "app/timeline/NewTimelineDialog.h"
#include "app/timeline/TimelineFrame.h"
#include "common/kit/KitWindows.h"
#include "common/model/DeviceMode.h"
#include "common/core/FileEntryList.h"
#include "common/core/ProgramFolders.h"
#include "platform/core/Paths.h"
#include "common/core/Timecode.h"
#include "common/core/TraceLog.h"
#include "common/kit/Bars.h"
#include "common/settings/ConfigStore.h"
#include "platform/ui/CommandIds.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/UiThread.h"

namespace fs = std::filesystem;

namespace {
// Remembers the current directory and drive when it is made. Nothing is put back on destruction:
// every path that leaves a function after making one has to call restore() itself.
struct SavedDir {
    char dir[kSavedDirBufferSize] = {};
    int drive = 0;
    SavedDir() { SaveCurrentDir(dir, &drive); }
    void restore() const { RestoreCurrentDir(dir, drive); }
};

// Ends playing only. The kernel object stays, and Program::RunningKernel() goes on returning it
// until Program::StopKernel, so the commands below can hand the same kernel the next project's
// modes.
void stopKernel(AppPlayKernel* kernel) {
    if (kernel) kernel->Stop();
}

// The cast to unsigned char is needed: tolower is undefined for negative values, which a plain
// char above 127 may be.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Tells the kernel the project's output mode (slot 0) and, with allModes, its four input modes
// (slots 2 to 5; slot 1 is not set here). Without allModes the input slots stay as DeviceModeSet
// makes them. The set points at local copies, so the kernel is never given pointers into the
// project, and those copies end with this call.
void kernelModes(AppPlayKernel* kernel, CProject& project, bool allModes) {
    if (!kernel) return;
    CDeviceMode main = project.m_OutputMode;
    CDeviceMode live[4] = {project.m_InputModes[0], project.m_InputModes[1],
                           project.m_InputModes[2], project.m_InputModes[3]};
    DeviceModeSet set;
    set.modes[0] = &main;
    if (allModes)
        for (int i = 0; i < 4; ++i) set.modes[2 + i] = &live[i];
    kernel->SetDeviceModes(&set);
}

void rebuildMeters(const CMainFrame* main) {
    if (CVUMeterView* meters = MainVuMeterView(main)) meters->RebuildMeters(true);
}

// The main window's timeline window (null before it is first shown).
CTimelineFrame* timelineFrame(const CMainFrame* main) {
    return main ? main->TimelineFrame() : nullptr;
}

void refreshTimeline(const CMainFrame* main) {
    if (CTimelineFrame* f = timelineFrame(main)) f->RefreshActiveTimeline();
}

void layout(WinPresetManager* presets) {
    if (!presets) return;
    presets->ApplyRects(nullptr);
    presets->Relayout();
}

// What a failed save says: the project's own error begins with "Project
// not saved" already; any other reason gets those words in front, once.
std::string SaveFailureText(const CProject& project) {
    // rfind with position 0 looks at the start of the text only. "Disk full" becomes "Project not
    // saved: Disk full", an error that already starts with the words is returned as it is, and an
    // empty one gives "Project not saved.".
    const std::string error = project.GetLastError();
    if (error.rfind("Project not saved", 0) == 0) return error;
    return error.empty() ? std::string("Project not saved.") : "Project not saved: " + error;
}

// How long a command waits for a save being written before it gives up: a
// disk that does not answer for this long is not waited for on the window.
constexpr uint32_t kSaveWaitMs = 30000;
}  // namespace

// ---- shared steps -----------------------------------------------------------------------

bool CDmxHalvexApp::AskCancelExport() {
    // True means the caller may go on: there was no export, or the operator agreed and it has been
    // ended here. No is the default button, so a stray Enter keeps the export running.
    if (!m_pExportDialog) return true;
    if (hx::messageBox(nullptr, hx::loadString(138), "DmxHalvex",
                       hx::mb::YESNO | hx::mb::ICONQUESTION | hx::mb::DEFBUTTON2) != hx::IDYES)
        return false;
    OnEndExportToFile();
    return true;
}

// The guard in front of commands that replace or leave the project. True: nothing was unsaved, the
// edits were saved, or the operator chose No. False: Cancel, a failed save, or an earlier save
// that has not settled; the caller must then stop and leave the project alone.
bool CDmxHalvexApp::AskSaveProject() {
    // A save under way settles first: the question is about what it left.
    if (!FinishSaves()) return false;
    if (m_Program.project.m_nUnsavedChanges.load() == 0) return true;
    const int answer = hx::messageBox(MainFrame(), hx::loadString(57671), "DmxHalvex",
                                      hx::mb::YESNOCANCEL | hx::mb::ICONQUESTION);
    if (answer == hx::IDCANCEL) return false;
    if (answer == hx::IDNO) return true;
    char path[kPathBufferSize] = {};
    m_Program.project.GetProjectFilePath(path);
    // Saved on this thread, not through StartSave: the caller may replace the project as soon as
    // this returns, so the result has to be known first.
    if (m_Program.project.Save(path) != 0) {
        // Going on would lose the edits: say so and stop the command.
        hx::messageBox(MainFrame(), SaveFailureText(m_Program.project), "DmxHalvex",
                       hx::mb::OK | hx::mb::ICONERROR);
        return false;
    }
    saveCacheIndexes();
    return true;
}

// A save has three stages: PrepareSave here on the UI thread, WriteSave on the backup executor,
// and FinishSave back on the UI thread in settleSaves. If given, then hears the outcome. It may be
// called before this function returns, when the preparation fails or the executor refuses the job,
// so a caller must have its own state in order before calling.
void CDmxHalvexApp::StartSave(const std::string& path, std::function<void(bool ok)> then) {
    std::shared_ptr<CProjectSave> save = m_Program.project.PrepareSave(path.c_str());
    if (!save) {
        hx::messageBox(MainFrame(), SaveFailureText(m_Program.project), "DmxHalvex",
                       hx::mb::OK | hx::mb::ICONERROR);
        if (then) then(false);
        return;
    }
    auto run = std::make_shared<SaveRun>();
    run->save = std::move(save);
    run->then = std::move(then);
    // Queued before the job is posted, so the run is in its place, in the order the saves were
    // started, by the time its notice arrives.
    m_Saves.push_back(run);
    // On the backup executor, after an automatic backup under way: the exit
    // waits for it (bounded) before the project goes.
    const std::weak_ptr<int> alive = m_pAlive;
    // The notice to the UI thread may be delivered after the application object has gone. It
    // carries only a weak share of m_pAlive, and once that has expired it touches nothing.
    const auto task = m_Backups.post([this, run, alive] {
        m_Program.project.WriteSave(*run->save);
        // Release here pairs with the acquire load in settleSaves: when the UI thread sees written
        // as true, it also sees everything WriteSave left in the run.
        run->written.store(true, std::memory_order_release);
        hx::postToUiThread([this, alive] {
            if (alive.lock()) settleSaves();
        });
    });
    if (!task) {
        // The executor is gone (the program is ending): written here.
        m_Program.project.WriteSave(*run->save);
        run->written.store(true, std::memory_order_release);
        settleSaves();
    }
}

// Ends the written saves on the UI thread: FinishSave, a message on failure, then the caller's
// continuation. It is reached from the worker's notice, from FinishSaves and from StartSave when
// the executor is gone; a call that finds nothing written does nothing.
void CDmxHalvexApp::settleSaves() {
    // A message box below runs the event loop, where the next save's notice
    // may arrive: the loop here settles it, in its turn.
    if (m_bSettlingSaves) return;
    m_bSettlingSaves = true;
    // Stops at the first save not yet written, so outcomes are handled in starting order: if the
    // second of two is written first, it waits until the first one is done.
    while (!m_Saves.empty() && m_Saves.front()->written.load(std::memory_order_acquire)) {
        const std::shared_ptr<SaveRun> run = m_Saves.front();
        // Taken off the queue before the message box and the continuation, either of which may
        // start another save or let further notices in; they must not meet this run again. The
        // local share keeps it alive meanwhile.
        m_Saves.pop_front();
        const bool ok = m_Program.project.FinishSave(*run->save) == 0;
        if (!ok)
            hx::messageBox(MainFrame(), SaveFailureText(m_Program.project), "DmxHalvex",
                           hx::mb::OK | hx::mb::ICONERROR);
        // Still inside the guarded loop: a save started by the continuation is queued, and is
        // settled by this loop if already written, otherwise by its own notice.
        if (run->then) run->then(ok);
    }
    m_bSettlingSaves = false;
}

// Blocks the UI thread until the started saves are written, then settles them. True means none is
// left. With no save queued it returns at once, even while an automatic backup runs; otherwise it
// waits for the whole executor, backups included.
bool CDmxHalvexApp::FinishSaves() {
    if (m_Saves.empty()) return true;
    if (!m_Backups.waitIdle(kSaveWaitMs)) {
        const std::string text = "The project is still being saved after " +
            std::to_string(kSaveWaitMs / 1000) + " s; the command was not carried out.";
        AddTrace(text + "\r\n", 1, 30);
        hx::messageBox(MainFrame(),
                       Tr("The project is still being saved. Try again once it is saved.",
                          "Il progetto è ancora in salvataggio. Riprovare a salvataggio concluso."),
                       "DmxHalvex", hx::mb::OK | hx::mb::ICONWARNING);
        return false;
    }
    // Settled directly because the workers' notices cannot be delivered while this thread waits.
    // They arrive later, find those runs gone and do nothing for them.
    settleSaves();
    // Not simply true: when this is called from inside a message box or continuation of
    // settleSaves, the call above returns at once and saves may remain. The command is then
    // refused.
    return m_Saves.empty();
}

// Takes the duration of a frame, not a rate. 0 leaves the default rate as it was.
void CDmxHalvexApp::SetProjectFrameRate(int frameDuration) {
    if (frameDuration != 0) SetDefaultFrameRateFromDuration(frameDuration, true);
}

// Brings the project's windows in line with the project now open, so it has to follow the open,
// new or move. create is handed to each Show call. Without a preset manager only the held edit is
// ended and the title updated.
void CDmxHalvexApp::RefreshProjectWindows(bool create) {
    // Another project: a razor or trim still running on the last one ends
    // and lets its clips go.
    m_Program.timelines.editState.EndHeld(TimelineEdit::Idle);
    if (m_pPresetManager) {
        m_pPresetManager->ShowDmxWindow(create);
        m_pPresetManager->ShowPreviewFrame(create);
        m_pPresetManager->ShowVuMeterFrame(create);
        m_pPresetManager->ShowRepositoryFrame(create);
        m_pPresetManager->ShowTimelineFrame(create);
    }
    if (CMainFrame* main = MainFrame()) main->OnUpdateFrameTitle(true);
}

void CDmxHalvexApp::ShowVirtualClipWarning() {
    if (g_ConfigStore.mainConfig.isShowVirtualClipWarning != 0 &&
        m_Program.project.CountVirtualClips() > 0)
        hx::messageBox(nullptr, hx::loadString(157), hx::loadString(59026),
                       hx::mb::OK | hx::mb::ICONERROR);
}

// Aims both preview caches at the open project's folders and reads their indexes. It must run
// after the project was opened, since the folders come from it, and each SetFolder has to come
// before its LoadIndex. One buffer serves both folders, so the first is handed over before the
// second is fetched.
void CDmxHalvexApp::pointCaches() {
    char folder[kPathBufferSize] = {};
    m_Program.project.GetWaveFormFolder(folder);
    m_Program.waveforms.SetFolder(folder);
    m_Program.waveforms.LoadIndex();
    m_Program.project.GetTmpFolder(folder);
    m_Program.thumbnails.SetFolder(folder);
    m_Program.thumbnails.LoadIndex();
}

// Sets the folders again before writing, so the indexes land with the project as it is now. New
// and Save As do not call pointCaches; for them this is the step that moves the caches to the new
// project's folders.
void CDmxHalvexApp::saveCacheIndexes() {
    char folder[kPathBufferSize] = {};
    m_Program.project.GetTmpFolder(folder);
    m_Program.thumbnails.SetFolder(folder);
    m_Program.thumbnails.SaveIndex();
    m_Program.project.GetWaveFormFolder(folder);
    m_Program.waveforms.SetFolder(folder);
    m_Program.waveforms.SaveIndex();
}

void CDmxHalvexApp::loadProjectSettings() {
    // The file name is appended as it stands, so ProjectFolder() has to end with its separator.
    g_ConfigStore.SetPrjCfgPath((m_Program.project.ProjectFolder() + "PrjConfig.cfg").c_str());
    g_ConfigStore.LoadPrj();
}

void CDmxHalvexApp::setStatusPanesBlank() {
    CCustomStatusBar* bar = MainFrame() ? MainFrame()->StatusBar() : nullptr;
    if (!bar) return;
    bar->SetPaneText(1, " ");
    bar->SetPaneText(2, " ");
}

void CDmxHalvexApp::openFailed(const std::string& reason) {
    // The previous project stays open: say what failed and that.
    hx::messageBox(nullptr, ProjectOpenFailedText(reason), "DmxHalvex",
                   hx::mb::OK | hx::mb::ICONERROR);
}

// The callers run this after the project is open and its windows are filled, so the question comes
// up over the finished project and does not hold up the loading.
void CDmxHalvexApp::askAboutMissingFiles() {
    const std::vector<CProject::MissingEntry> missing = m_Program.project.MissingFiles();
    if (missing.empty()) return;
    std::vector<std::string> paths;
    for (const CProject::MissingEntry& m : missing) paths.push_back(m.path);
    // Anything but a clear yes keeps them: they open again once found.
    if (hx::messageBox(MainFrame(), MissingFilesQuestion(paths), "DmxHalvex",
                       hx::mb::YESNO | hx::mb::ICONWARNING | hx::mb::DEFBUTTON2) == hx::IDYES)
        m_Program.project.ForgetMissingFiles();
}

std::string CDmxHalvexApp::defaultProjectPath() const {
    return GetProgramFolders().userData + "/Default/Default.dat";
}

// ---- opening -------------------------------------------------------------------------------

void CDmxHalvexApp::OpenDefaultProject() {
    // Unlike the other open commands, this one asks about neither a running export nor unsaved
    // edits, so it must be called only when there is nothing to lose. If the open fails it returns
    // before caches, settings and windows are touched.
    stopKernel(RunningKernel());
    ConverterPoolReleaseUnused();
    const std::string path = defaultProjectPath();
    std::error_code ec;
    // With an error code, exists does not throw; a path that cannot be examined counts as missing,
    // and the default project is then made.
    if (!fs::exists(path, ec)) {
        // The user's first run: make the empty default project.
        CProject scratch;
        // The files are made through a separate project object. The program's own project is not
        // touched until the Open below, which reads the new file like any other.
        hx::makeUserFolder(GetProgramFolders().userData);
        if (scratch.New((GetProgramFolders().userData + "/").c_str(), "Default") == 0)
            scratch.Save(path.c_str());
    }
    if (m_Program.project.Open(path.c_str()) != 0) return;
    pointCaches();
    loadProjectSettings();
    SetProjectFrameRate(static_cast<int>(m_Program.project.m_OutputMode.data.frameDurationB));
    layout(m_pPresetManager.get());
    RefreshProjectWindows(true);
    kernelModes(RunningKernel(), m_Program.project, true);
    rebuildMeters(MainFrame());
    refreshTimeline(MainFrame());
    askAboutMissingFiles();
}

// Opens without asking about an export or unsaved edits and without stopping the kernel: the
// caller has to have done all that, as RunStartupDialog does. Returns 0, or -1 after telling the
// operator. addToRecent is false for demo projects, which stay out of the recent list.
int CDmxHalvexApp::OpenProjectPath(const char* path, bool addToRecent) {
    OpenProgress progress(MainFrame(), path ? path : "");
    progress.Reading();
    // A null path takes the same way out as a failed open. The progress display is closed before
    // the message box comes up.
    if (!path || m_Program.project.Open(path) != 0) {
        progress.Close();
        openFailed(m_Program.project.GetLastError());
        return -1;
    }
    progress.LayingOut();
    // From here on every step reads the newly opened project: cache folders, its settings file,
    // the frame duration and the device modes. None of them may move above Open.
    pointCaches();
    loadProjectSettings();
    SetProjectFrameRate(static_cast<int>(m_Program.project.m_OutputMode.data.frameDurationB));
    // Only a project that did open gets here, so a path that fails is not added to the recent
    // list.
    if (addToRecent) {
        m_Recent.Add(path);
        m_Recent.WriteList();
    }
    layout(m_pPresetManager.get());
    RefreshProjectWindows(true);
    kernelModes(RunningKernel(), m_Program.project, true);
    rebuildMeters(MainFrame());
    progress.FillingTimeline();
    refreshTimeline(MainFrame());
    progress.Close();
    askAboutMissingFiles();
    return 0;
}

void CDmxHalvexApp::OnProjectOpen() {
    WaitCursor wait;
    // Each of the two questions can end the command with the current project still open. Playing
    // is stopped between them, so it stays stopped after a Cancel at the save question.
    if (!AskCancelExport()) return;
    stopKernel(RunningKernel());
    if (!AskSaveProject()) return;
    ConverterPoolReleaseUnused();
    SavedDir dir;
    hx::FileDialogRequest req;
    req.title = hx::loadString(59040);
    req.folder = m_Program.project.BaseFolder();
    req.fileName = "*.hxpj";
    req.filters = {"*.hxpj"};
    // A cancelled chooser skips this block but still reaches the steps after it: the directory is
    // put back, the panes are blanked, and the virtual clip warning may appear for the project
    // that was already open.
    if (auto chosen = hx::chooseOpenFile(req)) {
        OpenProgress progress(MainFrame(), *chosen);
        progress.Reading();
        if (m_Program.project.Open(chosen->c_str()) != 0) {
            progress.Close();
            // This return leaves before the common restore at the end, so the directory has to be
            // put back here.
            dir.restore();
            openFailed(m_Program.project.GetLastError());
            return;
        }
        progress.LayingOut();
        pointCaches();
        m_Recent.Add(*chosen);
        m_Recent.WriteList();
        loadProjectSettings();
        layout(m_pPresetManager.get());
        RefreshProjectWindows(true);
        SetProjectFrameRate(static_cast<int>(m_Program.project.m_OutputMode.data.frameDurationB));
        kernelModes(RunningKernel(), m_Program.project, true);
        rebuildMeters(MainFrame());
        progress.FillingTimeline();
        refreshTimeline(MainFrame());
        progress.Close();
        askAboutMissingFiles();
    }
    dir.restore();
    setStatusPanesBlank();
    ShowVirtualClipWarning();
}

void CDmxHalvexApp::OnOpenRecentFile(int index) {
    if (index < 0 || index >= static_cast<int>(m_Recent.m_Entries.size())) return;
    // A copy, not a reference: m_Recent.Add below changes the very list this entry comes from.
    const std::string path = m_Recent[index];  // opened exactly as stored
    if (path.empty()) return;
    WaitCursor wait;
    stopKernel(RunningKernel());
    if (!AskCancelExport()) return;
    if (!AskSaveProject()) return;
    ConverterPoolReleaseUnused();
    SavedDir dir;
    OpenProgress progress(MainFrame(), path);
    progress.Reading();
    if (m_Program.project.Open(path.c_str()) != 0) {
        progress.Close();
        dir.restore();
        openFailed(m_Program.project.GetLastError());
        return;
    }
    progress.LayingOut();
    SetProjectFrameRate(static_cast<int>(m_Program.project.m_OutputMode.data.frameDurationB));
    pointCaches();
    m_Recent.Add(path);
    m_Recent.WriteList();
    loadProjectSettings();
    layout(m_pPresetManager.get());
    RefreshProjectWindows(true);
    dir.restore();
    kernelModes(RunningKernel(), m_Program.project, false);
    rebuildMeters(MainFrame());
    progress.FillingTimeline();
    refreshTimeline(MainFrame());
    progress.Close();
    askAboutMissingFiles();
    ShowVirtualClipWarning();
}

// ---- new, save as, save, close, exit ---------------------------------------------------------

void CDmxHalvexApp::OnProjectNew() {
    WaitCursor wait;
    // RunStartupDialog reads this flag to learn whether a project was really made. It is cleared
    // first and set only after New succeeded, so a Cancel at any question, or a failure, brings
    // the start-up dialog back.
    m_bNewProjectCreated = false;
    if (!AskCancelExport()) return;
    stopKernel(RunningKernel());
    if (!AskSaveProject()) return;
    ConverterPoolReleaseUnused();
    NewProjectDialog dlg(MainFrame(), m_Program.Devices());
    if (m_Program.modals.Run(dlg, "NewProjectDialog") != 1) return;
    const std::string base = dlg.m_strBaseFolder, name = dlg.m_strProjectName;
    const CDeviceMode mode = dlg.m_DeviceMode;
    // Until this call the previous project is untouched; everything after it works on the new,
    // empty one, so the dialog's mode and the default content are put in only now.
    if (m_Program.project.New(base.c_str(), name.c_str()) != 0) {
        hx::messageBox(nullptr, "Cannot create the project.\n" + m_Program.project.GetLastError(),
                       "DmxHalvex", hx::mb::OK | hx::mb::ICONERROR);
        return;
    }
    m_bNewProjectCreated = true;
    m_Program.project.m_OutputMode = mode;
    m_Program.project.CreateDefaultContent();
    const std::string file = m_Program.project.ProjectFilePath();
    // Writes the new project's file early, before it enters the recent list and its windows are
    // shown. The outcome is not looked at here; the second save at the end is the one whose
    // failure is reported.
    m_Program.project.Save(file.c_str());
    saveCacheIndexes();
    SetProjectFrameRate(static_cast<int>(mode.data.frameDurationB));
    loadProjectSettings();
    m_Recent.Add(file);
    m_Recent.WriteList();
    // A non-zero result means that no default preset was loaded; the windows are tiled instead.
    if (m_pPresetManager && m_pPresetManager->LoadDefaultPreset() != 0)
        m_pPresetManager->Tile(false);
    RefreshProjectWindows(true);
    kernelModes(RunningKernel(), m_Program.project, false);
    rebuildMeters(MainFrame());
    if (m_pPresetManager) m_pPresetManager->SaveDefaultPreset();
    // Saved again because windows, meters and the default preset were dealt with after the first
    // save. The project version is made after this one.
    if (m_Program.project.Save(file.c_str()) != 0)
        hx::messageBox(nullptr, SaveFailureText(m_Program.project), "DmxHalvex",
                       hx::mb::OK | hx::mb::ICONERROR);
    CreateProjectVersion(&m_Program.project);
}

// Gives the open project a new base folder, name and output mode and writes it there. It does not
// ask about unsaved edits: they are in the project and go into the new files. The work is split in
// two: the changes in memory are made here, and everything that relies on the new files waits in
// the continuation given to StartSave.
void CDmxHalvexApp::OnProjectSaveAs() {
    WaitCursor wait;
    m_bNewProjectCreated = false;
    if (!AskCancelExport()) return;
    // The name changes below: a save of the old name under way lands first.
    if (!FinishSaves()) return;
    stopKernel(RunningKernel());
    ConverterPoolReleaseUnused();
    NewProjectDialog dlg(MainFrame(), m_Program.Devices());
    if (m_Program.modals.Run(dlg, "NewProjectDialog") != 1) return;
    m_bNewProjectCreated = true;
    const CDeviceMode mode = dlg.m_DeviceMode;
    CProject& project = m_Program.project;
    // What the project was, put back should its files not be written.
    const std::string oldBase = project.BaseFolder(), oldName = project.Name();
    const CDeviceMode oldOutput = project.m_OutputMode;
    // The array is copied into a vector so that the continuation can hold it by value. It normally
    // runs after this function has returned, when locals captured by reference would be gone.
    std::vector<CDeviceMode> oldInputs(std::begin(project.m_InputModes),
                                       std::end(project.m_InputModes));
    if (project.MoveTo(dlg.m_strBaseFolder.c_str(), dlg.m_strProjectName.c_str()) != 0) {
        hx::messageBox(MainFrame(), SaveFailureText(project), "DmxHalvex",
                       hx::mb::OK | hx::mb::ICONERROR);
        return;
    }
    project.m_OutputMode = mode;
    // Only the output mode comes from the dialog; the input modes go back to their defaults. Both
    // are remembered above for a failed save.
    for (CDeviceMode& m : project.m_InputModes) m.data.SetDefaults();
    project.CreateDefaultContent();
    const std::string file = project.ProjectFilePath();
    // Written on the worker; the program goes on with the project under its
    // new name once its files are there.
    StartSave(file, [this, file, mode, oldBase, oldName, oldOutput, oldInputs](bool ok) {
        CProject& p = m_Program.project;
        if (!ok) {
            // The failure itself has been shown by StartSave or settleSaves already, so only the
            // name, folder and modes are put back and the title redrawn. The recent list, the
            // settings and the caches have not been switched yet and need no undoing.
            p.MoveTo(oldBase.c_str(), oldName.c_str());
            p.m_OutputMode = oldOutput;
            // Bounded by both sizes, so neither the saved copy nor the project's array is overrun.
            for (size_t i = 0; i < oldInputs.size() && i < std::size(p.m_InputModes); ++i)
                p.m_InputModes[i] = oldInputs[i];
            if (CMainFrame* main = MainFrame()) main->OnUpdateFrameTitle(true);
            return;
        }
        SetProjectFrameRate(static_cast<int>(mode.data.frameDurationB));
        CreateProjectVersion(&p);
        saveCacheIndexes();
        loadProjectSettings();
        m_Recent.Add(file);
        m_Recent.WriteList();
        if (m_pPresetManager && m_pPresetManager->LoadDefaultPreset() != 0)
            m_pPresetManager->Tile(false);
        RefreshProjectWindows(true);
        kernelModes(RunningKernel(), p, true);
        // After kernelModes, so the kernel already has the new modes when it reopens its outputs.
        if (AppPlayKernel* k = RunningKernel()) k->ReopenOutputs();
        rebuildMeters(MainFrame());
        setStatusPanesBlank();
    });
}

// Window placements and the default preset are stored first, because StartSave prepares the
// project as it stands at that moment; a placement stored later would miss this save. Windows that
// do not exist are skipped.
void CDmxHalvexApp::OnProjectSave() {
    CMainFrame* main = MainFrame();
    for (CChildFrame* f : std::initializer_list<CChildFrame*>{
             main ? main->TimelineFrame() : nullptr, main ? main->RepositoryFrame() : nullptr})
        if (f) f->StorePlacement(&m_Program.project);
    SaveToolWindowPlacement(main ? main->DmxWindow() : nullptr, &m_Program.project,
                            DmxWindowDlg::kPresetSlot);
    if (main)
        for (CChildFrame* f :
             std::initializer_list<CChildFrame*>{main->PreviewFrame(), main->VuMeterFrame()})
            if (f) f->StorePlacement(&m_Program.project);
    if (m_pPresetManager) m_pPresetManager->SaveDefaultPreset();
    // The set as it stands now, written on the worker: the windows go on.
    StartSave(m_Program.project.ProjectFilePath());
    g_ConfigStore.SetMainCfgPath(
        UserFileWithDefault(GetProgramFolders().config, "MainConfig.cfg").c_str());
    g_ConfigStore.reservedFlag = 0;
    g_ConfigStore.SetPrjCfgPath((m_Program.project.ProjectFolder() + "PrjConfig.cfg").c_str());
    // The settings are saved here at once, on this thread. They do not wait for the project's
    // files and do not depend on whether writing those succeeds.
    g_ConfigStore.Save();
}

// The project stays open: the command ends an export, stops playing, offers to save the edits and,
// unless that is refused, releases the unused converters.
void CDmxHalvexApp::OnProjectClose() {
    WaitCursor wait;
    if (!AskCancelExport()) return;
    stopKernel(RunningKernel());
    if (AskSaveProject()) ConverterPoolReleaseUnused();
}

// ExitApplication closes without further questions, so they are all asked here first; a refusal at
// either leaves the program running.
void CDmxHalvexApp::OnAppExitCommand() {
    if (!AskCancelExport()) return;
    stopKernel(RunningKernel());
    if (!AskSaveProject()) return;
    ConverterPoolReleaseUnused();
    ExitApplication();
}

// The flag goes up before the window closes, so a loop such as the start-up dialog's ends instead
// of showing its dialog again. IsClosing keeps a close already under way from being started twice.
void CDmxHalvexApp::ExitApplication() {
    m_bQuitRequested = true;
    CMainFrame* main = MainFrame();
    if (main && !main->IsClosing()) main->CloseWithoutQuestions();
}

// Quits without asking anything, whatever dialog is open. The flag must be set before the dialogs
// are ended: each Run that returns hands control back to its command, and RunStartupDialog looks
// at the flag right then.
void CDmxHalvexApp::RequestQuit() {
    m_bQuitRequested = true;
    EndWindowWork();
    m_Program.modals.CancelAll();
    // The message boxes and file choosers run loops of their own: nobody is
    // there to answer them, so they end as a close does (No, or Cancel).
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QDialog*>(w);
            d && d->isVisible() && (qobject_cast<QMessageBox*>(d) || qobject_cast<QFileDialog*>(d)))
            d->reject();
    CMainFrame* main = MainFrame();
    // Until m_bInitDone is set the frame is not closed from here; the flag alone carries the
    // request.
    if (main && !main->IsClosing() && m_bInitDone) main->CloseWithoutQuestions();
}

// ---- the start-up loop -----------------------------------------------------------------------

void CDmxHalvexApp::RunStartupDialog() {
    // The questions are asked once, before the loop, so the demo and recent choices can call
    // OpenProjectPath directly. The loop comes round again only when New was chosen but no project
    // was made; every other choice leaves it.
    if (!AskCancelExport()) return;
    stopKernel(RunningKernel());
    if (!AskSaveProject()) return;
    ConverterPoolReleaseUnused();
    for (;;) {
        if (m_bQuitRequested) return;
        StartupProjectDialog dlg(MainFrame());
        // Entries without ".hxpj" in their path are left out, whatever the case of the letters:
        // "Show.HXPJ" is offered, "Default.dat" is not. The list itself keeps them.
        for (const std::string& entry : m_Recent.m_Entries)
            if (!entry.empty() && lower(entry).find(".hxpj") != std::string::npos)
                dlg.m_RecentProjects.push_back(std::make_unique<std::string>(entry));
        const std::string demoFolder = GetProgramFolders().program + "/DmxProject";
        FileEntryObjList subFolders;
        subFolders.FillFromFolder(demoFolder.c_str(), "*", 1, 0);
        subFolders.SortByName();
        for (int i = 0; i < subFolders.GetCount(); ++i) {
            const std::string sub = subFolders.GetAt(i)->m_szFileName;
            FileEntryObjList files;
            files.FillFromFolder((demoFolder + "/" + sub).c_str(), "*.hxpj", 0, 0);
            files.SortByName();
            // One demo per subfolder, the first by name: a folder with a.hxpj and b.hxpj offers
            // only a.hxpj. A folder without a project file offers nothing.
            if (files.GetCount() > 0)
                dlg.m_DemoProjects.push_back(std::make_unique<std::string>(
                    demoFolder + "/" + sub + "/" + files.GetAt(0)->m_szFileName));
        }
        if (CTimelineFrame* f = timelineFrame(MainFrame()))
            hx::CommandBus::instance().send(f, hx::cmd::UpdateCursor);
        hx::app::Report("showing the start-up project dialog");
        hx::app::OnFirstPaint(dlg, "the start-up project dialog");
        m_Program.modals.Run(dlg, "StartupProjectDialog");
        // RequestQuit may have ended the dialog. Without this check whatever choice is left in dlg
        // would be acted on while the program is quitting.
        if (m_bQuitRequested) return;
        switch (dlg.m_nStartChoice) {
        case StartupProjectDialog::StartChoiceExit: ExitApplication(); return;
        case StartupProjectDialog::StartChoiceNew:
            m_bNewProjectCreated = false;
            OnProjectNew();
            if (m_bNewProjectCreated) return;
            // Goes on with the for loop, not the switch: the dialog is built anew and both project
            // lists are read again.
            continue;
        case StartupProjectDialog::StartChoiceDemo:
            OpenProjectPath(dlg.m_strProjectPath.c_str(), false);
            return;
        case StartupProjectDialog::StartChoiceRecent:
            OpenProjectPath(dlg.m_strProjectPath.c_str(), true);
            return;
        // Leaves the start-up loop even when the chooser is cancelled; the project that was open
        // then stays.
        default: OnProjectOpen(); return;
        }
    }
}

// ---- backups -------------------------------------------------------------------------------------

int CDmxHalvexApp::RestoreLastBackup() {
    // Works in two steps: the most recent project is opened so that its folder becomes the place
    // to search, then the newest backup found there is loaded over it. Returns 0, or -1 when there
    // is no recent project, a question was refused or an open failed.
    if (m_Recent.m_Entries.empty()) return -1;
    const std::string path = m_Recent[0];
    // An empty first entry skips this block, questions included; the backups are then looked for
    // beside the project already open.
    if (!path.empty()) {
        stopKernel(RunningKernel());
        if (!AskCancelExport() || !AskSaveProject()) return -1;
        ConverterPoolReleaseUnused();
        SavedDir dir;
        if (m_Program.project.Open(path.c_str()) != 0) {
            dir.restore();
            openFailed(m_Program.project.GetLastError());
            return -1;
        }
        SetProjectFrameRate(static_cast<int>(m_Program.project.m_OutputMode.data.frameDurationB));
        pointCaches();
        loadProjectSettings();
        dir.restore();
    }
    FileEntryObjList backups;
    char folder[kPathBufferSize] = {};
    const std::string projectFile = m_Program.project.ProjectFilePath();
    GetFolderPart(projectFile.c_str(), folder);
    backups.FillFromFolder(folder, "*.bk*", 0, 0);
    backups.SortNewestFirst();
    // With Show.bk1 and a newer Show.bk2 in the folder, Show.bk2 is taken. When there is no backup
    // the project file itself is loaded.
    const std::string restore =
        backups.GetCount() > 0 ? std::string(backups.GetAt(0)->m_szFullPath) : projectFile;
    if (m_Program.project.OpenCopy(restore.c_str()) != 0) {
        openFailed(m_Program.project.GetLastError());
        return -1;
    }
    SavedDir dir;
    pointCaches();
    dir.restore();
    layout(m_pPresetManager.get());
    RefreshProjectWindows(true);
    kernelModes(RunningKernel(), m_Program.project, true);
    if (AppPlayKernel* k = RunningKernel()) k->ReopenOutputs();
    rebuildMeters(MainFrame());
    refreshTimeline(MainFrame());
    askAboutMissingFiles();
    ShowVirtualClipWarning();
    return 0;
}

void CDmxHalvexApp::OnRestoreFromBackup() {
    WaitCursor wait;
    // Replacing the open project: the same guards as opening one.
    if (!AskCancelExport()) return;
    stopKernel(RunningKernel());
    if (!AskSaveProject()) return;
    ConverterPoolReleaseUnused();
    ProjectRestoreDialog dlg(MainFrame());
    // Offers the open project's own file as the starting path; what the dialog holds on OK is what
    // gets loaded.
    dlg.m_strPath = m_Program.project.ProjectFilePath();
    if (m_Program.modals.Run(dlg, "ProjectRestoreDialog") != 1) return;
    if (m_Program.project.OpenCopy(dlg.m_strPath.c_str()) != 0) {
        openFailed(m_Program.project.GetLastError());
        return;
    }
    SavedDir dir;
    pointCaches();
    layout(m_pPresetManager.get());
    RefreshProjectWindows(true);
    dir.restore();
    rebuildMeters(MainFrame());
    refreshTimeline(MainFrame());
    askAboutMissingFiles();
}

void CDmxHalvexApp::OnAutoSave() {
    // The path is taken here, on the UI thread that owns the header.
    const std::string path = m_Program.project.ProjectFilePath();
    // Counted until the job is gone, whether it ran or was withdrawn at exit.
    ++m_nAutoSaveWorkers;
    // A shared_ptr runs its deleter even when it holds null, once the last copy goes. The copies
    // are this local and the one in the job, so the count drops exactly once, whether the job ran,
    // was withdrawn or was refused by post.
    std::shared_ptr<void> counted(nullptr, [this](void*) { --m_nAutoSaveWorkers; });
    // On the backup executor: ExitInstance waits for it before the frame and
    // the project it uses go. Refused once the shutdown began.
    m_Backups.post([this, path, counted] {
        // This runs on the worker, so the frame is told by a posted command and not a direct call.
        // A backup that returns -1 sends no notice.
        if (m_Program.project.AutoSave(path.c_str()) == -1) return;
        if (CMainFrame* main = MainFrame())
            hx::CommandBus::instance().post(main, hx::cmd::SWOWBACKUPTIME);
    });
}

// ---- new timeline and repository -------------------------------------------------------------------

void CDmxHalvexApp::OnNewTimeline() {
    // Nothing is made until the dialog is accepted, so a Cancel leaves nothing to free. The new
    // timeline is filled in completely before AddTimeline hands it to the project; this function
    // does not delete it.
    NewTimelineDialog dlg(MainFrame(), 0);
    dlg.m_strFolder = m_Program.project.TimelineFolder();
    char name[kPathBufferSize] = {};
    m_Program.project.NewTimelineFilePath(name, 0);
    dlg.m_strName = name;
    if (m_Program.modals.Run(dlg, "NewTimelineDialog") != 1) return;
    auto* t = new CTimeline();
    // Each copy is given the size of its field, because the dialog's text may be longer than the
    // fixed header fields.
    CopyPathText(t->header.name, sizeof t->header.name, dlg.m_strName);
    CopyPathText(t->header.title, sizeof t->header.title, dlg.m_strTitle);
    CopyPathText(t->header.notes, sizeof t->header.notes, dlg.m_strNotes);
    CTimecode start, duration;
    start.Parse(dlg.m_strStart);
    duration.Parse(dlg.m_strDuration);
    t->header.timecodeOffset = start.GetMs();
    t->header.length = duration.GetMs();
    // The marks enclose the active area exactly: 1000 + 300000 = 301000. Change one of these
    // values and the others have to follow. They do not depend on the duration typed in the
    // dialog.
    t->header.activeAreaStart = 1000;
    t->header.activeAreaLength = 300000;
    t->header.zoomLevel = 4;
    t->header.markIn = 1000;
    t->header.markOut = 301000;
    CreateDefaultTracks(t);
    m_Program.project.AddTimeline(t);
    // The timelines are saved only after AddTimeline, so the new one is among them. The backup at
    // the end is queued once the window has been brought up to date.
    m_Program.project.SaveAllTimelines(nullptr);
    if (m_pPresetManager) {
        m_pPresetManager->ShowTimelineFrame(true);
        m_pPresetManager->Relayout();
    }
    OnAutoSave();
}

// Follows the same course as OnNewTimeline: suggest a name, ask, fill the header, add to the
// project, save, show, back up. A Cancel returns before anything is made.
void CDmxHalvexApp::OnNewRepository() {
    NewRepositoryDialog dlg(MainFrame(), 0);
    char name[kPathBufferSize] = {};
    m_Program.project.NewRepositoryFilePath(name, 1);
    dlg.m_strName = name;
    dlg.m_strFolder = m_Program.project.RepositoryFolder();
    if (m_Program.modals.Run(dlg, "NewRepositoryDialog") != 1) return;
    auto* r = new CRepository();
    CopyPathText(r->header.name, sizeof r->header.name, dlg.m_strName);
    CopyPathText(r->header.title, sizeof r->header.title, dlg.m_strTitle);
    CopyPathText(r->header.notes, sizeof r->header.notes, dlg.m_strNotes);
    // The header must be filled before this, since the save on the next line already includes the
    // new repository.
    m_Program.project.AddRepository(r);
    m_Program.project.SaveAllRepositories(nullptr);
    if (m_pPresetManager) m_pPresetManager->ShowRepositoryFrame(true);
    OnAutoSave();
}
