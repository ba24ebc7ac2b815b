/*
 * Runs the built WaveExtract program as a separate process and judges it by exit status, output
 * and the files it leaves. The suite generates two short tones with ffmpeg once, and the tests
 * share them in one scratch folder. Decoded files are compared with their sources by length, for
 * regular files as well as for a pipe fed in bursts. The failure cases use a folder of their own,
 * so that its listing shows what was left behind.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/core/Process.h"
#include "platform/core/Thread.h"
#include "tools/aux-common/ToolSupport.h"
#include "tools/aux-common/tests/ToolTestSupport.h"

namespace fs = std::filesystem;
using tooltest::runTool;

namespace {

class WaveExtract : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = tooltest::scratch("wave-extract");
        // Odd lengths, so a truncated decode shows.
        ASSERT_TRUE(tooltest::ffmpeg(
            {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=7.3", "-ac", "2",
             "-c:a", "libmp3lame", "-b:a", "128k", (dir / "a.mp3").string()}));
        ASSERT_TRUE(tooltest::ffmpeg({"-f", "lavfi", "-i",
                                      "sine=frequency=1000:sample_rate=48000:duration=5.7", "-c:a",
                                      "aac", "-b:a", "96k", (dir / "a.m4a").string()}));
    }
    // Static because SetUpTestSuite runs once, before any fixture object exists.
    static fs::path dir;
};
fs::path WaveExtract::dir;

// A failed ASSERT returns from this helper alone; the calling test carries on with its next line.
void expectSameLength(const fs::path& source, const fs::path& wav) {
    const auto w = tooltest::readWave(wav);
    ASSERT_TRUE(w.ok) << wav;
    // Format 1 is plain PCM in a WAV header.
    EXPECT_EQ(w.format, 1);
    EXPECT_EQ(w.bits, 16);
    // Guards the division below against a zero rate.
    ASSERT_GT(w.rate, 0u);
    // For example, 321930 frames at 44100 Hz make 7.3 seconds. The tolerance of 0.05 is less than
    // two of the converter's 40 ms buffers, so losing two would show.
    const double seconds = static_cast<double>(w.frames()) / w.rate;
    EXPECT_NEAR(seconds, tooltest::probeDuration(source), 0.05) << source;
    EXPECT_EQ(tooltest::probe(wav, "a", "codec_name"), "pcm_s16le");
}

}  // namespace

TEST_F(WaveExtract, DecodesCompressedAudioWhole) {
    for (const char* name : {"a.mp3", "a.m4a"}) {
        SCOPED_TRACE(name);
        // The source's extension stays in the name, giving a.mp3.wav and a.m4a.wav, so the two
        // results do not overwrite each other.
        const fs::path out = dir / (std::string(name) + ".wav");
        const auto run = runTool("WaveExtract", {(dir / name).string(), out.string()});
        ASSERT_EQ(run.exitCode, 0) << run.output;
        expectSameLength(dir / name, out);
        EXPECT_FALSE(fs::exists(hx::tool::PartFileName(out.string())));
    }
    // The graph is kept for debugging only where its folder exists.
    const fs::path debug = fs::path(std::getenv("HOME")) / "exp";
    // Needs a home folder without exp, and shows that the runs above did not create it.
    EXPECT_FALSE(fs::exists(debug));
    fs::create_directories(debug);
    const auto run =
        runTool("WaveExtract", {(dir / "a.mp3").string(), (dir / "again.wav").string()});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_GT(fs::file_size(debug / "WaveFormGenFile.grf"), 0u);
    // A folder left here would fail the check above on the next run.
    fs::remove_all(debug);
}

// A source that pauses (a pipe fed in bursts 300 ms apart) is decoded to its
// end, not cut at the first pause.
TEST_F(WaveExtract, PipeWithPausesIsDecodedWhole) {
    const fs::path fifo = dir / "feed.mp3";
    // mkfifo fails on an existing name, so a FIFO left by an earlier run goes first.
    fs::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::ifstream in(dir / "a.mp3", std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    const fs::path out = dir / "feed.wav";
    hx::Process p;
    // Started without waiting for its exit, because the program and the feeder have to run side by
    // side.
    ASSERT_TRUE(
        p.start({(tooltest::binDir() / "WaveExtract").string(), fifo.string(), out.string()}));
    hx::Thread feeder;
    feeder.start([&](hx::Event& stop) {
        std::ofstream pipe(fifo, std::ios::binary);  // waits for the reader
        // At 128 kbit/s the 7.3 seconds come to roughly 117000 bytes, so about 8 bursts spread
        // over more than two seconds.
        for (size_t at = 0; at < bytes.size() && !stop.isSet(); at += 16384) {
            pipe.write(bytes.data() + at,
                       static_cast<std::streamsize>(std::min<size_t>(16384, bytes.size() - at)));
            pipe.flush();
            stop.wait(300);
        }
    });
    // When the feeder returns, its stream has been destroyed and the pipe closed, which is the end
    // the program waits for.
    ASSERT_TRUE(feeder.join(60000));
    ASSERT_EQ(p.wait(120000), hx::WaitResult::Exited);
    ASSERT_EQ(p.exitCode(), 0);
    expectSameLength(dir / "a.mp3", out);
    // The spooled copy must be gone once the program has exited.
    EXPECT_FALSE(fs::exists(hx::tool::PartFileName(out.string()) + ".src"));
}

// Unreadable sources and missing arguments end the program at once with a
// non-zero status and its reason, and leave no file.
TEST_F(WaveExtract, FailuresLeaveNoFile) {
    const fs::path bad = dir / "fail";
    fs::create_directories(bad);
    std::ofstream(bad / "text.mp3") << "this is no media file at all\n";
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    // In order: no arguments, no destination, a missing source, a source that is not media, and a
    // directory as source.
    const Case cases[] = {
        {{}, 2},
        {{(dir / "a.mp3").string()}, 2},
        {{(bad / "missing.mp3").string(), (bad / "m.wav").string()}, 3},
        {{(bad / "text.mp3").string(), (bad / "t.wav").string()}, 3},
        {{bad.string(), (bad / "d.wav").string()}, 3},
    };
    for (const Case& c : cases) {
        const auto run = runTool("WaveExtract", c.args, 60000);
        EXPECT_EQ(run.exitCode, c.status) << run.output;
        EXPECT_NE(run.output.find("WaveExtract:"), std::string::npos) << run.output;
    }
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(bad)) left.push_back(e.path().filename());
    // Just the input remains: no WAV, part file or spooled copy. With a single name expected, the
    // listing order does not matter.
    EXPECT_EQ(left, std::vector<std::string>{"text.mp3"});
}
