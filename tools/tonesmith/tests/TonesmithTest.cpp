#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <cmath>
#include <cstdint>
#include <filesystem>

#include "common/core/RegistryAccess.h"
#include "platform/core/Process.h"
#include "tools/aux-common/ToolSupport.h"
#include "tools/aux-common/WaitDialog.h"
#include "tools/aux-common/tests/ToolTestSupport.h"
#include "tools/tonesmith/ToneJob.h"

namespace fs = std::filesystem;
using tooltest::readWave;
using tooltest::runTool;

namespace {

constexpr const char* kPeakKey = "Clipfold\\Tonesmith\\Configuration\\TonePeakValue";

void ensureApp() {
    static int argc = 1;
    static char name[] = "tonesmith_tests";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
}

CRegistryAccess software() {
    CRegistryAccess r;
    r.SetBaseKey("Software");
    return r;
}

// What the file must hold: trunc(peak x sin(n / D)) with D = 1000 / f x
// 7.63945 frames per radian, the same value in both channels.
int16_t expected(size_t n, int frequency, double peak) {
    const double d = 1000.0 / frequency * 7.63945 + 1e-14;
    double v = std::trunc(std::sin(static_cast<double>(n) / d) * peak);
    if (v > 32767) v = 32767;
    if (v < -32768) v = -32768;
    return static_cast<int16_t>(v);
}

// Index of the first frame that differs from the tone, or -1.
long firstWrongFrame(const tooltest::Wave& w, int frequency, double peak) {
    for (size_t n = 0; n < w.frames(); ++n) {
        const int16_t e = expected(n, frequency, peak);
        if (w.samples[2 * n] != e || w.samples[2 * n + 1] != e) return static_cast<long>(n);
    }
    return -1;
}

}  // namespace

// Duration decides the whole 40 ms buffers written: a multiple of 40 ms stops
// there, anything else after the next whole buffer; the phase runs on from
// buffer to buffer and frequency 0 is silence.
TEST(Tonesmith, WritesWholeBuffersOfTheTone) {
    struct Case {
        int duration, frequency;
        size_t buffers;
    };
    const Case cases[] = {{1000, 1000, 25}, {1010, 1000, 26}, {40, 440, 1}, {500, 0, 13}};
    const fs::path dir = tooltest::scratch("tone-cases");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.duration) + " ms at " + std::to_string(c.frequency) + " Hz");
        const fs::path out = dir / ("t" + std::to_string(c.duration) + ".wav");
        const auto run =
            runTool("Tonesmith",
                    {std::to_string(c.duration), std::to_string(c.frequency) + ",", out.string()});
        ASSERT_EQ(run.exitCode, 0) << run.output;
        const auto w = readWave(out);
        ASSERT_TRUE(w.ok);
        EXPECT_EQ(w.format, 1);
        EXPECT_EQ(w.channels, 2);
        EXPECT_EQ(w.bits, 16);
        EXPECT_EQ(w.rate, 48000u);
        EXPECT_EQ(w.frames(), c.buffers * 1920);
        EXPECT_EQ(firstWrongFrame(w, c.frequency, 3280), -1);
    }
    // Another reader agrees on what was written.
    const fs::path second = dir / "t1000.wav";
    EXPECT_EQ(tooltest::probe(second, "a", "codec_name"), "pcm_s16le");
    EXPECT_EQ(tooltest::probe(second, "a", "sample_rate"), "48000");
    EXPECT_EQ(tooltest::probe(second, "a", "channels"), "2");
    EXPECT_EQ(tooltest::probe(second, "a", "duration_ts"), "48000");
    // The peak is stored after the first run.
    EXPECT_EQ(software().ReadDword(kPeakKey, "TonePeakValue", 0), 3280u);
    // Only the WAV files are left in the folder: no temporary file.
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(dir)) files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, std::size(cases));
}

