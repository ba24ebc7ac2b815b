// A show's cuts, end to end: 26 clips of 720p25 H.264 on two video tracks
// with 20 cuts and 5 dissolves between them, played by the application kernel
// through the main output player to the generic renderer as a window output,
// with the renderer's clock on (frames are taken at 25 per second, as a show
// plays). What it reports is what an audience would see of each cut:
//   lost        frames the device asked for and found none ready
//   int_p50/p99/max_ms  the time between frames the device took
//   cut_stall_max_ms / cut_stall_mean_ms  the filler's slowest frame around
//               each cut (from a frame before the clip's start to two after)
//   dissolve_stall_max_ms  the same around the dissolves
//   ratio       timeline played per wall time from 1 s on (the worst run's
//               distance from 1 kept)
// The goal: no frame lost, int_p99_ms under 1.5 frame periods (60 ms) and
// ratio within 2 % of 1.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <cmath>
#include <cstdlib>
#include <string>

#include "app/devicemanager/DeviceManager.h"
#include "app/engine/AppPlayKernel.h"
#include "app/engine/output/EngineWiring.h"
#include "app/engine/output/tests/PlayTestSupport.h"
#include "app/engine/output/tests/ShowCuts.h"
#include "common/core/Timecode.h"
#include "common/settings/ConfigStore.h"
#include "image-converter/Pixmill.h"
#include "media_bench_util.h"
#include "platform/ui/Dialogs.h"
#include "plugins/framework/PluginSettings.h"

namespace {

// The engine as the program sets it up, with the generic renderer's clock on.
playtest::PlayOutput* EngineUp() {
    static playtest::PlayOutput* const up = []() -> playtest::PlayOutput* {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "bench_show_cuts";
        static char* argv[] = {name, nullptr};
        if (!qApp) new QApplication(argc, argv);
        benchmedia::PrepareScratch("halvex-bench-cuts-", HALVEX_BIN_DIR,
                                   benchmedia::kAllFilterLibraries);
        PluginSettingsAccess().WriteDword("HALVEX\\Device_GpuWindowOut_1", "iRunUnclocked", 0);
        if (InitConverterLib(1) != 0) return nullptr;
        // The device manager and output side stay for the whole run, as the
        // program's do.
        return new playtest::PlayOutput(HALVEX_BIN_DIR);
    }();
    return up;
}

void BM_ShowCuts(benchmark::State& state) {
    showcuts::Media();
    if (!EngineUp()) {
        state.SkipWithError("no converter library");
        return;
    }
    state.SetLabel("26 clips 720p25, 20 cuts + 5 dissolves, window output, clock on");
    g_ConfigStore.mainConfig.iPrebufferMode = 2;
    DefaultFrameRate = 25;
    CDeviceMode mode;
    if (!playtest::GenericRendererMode(EngineUp()->Host(), 1280, 720, 0x40, &mode)) {
        state.SkipWithError("no generic renderer device");
        return;
    }
    CTimeline timeline;
    const std::vector<showcuts::ClipStart> starts = showcuts::BuildTimeline(timeline, 25, 5, 1000);

    hx::ScriptedDialogs dialogs;  // a message box ends the run instead of waiting
    double lost = 0, p50 = 0, p99 = 0, worst = 0, cutMax = 0, cutMean = 0, dissolveMax = 0;
    double ratio = 1;
    int runs = 0;
    for (auto _ : state) {
        AppPlayKernel kernel(EngineUp()->Parts());
        showcuts::Recorder recorder;
        const int64_t t0 = hx::hiresNowNs();
        double reached = 0, runRatio = 0;
        if (!showcuts::PlayShow(kernel, *EngineUp()->side, timeline, mode, recorder, &reached,
                                &runRatio)) {
            const std::string text =
                "the output stopped at " + std::to_string(static_cast<int>(reached)) + " ms";
            state.SkipWithError(text.c_str());
            break;
        }
        state.SetIterationTime(double(hx::hiresNowNs() - t0) / 1e9);
        const auto f = recorder.Take(starts);
        lost += f.lost;
        p50 += f.p50;
        p99 += f.p99;
        worst = std::max(worst, f.max);
        cutMax = std::max(cutMax, f.cutStallMax);
        cutMean += f.cutStallMean;
        dissolveMax = std::max(dissolveMax, f.dissolveStallMax);
        if (std::fabs(runRatio - 1) > std::fabs(ratio - 1)) ratio = runRatio;
        ++runs;
    }
    for (const hx::MessageBoxRequest& m : dialogs.messages())
        state.SkipWithError(("message: " + m.text).c_str());
    if (runs > 0) {
        state.counters["lost"] = lost / runs;
        state.counters["int_p50_ms"] = p50 / runs;
        state.counters["int_p99_ms"] = p99 / runs;
        state.counters["int_max_ms"] = worst;
        state.counters["cut_stall_max_ms"] = cutMax;
        state.counters["cut_stall_mean_ms"] = cutMean / runs;
        state.counters["dissolve_stall_max_ms"] = dissolveMax;
        state.counters["ratio"] = ratio;
    }
}
BENCHMARK(BM_ShowCuts)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

}  // namespace
