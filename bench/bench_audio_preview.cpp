// The preview's audio road on a private dummy JACK server, as the host drives
// it: one mixed block per 40 ms for five seconds. Reported are what a listener
// hears as dropouts: the server's xruns, periods the host's fill missed, and
// times the sample ring ran dry; and how long the device's stop took (stop_ms,
// worst of the runs: an operator's stop should end well within a second). Run
// it idle and beside a loaded machine.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "plugins/Device_AsioGlPreview/tests/PreviewHost.h"

namespace {

void BM_AudioPreviewOnDummyJack(benchmark::State& state) {
    const auto dir = std::filesystem::temp_directory_path() / "halvex-bench-preview";
    std::filesystem::create_directories(dir);
    setenv("HALVEX_REGISTRY", (dir / "registry.sqlite").c_str(), 1);
    previewhost::JackRun total;
    int runs = 0;
    int64_t worstStopNs = 0;
    for (auto _ : state) {
        const previewhost::JackRun run = previewhost::RunOnDummyJack(138, dir / "jackd.log");
        if (!run.error.empty()) {
            state.SkipWithError(run.error.c_str());
            return;
        }
        total.periods += run.periods;
        total.xruns += run.xruns;
        total.lateFills += run.lateFills;
        total.underruns += run.underruns;
        worstStopNs = std::max(worstStopNs, run.stopNs);
        ++runs;
    }
    state.counters["periods"] = static_cast<double>(total.periods) / runs;
    state.counters["xruns"] = static_cast<double>(total.xruns) / runs;
    state.counters["late_fills"] = static_cast<double>(total.lateFills) / runs;
    state.counters["underruns"] = static_cast<double>(total.underruns) / runs;
    state.counters["stop_ms"] = static_cast<double>(worstStopNs) / 1e6;
}
BENCHMARK(BM_AudioPreviewOnDummyJack)->Unit(benchmark::kSecond)->Iterations(3);

}  // namespace
