// The play kernel's periodic work: the 40 ms DMX tick over a show's DMX
// tracks (ownership pass, render, hand-over to the player and subscribers)
// and the scheduler's update over the playing clips. Beside them the copy of
// the four universes that every tick makes at least (memcpy).
// Goals: a tick that grows linearly with the playing fixture clips, at most
// 1 us per clip at 10,000 (10 ms of the 40 ms period), and no tick past its
// period while the show is edited; an update that grows
// linearly with the bound clips, 30,000 under 10 ms.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "app/engine/AppPlayKernel.h"
#include "app/model/Project.h"
#include "bench/dmx_bench_clips.h"
#include "common/settings/ConfigStore.h"
#include "platform/core/Clock.h"
#include "platform/core/ThreadPriority.h"

namespace {

int64_t ThreadCpuNs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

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

// The tick of a playing show whose every clip plays (Arg 0 clips, Arg 1 the
// clear mode), in steady state: the show's plan is made before the timing
// starts (a show of more than 256 clips is planned aside, and until its plan
// is in a tick renders nothing), and the show time goes round inside the
// clips instead of running past their end. The CPU column is the ticking
// thread's own time, beside the wall.
void BM_KernelDmxTick(benchmark::State& state) {
    g_ConfigStore.mainConfig.iInterfaceType = 7;
    g_ConfigStore.mainConfig.iClearUnusedChannel = static_cast<int8_t>(state.range(1));
    CProject project;
    {
        AppPlayKernel kernel(KernelParts{.project = &project});
        FillDmxTracks(kernel.m_Timeline, static_cast<int>(state.range(0)));
        kernel.Dmx().RestartOutput();
        kernel.m_nPlayState = kPlayPlaying;
        kernel.Dmx().Tick();  // the plan
        while (kernel.Dmx().Show().Building()) std::this_thread::yield();
        kernel.Dmx().Tick();
        // Ticks 40 ms apart, from the clips' start to a tick short of their end.
        constexpr double kLastTick = kDmxBenchClipLength - 80;
        double t = 0;
        for (auto _ : state) {
            kernel.m_fVideoPos = t;
            kernel.Dmx().Tick();
            t = t >= kLastTick ? 0 : t + 40;
        }
        state.counters["clips"] = static_cast<double>(state.range(0));
        state.counters["us_per_clip"] = benchmark::Counter(
            static_cast<double>(state.iterations()) * static_cast<double>(state.range(0)) * 1e-6,
            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    }
}
BENCHMARK(BM_KernelDmxTick)
    ->ArgNames({"clips", "clear"})
    ->ArgsProduct({{1000, 10000, 30000}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// A show edited while it plays: 10,000 fixture clips, an edit once a second
// of play for HALVEX_DMX_EDIT_SECONDS (60 unless told), the seconds taking
// turns between a clip changed in a dialog (UpdateClip, taken in on its own)
// and a clip moved on the timeline (the kernel's copy fetched anew from the
// master on a thread of its own, as the scheduler does, so the whole show is
// planned again). Ticks keep their 40 ms grid and raised priority as the
// status thread's do; each is timed on its own, on the clock (p50, p99, max
// and the ticks over their period) and in the thread's own CPU time
// (cpu_p99_ms, cpu_max_ms: what the tick did, whatever the machine's load).
// Arg 1: 0 plans the show on the tick itself (as before), 1 aside.
void BM_KernelDmxTickWhileEditing(benchmark::State& state) {
    g_ConfigStore.mainConfig.iInterfaceType = 7;
    g_ConfigStore.mainConfig.iClearUnusedChannel = 0;
    const char* env = std::getenv("HALVEX_DMX_EDIT_SECONDS");
    const int seconds = env && std::atoi(env) > 0 ? std::atoi(env) : 60;
    const int clips = static_cast<int>(state.range(0));
    const bool aside = state.range(1) != 0;
    CProject project;
    std::vector<double> ms, cpu;
    double planInMax = 0;
    const hx::ThreadPriority priority = hx::raiseThreadPriority();
    {
        CTimeline master;
        FillDmxTracks(master, clips);
        AppPlayKernel kernel(KernelParts{.project = &project});
        kernel.m_Timeline.CopyFrom(master);
        kernel.Dmx().Show().SetInlineLimit(aside ? 256 : std::numeric_limits<size_t>::max());
        kernel.Dmx().RestartOutput();
        kernel.m_nPlayState = kPlayPlaying;
        kernel.Dmx().Tick();  // the first plan
        while (kernel.Dmx().Show().Building()) std::this_thread::yield();
        kernel.Dmx().Tick();
        for (auto _ : state) {
            ms.clear();
            cpu.clear();
            double t = 0;
            std::thread fetch;
            int64_t editAt = 0;
            int rebuildsAtEdit = kernel.Dmx().Show().Rebuilds();
            auto next = std::chrono::steady_clock::now();
            for (int tick = 0; tick < seconds * 25; ++tick) {
                next += std::chrono::milliseconds(40);
                std::this_thread::sleep_until(next);
                const int second = tick / 25;
                if (tick % 25 == 12) {
                    if (fetch.joinable()) fetch.join();
                    const int i = (second * 997) % clips;
                    CTrack* track = master.tracks.GetAt(i % 10);
                    CComponent* clip = track->clips.GetAt(i / 10);
                    if (second % 2 == 0) {
                        // A level moved in a dialog: a copy of the clip given back.
                        CComponent edited;
                        edited.CopyFrom(
                            *kernel.m_Timeline.tracks.GetAt(i % 10)->clips.GetAt(i / 10));
                        edited.header.dmxBaseChannel = (edited.header.dmxBaseChannel + 1) % 480;
                        kernel.UpdateClip(&edited);
                    } else {
                        clip->header.timelineStart += 40;  // moved on the timeline
                        editAt = hx::hiresNowNs();
                        rebuildsAtEdit = kernel.Dmx().Show().Rebuilds();
                        fetch = std::thread([&] {
                            CLockGuard tl(master.lock, 0);
                            kernel.m_Timeline.CopyFrom(master);
                        });
                    }
                }
                kernel.m_fVideoPos = t;
                const int64_t c0 = ThreadCpuNs();
                const int64_t t0 = hx::hiresNowNs();
                kernel.Dmx().Tick();
                const int64_t t1 = hx::hiresNowNs();
                ms.push_back((t1 - t0) / 1e6);
                cpu.push_back((ThreadCpuNs() - c0) / 1e6);
                if (editAt && kernel.Dmx().Show().Rebuilds() > rebuildsAtEdit) {
                    planInMax = std::max(planInMax, (t1 - editAt) / 1e6);
                    editAt = 0;
                }
                t += 40;
            }
            if (fetch.joinable()) fetch.join();
        }
    }
    {
        // Back to an ordinary thread for the benchmarks after this one.
        sched_param none{};
        sched_setscheduler(0, SCHED_OTHER, &none);
    }
    std::sort(ms.begin(), ms.end());
    std::sort(cpu.begin(), cpu.end());
    state.counters["raised"] = static_cast<double>(priority);
    state.counters["cpu_p99_ms"] = cpu[std::min(cpu.size() - 1, cpu.size() * 99 / 100)];
    state.counters["cpu_max_ms"] = cpu.back();
    state.counters["ticks"] = static_cast<double>(ms.size());
    state.counters["p50_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    state.counters["max_ms"] = ms.back();
    state.counters["late"] =
        static_cast<double>(std::count_if(ms.begin(), ms.end(), [](double v) { return v > 40.0; }));
    // From a move on the timeline to the tick that renders its new plan.
    state.counters["plan_in_max_ms"] = planInMax;
}
BENCHMARK(BM_KernelDmxTickWhileEditing)
    ->ArgNames({"clips", "aside"})
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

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
        kernel.Scheduler().BuildCandidates(5000, &candidates);
        kernel.Scheduler().ComputeAudioGains();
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
