// Start-up and shutdown in process: the frame the start-up builds, the crash
// counters over clean and interrupted runs, the recovery dialog's choices,
// the language of the menus.
#include <QLineEdit>
#include <QMenuBar>
#include <QRadioButton>
#include <QToolBar>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/shell/MainFrame.h"
#include "app/windows/ModalRunner.h"
#include "app/shell/ProjectDialogs.h"
#include "app/shell/StartupProjectDialog.h"
#include "app/shell/WinPresetManager.h"
#include "app/shell/tests/ShellTestSupport.h"
#include "app/trim/PreviewTrimFrame.h"
#include "app/trim/TrimMarks.h"
#include "common/core/Timecode.h"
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
#include "common/kit/Bars.h"
#include "common/kit/TraceWindow.h"
#include "common/testing/WaitFor.h"
#include "image-converter/Pixmill.h"
#include "image-converter/src/TestHooks.h"
#include "platform/ui/CommandBus.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/UiLanguage.h"

using namespace shelltest;

namespace {
// How many open files of this process are the settings database itself
// (each connection to it holds one).
int OpenSettingsDatabases() {
    std::error_code ec;
    const fs::path store = fs::canonical(std::getenv("HALVEX_REGISTRY"), ec);
    int count = 0;
    for (const auto& fd : fs::directory_iterator("/proc/self/fd", ec)) {
        std::error_code linkError;
        if (fs::read_symlink(fd.path(), linkError) == store) ++count;
    }
    return count;
}

QStringList menuTitles() {
    QStringList t;
    for (QAction* a : mainFrame()->menuBar()->actions()) t << a->text();
    return t;
}
}  // namespace

TEST_F(ShellTest, StartsIntoMaximisedFrameAndEndsWithEqualCounters) {
    expectDialog("StartupProjectDialog", [this](CCustomDialog& d) {
        // The frame is up, maximised, with its bars, before the dialog shows.
        EXPECT_NE(mainFrame(), nullptr);
        EXPECT_TRUE(mainFrame()->isMaximized());
        EXPECT_EQ(mainFrame()->menuBar()->actions().size(), 8);
        EXPECT_GE(mainFrame()->ToolBar()->actions().size(), 20);
        EXPECT_EQ(mainFrame()->StatusBar()->PaneCount(), 4);
        EXPECT_NE(shell->LogWindow(), nullptr);
        EXPECT_NE(mainFrame()->DmxWindow(), nullptr);
        EXPECT_NE(mainFrame()->TrimWindow(), nullptr);
        EXPECT_NE(shell->Presets(), nullptr);
        // The trim window is made hidden; its output player waits for the
        // window's first show (Window > Trim Window), which then works.
        EXPECT_FALSE(mainFrame()->TrimWindow()->PlayerTried());
        EXPECT_TRUE(hx::CommandBus::instance().send(mainFrame(), 42769));
        EXPECT_TRUE(mainFrame()->TrimWindow()->isVisible());
        EXPECT_TRUE(mainFrame()->TrimWindow()->PlayerTried());
        EXPECT_TRUE(mainFrame()->TrimWindow()->Kernel().HasPlayer());
        mainFrame()->TrimWindow()->CloseWindow();
        // The default empty project is open and the document frames tiled.
        EXPECT_EQ(project()->Name(), "Default");
        EXPECT_NE(timelineFrame(), nullptr);
        EXPECT_NE(repositoryFrame(), nullptr);
        // The preview's converter was made during the start without waiting
        // for the graphics driver; the probe, let go once the start was
        // done, gives it its engine.
        if (IsConverterGpuEnabled()) {
            EXPECT_TRUE(hx::testing::WaitFor(
                [] { return pixmill::testing::pooledGpuReadyInstances() >= 1; }));
        }
        // The start-up left the counters one apart.
        EXPECT_EQ(ShellTest::readCounter("iCurOpenProjectCount"), 0u);
        EXPECT_EQ(ShellTest::readCounter("iLastOpenProjectCount"), 1u);
        return chooseExit(d);
    });
    ASSERT_TRUE(start());
    EXPECT_TRUE(shell->QuitRequested());
    EXPECT_GE(shell->Times().phases.size(), 8u);
    EXPECT_NE(shell->Times().Text().find("main frame"), std::string::npos);
    shell->ExitInstance();
    EXPECT_EQ(shell->m_Program.Kernel(), nullptr);  // stopped and freed
    shell.reset();
    EXPECT_EQ(readCounter("iCurOpenProjectCount"), 1u);
    EXPECT_EQ(readCounter("iLastOpenProjectCount"), 1u);
}

