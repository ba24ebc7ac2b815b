// Start-up and shutdown of the main program, the crash counters and the
// single-instance guard.
#include "app/shell/DmxHalvexApp.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QEvent>
#include <QTimer>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <thread>

#include "app/devices/dmx/DmxInterfacePlayer.h"
#include "app/devices/dmx/DmxOutput.h"
#include "app/devices/link/ExtSrvSync.h"
#include "app/shell/MainFrame.h"
#include "app/shell/ScreenSaverSwitch.h"
#ifdef HALVEX_HAVE_SETUP
#include "app/shell/ProgramSetupServices.h"
#endif
#include "app/windows/ModalRunner.h"
#include "app/shell/Notices.h"
#include "app/shell/ProjectDialogs.h"
#include "app/shell/ShellStrings.h"
#include "app/shell/WinPresetManager.h"
#include "app/engine/output/EngineWiring.h"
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
#include "app/timeline/NewTimelineDialog.h"
#include "app/timeline/TimelineFrame.h"
#include "common/kit/KitWindows.h"
#include "common/model/DeviceMode.h"
#include "common/core/BroadCast.h"
#include "common/core/FileEntryList.h"
#include "common/core/ProgramFolders.h"
#include "common/core/RegistryAccess.h"
#include "common/core/TraceLog.h"
#include "common/kit/CursorSet.h"
#include "common/kit/KitStyle.h"
#include "common/kit/ThemeColors.h"
#include "common/kit/TraceWindow.h"
#include "common/settings/ConfigStore.h"
#include "platform/com/Server.h"
#include "platform/core/DynamicLibrary.h"
#include "platform/core/Log.h"
#include "platform/registry/SettingsStore.h"
#include "platform/ui/CommandBus.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/UiLanguage.h"
#include "platform/ui/UiThread.h"

namespace fs = std::filesystem;

namespace {

// The filter servers the program ships beside it. The output devices build
// their graphs from these classes by id, so each library enters its classes
// in the program's settings before the first device opens.
void RegisterFilterServers() {
    static constexpr const char* kServers[] = {
        "PolyreelFilters",   "PcmFeed2Filters",  "PcmFeed4Filters",
        "PcmFeed8Filters",   "PcmFeed16Filters", "Resamplex",
        "FlatPaintRenderer", "PairMixFilters",   "PairSplitFilters"};
    const std::string folder = hx::programFolder();
    for (const char* name : kServers) {
        const std::string path = folder + "/" + name + ".so";
        // Held for the life of the process: the graphs create their filters
        // from it anyway, and what registration handed it (the settings)
        // must stay reachable.
        hx::DynamicLibrary held;
        if (hx::isInProgramFolder(path) && held.open(path)) held.release();
        const HRESULT hr = hx::registerServerLibrary(path, true);
        if (FAILED(hr))
            AddTrace("Cannot register the filter library " + path + " (error " +
                         std::to_string(static_cast<uint32_t>(hr)) + ").\r\n",
                     1, 10);
    }
}

// What the operator is told, once, of a link that cannot be made.
std::string LinkProblemText(LinkProblem problem) {
    switch (problem) {
    case LinkProblem::CannotListen:
        return Tr("The link to the 3D viewer and the recode tool cannot be made: no local port "
                  "is free. The viewer gets no DMX and converted files are not imported.",
                  "Impossibile creare il collegamento con il visualizzatore 3D e lo strumento di "
                  "recode: nessuna porta locale è libera. Il visualizzatore non riceve DMX e i "
                  "file convertiti non vengono importati.");
    case LinkProblem::NoViewerSocket:
        return Tr("The 3D viewer is started without its own link to this program: no local "
                  "port is free for it.",
                  "Il visualizzatore 3D viene avviato senza un collegamento proprio con questo "
                  "programma: nessuna porta locale è libera.");
    case LinkProblem::NoRecodeSocket:
        return Tr("The recode tool is started without its own link to this program: no local "
                  "port is free for it.",
                  "Lo strumento di recode viene avviato senza un collegamento proprio con questo "
                  "programma: nessuna porta locale è libera.");
    }
    return {};
}

}  // namespace

