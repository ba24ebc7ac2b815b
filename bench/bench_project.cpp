// Project files: saving and reopening a large show (20 timelines of 13
// tracks with 200 clips each, 52,000 clips, every clip with an envelope and
// a mark), and the automatic backup and the manual save after one edit:
// their whole time, and beside it the share the operator feels, the longest
// wait of the UI thread while the set is written on the worker (goal: under
// 50 ms).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "app/model/Project.h"
#include "platform/core/Thread.h"

namespace {

constexpr int kTimelines = 20;
constexpr int kClipsPerTrack = 200;
constexpr int kPointsPerClip = 6;

std::string MakeFolder() {
    char tmpl[] = "/tmp/bench_project_XXXXXX";
    const char* dir = ::mkdtemp(tmpl);
    return dir ? std::string(dir) + "/" : std::string("/tmp/");
}

void FillTimeline(CTimeline* t) {
    for (CTrack* track : t->tracks.RawArray()) {
        for (int i = 0; i < kClipsPerTrack; ++i) {
            auto* c = new CComponent();
            c->header.kind = track->header.kind == kTrackDmx ? kClipDmx
                : track->header.kind == kTrackAudio          ? kClipAudio
                                                             : kClipVideo;
            c->header.timelineStart = 1000.0 * i;
            c->header.timelineEnd = 1000.0 * i + 900.0;
            std::snprintf(c->header.mediaPath, sizeof c->header.mediaPath,
                          "/media/show/clip%04d.mov", i);
            for (int p = 0; p < kPointsPerClip; ++p) {
                auto* lp = new CLevelPoint();
                lp->time = p * 150;
                lp->level = static_cast<float>(p * 10);
                c->levels.Add(lp);
            }
            auto* m = new CMarkerPoint();
            m->time = 450;
            c->marks.Add(m);
            track->clips.Add(c);
        }
    }
}

// One saved large project, shared by the benchmarks of this file.
struct Show {
    std::string base;
    std::string path;
    CProject project;