TEST_F(ShellTest, DevicePluginsKeepTheirSettingsInTheProgramsConnection) {
    expectDialog("StartupProjectDialog", [this](CCustomDialog& d) {
        // The program folder's plug-in read its settings while it started,
        // through the program's own connection.
        DeviceManager* devices = shell->m_Program.Devices();
        EXPECT_NE(devices, nullptr);
        // The main frame hands it on to the windows it makes: the timeline
        // windows' export dialog, the repository's and the fixture editors'
        // browsers.
        EXPECT_EQ(mainFrame()->TimelineLinks().devices, devices);
        EXPECT_EQ(mainFrame()->RepositoryParts(nullptr).devices, devices);
        EXPECT_EQ(mainFrame()->FixtureEditor()->devices, devices);
        EXPECT_EQ(OpenSettingsDatabases(), 1);
        return chooseExit(d);
    });
    ASSERT_TRUE(start());
    stop();
    EXPECT_EQ(unexpected, "");
}

TEST_F(ShellTest, ToolWindowsBuiltAtFirstShowShowWhatCameBefore) {
    expectDialog("StartupProjectDialog", [this](CCustomDialog& d) {
        // The log records from the start although its window is not built:
        // shown, the window has what came before and follows what comes
        // after, each line once.
        TraceWindow* log = shell->LogWindow();
        if (!log || !g_pTrace.load()) {
            ADD_FAILURE() << "no log at start";
            return chooseExit(d);
        }
        AddTrace("line before the window\r\n", 1, 10);
        EXPECT_TRUE(waitFor([] {
            return g_pTrace.load()->GetText().find("line before the window") != std::string::npos;
        }));
        EXPECT_TRUE(hx::CommandBus::instance().send(mainFrame(), 32923));
        EXPECT_TRUE(log->isVisible());
        EXPECT_TRUE(log->Text().contains(QStringLiteral(" started.")));
        AddTrace("line after the window\r\n", 1, 10);
        EXPECT_TRUE(waitFor(
            [log] { return log->Text().contains(QStringLiteral("line after the window")); }));
        EXPECT_EQ(log->Text().count(QStringLiteral("line before the window")), 1);
        log->HidePanel();
        // A clip opened in the trim window before its first show (as a
        // repository clip is) is what the window shows: its name, in and
        // out.
        CComponent clip;
        clip.header.kind = kClipVideo;
        clip.header.mediaIn = 1000;
        clip.header.mediaLength = 3000;
        clip.header.fileDuration = 60000;
        clip.header.speed = 1.0f;
        clip.header.videoStreams = 1;
        std::snprintf(clip.header.name, sizeof clip.header.name, "Opening");
        std::snprintf(clip.header.mediaPath, sizeof clip.header.mediaPath,
                      "/nonexistent/Opening.avi");
        TrimWindowDlg* trim = mainFrame()->TrimWindow();
        DmxWindowDlg* dmx = mainFrame()->DmxWindow();
        if (!trim || !dmx) {
            ADD_FAILURE() << "the main frame has no trim or DMX window";
            return chooseExit(d);
        }
        EXPECT_TRUE(TrimWindowDlgOpener(trim)(clip, false, nullptr));
        EXPECT_TRUE(trim->isVisible());
        EXPECT_EQ(trim->windowTitle().toStdString(),
                  TrimMediaInfo(trim->WorkingClip(), DefaultFrameRate));
        auto* duration = qobject_cast<QLineEdit*>(trim->GetDlgItem(TrimWindowDlg::kDurationEdit));
        EXPECT_NE(duration, nullptr);
        if (duration) {
            EXPECT_EQ(duration->text(), QStringLiteral("00:00:03:00"));
        }
        trim->CloseWindow();
        // The DMX window, left unbuilt by the default project's placement,
        // is built at its first show and has its grid.
        EXPECT_FALSE(dmx->IsCreated());
        EXPECT_TRUE(hx::CommandBus::instance().send(mainFrame(), 42773));
        EXPECT_TRUE(dmx->isVisible());
        EXPECT_NE(dmx->Grid(), nullptr);
        dmx->HidePanel();
        return chooseExit(d);
    });
    ASSERT_TRUE(start());
    stop();
    EXPECT_EQ(unexpected, "");
}

