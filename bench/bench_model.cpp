// The model's share of the play kernel's 40 ms DMX tick: every playing DMX
// clip writes its fixtures' channel values into one of four universes.
// Goal: 1,000 playing fixture clips in well under 1 ms per tick on one core.
// Beside it the tick as the kernel made it before (every tick an ownership
// pass that tests every key group's name, then each clip's own render) and
// as it makes it now (the render plan made once, ownership kept), at 1,000,
// 3,000 and 10,000 clips: goal linear, at most 1 us per clip at 10,000.
// And the look-up of a clip by id in its track once per audio binding, as
// the scheduler's update makes it: a walk over the track (before) against
// the list's id index (now), 1,500 to 30,000 bindings: goal linear.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/dmx_bench_clips.h"
#include "common/model/Component.h"
#include "common/model/DmxRenderPlan.h"
#include "common/model/Timeline.h"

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

std::vector<std::unique_ptr<CComponent>> PlayingClips(int clips) {
    std::vector<std::unique_ptr<CComponent>> playing;
    playing.reserve(static_cast<size_t>(clips));
    for (int i = 0; i < clips; ++i) playing.push_back(MakePlayingClip(i));
    return playing;
}

int UniverseIndex(const CComponent& clip) {
    const int u = clip.header.dmxUniverse;
    return u >= 0 && u < kUniverses ? u : 0;
}

void SetPerClip(benchmark::State& state, int clips) {
    state.counters["clips"] = clips;
    state.counters["us_per_clip"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * clips * 1e-6,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The ownership pass the kernel made on every tick before: every enabled key
// group of every clip, its name tested for a level-scaled channel.
void MarkOwnershipAsBefore(std::vector<std::unique_ptr<CComponent>>& clips, uint8_t* owned) {
    std::memset(owned, 0, kUniverses * kDmxUniverseSize);
    for (auto& clip : clips) {
        uint8_t* u = owned + UniverseIndex(*clip) * kDmxUniverseSize;
        const int copies = std::clamp(clip->dmx.groupCount + 1, 1, kMaxDmxCopies);
        CLockGuard fl(clip->fixtures.m_Lock, 0);
        for (int i = 0; i < copies; ++i) {
            const int p = i == 0 ? clip->header.dmxBaseChannel : clip->dmx.groupChannels[i - 1];
            for (CFixture* f : clip->fixtures.RawArray()) {
                if (!f) continue;
                for (CKeyGroup* k : f->keyGroups.RawArray()) {
                    if (!k || k->disabled) continue;
                    char name[sizeof k->name + 1] = {};
                    std::memcpy(name, k->name, sizeof k->name);
                    if (!IsLevelScaledChannelName(name)) continue;
                    const int64_t c = std::max<int64_t>(int64_t{p} + k->channelOffset - 1, 0);
                    if (c < kDmxUniverseSize) u[c] = 1;
                    const int64_t fine = int64_t{p} + k->fineChannelOffset - 1;
                    if (k->fineChannelOffset >= 1 && fine >= 0 && fine < kDmxUniverseSize)
                        u[fine] = 1;
                }
            }
        }
    }
}

void BM_DmxTickBefore(benchmark::State& state) {
    const int clips = static_cast<int>(state.range(0));
    auto playing = PlayingClips(clips);
    std::array<uint8_t, kUniverses * kDmxUniverseSize> block{}, owned{};
    int64_t t = 0;
    for (auto _ : state) {
        MarkOwnershipAsBefore(playing, owned.data());
        block.fill(0);
        for (auto& clip : playing)
            clip->RenderDmxAt(block.data() + UniverseIndex(*clip) * kDmxUniverseSize, t);
        benchmark::DoNotOptimize(block.data());
        benchmark::DoNotOptimize(owned.data());
        t = (t + 40) % kClipLength;
    }
    SetPerClip(state, clips);
}
BENCHMARK(BM_DmxTickBefore)->Arg(1000)->Arg(3000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_DmxTickFromPlan(benchmark::State& state) {
    const int clips = static_cast<int>(state.range(0));
    auto playing = PlayingClips(clips);
    CDmxRenderPlan plan;
    for (auto& clip : playing) plan.AddClip(clip.get());
    std::array<uint8_t, kUniverses * kDmxUniverseSize> block{};
    int64_t t = 0;
    for (auto _ : state) {
        block.fill(0);
        for (size_t i = 0; i < plan.ClipCount(); ++i)
            if (plan.StillMatches(i))
                plan.RenderClip(i, block.data() + UniverseIndex(*plan.ClipAt(i)) * kDmxUniverseSize,
                                t);
        benchmark::DoNotOptimize(block.data());
        t = (t + 40) % kClipLength;
    }
    SetPerClip(state, clips);
}
BENCHMARK(BM_DmxTickFromPlan)->Arg(1000)->Arg(3000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// Making the plan again, which the kernel does once per change of the show
// (into the plan it keeps, whose arrays keep their room).
void BM_DmxPlanMade(benchmark::State& state) {
    const int clips = static_cast<int>(state.range(0));
    auto playing = PlayingClips(clips);
    CDmxRenderPlan plan;
    for (auto _ : state) {
        plan.Clear();
        for (auto& clip : playing) plan.AddClip(clip.get());
        benchmark::DoNotOptimize(plan.ClipCount());
    }
    SetPerClip(state, clips);
}
BENCHMARK(BM_DmxPlanMade)->Arg(10000)->Unit(benchmark::kMillisecond);

// Audio clips on 15 tracks as the scheduler's benchmark lays them out, one
// binding per clip; each binding looks its clip up in its track.
struct BoundTracks {
    std::vector<std::unique_ptr<CComponentList>> tracks;
    std::vector<std::pair<int, ObjectId>> bindings;  // track, clip id
    explicit BoundTracks(int clips) {
        constexpr int kTracks = 15;
        for (int t = 0; t < kTracks; ++t) tracks.push_back(std::make_unique<CComponentList>());
        for (int i = 0; i < clips; ++i) {
            auto* c = new CComponent;
            c->header.kind = kClipAudio;
            tracks[static_cast<size_t>(i % kTracks)]->Add(c);
            bindings.emplace_back(i % kTracks, c->header.id);
        }
    }
};

void BM_ClipByIdWalk(benchmark::State& state) {
    BoundTracks show(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        for (const auto& [track, id] : show.bindings) {
            CComponentList& list = *show.tracks[static_cast<size_t>(track)];
            CLockGuard g(list.m_LockB, 0);
            CComponent* found = nullptr;
            for (CComponent* c : list.RawArray())
                if (c && c->header.id == id) {
                    found = c;
                    break;
                }
            benchmark::DoNotOptimize(found);
        }
    }
    SetPerClip(state, static_cast<int>(state.range(0)));
}
BENCHMARK(BM_ClipByIdWalk)->Arg(1500)->Arg(15000)->Arg(30000)->Unit(benchmark::kMicrosecond);

void BM_ClipByIdIndex(benchmark::State& state) {
    BoundTracks show(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        for (const auto& [track, id] : show.bindings)
            benchmark::DoNotOptimize(show.tracks[static_cast<size_t>(track)]->FindById(id));
    }
    SetPerClip(state, static_cast<int>(state.range(0)));
}
BENCHMARK(BM_ClipByIdIndex)->Arg(1500)->Arg(15000)->Arg(30000)->Unit(benchmark::kMicrosecond);

}  // namespace