namespace hx::app {
void Report(const std::string& line) {
    std::fprintf(stdout, "DmxHalvex: %s\n", line.c_str());
    std::fflush(stdout);
}

namespace {
class FirstPaintWatch : public QObject {
public:
    FirstPaintWatch(QWidget& dialog, std::string what) : QObject(&dialog), what_(std::move(what)) {
        dialog.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint || watched != parent()) return false;
        watched->removeEventFilter(this);
        // After the paint itself: posted, it runs once this event is done.
        QTimer::singleShot(0, this, [this] {
            Report(what_ + " is painted");
            StartConverterGpuProbe();
            deleteLater();
        });
        return false;
    }

private:
    std::string what_;
};
}  // namespace

void OnFirstPaint(QWidget& dialog, const std::string& what) {
    new FirstPaintWatch(dialog, what);
}
}  // namespace hx::app

namespace {
constexpr const char* kAppKey = "DmxHalvex";
// How long the exit waits for an automatic backup still queued or writing.
constexpr uint32_t kBackupExitWaitMs = 30000;
// How long a quit waits for GPU engines still being set up (the driver making
// a window's surface) before it takes their windows down.
constexpr uint32_t kSetUpExitWaitMs = 60000;

CRegistryAccess appRegistry() {
    CRegistryAccess r;
    r.SetBaseKey("Software");
    return r;
}

// File time (100 ns since 1601) as "%02d:%02d:%02d  %04d/%02d/%02d", calendar
// time of the stored value without conversion to local time.
void formatFileTime(int64_t fileTime, char* out) {
    const int64_t unixSeconds = fileTime / 10000000 - 11644473600LL;
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm tm{};
    if (!gmtime_r(&t, &tm)) {
        std::snprintf(out, 100, "%02d:%02d:%02d  %04d/%02d/%02d", -1, -1, -1, 0, 0, 0);
        return;
    }
    std::snprintf(out, 100, "%02d:%02d:%02d  %04d/%02d/%02d", tm.tm_hour, tm.tm_min, tm.tm_sec,
                  tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}
}  // namespace

// ---- start-up timing ------------------------------------------------------------------

void StartupTimes::Mark(const char* phase) {
    const auto now = std::chrono::steady_clock::now();
    phases.emplace_back(phase, std::chrono::duration<double, std::milli>(now - last).count());
    last = now;
}

bool CDmxHalvexApp::StartStepDone(const char* step) {
    hx::app::Report(std::string("start step done: ") + step);
    if (m_OutsideQuit && m_OutsideQuit()) m_bQuitRequested = true;
    return !m_bQuitRequested;
}

bool CDmxHalvexApp::StartPhaseDone(const char* phase) {
    m_Times.Mark(phase);
    return StartStepDone(phase);
}

double StartupTimes::TotalMs() const {
    return std::chrono::duration<double, std::milli>(last - start).count();
}

std::string StartupTimes::Text() const {
    char buf[64];
    std::snprintf(buf, sizeof buf, "start-up %.0f ms (", TotalMs());
    std::string s = buf;
    for (size_t i = 0; i < phases.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%s%s %.0f", i ? ", " : "", phases[i].first.c_str(),
                      phases[i].second);
        s += buf;
    }
    return s + ")";
}

// ---- recent-file list ------------------------------------------------------------------

namespace {
constexpr const char* kRecentKey = "DmxHalvex\\Recent File List";
const std::string kEmpty;
}  // namespace

void RecentFileList::Load() {
    m_Entries.clear();
    const CRegistryAccess r = appRegistry();
    for (int i = 0; i < kSize; ++i) {
        std::string path;
        r.ReadString(kRecentKey, "File" + std::to_string(i + 1), "", &path);
        if (!path.empty()) m_Entries.push_back(path);
    }
}

void RecentFileList::WriteList() const {
    const CRegistryAccess r = appRegistry();
    for (int i = 0; i < kSize; ++i)
        r.WriteString(kRecentKey, "File" + std::to_string(i + 1),
                      i < static_cast<int>(m_Entries.size()) ? m_Entries[i] : "");
}

void RecentFileList::Add(const std::string& path) {
    if (path.empty()) return;
    std::erase(m_Entries, path);
    m_Entries.insert(m_Entries.begin(), path);
    if (static_cast<int>(m_Entries.size()) > kSize) m_Entries.resize(kSize);
}

void RecentFileList::Remove(int index) {
    if (index >= 0 && index < static_cast<int>(m_Entries.size()))
        m_Entries.erase(m_Entries.begin() + index);
}

const std::string& RecentFileList::operator[](int index) const {
    return index >= 0 && index < static_cast<int>(m_Entries.size()) ? m_Entries[index] : kEmpty;
}