TEST_F(ShellTest, CountersApartOfferRecoveryAndTheRunEndsThemEqual) {
    // A run that died: counters one apart. Recovery is offered; Cancel leads
    // to the start-up dialog; the normal end makes them equal; the next start
    // greets normally.
    writeCounter("iCurOpenProjectCount", 4);
    writeCounter("iLastOpenProjectCount", 5);
    expectDialog("CrashRecoverDialog", [](CCustomDialog& d) {
        auto& c = dynamic_cast<CrashRecoverDialog&>(d);
        // Empty recent list: no times, "Restore last Backup " preselected.
        EXPECT_EQ(c.m_strSavedTime, "");
        EXPECT_EQ(c.m_strBackupTime, "");
        EXPECT_TRUE(c.Radio(1)->isChecked());
        return cancel(d);
    });
    expectDialog("StartupProjectDialog", chooseExit);
    ASSERT_TRUE(start());
    EXPECT_EQ(readCounter("iLastOpenProjectCount"), 5u);  // nothing written at this start
    stop();
    EXPECT_EQ(readCounter("iCurOpenProjectCount"), 5u);
    EXPECT_EQ(readCounter("iLastOpenProjectCount"), 5u);

    expectDialog("StartupProjectDialog", chooseExit);
    ASSERT_TRUE(start());
}

TEST_F(ShellTest, RecoveryPreselectsTheNewerOfProjectAndBackupAndRestores) {
    ASSERT_TRUE(startWithGala());
    const std::string file = project()->ProjectFilePath();
    stop();
    // The project file newer than any backup: "Restore last Saved Project".
    for (const auto& e : fs::directory_iterator(fs::path(file).parent_path()))
        if (e.path().extension().string().rfind(".Bk", 0) == 0 ||
            e.path().extension().string().rfind(".bk", 0) == 0)
            fs::remove(e.path());
    const fs::path backup = fs::path(file).parent_path() / "Gala.Bk1";
    fs::copy_file(file, backup);
    fs::last_write_time(backup, fs::last_write_time(file) - std::chrono::hours(1));
    writeCounter("iCurOpenProjectCount", 1);
    writeCounter("iLastOpenProjectCount", 2);
    expectDialog("CrashRecoverDialog", [](CCustomDialog& d) {
        auto& c = dynamic_cast<CrashRecoverDialog&>(d);
        EXPECT_TRUE(c.Radio(0)->isChecked());
        EXPECT_NE(c.m_strSavedTime, "");
        EXPECT_NE(c.m_strBackupTime, "");
        c.Radio(1)->setChecked(true);  // restore the backup instead
        c.accept();
        return c.result();
    });
    ASSERT_TRUE(start());
    EXPECT_EQ(project()->Name(), "Gala");
    EXPECT_NE(project()->m_nUnsavedChanges.load(),
              0);  // a restored copy asks before it is dropped
}

TEST_F(ShellTest, ItalianLanguageGivesItalianMenus) {
    ::setenv("HALVEX_LANG", "it", 1);
    expectDialog("StartupProjectDialog", chooseExit);
    const bool ok = start();
    ::unsetenv("HALVEX_LANG");
    ASSERT_TRUE(ok);
    const QStringList titles = menuTitles();
    EXPECT_TRUE(titles.contains(QStringLiteral("&Modifica"))) << titles.join(',').toStdString();
    EXPECT_TRUE(titles.contains(QStringLiteral("&Finestra")));
    EXPECT_TRUE(titles.contains(QStringLiteral("&Lingua")));
    // The output device in the status bar speaks Italian too.
    mainFrame()->OnUpdateFrameTitle(true);
    const QString device = mainFrame()->StatusBar()->GetPaneText(3);
    if (project()->m_OutputMode.data.deviceName[0]) {
        EXPECT_TRUE(device.startsWith(QStringLiteral(" Dispositivo: "))) << device.toStdString();
    }
    EXPECT_FALSE(device.contains(QStringLiteral("Device:"))) << device.toStdString();
    g_nUiLanguage = hx::kLangEnglish;
}

#if __has_include("app/setup/SetupPages.h")
#include "app/setup/SetupMainDialog.h"
#include "app/setup/SetupPageBase.h"
#include "app/setup/SetupPages.h"
TEST_F(ShellTest, PreferencesShowTheSetupWindowOfTheFrame) {
    ASSERT_TRUE(startWithGala());
    ASSERT_NE(setupWindow(), nullptr);
    EXPECT_FALSE(hx::setup::IsSetupPagesVisible(setupWindow()));
    // The pages are built when the window is first shown, not at the start.
    EXPECT_EQ(setupWindow()->Page(0), nullptr);
    EXPECT_TRUE(hx::CommandBus::instance().send(mainFrame(), 32810));
    EXPECT_TRUE(hx::setup::IsSetupPagesVisible(setupWindow()));
    ASSERT_NE(setupWindow()->Page(0), nullptr);
    EXPECT_TRUE(setupWindow()->Page(0)->isVisible());
    stop();
    EXPECT_EQ(setupWindow(), nullptr);
}

