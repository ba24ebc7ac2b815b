// The play kernel's periodic work: the 40 ms DMX tick over a show's DMX
// tracks (ownership pass, render, hand-over to the player and subscribers)
// and the scheduler's update over the playing clips. Beside them the copy of
// the four universes that every tick makes at least (memcpy).
// Goals: a tick that grows linearly with the playing fixture clips, at most
// 1 us per clip at 10,000 (10 ms of the 40 ms period); an update that grows
// linearly with the bound clips, 30,000 under 10 ms.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "app/engine/AppPlayKernel.h"
#include "app/model/Project.h"
#include "bench/dmx_bench_clips.h"
#include "common/settings/ConfigStore.h"

namespace {

void FillDmxTracks(CTimeline& timeline, int clips) {
    constexpr int kTracks = 10;
    for (int t = 0; t < kTracks; ++t) {
        auto* track = new CTrack;
        track->header.kind = kTrackDmx;
        timeline.tracks.Add(track);
    }
    for (int i = 0; i < clips; ++i)
        timeline.tracks.GetAt(i % kTracks)->clips.Add(MakeDmxBenchClip(i).release());
}

void BM_KernelDmxTick(benchmark::State& state) {
    g_ConfigStore.mainConfig.iInterfaceType = 7;
    g_ConfigStore.mainConfig.iClearUnusedChannel = static_cast<int8_t>(state.range(1));
    CProject project;
    g_pProject = &project;
    {
        AppPlayKernel kernel;
        FillDmxTracks(kernel.m_Timeline, static_cast<int>(state.range(0)));
        kernel.RestartDmxOutput();
        kernel.m_nPlayState = kPlayPlaying;
        double t = 0;
        for (auto _ : state) {
            kernel.m_fVideoPos = t;
            kernel.DmxTick();
            t += 40;
        }
        state.counters["clips"] = static_cast<double>(state.range(0));
        state.counters["us_per_clip"] = benchmark::Counter(
            static_cast<double>(state.iterations()) * static_cast<double>(state.range(0)) * 1e-6,
            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    }
    g_pProject = nullptr;
}
BENCHMARK(BM_KernelDmxTick)
    ->ArgsProduct({{1000, 3000, 10000}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

void BM_CopyFourUniverses(benchmark::State& state) {
    DmxUniverseBlock a{}, b{};
    for (auto _ : state) {
        std::memcpy(&b, &a, sizeof a);
        benchmark::DoNotOptimize(&b);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CopyFourUniverses)->Unit(benchmark::kNanosecond);

// 1,500 clips around the position on video and audio tracks, each with a
// playing binding: the candidate pass and the gain pass of one update.
void BM_SchedulerUpdate(benchmark::State& state) {
    const int clips = static_cast<int>(state.range(0));
    AppPlayKernel kernel;
    constexpr int kTracks = 15;
    for (int t = 0; t < kTracks; ++t) {
        auto* track = new CTrack;
        track->header.kind = t % 3 == 0 ? kTrackAudio : kTrackVideo;
        kernel.m_Timeline.tracks.Add(track);
    }
    for (int i = 0; i < clips; ++i) {
        const int t = i % kTracks;
        auto* clip = new CComponent;
        CTrack* track = kernel.m_Timeline.tracks.GetAt(t);
        clip->header.kind = track->header.kind == kTrackAudio ? kClipAudio : kClipVideo;
        clip->header.timelineStart = (i / kTracks) * 100.0;
        clip->header.timelineEnd = clip->header.timelineStart + 100.0;
        std::snprintf(clip->header.mediaPath, sizeof clip->header.mediaPath, "/media/clip%04d.mov",
                      i);
        clip->EnsureDefaultLevels();
        auto* b = new CompPlayerBind;
        b->FromClip(clip);
        b->trackIndex = t;
        b->candidateIndex = i;
        track->clips.Add(clip);
        kernel.m_Bindings.push_back(b);
    }
    kernel.m_nPlayState = kPlayPlaying;
    for (auto _ : state) {
        std::vector<std::unique_ptr<CComponent>> candidates;
        kernel.BuildCandidates(5000, &candidates);
        kernel.ComputeAudioGains();
        benchmark::DoNotOptimize(candidates.data());
    }
    for (CompPlayerBind* b : kernel.m_Bindings) delete b;
    kernel.m_Bindings.clear();
    state.counters["clips"] = clips;
    state.counters["us_per_clip"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * clips * 1e-6,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SchedulerUpdate)->Arg(1500)->Arg(15000)->Arg(30000)->Unit(benchmark::kMicrosecond);

}  // namespace
