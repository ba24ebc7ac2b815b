/*
 * Runs real conversions and checks the files, log and progress bar that result. It works at three
 * levels: the built program through its command line, a MjpegDialog inside this process, and
 * FfmpegRun alone with ordinary commands in ffmpeg's place. The fixture makes one short clip,
 * in.mov, which the program tests and the resize test share. Dialog tests wait in an event loop,
 * because results reach the window as queued calls; FfmpegRun tests wait on an hx::Event set from
 * its callbacks.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QProgressBar>
#include <QEventLoop>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/Event.h"
#include "platform/core/Paths.h"
#include "tools/aux-common/tests/ToolTestSupport.h"
#include "tools/ffmpeg-run/tests/TagSpoofMedia.h"
#include "tools/mjpeg-pack/FfmpegRun.h"
#include "tools/mjpeg-pack/MjpegDialog.h"

namespace fs = std::filesystem;

namespace {

// QApplication keeps referring to argc and argv for as long as it lives, so they are globals
// rather than locals of the setup.
int g_argc = 1;
char g_name[] = "mjpeg_pack_tests";
char* g_argv[] = {g_name, nullptr};

std::string readText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The text of the program's monthly log files, in the user's state folder.
std::string programLog() {
    std::string all;
    const fs::path folder = hx::userFolder(hx::UserFolder::State);
    // No folder means nothing has been logged yet, which reads as empty text. Otherwise entries of
    // earlier runs come along too, so a test that wants the latest run searches from the end with
    // rfind.
    if (!fs::is_directory(folder)) return all;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().rfind("ConvMjpegPack_", 0) == 0) all += readText(e.path());
    return all;
}

class MjpegPack : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Qt allows one application object per process, so an existing one is reused.
        if (!QApplication::instance()) new QApplication(g_argc, g_argv);
        dir = tooltest::scratch("mjpeg-pack");
        // The clip holds H.264 video and AAC sound, neither of which the converter writes, so
        // finding mjpeg and pcm_s16le in an output proves that both streams were encoded anew.
        ASSERT_TRUE(
            tooltest::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2", "-f",
                              "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2",
                              "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                              "-c:a", "aac", "-shortest", (dir / "in.mov").string()}));
    }
    // Runs one conversion in the window and waits for its end.
    int convert(MjpegDialog& d, void (MjpegDialog::*encode)()) {
        // Stands for "no end signalled yet". It is also what a timeout returns, so the callers'
        // comparison with 0 fails then.
        int result = -100;
        QEventLoop loop;
        // With the loop as context object the connection ends when the loop is destroyed, so a
        // later conversion on the same dialog cannot call into these dead locals.
        QObject::connect(&d, &MjpegDialog::conversionEnded, &loop, [&](int r) {
            result = r;
            loop.quit();
        });
        QTimer::singleShot(120000, &loop, &QEventLoop::quit);  // a hang only
        (d.*encode)();
        // The signal may arrive before encode returns. Quitting a loop that is not yet running has
        // no effect, so entering it then would wait for the timeout.
        if (result == -100) loop.exec();
        return result;
    }
    static fs::path dir;
};
fs::path MjpegPack::dir;

}  // namespace

// "in,out" converts at once, closes by itself and frames its log with the
// conversion's start and end.
TEST_F(MjpegPack, CommandLineConvertsAndCloses) {
    const fs::path out = dir / "out.avi";
    const auto run =
        tooltest::runTool("MjpegPack", {(dir / "in.mov").string() + "," + out.string()});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(tooltest::probe(out, "v", "codec_name"), "mjpeg");
    EXPECT_EQ(tooltest::probe(out, "a", "codec_name"), "pcm_s16le");
    EXPECT_EQ(tooltest::probe(out, "v", "nb_read_frames", true),
              tooltest::probe(dir / "in.mov", "v", "nb_read_frames", true));
    const std::string log = programLog();
    // Searching for Duration: from the last start marker keeps the entries of earlier runs from
    // satisfying the check.
    const size_t start = log.rfind("##### START CONVERSION ######");
    const size_t end = log.rfind("##### END CONVERSION ######");
    ASSERT_NE(start, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    EXPECT_LT(start, end);
    EXPECT_NE(log.find("Duration:", start), std::string::npos);
    // The encoder writes to a temporary file beside the destination, and none may remain after a
    // good run.
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos);
}

// The same file as source and destination is refused and nothing is
// deleted; a failed run keeps the old destination.
TEST_F(MjpegPack, RefusalsAndFailuresKeepTheFiles) {
    const fs::path copy = dir / "same.mov";
    fs::copy_file(dir / "in.mov", copy, fs::copy_options::overwrite_existing);
    const auto size = fs::file_size(copy);
    const auto same = tooltest::runTool("MjpegPack", {copy.string() + "," + copy.string()}, 60000);
    // The program turns a positive result into 3 and a negative one, such as the initial -1, into
    // 1. So 3 shows that a failure was recorded, not that the window closed without a result.
    EXPECT_EQ(same.exitCode, 3) << same.output;
    ASSERT_TRUE(fs::exists(copy));
    EXPECT_EQ(fs::file_size(copy), size);
    EXPECT_NE(programLog().find("Origin and destination files are the same"), std::string::npos);

    const fs::path kept = dir / "kept.avi";
    std::ofstream(kept) << "old";
    const auto bad = tooltest::runTool(
        "MjpegPack", {(dir / "missing.mov").string() + "," + kept.string()}, 60000);
    EXPECT_EQ(bad.exitCode, 3) << bad.output;
    EXPECT_EQ(readText(kept), "old");
    const std::string log = programLog();
    // A failed run still closes its frame in the log, error first and end after it. A missing
    // error marker gives npos, the largest size_t, and fails the comparison too.
    EXPECT_LT(log.rfind("##### CONVERSION  ERROR ######"),
              log.rfind("##### END CONVERSION ######"));
}

// Resize and forced rate chosen in the window both reach the file.
TEST_F(MjpegPack, ResizeWithForcedRateInTheWindow) {
    MjpegDialog d(MjpegCommandLine{}, "ffmpeg", "ffprobe", tooltest::scratch("mjpeg-log").string());
    const fs::path out = dir / "big.avi";
    d.SetPaths((dir / "in.mov").string(), out.string(), (dir / "in.WAV").string());
    // The same indexes as in the argument test, here set through the controls: 12 gives 1920x1080
    // and 4 gives 30000/1001.
    static_cast<QComboBox*>(d.Control(1031))->setCurrentIndex(12);
    static_cast<QComboBox*>(d.Control(1045))->setCurrentIndex(4);
    ASSERT_EQ(convert(d, &MjpegDialog::EncodeAvi), 0) << d.LogText();
    EXPECT_EQ(tooltest::probe(out, "v", "width"), "1920");
    EXPECT_EQ(tooltest::probe(out, "v", "height"), "1080");
    EXPECT_EQ(tooltest::probe(out, "v", "r_frame_rate"), "30000/1001");
    EXPECT_EQ(d.Progress(), 100);
    EXPECT_FALSE(d.Converting());

    ASSERT_EQ(convert(d, &MjpegDialog::EncodeWav), 0) << d.LogText();
    EXPECT_EQ(tooltest::probe(dir / "in.WAV", "a", "sample_rate"), "48000");
    EXPECT_EQ(tooltest::probe(dir / "in.WAV", "a", "codec_name"), "pcm_s16le");
}

// Clips whose tags pose as ffmpeg's duration and status lines: the bar
// follows the real encode, never the tags.
TEST_F(MjpegPack, TheBarFollowsTheEncodeNotTheSourcesTags) {
    for (const spooftest::TagSpoof& spoof : spooftest::TagSpoofs()) {
        SCOPED_TRACE(spoof.name);
        const fs::path clip = spooftest::MakeTagSpoofClip(dir, "tags", spoof, 8);
        ASSERT_FALSE(clip.empty());
        const fs::path out = dir / "tags.avi";
        // Each clip is encoded to the same name. The previous output has to go first, or the
        // existence check below would see it from the start.
        fs::remove(out);
        MjpegDialog d(MjpegCommandLine{}, "ffmpeg", "ffprobe",
                      tooltest::scratch("mjpeg-log").string());
        d.SetPaths(clip.string(), out.string(), (dir / "tags.WAV").string());
        std::vector<spooftest::BarValue> shown;
        QObject::connect(d.findChild<QProgressBar*>(), &QProgressBar::valueChanged, [&](int v) {
            // Pairs each bar value with whether the destination was there at that moment. The
            // encoder writes under a temporary name, so the destination's presence separates
            // values shown during the encode from those shown after it.
            shown.push_back({v, fs::exists(out)});
        });
        ASSERT_EQ(convert(d, &MjpegDialog::EncodeAvi), 0) << d.LogText();
        EXPECT_EQ(spooftest::BarFaults(shown), "");
    }
}

// ffmpeg that stays silent past the limit is killed and reported.
TEST(FfmpegRun, SilentRunIsKilled) {
    FfmpegRun run(300);
    hx::Event ended(true);
    int error = 0;
    FfmpegRun::Callbacks cb;
    cb.error = [&](int code) { error = code; };
    cb.end = [&] { ended.set(); };
    // sleep prints nothing and would exit without an error after its 60 seconds, so
    // kConversionError can only come from the silence limit given to the constructor.
    ASSERT_TRUE(run.Start({"sleep", "60"}, {}, {}, cb));
    ASSERT_TRUE(ended.wait(30000));
    EXPECT_EQ(error, FfmpegRun::kConversionError);
    // run is declared first and so destroyed last; closing it here comes while the locals its
    // callbacks capture still exist.
    run.Close();

    hx::Event failed(true);
    FfmpegRun none;
    FfmpegRun::Callbacks cb2;
    cb2.error = [&](int code) {
        error = code;
        failed.set();
    };
    cb2.start = [] { ADD_FAILURE() << "started"; };
    // Start returns true even for a program that does not exist. The failure arrives through the
    // error callback, and the start callback must not be called.
    ASSERT_TRUE(none.Start({"/nonexistent/ffmpeg.bin", "-i", "x"}, {}, {}, cb2));
    ASSERT_TRUE(failed.wait(30000));
    EXPECT_EQ(error, FfmpegRun::kCreationError);
}

// ffmpeg ends its status lines with a carriage return alone: each reaches
// the owner as it comes, while the run is still going.
TEST(FfmpegRun, StatusLinesEndingInACarriageReturnArriveAtOnce) {
    FfmpegRun run;
    hx::Event second(true);
    std::mutex mutex;
    std::vector<std::string> lines;
    FfmpegRun::Callbacks cb;
    cb.line = [&](const std::string& line) {
        std::lock_guard<std::mutex> g(mutex);
        lines.push_back(line);
        if (lines.size() == 2) second.set();
    };
    // Both lines are printed without a newline, then exec turns the shell into sleep, which holds
    // the output open. A reader waiting for a newline or the end of the stream would deliver
    // nothing meanwhile.
    ASSERT_TRUE(run.Start({"sh", "-c",
                           "printf 'frame=    1 time=00:00:01.00 x\\rframe=    2 time=00:00:02.00 "
                           "x\\r'; exec sleep 60"},
                          {}, {}, cb));
    EXPECT_TRUE(second.wait(30000));
    // Closed before the mutex is taken, so a line callback waiting for it can still finish.
    run.Close();
    std::lock_guard<std::mutex> g(mutex);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "frame=    1 time=00:00:01.00 x\r");
}