#include <QAbstractButton>
#include <QComboBox>
#include <QTest>
#include <atomic>

#include "app/devices/dmx/DmxArtnetPlayer.h"
#include "app/devices/dmx/DmxOutput.h"
#include "app/devicemanager/DeviceManager.h"
#include "app/engine/AppPlayKernel.h"
#include "app/setup/SetupDmx.h"
#include "app/setup/SetupTrimWin.h"
#include "common/settings/ConfigStore.h"
#include "common/kit/KitMessages.h"
#include "platform/core/Thread.h"
#include "platform/core/UdpSocket.h"
#include "platform/devices/artnet/ArtnetNode.h"
#include "platform/registry/SettingsStore.h"

namespace {

// Two Art-Net nodes on loopback (127.0.0.1 and 127.0.0.2, one port): a poll
// to the first is answered by both, as by two nodes on one network.
class TwoLoopbackNodes {
public:
    TwoLoopbackNodes() {
        first_.bind("127.0.0.1", 0);
        second_.bind("127.0.0.2", first_.localPort());
        thread_.start(
            [this](hx::Event& stop) {
                uint8_t buffer[1024];
                while (!stop.wait(0)) {
                    const auto r = first_.receive(buffer, sizeof buffer, 20);
                    if (r.status != hx::RecvStatus::Ok ||
                        hx::artnet::OpCodeOf(buffer, r.size) != hx::artnet::kOpPoll)
                        continue;
                    Reply(first_, "LEFT", "Stage left node", 2, r.from);
                    Reply(second_, "RIGHT", "Stage right node", 4, r.from);
                }
            },
            "FakeNodes");
    }
    ~TwoLoopbackNodes() { thread_.stop(5000); }
    uint16_t Port() const { return first_.localPort(); }

private:
    static void Reply(hx::UdpSocket& s, const char* shortName, const char* longName, int ports,
                      const hx::SocketAddress& to) {
        hx::artnet::NodeEntry e{};
        const uint32_t ip = s.localAddress().ip;
        for (int i = 0; i < 4; ++i) e.ip[i] = static_cast<uint8_t>(ip >> (24 - 8 * i));
        std::strcpy(e.shortname, shortName);
        std::strcpy(e.longname, longName);
        e.numbports = static_cast<int16_t>(ports);
        e.swout[1] = 1;
        const auto reply = hx::artnet::BuildPollReply(e);
        s.sendTo(reply.data(), reply.size(), to);
    }
    hx::UdpSocket first_, second_;
    hx::Thread thread_;
};

// A program of the program folder prog, answering its dialogs by script,
// whose DMX output looks for Art-Net nodes on loopback only (at nodePort), a
// second at most.
std::unique_ptr<CDmxHalvexApp> ShellOnLoopbackArtnet(const hx::app::ModalScript& script,
                                                     const fs::path& prog,
                                                     uint16_t nodePort = hx::artnet::kPort) {
    auto shell = std::make_unique<CDmxHalvexApp>();
    shell->Modals().SetScript(script);
    shell->m_strProgramFolder = prog.string();
    DmxArtnetOptions& artnet = shell->m_DmxOptions.artnet;
    artnet.listenSeconds = 1;
    artnet.network.bindIp = artnet.network.pollIp = "127.0.0.1";
    artnet.network.bindPort = 0;
    artnet.network.nodePort = nodePort;
    return shell;
}

}  // namespace