    Show() {
        base = MakeFolder();
        project.New(base.c_str(), "Gala");
        project.CreateDefaultContent();
        FillTimeline(project.m_pTimelines->GetAt(0));
        for (int i = 1; i < kTimelines; ++i) {
            auto* t = new CTimeline();
            std::snprintf(t->header.name, sizeof t->header.name, "Timeline%d", i + 1);
            t->header.length = 300000.0;
            CreateDefaultTracks(t);
            FillTimeline(t);
            project.AddTimeline(t);
        }
        path = project.ProjectFilePath();
        project.Save(path.c_str());
    }
    ~Show() {
        std::error_code ec;
        std::filesystem::remove_all(base, ec);
    }
};

Show& TheShow() {
    static Show show;
    return show;
}

void BM_SaveLargeProject(benchmark::State& state) {
    Show& show = TheShow();
    for (auto _ : state)
        if (show.project.Save(show.path.c_str()) != 0)
            state.SkipWithError(show.project.GetLastError().c_str());
    state.counters["clips"] = kTimelines * 13 * kClipsPerTrack;
}
BENCHMARK(BM_SaveLargeProject)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_OpenLargeProject(benchmark::State& state) {
    Show& show = TheShow();
    for (auto _ : state) {
        CProject p;
        if (p.Open(show.path.c_str()) != 0) state.SkipWithError(p.GetLastError().c_str());
        benchmark::DoNotOptimize(p.m_pTimelines->GetSize());
    }
}
BENCHMARK(BM_OpenLargeProject)->Unit(benchmark::kMillisecond)->Iterations(3);

// One edit of the first timeline, stored back as a window stores it.
void EditOnce(Show& show, CTimeline& copy) {
    copy.CopyFrom(*show.project.m_pTimelines->GetAt(0));
    copy.header.timecodeOffset += 1.0;
    show.project.StoreTimeline(&copy);
}

void BM_AutoSaveAfterOneEdit(benchmark::State& state) {
    Show& show = TheShow();
    auto copy = std::make_unique<CTimeline>();
    for (auto _ : state) {
        state.PauseTiming();
        EditOnce(show, *copy);
        state.ResumeTiming();
        if (show.project.AutoSave(show.path.c_str()) != 0)
            state.SkipWithError("automatic backup not written");
    }
}
BENCHMARK(BM_AutoSaveAfterOneEdit)->Unit(benchmark::kMillisecond)->Iterations(3);

// The automatic backup runs on its worker; the UI thread meanwhile makes an
// edit every 2 ms the way the timeline window stores one (under the timeline
// list's lock). The time measured is the backup's; the counters are the
// longest and the summed wait of those edits for the lock, the UI thread's
// share of the backup. Beside it the manual save as the program runs it: the
// set taken on the UI thread (that time counts as a wait of the UI thread),
// written on the worker, settled on the UI thread. Its peer runs the whole
// save on the worker instead, holding the lists while it takes the set.
enum class Writer { kAutoSave, kManualSave, kWholeSaveOnWorker };

template <Writer kWriter>
void UiShare(benchmark::State& state) {
    using clock = std::chrono::steady_clock;
    Show& show = TheShow();
    auto copy = std::make_unique<CTimeline>();
    double longest = 0, total = 0, longestTake = 0;
    int64_t edits = 0;
    const auto waitedSince = [](clock::time_point asked) {
        return std::chrono::duration<double, std::milli>(clock::now() - asked).count();
    };
    for (auto _ : state) {
        state.PauseTiming();
        EditOnce(show, *copy);
        state.ResumeTiming();
        std::shared_ptr<CProjectSave> save;
        if (kWriter == Writer::kManualSave) {
            const auto asked = clock::now();
            save = show.project.PrepareSave(show.path.c_str());
            const double waited = waitedSince(asked);
            longest = std::max(longest, waited);
            longestTake = std::max(longestTake, waited);
            total += waited;
            if (!save) state.SkipWithError(show.project.GetLastError().c_str());
        }
        std::atomic<bool> done{false};
        std::atomic<int> rc{0};
        hx::Thread worker;
        worker.start(
            [&](hx::Event&) {
                switch (kWriter) {
                case Writer::kAutoSave: rc = show.project.AutoSave(show.path.c_str()); break;
                case Writer::kManualSave: rc = save ? show.project.WriteSave(*save) : -1; break;
                case Writer::kWholeSaveOnWorker: rc = show.project.Save(show.path.c_str()); break;
                }
                done = true;
            },
            "bench-backup");
        while (!done) {
            const auto asked = clock::now();
            {
                CLockGuard g(show.project.m_pTimelines->m_LockA, 41);
                const double waited = waitedSince(asked);
                longest = std::max(longest, waited);
                total += waited;
                ++edits;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        worker.join();
        if (save) {
            const auto asked = clock::now();
            if (show.project.FinishSave(*save) != 0) rc = -1;
            const double waited = waitedSince(asked);
            longest = std::max(longest, waited);
            total += waited;
        }
        if (rc != 0) state.SkipWithError("not written");
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ui_longest_wait_ms"] = longest;
    if (kWriter == Writer::kManualSave) state.counters["ui_longest_take_ms"] = longestTake;
    state.counters["ui_wait_ms_per_backup"] = total / n;
    state.counters["ui_edits_per_backup"] = static_cast<double>(edits) / n;
    state.counters["clips"] = kTimelines * 13 * kClipsPerTrack;
}
void BM_AutoSaveUiShare(benchmark::State& state) {
    UiShare<Writer::kAutoSave>(state);
}
BENCHMARK(BM_AutoSaveUiShare)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_ManualSaveUiShare(benchmark::State& state) {
    UiShare<Writer::kManualSave>(state);
}
BENCHMARK(BM_ManualSaveUiShare)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_SaveUiShare(benchmark::State& state) {
    UiShare<Writer::kWholeSaveOnWorker>(state);
}
BENCHMARK(BM_SaveUiShare)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
