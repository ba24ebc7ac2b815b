// CDmxHalvexApp: the main program's application object. Owns the project
// and the two preview caches for the whole run; InitInstance brings the
// program up in a fixed order (language, folders, single-instance guard,
// settings, long-lived services, main frame, window presets, default
// project, crash check), ExitInstance and the destructor take it down in a
// fixed order and record a normal end. It is also the command target of the
// project commands, the other application commands and the language
// commands.
#pragma once

#include <QPointer>
#include <atomic>
#include <functional>
#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "app/model/Project.h"
#include "app/devices/dmx/DmxOutput.h"
#include "app/devicemanager/DeviceManager.h"
#include "app/devices/link/ExtSrvSync.h"
#include "app/devices/midi/MidiController.h"
#include "app/engine/AppPlayKernel.h"
#include "app/media/ThumbnailServer.h"
#include "app/media/WaveFormServer.h"
#include "app/shell/Notices.h"
#include "app/shell/Program.h"
#include "app/timelinecore/state/TimelineState.h"
#include "app/timeline/TrackHeaderImages.h"
#include "common/model/DeviceMode.h"
#include "common/core/LockObj.h"
#include "platform/core/Executor.h"
#include "platform/core/SingleInstance.h"
#include "platform/ui/CommandBus.h"

class CMainFrame;
class CursorSet;
class ExportProgressDialog;
class TraceWindow;
class WinPresetManager;
class QWidget;
namespace hx::shell {
class ProgramSetupServices;
}

// The recent-file list: 8 project paths, most recent first, kept in the
// settings store under "Software\DmxHalvex\Recent File List". Paths keep
// their case: they are opened as they were stored.
class RecentFileList {
public:
    static constexpr int kSize = 8;
    void Load();
    void WriteList() const;
    void Add(const std::string& path);
    void Remove(int index);
    int GetSize() const { return kSize; }
    const std::string& operator[](int index) const;
    std::vector<std::string> m_Entries;
};

// Start-up phases, timed for the start-up log line.
struct StartupTimes {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::vector<std::pair<std::string, double>> phases;  // name, ms
    std::chrono::steady_clock::time_point last = start;
    void Mark(const char* phase);
    double TotalMs() const;
    std::string Text() const;
};

class CDmxHalvexApp : public hx::CommandTarget {
public:
    CDmxHalvexApp();
    ~CDmxHalvexApp() override;

    // commandLine: the whole line (language switches are read from it).
    bool InitInstance(const std::string& commandLine = {});
    int ExitInstance();

    // quitAsked: whether a quit came from outside, when the notice of a
    // second start is not shown.
    static int CheckSingleInstance(const char* name, const char* message,
                                   const std::function<bool()>& quitAsked = {});
    int ReadOpenProjectCounters();
    int WriteOpenProjectCounters();
    int CompareProjectWithBackup(char* projectTimeText, char* backupTimeText);
    static int OnViewerLinkRequest(const void* packet, int kind, void* user);

    // ---- project commands
    bool AskCancelExport();
    bool AskSaveProject();
    void RefreshProjectWindows(bool create);
    void ShowVirtualClipWarning();
    int OpenProjectPath(const char* path, bool addToRecent);
    void OpenDefaultProject();
    void RunStartupDialog();
    int RestoreLastBackup();
    void OnProjectOpen();
    void OnOpenRecentFile(int index);
    void OnProjectNew();
    void OnProjectSaveAs();
    void OnProjectSave();
    // Saves the project to path without holding up the windows: the set is
    // taken now, written on m_Backups and settled here on the UI thread
    // (the project marked saved as far as it was taken, or "Project not
    // saved: ..." shown once); then(ok) runs after that. A set that cannot
    // be taken is told at once (then(false)). Saves run in the order asked.
    void StartSave(const std::string& path, std::function<void(bool ok)> then = {});
    // Waits for the saves asked and not yet settled (bounded, logged) and
    // settles them: what a command that replaces, closes or renames the
    // project does first. False when one is still being written (told).
    bool FinishSaves();
    // Saves asked and not yet settled.
    size_t SavesInFlight() const { return m_Saves.size(); }
    void OnProjectClose();
    void OnAppExitCommand();
    void OnRestoreFromBackup();
    void OnAutoSave();
    void OnNewTimeline();
    void OnNewRepository();
    void RunCrashRecovery();

