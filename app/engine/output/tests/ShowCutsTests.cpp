// A short show played with the output clock on: clips on two video tracks
// with cuts and a dissolve between them, to the generic renderer as a window
// output. The play gets through every clip change and the device takes its
// frames throughout; the figures (lost frames, frame intervals, the filler's
// time around each clip start) are recorded for the log, not judged: speed is
// the benchmark's business (bench_show_cuts).
#include <gtest/gtest.h>

#include "app/engine/output/tests/PlayTestSupport.h"
#include "app/engine/output/tests/ShowCuts.h"
#include "common/core/Timecode.h"
#include "common/settings/ConfigStore.h"
#include "platform/ui/Dialogs.h"

namespace {

TEST(ShowCuts, AShowPlaysThroughItsCutsAndDissolveWithTheClockOn) {
    ASSERT_TRUE(playtest::StartPlayEnvironment());
    showcuts::Media();
    DefaultFrameRate = 25;
    g_ConfigStore.mainConfig.iPrebufferMode = 2;
    InstallOutputSide();
    hx::ScriptedDialogs dialogs;  // a message box is a failure, never a hang
    {
        CDeviceMode mode;
        ASSERT_TRUE(playtest::GenericRendererMode(1280, 720, 0x40, &mode));
        CTimeline timeline;
        // Four cuts and one dissolve between clips of 0.6 s.
        const auto starts = showcuts::BuildTimeline(timeline, 5, 4, 600);
        ASSERT_EQ(starts.size(), 6u);
        AppPlayKernel kernel;
        showcuts::Recorder recorder;
        double reached = 0;
        ASSERT_TRUE(showcuts::PlayShow(kernel, timeline, mode, recorder, &reached))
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
    for (const hx::MessageBoxRequest& m : dialogs.messages()) ADD_FAILURE() << m.text;
    RemoveOutputSide();
    delete g_pDeviceManager;
    g_pDeviceManager = nullptr;
    ConverterPoolReleaseUnused();
    ReleaseConverterLib();
}

}  // namespace