// ---- the application object -------------------------------------------------------------

CDmxHalvexApp::CDmxHalvexApp() {
    hx::CommandBus::instance().setApplication(this);
    installCommands();
}

CDmxHalvexApp::~CDmxHalvexApp() {
    m_Program.DropViewerLink();
    OnEndExportToFile();
    if (m_pPresetManager) m_pPresetManager->ClearPresets();
    // Only a run that took part in the crash check records its end: a second
    // instance or a start that failed early leaves the running instance's
    // counters alone.
    if (m_bCountersRead) WriteOpenProjectCounters();
    // ExitInstance released it already, unless it never ran.
    if (m_bConverterStarted) ReleaseConverterLib();
    if (m_bScreenSaverSet) {
        if (m_bScreenSaverWasActive)
            EnableScreenSaver(ProgramScreenSaverSwitch());
        else
            DisableScreenSaver(ProgramScreenSaverSwitch());
    }
    if (hx::CommandBus::instance().application() == this)
        hx::CommandBus::instance().setApplication(nullptr);
}

CMainFrame* CDmxHalvexApp::MainFrame() const {
    return m_pMainFrame->data();
}

int CDmxHalvexApp::CheckSingleInstance(const char* name, const char* message,
                                       const std::function<bool()>& quitAsked) {
    std::string lockName;
    if (name) {
        lockName = name;
    } else {
        lockName = QCoreApplication::applicationName().toStdString();
        for (char& c : lockName) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            if (c == '\\' || c == ':') c = '_';
        }
        lockName = lockName.substr(0, lockName.find('.'));
        if (lockName.size() > 259) lockName.resize(259);
    }
    // Held for the life of the process.
    static hx::SingleInstanceLock lock;
    if (lock.acquire(lockName)) return 0;
    const std::string text = message
        ? message
        : Tr(hx::app::kAlreadyStarted, "Programma già avviato! \r\r Chiudi questa istanza...");
    hx::app::Report(text);
    // Without a screen (offscreen tests, a session without display) nobody
    // could answer the box: the line above is the report. Nor is it shown
    // once a quit came from outside; one that comes while it is up ends it.
    const bool quitting = quitAsked && quitAsked();
    if (!quitting &&
        (QGuiApplication::platformName() != QStringLiteral("offscreen") ||
         hx::installedDialogProvider())) {
        QTimer::singleShot(0, [] { hx::app::Report("the already-started notice is up"); });
        hx::messageBox(nullptr, text, Tr(" Warning...", " Attenzione..."),
                       hx::mb::OK | hx::mb::ICONERROR);
    }
    return -1;
}

int CDmxHalvexApp::ReadOpenProjectCounters() {
    const CRegistryAccess r = appRegistry();
    m_nCurOpenCount = static_cast<int32_t>(r.ReadDword(kAppKey, "iCurOpenProjectCount", 0));
    m_nLastOpenCount = static_cast<int32_t>(r.ReadDword(kAppKey, "iLastOpenProjectCount", 0));
    m_bCountersRead = true;
    if (m_nCurOpenCount != m_nLastOpenCount) return -1;
    ++m_nLastOpenCount;
    r.WriteDword(kAppKey, "iLastOpenProjectCount", static_cast<uint32_t>(m_nLastOpenCount));
    return 0;
}

int CDmxHalvexApp::WriteOpenProjectCounters() {
    const CRegistryAccess r = appRegistry();
    r.WriteDword(kAppKey, "iCurOpenProjectCount", static_cast<uint32_t>(m_nLastOpenCount));
    r.WriteDword(kAppKey, "iLastOpenProjectCount", static_cast<uint32_t>(m_nLastOpenCount));
    return 0;
}

int CDmxHalvexApp::CompareProjectWithBackup(char* projectTimeText, char* backupTimeText) {
    if (m_Recent.m_Entries.empty() || m_Recent[0].empty()) return 1;
    const std::string path = m_Recent[0];
    int64_t projectTime = 0;
    if (GetFileTimes(path.c_str(), nullptr, nullptr, &projectTime) != 0) {
        // No project file: nothing to restore but a backup.
        if (projectTimeText)
            std::snprintf(projectTimeText, 100, "%s", "--:--:--  (file not found)");
        projectTime = 0;
    } else if (projectTimeText) {
        formatFileTime(projectTime, projectTimeText);
    }
    char folder[kPathBufferSize] = {};
    GetFolderPart(path.c_str(), folder);
    FileEntryObjList backups;
    backups.FillFromFolder(folder, "*.bk*", 0, 0);
    backups.SortNewestFirst();
    if (backups.GetCount() == 0) return 1;
    int64_t backupTime = 0;
    GetFileTimes(backups.GetAt(0)->m_szFullPath, nullptr, nullptr, &backupTime);
    if (!backupTimeText) return 1;
    formatFileTime(backupTime, backupTimeText);
    return projectTime > backupTime ? 0 : 1;
}

