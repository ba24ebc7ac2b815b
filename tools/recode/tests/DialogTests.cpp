// The window: texts that fit in both languages, the command line, a run with
// its progress and list, and closing during a run.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScreen>
#include <QTreeWidget>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/core/BroadCast.h"
#include "common/kit/TextFit.h"
#include "common/testing/WaitForEvents.h"
#include "platform/core/Process.h"
#include "platform/core/UdpSocket.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/UiLanguage.h"
#include "platform/ui/UiThread.h"
#include "tools/ffmpeg-run/tests/TagSpoofMedia.h"
#include "tools/recode/ExtCliRecode.h"
#include "common/core/RegistryAccess.h"
#include "tools/recode/RecodeDialog.h"
#include "tools/recode/RecodeTargets.h"
#include "tools/recode/tests/RecodeTestSupport.h"

namespace fs = std::filesystem;

namespace {

using recodetest::TestDir;
using recodetest::Tool;

// Runs the event loop until pred holds or the hang limit.
bool ProcessUntil(const std::function<bool()>& pred) {
    return hx::testing::WaitForEvents(pred);
}

// A target with fixed answers, so tests that use it need no recode plug-in from the program
// folder. Its extension is why their runs are expected to write clip.AVI.
class FixedTarget : public RecodeTarget {
public:
    std::string Name() const override { return "AVI MJPEG Recode"; }
    std::string FileExtension() const override { return ".AVI"; }
    std::string InfoText() const override { return "MJPEG 20 Mbit/s, PCM audio"; }
    void ShowSettings(QWidget*) override {}
};

// Builds a setup in which targets and settings come from the test instead of from plug-ins and
// stored values. The argument is parsed as a whole command line, so a caller can pass an output
// folder alone or a folder, a comma and a list file. Tests change single fields afterwards, before
// the dialog takes the setup.
RecodeDialogSetup DialogSetup(const std::string& folder = {}) {
    RecodeDialogSetup s;
    s.commandLine = ParseRecodeCommandLine(folder);
    s.targets = [] {
        return std::vector<std::shared_ptr<RecodeTarget>>{std::make_shared<FixedTarget>()};
    };
    s.readSettings = [](bool) {
        RecodeEncodeSettings r;
        r.iVideoQuality = 20;
        return r;
    };
    s.logFile.clear();
    // The show request test replaces this with a free port.
    s.linkPort = 0;
    s.analyser = Tool("ffprobe.bin");
    s.encoder = Tool("ffmpeg.bin");
    return s;
}

// QApplication keeps references to argc and argv, so both must live as long as it does, hence the
// statics. A process may have one such object at a time: the first call creates it, later calls
// return the same one, and it is never deleted.
QApplication& App() {
    static int argc = 1;
    static char name[] = "recode_dialog_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* a = new QApplication(argc, argv);
    return *a;
}

// The application must exist before a test creates its first widget. The language is a global that
// the first test leaves on Italian, so it is set back after each test; others compare English
// texts such as "Waiting" and "Success".
class RecodeDialogTest : public ::testing::Test {
protected:
    void SetUp() override { App(); }
    void TearDown() override { g_nUiLanguage = hx::kLangEnglish; }
};

TEST_F(RecodeDialogTest, FitsItsTextsInBothLanguagesAndOpensCentred) {
    for (uint16_t lang : {hx::kLangEnglish, hx::kLangItalian}) {
        g_nUiLanguage = lang;
        CHalvexRecodeDlg dlg(DialogSetup("/tmp"));
        dlg.show();
        // Lets the pending show and layout events run, so that the texts are measured at their
        // final sizes.
        QCoreApplication::processEvents();
        const std::vector<QString> cut = hx::kit::FindCutTexts(&dlg);
        std::string faults;
        for (const QString& c : cut) faults += c.toStdString() + "\n";
        EXPECT_TRUE(cut.empty()) << lang << ":\n" << faults;
        const auto texts = hx::kit::VisibleTexts(&dlg);
        // The Italian start text must be there in the Italian round and missing in the English
        // one. Without this, a dialog that ignored the language would pass the cut check twice.
        const bool italianShown =
            std::find(texts.begin(), texts.end(), QStringLiteral("Avvia recode")) != texts.end();
        EXPECT_EQ(italianShown, lang == hx::kLangItalian);
        if (QScreen* screen = dlg.screen()) {
            const QPoint centre = screen->availableGeometry().center();
            // The distance is |dx| + |dy| in pixels: 3 right and 1 down passes, 3 and 2 does not.
            // The slack allows for rounding when sizes are halved.
            EXPECT_LE((dlg.frameGeometry().center() - centre).manhattanLength(), 4);
        }
        // Pictures are saved on request, as recode-dialog-en.png and recode-dialog-it.png in the
        // folder the variable names; when it is unset nothing is written.
        if (const char* shots = std::getenv("RECODE_SHOT_DIR"))
            dlg.grab().save(QString::fromStdString(std::string(shots) + "/recode-dialog-" +
                                                   (lang == hx::kLangItalian ? "it" : "en") +
                                                   ".png"));
        dlg.done(2);
    }
}

TEST_F(RecodeDialogTest, ARunShowsProgressAndItsResultInTheList) {
    const fs::path dir = TestDir("dialog-run");
    fs::create_directories(dir / "out");
    // Generates the two-second source. The assertion ends the test here if ffmpeg fails or exceeds
    // its 120 seconds, as nothing after it would mean anything.
    ASSERT_EQ(hx::runProcess({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                              "testsrc2=size=320x240:rate=25:duration=2", "-c:v", "mpeg4",
                              (dir / "clip.mov").string()},
                             120000),
              0);
    // A list file named on the command line is shown, not started.
    {
        XDbConvList list;
        auto item = std::make_unique<XDbConv>();
        item->SetId(NewConvItemId());
        item->SetSourcePath((dir / "clip.mov").string());
        item->SetFileName("clip.mov");
        // The list takes over the item, so the pointer is empty from here on.
        list.Append(std::move(item));
        ASSERT_EQ(list.SaveToFile((dir / "l.RECO").string()), 0);
    }
    // One command line with both parts: the output folder up to the comma, then the list file. The
    // check of OutputFolder shows that neither the comma nor what follows ends up in the folder
    // name.
    CHalvexRecodeDlg dlg(DialogSetup((dir / "out").string() + ", " + (dir / "l.RECO").string()));
    dlg.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(dlg.OutputFolder(), (dir / "out").string());
    EXPECT_TRUE(dlg.Notify());
    ASSERT_EQ(dlg.ListView()->topLevelItemCount(), 1);
    // Column 3 holds the status text, which goes from "Waiting" to "Success" over this test.
    EXPECT_EQ(dlg.ListView()->topLevelItem(0)->text(3), QStringLiteral("Waiting"));
    EXPECT_TRUE(dlg.IsIdle());
    EXPECT_TRUE(dlg.windowTitle().contains(QStringLiteral("Total Files:001   Processed:000")));

    dlg.OnStartRecode();
    // The start call returns with the run still going. Its end arrives through the event loop, so
    // the wait below has to process events and not merely sleep.
    EXPECT_FALSE(dlg.IsIdle());
    ASSERT_TRUE(ProcessUntil([&] { return dlg.IsIdle(); }));
    EXPECT_EQ(dlg.ListView()->topLevelItem(0)->text(3), QStringLiteral("Success"));
    EXPECT_TRUE(fs::exists(dir / "out" / "clip.AVI"));
    EXPECT_TRUE(dlg.windowTitle().contains(QStringLiteral("Processed:001   Errors:000")));
    // The end mark gets a wait of its own, so the test does not depend on the log being complete
    // at the moment the dialog turns idle.
    ASSERT_TRUE(ProcessUntil(
        [&] { return dlg.LogText().find("## END CONVERSION ##") != std::string::npos; }));
    dlg.done(1);
}

// Clips whose tags pose as ffmpeg's duration and status lines: the bar
// follows the real encode, never the tags.
TEST_F(RecodeDialogTest, TheBarFollowsTheEncodeNotTheSourcesTags) {
    const fs::path dir = TestDir("dialog-tags");
    fs::create_directories(dir / "out");
    for (const spooftest::TagSpoof& spoof : spooftest::TagSpoofs()) {
        SCOPED_TRACE(spoof.name);
        const fs::path clip = spooftest::MakeTagSpoofClip(dir, "clip", spoof, 8);
        ASSERT_FALSE(clip.empty());
        const fs::path avi = dir / "out" / "clip.AVI";
        // Each round uses the same file names. An AVI left from the round before would make the
        // exists check below true from the first bar value on.
        fs::remove(avi);
        CHalvexRecodeDlg dlg(DialogSetup((dir / "out").string()));
        dlg.show();
        std::vector<spooftest::BarValue> shown;
        // Connected before the start, so early values are caught too. Each value is stored with
        // whether the AVI existed at that moment, and BarFaults gets both.
        QObject::connect(dlg.findChild<QProgressBar*>(), &QProgressBar::valueChanged, [&](int v) {
            shown.push_back({v, fs::exists(avi)});
        });
        dlg.AddFiles({clip.string()});
        dlg.OnStartRecode();
        ASSERT_TRUE(ProcessUntil([&] { return dlg.IsIdle(); }));
        EXPECT_EQ(dlg.ListView()->topLevelItem(0)->text(3), QStringLiteral("Success"));
        // Comparing with an empty text makes a failure print the faults themselves.
        EXPECT_EQ(spooftest::BarFaults(shown), "");
        dlg.done(1);
    }
}

TEST_F(RecodeDialogTest, ClosingDuringARunStopsItFirst) {
    const fs::path dir = TestDir("dialog-close");
    fs::create_directories(dir / "out");
    const fs::path slow = dir / "slow-encoder";
    // The loop leaves the last argument, the output path, in $last, and the script writes a file
    // there so that stopping has something to remove. It then reports progress on descriptor 3:
    // 500000 microseconds of a one-second clip is 50 %. With exec, sleep takes the shell's place,
    // so ending that one process ends the encoder.
    std::ofstream(slow) << "#!/bin/sh\nfor a; do last=$a; done\necho data > \"$last\"\n"
                           "printf 'out_time_us=500000\\nprogress=continue\\n' >&3\n"
                           "exec sleep 60\n";
    fs::permissions(slow, fs::perms::owner_all);
    ASSERT_EQ(hx::runProcess({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                              "testsrc2=size=64x48:rate=25:duration=1", "-c:v", "mpeg4",
                              (dir / "clip.mov").string()},
                             120000),
              0);
    RecodeDialogSetup setup = DialogSetup((dir / "out").string());
    setup.encoder = slow.string();
    auto dlg = std::make_unique<CHalvexRecodeDlg>(std::move(setup));
    dlg->show();
    dlg->AddFiles({(dir / "clip.mov").string()});
    dlg->OnStartRecode();
    // The script writes its file before it reports, so at 50 the encoder is running and its output
    // exists.
    ASSERT_TRUE(ProcessUntil([&] { return dlg->Progress() == 50; }));
    dlg->close();  // the window's close box
    // No events are processed between close and these checks, so close itself must have ended the
    // run, marked the item and removed the file before returning.
    EXPECT_FALSE(dlg->Session().IsConverting());
    // The unary plus turns the status into a plain number for the comparison and for the message
    // on failure.
    EXPECT_EQ(+dlg->Session().List().Snapshot().at(0).status, kConvError);
    EXPECT_TRUE(fs::is_empty(dir / "out"));
    dlg.reset();
}

TEST_F(RecodeDialogTest, TheMainProgramsShowRequestRaisesTheWindow) {
    hx::UdpSocket probe;
    // Binding to port 0 lets the system pick a free port. The probe is closed again so that the
    // dialog can bind the same number.
    ASSERT_TRUE(probe.open() && probe.bind(hx::SocketAddress::loopback(0)));
    const int port = probe.localPort();
    probe.close();
    RecodeDialogSetup setup = DialogSetup("/tmp");
    setup.linkPort = port;
    CHalvexRecodeDlg dlg(std::move(setup));
    dlg.show();
    // Minimised first, so that the request has a visible effect to wait for.
    dlg.showMinimized();
    // A datagram sent before the link listens would be lost and not repeated, so sending waits for
    // this.
    ASSERT_TRUE(ProcessUntil([&] { return dlg.Link() && dlg.Link()->IsListening(); }));
    ExtRequestData r{};
    r.group = kExtGroupCommand;
    r.code = kExtCodeShow;
    ExtSyncPacket packet;
    BuildRequestPacket(&packet, r);
    CBroadCast sender(1, port, nullptr);
    // The packet goes out at its full size, since the link ignores a shorter one.
    ASSERT_EQ(
        sender.SendTo(reinterpret_cast<const char*>(&packet), sizeof packet, "127.0.0.1", port), 0);
    EXPECT_TRUE(ProcessUntil([&] { return !dlg.isMinimized(); }));
    dlg.done(2);
}

// The tool as it starts: the recode plug-ins of the program folder as
// targets, and what the AVI recode device stored as the run's settings.
TEST_F(RecodeDialogTest, TheRecodePlugInAndItsStoredSettingsDriveARun) {
    const fs::path dir = TestDir("dialog-plugin");
    fs::create_directories(dir / "out");
    // The source runs at 30 frames per second, unlike the stored rate, so "25.00" among the
    // encoder's arguments below must come from the setting.
    ASSERT_EQ(hx::runProcess({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                              "testsrc2=size=160x120:rate=30:duration=1", "-f", "lavfi", "-i",
                              "sine=duration=1", "-c:v", "mpeg4", "-c:a", "aac",
                              (dir / "clip.mov").string()},
                             120000),
              0);
    CRegistryAccess reg;
    reg.SetBaseKey("Software");
    // The value 2 asks for separate sound: the run writes clip.WAV first and then clip.AVI, the
    // order WrittenFiles is compared with.
    reg.WriteDword("HALVEX\\DeviceRec_AviRecode", "iEnableAudio", 2);
    // Quality 10 reaches the encoder as the argument "10M", which is looked up after the run.
    reg.WriteDword("HALVEX\\DeviceRec_AviRecode", "iVideoQuality", 10);
    reg.WriteDword("HALVEX\\DeviceRec_AviRecode", "FpsVal", 7);  // 25 fps

    RecodeDialogSetup setup = DialogSetup((dir / "out").string());
    setup.targets = [] { return LoadRecodeTargetsFrom(std::getenv("HALVEX_BIN_DIR")); };
    setup.readSettings = &ReadRecodeSettings;
    {
        CHalvexRecodeDlg dlg(std::move(setup));
        dlg.show();
        ASSERT_FALSE(dlg.TargetExtension().empty());
        EXPECT_NE(dlg.TargetExtension().find(".AVI"), std::string::npos);
        dlg.AddFiles({(dir / "clip.mov").string()});
        dlg.OnStartRecode();
        ASSERT_TRUE(ProcessUntil([&] { return dlg.IsIdle(); }));
        EXPECT_EQ(+dlg.Session().List().Snapshot().at(0).status, kConvSuccess);
        EXPECT_EQ(dlg.Session().WrittenFiles(),
                  (std::vector<std::string>{(dir / "out" / "clip.WAV").string(),
                                            (dir / "out" / "clip.AVI").string()}));
        const auto& args = dlg.Session().LastArguments();
        EXPECT_NE(std::find(args.begin(), args.end(), "25.00"), args.end());
        EXPECT_NE(std::find(args.begin(), args.end(), "10M"), args.end());
        dlg.done(1);
    }
    // The dialog's targets come from the loaded plug-ins, so the block above destroys the dialog
    // first. A target that outlived its plug-in would be left with code that is no longer loaded.
    UnloadRecodeTargets();
}

}  // namespace