    // ---- other commands
    void OnStartExportToFile();
    void OnEndExportToFile();
    // The program's own output back after an export, ended or failed.
    void RestoreOutputAfterExport(AppPlayKernel* kernel);
    int ExportSingleFrame(const char* extension);
    void OnOpenViewer();
    void OnFixtureEditor();
    void OnDeviceSettings();
    int ImportRecodedFile(const char* path);
    MixDevice* GetExportDevice();
    void OnLiveSettings();
    void OnAbout();
    // Checks a path reported by the recode tool before it is imported: an
    // absolute path of an existing regular file, no ".." component, no
    // control characters. The reason when refused.
    static bool CheckRecodedPath(const std::string& path, std::string* reason);

    // Ends the program through the main frame (the class library's exit).
    void ExitApplication();
    // Asked from outside (SIGTERM): ends open dialogs and closes the frame
    // without questions.
    void RequestQuit();
    // What says a quit was asked from outside before the event loop could
    // act on it (the signal handler's flag): the start looks at it after
    // each of its steps and ends there.
    void SetOutsideQuit(std::function<bool()> asked) { m_OutsideQuit = std::move(asked); }
    bool QuitRequested() const { return m_bQuitRequested; }

    RecentFileList& Recent() { return m_Recent; }
    const StartupTimes& Times() const { return m_Times; }
    // The play kernel from its start to its stop at the exit (null otherwise).
    AppPlayKernel* RunningKernel() const { return m_Program.RunningKernel(); }
    // The log window: made at start before the main frame, freed last at the
    // exit (null before and after).
    TraceWindow* LogWindow() const { return m_pTraceWindow.get(); }
    // The window presets over the main frame: from the frame's start to the
    // exit (null otherwise).
    WinPresetManager* Presets() const { return m_pPresetManager.get(); }
    // "Closing Application... Wait...": shown by the main frame when it
    // closes, hidden by whoever ends the run after ExitInstance.
    ExitDialog& ExitNotice() { return m_ExitNotice; }
    // The link to the 3D viewer and the recode tool while the program runs.
    ExtSrvSync* ViewerLink() const { return m_Program.ViewerLink(); }
    // The main window, from its making at start to the exit (null otherwise).
    CMainFrame* MainFrame() const;
    // What runs the program's modal dialogs (tests give it a script).
    hx::app::ModalRunner& Modals() { return m_Program.modals; }

    int32_t m_nLastOpenCount = 0;
    int32_t m_nCurOpenCount = 0;
    int32_t m_bViewerOpening = 0;
    CLockObj m_ViewerOpenLock;
    ExportProgressDialog* m_pExportDialog = nullptr;
    // The project, the kernel, the caches and the timeline windows' state;
    // each part made at start is handed what it needs from it.
    hx::app::Program m_Program;
    // Automatic backups asked and not yet finished or abandoned: counted from
    // OnAutoSave until the job is gone. Declared before m_Backups, which drops
    // the jobs it withdrew when it goes.
    std::atomic<int> m_nAutoSaveWorkers{0};
    // The automatic backup and the writing of a save (StartSave) run here,
    // one at a time and in order. Declared after the project: it stops
    // before the project goes, and ExitInstance waits for it (bounded) before
    // anything a backup or a save uses is destroyed.
    hx::Executor m_Backups{"auto backup"};