bool CDmxHalvexApp::InitInstance(const std::string& commandLine) {
    // 1-2. Language. (Common controls, the class library's own set-up, the
    // instance handle, sockets, OLE and the process priority need nothing
    // here: Qt and the system provide them, and a user process keeps the
    // normal priority it was given.)
    (void)commandLine;
    SelectUiLanguage(hx::userLanguageFile());
    RegisterShellStrings();
    // 3. Folders.
    InitProgramFolders(true, m_strProgramFolder);
    if (!StartPhaseDone("language+folders")) return true;
    // 5-8. Colours, look (windows ask their own screen for its size): before the instance check, so that a
    // second instance's warning has the program's look too.
    LoadThemeColors(nullptr);
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        hx::kit::InstallKitStyle(*app);
    if (!StartPhaseDone("theme")) return true;
    // 4. One instance.
    if (CheckSingleInstance("Halvex64", nullptr, [this] {
            return QuitRequested() || (m_OutsideQuit && m_OutsideQuit());
        }) < 0)
        return false;
    if (!StartPhaseDone("instance")) return true;
    // 12. Settings.
    // The user's own files; those the program folder holds are their
    // defaults.
    const std::string config = GetProgramFolders().config;
    g_ConfigStore.SetMainCfgPath(UserFileWithDefault(config, "MainConfig.cfg").c_str());
    g_ConfigStore.reservedFlag = 0;
    g_ConfigStore.SetPrjCfgPath(UserFileWithDefault(config, "PrjConfig.cfg").c_str());
    g_ConfigStore.Load();
    // 13. Screen saver.
    m_bScreenSaverWasActive = IsScreenSaverActive(ProgramScreenSaverSwitch());
    m_bScreenSaverSet = true;
    if (g_ConfigStore.mainConfig.iDisableScreenSaver)
        DisableScreenSaver(ProgramScreenSaverSwitch());
    else
        EnableScreenSaver(ProgramScreenSaverSwitch());
    if (!StartPhaseDone("settings")) return true;
    // 16. Cursors.
    m_pCursorSet = std::make_unique<CursorSet>();
    m_pCursorSet->Load();
    // 17. Track counts: the project's TrackLimits.
    // 18. Log window (opens the log).
    if (!m_pTraceWindow) {
        m_pTraceWindow = std::make_unique<TraceWindow>(nullptr);
        m_pTraceWindow->StartLog();
    }
    hx::setPlatformLogger([](int level, const std::string& text) {
        AddTrace(text + "\r\n", 1, level <= hx::kLogWarning ? 10 : 30);
    });
    {
        char version[kPathBufferSize] = {};
        GetProductVersionText(version);
        AddTrace(std::string("DmxHalvex ") + version + " started.\r\n", 1, 10);
    }
    if (!StartPhaseDone("log+cursors")) return true;
    // 19. Filter servers, then the device manager with its plug-ins, then
    // the output side over both.
    RegisterFilterServers();
    if (!StartStepDone("filter servers")) return true;
    DeviceManager& devices = m_Program.StartDevices();
    if (!StartStepDone("devices")) return true;
    // The clip sources' play settings as stored; the settings window passes
    // a changed one on (ProgramSetupServices::PlaySettingsSaved).
    m_Program.SourceSettings().scrubSize = g_ConfigStore.mainConfig.iScrubSize;
    m_Program.SourceSettings().pauseScrubMode = g_ConfigStore.mainConfig.iPauseScrubMode;
    // The engine's messages come from its threads: the frame-loss stop goes
    // to the warning window, everything else to a message box on the UI
    // thread.
    EngineReport report;
    report.messageSink = [mainFrame = m_pMainFrame](const std::string& text) {
        if (text.rfind("Play Stopped on Frame Lost.", 0) == 0) {
            // The main window (and its warning window) is looked up on the
            // UI thread, where it is made and freed.
            hx::postToUiThread([mainFrame] {
                if (WarningDialog* w = *mainFrame ? (*mainFrame)->WarningWindow() : nullptr)
                    w->ShowWarning(QString::fromUtf8(Tr("Play Stopped on Frame Lost.",
                                                        "Riproduzione fermata per frame perso.")));
            });
            return;
        }
        hx::postToUiThread(
            [text] { hx::messageBox(nullptr, text, "DmxHalvex", hx::mb::ICONERROR); });
    };
    OutputSide* output = m_Program.StartOutputSide(devices, report);
    if (!StartStepDone("output side")) return true;
    // 20. Play kernel, playing to the output side, with the DMX interfaces,
    // relays and viewer link as its DMX outputs.
    KernelParts parts;
    parts.playerFactory = output->PlayerFactory();
    DmxOutputOptions dmxOptions = m_DmxOptions;
    dmxOptions.notifyError = [mainFrame = m_pMainFrame](const std::string& text,
                                                        const std::string& caption) {
        hx::postToUiThread([mainFrame, text, caption] {
            hx::messageBox(mainFrame->data(), text, caption, hx::mb::OK | hx::mb::ICONERROR);
        });
    };
    AddDmxOutput(parts, m_Program.ViewerLinkHooks(), std::move(dmxOptions));
    parts.report = report;
    // What the settings window's pages ask of the device manager and the DMX
    // output; the main frame hands it to the window.
    hx::setup::SetupServices* setupServices = nullptr;
#ifdef HALVEX_HAVE_SETUP
    m_pSetupServices = std::make_unique<hx::shell::ProgramSetupServices>(
        [this] { return m_Program.Devices(); }, &m_Program.SourceSettings());
    setupServices = m_pSetupServices.get();
#endif
    m_Program.StartKernel(std::move(parts));
    if (!StartStepDone("play kernel")) return true;
    // 21. Converter library. Its GPU probe loads the graphics driver, which
    // holds the dynamic loader's lock throughout: every thread the start
    // creates after it (links, caches, the kernel's players) would wait. It
    // is held back until the start is done; a user of the converter that
    // comes earlier lets it go and waits for it.
    InitConverterLibDeferred(1);
    m_bConverterStarted = true;
    if (!StartStepDone("converter library")) return true;
    // 22. The project: the program object's own, handed to the kernel and
    // the windows as they are made.
    // 23. Viewer and recode link. A link that cannot be made is told once,
    // in the main window.
    m_Program.StartViewerLink(
        &CDmxHalvexApp::OnViewerLinkRequest, this,
        [mainFrame = m_pMainFrame](LinkProblem problem, const std::string& detail) {
            const std::string text =
                LinkProblemText(problem) + (detail.empty() ? "" : "\n\n" + detail);
            hx::postToUiThread([mainFrame, text] {
                hx::messageBox(mainFrame->data(), text, "DmxHalvex",
                               hx::mb::OK | hx::mb::ICONWARNING);
            });
        });
    if (!StartStepDone("viewer link")) return true;
    // 24. MIDI controllers; what they ask of the program reaches the
    // timeline window (the surfaces play and zoom the timelines) as commands,
    // whichever window is active, and the application after it.
    m_Program.StartSurfaces([mainFrame = m_pMainFrame](int command) {
        CMainFrame* main = mainFrame->data();
        hx::CommandTarget* to = main ? main->TimelineFrame() : nullptr;
        if (!to) to = main;
        if (to) hx::CommandBus::instance().post(to, command);
    });
    if (!StartPhaseDone("services")) return true;
    // 25-27. Caches on the default project object's folders; track images.
    char folder[kPathBufferSize] = {};
    m_Program.waveforms.Init();
    m_Program.project.GetWaveFormFolder(folder);
    m_Program.waveforms.SetFolder(folder);
    m_Program.waveforms.LoadIndex();
    if (!StartStepDone("waveform cache")) return true;
    m_Program.thumbnails.Init(720, 576);
    m_Program.project.GetTmpFolder(folder);
    m_Program.thumbnails.SetFolder(folder);
    m_Program.thumbnails.LoadIndex();
    LoadTrackHeaderImages();
    // 28. Recent files.
    m_Recent.Load();
    if (!StartPhaseDone("caches")) return true;
    // 29. Main frame.
    auto* frame = new CMainFrame(m_Program.timelines,
                                 {.liveDmx = m_Program.LiveDmx(),
                                  .vuLevels = m_Program.VuLevels(),
                                  .appKernel = m_Program.AppKernel(),
                                  .kernel = [this] { return m_Program.RunningKernel(); },
                                  .project = &m_Program.project,
                                  .trimOutput = output->PlayerSeams(),
                                  .thumbnails = &m_Program.thumbnails,
                                  .waveforms = &m_Program.waveforms,
                                  .log = m_pTraceWindow.get(),
                                  .exitNotice = &m_ExitNotice,
                                  .presets = [this] { return m_pPresetManager.get(); },
                                  .devices = &devices,
                                  .viewerSync =
                                      [this](CComponentList* clips, int mode) {
                                          ExtSrvSync* link = m_Program.ViewerLink();
                                          return link ? link->SyncTimeline(clips, mode) : -1;
                                      },
                                  .recodeLink = [this](hx::SpawnOptions* options) -> uint16_t {
                                      ExtSrvSync* link = m_Program.ViewerLink();
                                      return link ? link->HandOverToRecodeTool(options) : 0;
                                  },
                                  .modals = &m_Program.modals,
                                  .recentFiles = [this] { return m_Recent.m_Entries; },
                                  .quit = [this] { RequestQuit(); },
                                  .askSave = [this] { return AskSaveProject(); },
                                  .setupServices = setupServices});
    *m_pMainFrame = frame;
    if (frame->OnCreate() != 0) {
        delete frame;
        return false;
    }
    if (!StartStepDone("main frame made")) return true;
    // 30. Window presets.
    m_pPresetManager = std::make_unique<WinPresetManager>(&m_Program.project, frame);
    // 31. Maximised.
    // Without a window manager (a bare X server) maximising does nothing:
    // cover the screen's available area first.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        frame->setGeometry(screen->availableGeometry());
    // Shown, the frame is laid out at that size and then at the maximised
    // one (less the platform's frame): paint it once, at the size it keeps.
    frame->setUpdatesEnabled(false);
    frame->showMaximized();
    QCoreApplication::processEvents();
    frame->setUpdatesEnabled(true);
    QCoreApplication::processEvents();
    // The settings store's notices (its file found damaged and set aside at
    // the first read, a setting another program kept from being saved or
    // read) were held until now: from here on they show over the window the
    // operator is in (the settings window whose change was not saved, say),
    // else over the main window.
    hx::SettingsStore::setNoticeSink([mainFrame = m_pMainFrame](const hx::SettingsNotice& n) {
        const std::string text = SettingsNoticeText(n);
        hx::postToUiThread([mainFrame, text] {
            QWidget* over = QApplication::activeModalWidget();
            if (over == nullptr) over = QApplication::activeWindow();
            if (over == nullptr || !over->isVisible()) over = mainFrame->data();
            hx::messageBox(over, text, "DmxHalvex", hx::mb::OK | hx::mb::ICONWARNING);
        });
    });
    m_bInitDone = true;
    if (!StartPhaseDone("main frame")) return true;
    // 32. Default project.
    OpenDefaultProject();
    if (!StartPhaseDone("default project")) return true;
    const std::string timing = m_Times.Text() +
        (hx::primaryLanguage(g_nUiLanguage.load()) == 16 ? " language it" : " language en");
    AddTrace(timing + "\r\n", 1, 10);
    hx::app::Report(timing);
    // The GPU probe runs on its worker while the operator reads the start-up
    // (or crash-recovery) dialog. It is let go before the dialog: the GPU
    // instances made while it is held (the project's preview among them)
    // start their engines only once it has answered, and a preview made so
    // stays black when parked.
    StartConverterGpuProbe();
    if (!StartStepDone("converter probe let go")) return true;
    // 33. Crash check.
    if (ReadOpenProjectCounters() == 0)
        RunStartupDialog();
    else
        RunCrashRecovery();
    // A dialog answered before its first paint (a script, a quick operator)
    // never let the probe go: held back, it would leave every converter
    // instance made meanwhile (the preview's mixer among them) waiting for
    // an engine for good. A quit meanwhile withdraws it instead.
    if (!m_bQuitRequested) StartConverterGpuProbe();
    return true;
}

