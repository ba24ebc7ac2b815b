// The model's share of the play kernel's 40 ms DMX tick: every playing DMX
// clip writes its fixtures' channel values into one of four universes.
// Goal: 1,000 playing fixture clips in well under 1 ms per tick on one core.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/dmx_bench_clips.h"
#include "common/model/Component.h"

namespace {

constexpr int kUniverses = 4;
constexpr int64_t kClipLength = kDmxBenchClipLength;

std::unique_ptr<CComponent> MakePlayingClip(int i) {
    return MakeDmxBenchClip(i);
}

void BM_DmxTick1000Clips(benchmark::State& state) {
    const int clips = static_cast<int>(state.range(0));
    std::vector<std::unique_ptr<CComponent>> playing;
    playing.reserve(static_cast<size_t>(clips));
    for (int i = 0; i < clips; ++i) playing.push_back(MakePlayingClip(i));
    std::array<uint8_t, kUniverses * kDmxUniverseSize> block{};
    int64_t t = 0;
    for (auto _ : state) {
        block.fill(0);
        for (auto& clip : playing) {
            const int u = clip->header.dmxUniverse;
            clip->RenderDmxAt(block.data() + (u >= 0 && u < kUniverses ? u : 0) * kDmxUniverseSize,
                              t);
        }
        benchmark::DoNotOptimize(block.data());
        t = (t + 40) % kClipLength;
    }
    state.counters["clips"] = clips;
}
BENCHMARK(BM_DmxTick1000Clips)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_RenderDmxValues(benchmark::State& state) {
    auto clip = MakePlayingClip(0);
    std::array<uint8_t, kDmxUniverseSize> values{};
    std::array<uint8_t, kDmxUniverseSize> mask{};
    for (auto _ : state) {
        clip->RenderDmxValues(values.data(), mask.data(), kDmxUniverseSize);
        benchmark::DoNotOptimize(values.data());
    }
}
BENCHMARK(BM_RenderDmxValues)->Unit(benchmark::kNanosecond);

}  // namespace
