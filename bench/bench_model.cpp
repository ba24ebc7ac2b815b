// The model's share of the play kernel's 40 ms DMX tick: every playing DMX
// clip writes its fixtures' channel values into one of four universes.
// Goal: 1,000 playing fixture clips in well under 1 ms per tick on one core.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "common/model/Component.h"
#include "common/model/FixtureKinds.h"

namespace {

constexpr int kUniverses = 4;
constexpr int64_t kClipLength = 600000;  // 10 minutes

// A DMX cue with a dimmer, an RGBW fixture and a pan/tilt fixture, a few key
// frames per channel, and group copies on some clips.
std::unique_ptr<CComponent> MakePlayingClip(int i)
{
    auto clip = std::make_unique<CComponent>();
    CComponentData& h = clip->header;
    h.kind = kClipDmx;
    h.timelineStart = 0;
    h.timelineEnd = kClipLength;
    h.mediaLength = kClipLength;
    h.fileDuration = kClipLength;
    h.dmxUniverse = static_cast<int8_t>(i % kUniverses);
    h.dmxBaseChannel = (i * 7) % 480;
    if (i % 4 == 0) {
        clip->dmx.groupCount = 3;
        for (int g = 0; g < 3; ++g)
            clip->dmx.groupChannels[g] = static_cast<int16_t>((h.dmxBaseChannel + 9 * (g + 1)) % 500);
    }
    int offset = 1;
    for (int kind : {11, 103, 110}) {
        auto f = CreateFixtureOfKind(kind);
        f->CreateChannels(kClipLength);
        for (CKeyGroup* k : f->keyGroups.RawArray()) {
            k->channelOffset = offset++;
            for (int p = 1; p <= 6; ++p)
                k->levels.SetLevelNear(p * kClipLength / 8, static_cast<float>((p * 13 + i) % 100));
        }
        if (kind == 110 && i % 2 == 0) {
            f->effectOn = 1;
            f->effectShape = static_cast<uint8_t>(i % 10);
            f->effectMoveKind = 20;
            f->effectBpm = 90.0f;
            f->effectSpread = 1;
        }
        clip->fixtures.Add(f.release());
    }
    return clip;
}

void BM_DmxTick1000Clips(benchmark::State& state)
{
    const int clips = static_cast<int>(state.range(0));
    std::vector<std::unique_ptr<CComponent>> playing;
    playing.reserve(static_cast<size_t>(clips));
    for (int i = 0; i < clips; ++i)
        playing.push_back(MakePlayingClip(i));
    std::array<uint8_t, kUniverses * kDmxUniverseSize> block{};
    int64_t t = 0;
    for (auto _ : state) {
        block.fill(0);
        for (auto& clip : playing) {
            const int u = clip->header.dmxUniverse;
            clip->RenderDmxAt(block.data() + (u >= 0 && u < kUniverses ? u : 0) * kDmxUniverseSize, t);
        }
        benchmark::DoNotOptimize(block.data());
        t = (t + 40) % kClipLength;
    }
    state.counters["clips"] = clips;
}
BENCHMARK(BM_DmxTick1000Clips)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_RenderDmxValues(benchmark::State& state)
{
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