void CDmxHalvexApp::RunCrashRecovery() {
    char saved[100] = {}, backup[100] = {};
    CrashRecoverDialog dlg(nullptr);
    const int newer = CompareProjectWithBackup(saved, backup);
    dlg.m_strSavedTime = saved;
    dlg.m_strBackupTime = backup;
    dlg.m_nChoice = newer != 0 ? 1 : 0;
    hx::app::Report("showing the crash-recovery dialog");
    hx::app::OnFirstPaint(dlg, "the crash-recovery dialog");
    const int result = m_Program.modals.Run(dlg, "CrashRecoverDialog");
    if (m_bQuitRequested) return;
    if (result != 1) {
        RunStartupDialog();
    } else if (dlg.m_nChoice == 1) {
        RestoreLastBackup();
    } else {
        OnOpenRecentFile(0);
    }
}

void CDmxHalvexApp::EndWindowWork() {
    // Work the start deferred (the GPU probe, engines waiting for it) is
    // withdrawn and the engine set-ups under way end.
    if (m_bConverterStarted) {
        const int running = WithdrawConverterSetUps(kSetUpExitWaitMs);
        if (running > 0)
            AddTrace(std::to_string(running) + " GPU engine set-up(s) did not end within " +
                         std::to_string(kSetUpExitWaitMs / 1000) +
                         " s; the program ends anyway.\r\n",
                     1, 10);
    }
    // The play and the preview outputs draw into windows of the frame (the
    // main preview lives in the trim window): they end before those go.
    if (m_Program.RunningKernel()) m_Program.StopKernel();
    if (DeviceManager* devices = m_Program.Devices()) devices->ReleasePreviewOutputs();
}