TEST(Tonesmith, PeakAboveSixteenBitsClips) {
    ASSERT_TRUE(software().WriteDword(kPeakKey, "TonePeakValue", 40000));
    const fs::path out = tooltest::scratch("tone-peak") / "loud.wav";
    const auto run = runTool("Tonesmith", {"80", "1000", out.string()});
    software().WriteDword(kPeakKey, "TonePeakValue", 3280);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const auto w = readWave(out);
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(firstWrongFrame(w, 1000, 40000), -1);
    EXPECT_EQ(*std::max_element(w.samples.begin(), w.samples.end()), 32767);
    EXPECT_EQ(*std::min_element(w.samples.begin(), w.samples.end()), -32768);
}

// A failure ends the program with its reason and a non-zero status, never a
// window waiting for the operator, and leaves no file.
TEST(Tonesmith, FailuresEndTheProgramWithoutAFile) {
    const fs::path dir = tooltest::scratch("tone-fail");
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    const Case cases[] = {
        {{}, 2},
        {{"1000", "1000"}, 2},
        {{"x", "1000", (dir / "a.wav").string()}, 2},
        {{"1000", "1000", (dir / "missing" / "a.wav").string()}, 3},
    };
    for (const Case& c : cases) {
        const auto run = runTool("Tonesmith", c.args, 60000);
        EXPECT_EQ(run.exitCode, c.status) << run.output;
        EXPECT_NE(run.output.find("Tonesmith:"), std::string::npos) << run.output;
    }
    EXPECT_TRUE(fs::is_empty(dir));
}

// A kill in the middle of a long tone leaves no file under the final name.
TEST(Tonesmith, KillLeavesNoHeaderlessFile) {
    const fs::path dir = tooltest::scratch("tone-kill");
    const fs::path out = dir / "long.wav";
    hx::Process p;
    ASSERT_TRUE(
        p.start({(tooltest::binDir() / "Tonesmith").string(), "600000", "440", out.string()}));
    const fs::path part = hx::tool::PartFileName(out.string());
    hx::Event pause;
    // Waits for the writing to be under way (the limit only catches a hang).
    for (int i = 0; i < 6000 && !(fs::exists(part) && fs::file_size(part) > 44); ++i)
        pause.wait(10);
    ASSERT_TRUE(fs::exists(part));
    p.kill();
    ASSERT_EQ(p.wait(30000), hx::WaitResult::Exited);
    EXPECT_FALSE(fs::exists(out));
}

// The cancel button of the wait window stops the tone at once and keeps
// nothing.
TEST(Tonesmith, CancelButtonStopsAndKeepsNothing) {
    ensureApp();
    ASSERT_TRUE(hx::tool::RegisterFilterServers({"PolyreelFilters"}));
    const fs::path out = tooltest::scratch("tone-cancel") / "c.wav";
    ToneJob job(3600000, 440, 3280);
    hx::tool::WaitDialog dialog("  Wait...   Exporting ", out.string());
    dialog.SetCancelStep([&job] { EXPECT_TRUE(job.Cancel(4000)); });
    dialog.show();
    ASSERT_TRUE(job.Start(out.string(), [&dialog](int r) { dialog.Finish(r); }));
    hx::Event pause;
    for (int i = 0; i < 6000 && job.Buffers() < 10; ++i) pause.wait(10);
    ASSERT_GE(job.Buffers(), 10);
    dialog.CancelButton()->click();
    EXPECT_EQ(job.Wait(30000), hx::tool::GraphJob::kCancelled);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(job.PartPath()));
}

TEST(Tonesmith, WaitWindowOpensCentredOverItsOwner) {
    ensureApp();
    QWidget owner;
    owner.setGeometry(140, 90, 900, 640);
    owner.show();
    hx::tool::WaitDialog dialog("  Wait...   Exporting ", "/tmp/t.wav", &owner);
    dialog.show();
    const QPoint centre = dialog.geometry().center();
    const QPoint ownerCentre = owner.frameGeometry().center();
    EXPECT_LE((centre - ownerCentre).manhattanLength(), 4)
        << centre.x() << "," << centre.y() << " vs " << ownerCentre.x() << "," << ownerCentre.y();
}
