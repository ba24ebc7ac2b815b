// A short show played with the output clock on: clips on two video tracks
// with cuts and a dissolve between them, to the generic renderer as a window
// output. The play gets through every clip change and the device takes its
// frames throughout; the figures (lost frames, frame intervals, the filler's
// time around each clip start) are recorded for the log, not judged: speed is
// the benchmark's business (bench_show_cuts). A picture held far behind its
// sound still plays to the end: the sound reaching the end first does not
// end the play.
#include <gtest/gtest.h>

#include "common/testing/WaitFor.h"
#include "app/engine/StartWaits.h"
#include "app/engine/output/tests/PlayTestSupport.h"
#include "app/engine/output/tests/ShowCuts.h"
#include "common/core/Timecode.h"
#include "common/settings/ConfigStore.h"
#include "platform/ui/Dialogs.h"

namespace {

class ShowCuts : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(playtest::StartPlayEnvironment());
        showcuts::Media();
    }
    static void TearDownTestSuite() {
        output.reset();
        playtest::StopPlayEnvironment();
    }
    void SetUp() override {
        hx::setEngineStartWaitFloorMs(hx::testing::kHangLimitMs);  // a slow start is no failure
        DefaultFrameRate = 25;
        g_ConfigStore.mainConfig.iPrebufferMode = 2;
        if (!output) output = std::make_unique<playtest::PlayOutput>();
    }
    void TearDown() override {
        for (const hx::MessageBoxRequest& m : dialogs.messages()) ADD_FAILURE() << m.text;
    }

    hx::ScriptedDialogs dialogs;  // a message box is a failure, never a hang
    // The suite's device manager and output side, which the kernels play to.
    static inline std::unique_ptr<playtest::PlayOutput> output;
};

TEST_F(ShowCuts, AShowPlaysThroughItsCutsAndDissolveWithTheClockOn) {
    {
        CDeviceMode mode;
        ASSERT_TRUE(playtest::GenericRendererMode(output->Host(), 1280, 720, 0x40, &mode));
        CTimeline timeline;
        // Four cuts and one dissolve between clips of 0.6 s.
        const auto starts = showcuts::BuildTimeline(timeline, 5, 4, 600);
        ASSERT_EQ(starts.size(), 6u);
        AppPlayKernel kernel(output->Parts());
        showcuts::Recorder recorder;
        double reached = 0;
        ASSERT_TRUE(showcuts::PlayShow(kernel, *output->side, timeline, mode, recorder, &reached))
            << "the output stopped at " << reached << " ms of " << timeline.header.length;
        const auto f = recorder.Take(starts);
        EXPECT_GT(f.frames, 1u) << "the device took no frames";
        ASSERT_EQ(f.stalls.size(), 5u);
        ::testing::Test::RecordProperty("lost", f.lost);
        std::printf("lost %d, frames %zu, interval p50 %.1f p99 %.1f max %.1f ms, "
                    "cut stall max %.1f mean %.1f ms, dissolve stall max %.1f ms\n",
                    f.lost, f.frames, f.p50, f.p99, f.max, f.cutStallMax, f.cutStallMean,
                    f.dissolveStallMax);
    }
}

// Holds the picture's filler at the first frame from a time on until the
// kernel's sound clock has reached the timeline's end: a picture slowed down
// by a starved machine while the sound's filler runs on.
class HeldPicture : public showcuts::Recorder {
public:
    HeldPicture(AppPlayKernel& kernel, double fromMs, double soundAtMs)
        : m_kernel(kernel), m_from(fromMs), m_soundAt(soundAtMs) {}
    void Filled(int64_t start, int64_t end, int64_t ns) override {
        showcuts::Recorder::Filled(start, end, ns);
        if (m_held || double(start) / 1e4 < m_from) return;
        m_held = true;
        // Bounded: were the sound not to get there, the test says so below.
        m_soundGotThere = playtest::WaitFor(
            [&] {
                double sound = 0, next = 0;
                m_kernel.GetAudioTime(&sound, &next);
                return sound / 1e4 >= m_soundAt;
            },
            std::chrono::seconds(60));
    }
    bool m_held = false, m_soundGotThere = false;

private:
    AppPlayKernel& m_kernel;
    double m_from, m_soundAt;
};

// The sound's filler runs on while the picture's is held at the cut until the
// sound has reached the timeline's end: the picture still plays to the end.
TEST_F(ShowCuts, APictureFarBehindItsSoundStillPlaysToTheEnd) {
    CDeviceMode mode;
    ASSERT_TRUE(playtest::GenericRendererMode(output->Host(), 1280, 720, 0x40, &mode));
    CTimeline timeline;
    // One cut: clips of 0..600 and 600..3200 ms.
    const auto starts = showcuts::BuildTimeline(timeline, 1, 4, 600);
    ASSERT_EQ(starts.size(), 2u);
    AppPlayKernel kernel(output->Parts());
    HeldPicture held(kernel, starts[1].ms, double(timeline.header.length));
    double reached = 0;
    EXPECT_TRUE(showcuts::PlayShow(kernel, *output->side, timeline, mode, held, &reached))
        << "the output stopped at " << reached << " ms of " << timeline.header.length;
    EXPECT_TRUE(held.m_held);
    EXPECT_TRUE(held.m_soundGotThere) << "the sound never ran ahead to the end";
}

}  // namespace