int CDmxHalvexApp::ExitInstance() {
    // As a quit does before the frame closes: what draws into its windows
    // ends, then the tool windows go with their own players (a run ended
    // before its frame was closed still has them).
    EndWindowWork();
    if (CMainFrame* main = MainFrame()) main->DestroyToolWindows();
    // An automatic backup still queued or writing finishes before anything it
    // uses (the project, the frame it reports to) goes.
    if (m_Backups.pending() > 0)
        AddTrace("Waiting for the project save or the automatic backup to finish.\r\n", 1, 10);
    if (!m_Backups.shutdown(kBackupExitWaitMs)) {
        // The disk does not answer. Tearing down would pull the project from
        // under the writer: end here instead. A backup lands by rename, so
        // the one cut short leaves only its staged files behind.
        const std::string text = "The project save or the automatic backup did not finish within " +
            std::to_string(kBackupExitWaitMs / 1000) + " s; the program ends without it.";
        AddTrace(text + "\r\n", 1, 30);
        std::fprintf(stderr, "DmxHalvex: %s\n", text.c_str());
        std::fflush(nullptr);
        std::_Exit(3);
    }
    if (m_Program.RunningKernel()) m_Program.StopKernel();
    m_Program.DropViewerLink();
    m_Program.DropSurfaces();
    m_pCursorSet.reset();
    FreeTrackHeaderImages();
    m_Program.DropKernel();
    m_pPresetManager.reset();
    m_Program.DropOutputSide();
    m_Program.DropDevices();
    // The converter's engines draw into windows of the frame (the previews):
    // they end, an engine still being set up there first done, before the
    // frame takes their windows down.
    if (m_bConverterStarted) ReleaseConverterLib();
    m_bConverterStarted = false;
    // The settings written from here on have no window to be told in: their
    // trouble goes to the log.
    hx::SettingsStore::setNoticeSink({});
    // The frame (and with it the document windows) goes before the log.
    delete MainFrame();
    if (m_pTraceWindow) {
        hx::setPlatformLogger({});
        m_pTraceWindow.reset();
    }
    return 0;
}

int CDmxHalvexApp::OnViewerLinkRequest(const void* packet, int kind, void* user) {
    if (!packet || !user) return -1;
    int32_t code = 0;
    std::memcpy(&code, static_cast<const char*>(packet) + 12, sizeof code);
    if (kind != 10 || code != 15005) return 0;
    // The link hands over whole 2052-byte datagrams; the path field runs from
    // byte 20 to the end and need not be terminated.
    const std::string path =
        CBroadCast::ReadDatagramText(static_cast<const char*>(packet), ExtSrvSync::kDatagramSize,
                                     20, ExtSrvSync::kDatagramSize - 20);
    static_cast<CDmxHalvexApp*>(user)->ImportRecodedFile(path.c_str());
    return 0;
}