    // The program folder (empty: the running program's own); tests use their own.
    std::string m_strProgramFolder;
    // What the kernel's DMX players are made with: where the Art-Net players
    // look for nodes and for how long, the buses the USB interfaces are found
    // on (read at start; tests point them at their own loopback nodes and
    // fake buses). The start adds the operator's error notifier.
    DmxOutputOptions m_DmxOptions;
    // Whether this run read the crash counters (and so owns writing them).
    bool m_bCountersRead = false;

private:
    // The frame rate the timecodes count in follows the project's output mode
    // (a frame duration in 100 ns; 0 keeps the rate).
    void SetProjectFrameRate(int frameDuration);
    void installCommands();
    void applyOpenedProject(bool allModes, bool kernel, bool addToRecent, const std::string& path);
    void pointCaches();
    void saveCacheIndexes();
    void loadProjectSettings();
    void setStatusPanesBlank();
    void openFailed(const std::string& reason);
    // Settles, in the order asked, the saves at the front that were written.
    void settleSaves();
    // After a project opened with listed timeline or repository files
    // missing: names them and asks whether the project is to let them go
    // (else it keeps listing them).
    void askAboutMissingFiles();
    std::string defaultProjectPath() const;
    // A step of the start is done: says so on the standard output (what a
    // program or test watching the start waits for); false when a quit was
    // asked meanwhile, and the start ends there.
    bool StartStepDone(const char* step);
    // A timed phase of the start is done: StartStepDone and the phase's time.
    bool StartPhaseDone(const char* phase);
    // A quit begins, before any window closes: the GPU set-ups the start
    // deferred are withdrawn (those under way waited for, bounded), and the
    // play and the preview outputs, which draw into the frame's windows, end.
    void EndWindowWork();

    hx::SingleInstanceLock m_InstanceLock;
    RecentFileList m_Recent;
    StartupTimes m_Times;
    std::atomic<bool> m_bQuitRequested{false};
    std::function<bool()> m_OutsideQuit;
    bool m_bInitDone = false;
    // The start changed the screen saver's state, and started the converter
    // library: the exit puts back and releases them.
    bool m_bScreenSaverSet = false;
    bool m_bConverterStarted = false;
    // The cursors, loaded at start and freed at the exit.
    std::unique_ptr<CursorSet> m_pCursorSet;
    std::unique_ptr<TraceWindow> m_pTraceWindow;
    std::unique_ptr<WinPresetManager> m_pPresetManager;
    ExitDialog m_ExitNotice;
    // What the setup pages ask of the program: made at start, handed to the
    // main frame (which goes first, at the exit).
    std::unique_ptr<hx::shell::ProgramSetupServices> m_pSetupServices;
    // Whether the screen saver was on at start: the exit leaves it so.
    bool m_bScreenSaverWasActive = false;
    // Set by a New Project that made its project: the start-up dialog ends.
    bool m_bNewProjectCreated = false;
    // The main window this object makes and frees. Shared with what the
    // engine's threads and the MIDI surfaces post to the UI thread: that may
    // run after this object is gone, and finds no window then.
    std::shared_ptr<QPointer<CMainFrame>> m_pMainFrame = std::make_shared<QPointer<CMainFrame>>();
    // A save asked (StartSave): written on m_Backups, then settled here.
    struct SaveRun {
        std::shared_ptr<CProjectSave> save;
        std::atomic<bool> written{false};
        std::function<void(bool ok)> then;
    };
    std::deque<std::shared_ptr<SaveRun>> m_Saves;  // UI thread only
    bool m_bSettlingSaves = false;
    // Held while this object lives: what a finished save posts to the UI
    // thread finds it gone otherwise.
    std::shared_ptr<int> m_pAlive = std::make_shared<int>(0);
};

namespace hx::app {
// The text a second instance shows.
inline constexpr const char* kAlreadyStarted =
    "Program already started! \r\r Exit from this instance...";
// Where the start-up reports what it shows (process tests read it); stdout
// unless redirected.
void Report(const std::string& line);
// Once the first paint of the start-up or crash-recovery dialog is done:
// reports "<what> is painted" (the start-up is timed from outside up to that
// line) and lets the converter's GPU probe go if nothing has yet.
void OnFirstPaint(QWidget& dialog, const std::string& what);
}  // namespace hx::app