// The running program's settings window shows what its subsystems have: the
// Art-Net nodes the DMX output found and the device manager's secondary
// outputs as trim preview devices.
TEST_F(ShellTest, SetupWindowShowsTheProgramsNodesAndTrimDevices) {
    TwoLoopbackNodes nodes;
    // The running program's players look for the nodes on loopback.
    expectDialog("StartupProjectDialog", chooseNew);
    expectDialog("NewProjectDialog", newProjectNamed("Gala"));
    shell = ShellOnLoopbackArtnet(script, prog, nodes.Port());
    ASSERT_TRUE(shell->InitInstance());
    g_ConfigStore.mainConfig.iInterfaceType = 1;  // Art-Net
    ASSERT_NE(kernel(), nullptr);
    kernel()->RestartDmxOutputInBackground();
    ASSERT_TRUE(waitFor([] { return GetArtnetNodeCount() == 2; }));

    ASSERT_TRUE(hx::CommandBus::instance().send(mainFrame(), 32810));  // Preferences
    ASSERT_NE(setupWindow()->DmxPage(), nullptr);
    setupWindow()->ShowPage(1);  // the DMX page lists the nodes as it opens
    auto* list = qobject_cast<QComboBox*>(hx::kit::FindControl(setupWindow()->DmxPage(), 1007));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->itemText(0).toStdString(), "Stage left node");
    EXPECT_EQ(list->itemText(1).toStdString(), "Stage right node");
    EXPECT_EQ(setupWindow()->DmxPage()->UniverseText(1).toStdString(), "LEFT  Port:2");

    DeviceManager* manager = shell->m_Program.Devices();
    ASSERT_NE(manager, nullptr);
    MixDeviceList secondary;
    manager->GetSecondaryOutputDevices(&secondary);
    QStringList offered;
    for (MixDevice* d : secondary) {
        char name[kDeviceNameSize] = {};
        d->GetName(name);
        if (d->m_mediaKind == 2 || d->m_mediaKind == 3) offered << QString::fromUtf8(name);
    }
    ASSERT_FALSE(offered.isEmpty()) << "the program folder's renderer has a second output";
    setupWindow()->ShowPage(3);  // the trim page lists the devices as it opens
    ASSERT_NE(setupWindow()->TrimPage(), nullptr);
    auto* devices = qobject_cast<QComboBox*>(hx::kit::FindControl(setupWindow()->TrimPage(), 1355));
    ASSERT_NE(devices, nullptr);
    QStringList listed;
    for (int i = 0; i < devices->count(); ++i) listed << devices->itemText(i);
    EXPECT_EQ(listed, offered);
    setupWindow()->HidePanel();
    stop();
}

// The radio groups of the running program's settings window: a click on a
// radio stores its choice, and a click on the one chosen before takes the
// choice back; the settings store holds what the page shows each time.
TEST_F(ShellTest, SetupRadiosStoreEveryClickBothWays) {
    expectDialog("StartupProjectDialog", chooseNew);
    expectDialog("NewProjectDialog", newProjectNamed("Gala"));
    // The DMX restart an interface click asks for looks for nodes on
    // loopback only, where none answers.
    shell = ShellOnLoopbackArtnet(script, prog);
    ASSERT_TRUE(shell->InitInstance());
    ASSERT_TRUE(hx::CommandBus::instance().send(mainFrame(), 32810));  // Preferences

    struct Case {
        int tab;
        int firstId, secondId;  // radios of one group, values first and second
        int firstValue, secondValue;
        int (*value)(const MainConfig&);
        const char* what;
    };
    const Case cases[] = {
        {1, 1455, 1456, 0, 1, [](const MainConfig& c) { return int{c.iInterfaceType}; },
         "DMX interface"},
        {3, 1249, 1251, 0, 2, [](const MainConfig& c) { return int{c.iTrimScaleMode}; },
         "trim scale mode"},
    };
    auto stored = [] {
        ConfigStore fresh;
        fresh.LoadMain(hx::SettingsStore::instance(), hx::noKeyring());
        return fresh.mainConfig;
    };
    for (const Case& k : cases) {
        setupWindow()->ShowPage(k.tab);
        CSetupPage* page = setupWindow()->Page(k.tab);
        ASSERT_NE(page, nullptr) << k.what;
        auto* first = qobject_cast<QAbstractButton*>(hx::kit::FindControl(page, k.firstId));
        auto* second = qobject_cast<QAbstractButton*>(hx::kit::FindControl(page, k.secondId));
        ASSERT_TRUE(first && second && first->isVisible() && second->isVisible()) << k.what;
        for (auto [radio, want] : {std::pair{first, k.firstValue},
                                   {second, k.secondValue},
                                   {first, k.firstValue},
                                   {second, k.secondValue}}) {
            QTest::mouseClick(radio, Qt::LeftButton, {}, radio->rect().center());
            EXPECT_EQ(k.value(g_ConfigStore.mainConfig), want) << k.what;
            EXPECT_EQ(k.value(stored()), want) << k.what;
            EXPECT_TRUE(radio->isChecked()) << k.what;
            EXPECT_NE(first->isChecked(), second->isChecked()) << k.what;
        }
    }
    setupWindow()->HidePanel();
    stop();
}
#endif
