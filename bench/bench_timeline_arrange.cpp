// Arranging a large timeline, 13 tracks of 2,000 clips each, from the
// command to the repainted view (a real timeline view painted offscreen),
// each edit with its undo snapshot:
//  - the time ruler repainted at a far scroll, beside the plain scale loop
//    that walks every tick from time 0;
//  - a slice across all tracks at the play position;
//  - a ripple delete of one clip with its linked partners on every track;
//  - find next by name;
// and the memory that 21 undo snapshots of the timeline take.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <time.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "app/engine/AppPlayKernel.h"
#include "app/model/Project.h"
#include "app/timeline/TimeRuler.h"
#include "app/timeline/TimelineCommands.h"
#include "app/timeline/TimelineLinks.h"
#include "app/timeline/TimelineView.h"
#include "app/timelinecore/arrange/RulerScale.h"
#include "common/core/Timecode.h"
#include "platform/ui/Dialogs.h"

namespace {

constexpr int kTracks = 13;
constexpr int kClipsPerTrack = 2000;
constexpr double kFrameMs = 40.0;  // 25 fps
constexpr double kClipFrames = 40, kPitchFrames = 50;

CTimeline* BuildTimeline() {
    auto* t = new CTimeline();
    t->header.length = kFrameMs * kPitchFrames * kClipsPerTrack + 60000;
    t->header.zoomLevel = 8;
    for (int i = 0; i < kTracks; ++i) {
        auto* track = new CTrack();
        track->header.kind = i < 3 ? kTrackVideo : kTrackAudio;
        track->header.height = 30;
        for (int j = 0; j < kClipsPerTrack; ++j) {
            auto* c = new CComponent();
            c->header.kind = i < 3 ? kClipVideo : kClipAudio;
            c->header.timelineStart = kFrameMs * kPitchFrames * j;
            c->header.timelineEnd = c->header.timelineStart + kFrameMs * kClipFrames;
            c->header.mediaLength = kFrameMs * kClipFrames;
            c->header.fileDuration = 1e7;
            c->header.speed = 1;
            std::snprintf(c->header.name, sizeof c->header.name, "Clip %d", j);
            track->clips.Add(c);
        }
        t->tracks.Add(track);
    }
    // Clip 1000 of every track is linked to the one on track 6 (a picture
    // with its sound on every track), so that the ripple delete of that
    // family leaves a gap on every track and the clips after it can close
    // it: the whole-timeline ripple is then an accepted edit, not a refusal.
    const ObjectId leader = t->tracks.GetAt(6)->clips.GetAt(1000)->header.id;
    for (int i = 0; i < kTracks; ++i)
        if (i != 6) t->tracks.GetAt(i)->clips.GetAt(1000)->header.linkId = leader;
    for (int m = 0; m < 200; ++m) {
        auto* mark = new CMarkerPoint();
        mark->time = static_cast<int64_t>(m * 20000);
        mark->number = m + 1;
        t->marks.Add(mark);
    }
    return t;
}

struct Show {
    CProject project;
    CTimeline* master = nullptr;
    AppPlayKernel kernel{KernelParts{.project = &project}};
    std::unique_ptr<CTimelineView> view;
    std::unique_ptr<CTimeRuler> ruler;
    CTimelineCommands* commands = nullptr;
    // A warning is counted, never shown: a modal box would stop the run.
    std::unique_ptr<hx::ScriptedDialogs> dialogs;
    QImage canvas{1600, 600, QImage::Format_RGB32};

    Show() {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "bench_timeline_arrange";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
        DefaultFrameRate = 25.0;
        master = BuildTimeline();
        project.AddTimeline(master);
        dialogs = std::make_unique<hx::ScriptedDialogs>();
        hx::tl::TimelineLinks links;
        links.project = &project;
        links.kernel = [this] { return &kernel; };
        view = std::make_unique<CTimelineView>(master, nullptr, nullptr, links);
        view->resize(1600, 600);
        view->OnInitialUpdate();
        commands = new CTimelineCommands(view.get(), nullptr);
        ruler = std::make_unique<CTimeRuler>(nullptr, view.get(), nullptr);
        ruler->resize(1460, 49);
        ruler->Refresh();
        // Shown once before any edit, as the screen shows it before the user
        // edits: the first timed edit does not pay the first paint's set-up.
        Paint();
    }
    // The view painted as the screen would show it.
    void Paint() {
        QPainter p(&canvas);
        view->render(&p);
    }
    // Puts the project's timeline back as the last undo entry held it.
    void Undo() {
        CUndoData undo;
        while (project.PopUndo(&undo)) master->CopyFrom(undo.snapshot);
        // Written through the pointer: the view's copy must not be taken
        // for the project's timeline until it is fetched again.
        project.TimelinesChanged();
        view->Refresh(true);
    }
};

Show& TheShow() {
    static Show* show = new Show();
    return *show;
}

void BM_RulerRepaint(benchmark::State& state) {
    Show& s = TheShow();
    s.ruler->SetScrollX(static_cast<int>(state.range(0)));
    QImage img(s.ruler->size(), QImage::Format_RGB32);
    for (auto _ : state) {
        QPainter p(&img);
        s.ruler->render(&p);
    }
}
BENCHMARK(BM_RulerRepaint)->Arg(0)->Arg(200000)->Unit(benchmark::kMicrosecond);

// The scale's ticks of the visible width at a far scroll, beside the plain
// loop that counts every tick from time 0 to find the visible ones.
void BM_RulerTicksVisible(benchmark::State& state) {
    const hx::tl::RulerScale sc = hx::tl::ScaleFor(16, 0, 25.0);
    for (auto _ : state) benchmark::DoNotOptimize(hx::tl::VisibleTicks(sc, 5000000, 4000000, 1460));
}
BENCHMARK(BM_RulerTicksVisible)->Unit(benchmark::kMicrosecond);

void BM_RulerTicksFromZero(benchmark::State& state) {
    const hx::tl::RulerScale sc = hx::tl::ScaleFor(16, 0, 25.0);
    for (auto _ : state) {
        int n = 0;
        const int step = sc.pixelsPerUnit;
        for (int64_t pos = 0, t = 0; pos <= 200000000; pos += step, ++t) {
            const int64_t x = pos - 4000000 + 1;
            if (x > 1460) break;
            if (x >= 0) n += t % sc.ticksPerLongTick == 0 ? 2 : 1;
        }
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_RulerTicksFromZero)->Unit(benchmark::kMicrosecond);

// Command, undo snapshot, store, view rebuilt and painted; the timeline is
// put back outside the timing.
void BM_SliceAllTracks(benchmark::State& state) {
    Show& s = TheShow();
    for (auto _ : state) {
        s.kernel.SeekFrames(kPitchFrames * 1000 + 20);  // inside clip 1000 of every track
        s.commands->Run([&s] { s.commands->Arranger().Slice(); });
        s.Paint();
        state.PauseTiming();
        s.Undo();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SliceAllTracks)->Unit(benchmark::kMillisecond)->Iterations(5);

// The first delete after loading pays for what the later ones find ready
// (clip memory, the view's copies): its time is given apart, beside the mean
// and the median of the later ones (the median shrugs off a delete that
// another program's burst on the core stretched).
void BM_RippleDelete(benchmark::State& state) {
    Show& s = TheShow();
    double firstMs = 0, laterMs = 0, firstCpuMs = 0, laterCpuMs = 0;
    std::vector<double> laterWall, laterCpu;
    int runs = 0;
    // The thread's own CPU time beside the wall time: on a loaded machine the
    // wall time also counts the time other programs held the core.
    const auto cpuMs = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
    };
    for (auto _ : state) {
        state.PauseTiming();
        s.view->UnselectAll();
        CTimelineBaseTrack* row = s.view->RowAt(6);
        CComponent c;
        row->GetClipAt(&c, 1000);
        row->SetSelectStateById(c.header.id, 2);
        state.ResumeTiming();
        const auto begin = std::chrono::steady_clock::now();
        const double cpuBegin = cpuMs();
        s.commands->Run([&s] { s.commands->Arranger().RippleDelete(false); });
        s.Paint();
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin)
                .count();
        const double cpu = cpuMs() - cpuBegin;
        (runs == 0 ? firstCpuMs : laterCpuMs) += cpu;
        if (runs > 0) {
            laterWall.push_back(ms);
            laterCpu.push_back(cpu);
        }
        (runs++ == 0 ? firstMs : laterMs) += ms;
        state.PauseTiming();
        state.counters["undo_entries"] = s.project.UndoCount();  // 2: the edit was accepted
        s.Undo();
        state.ResumeTiming();
    }
    state.counters["first_ms"] = firstMs;
    state.counters["later_ms"] = runs > 1 ? laterMs / (runs - 1) : 0;
    state.counters["first_cpu_ms"] = firstCpuMs;
    state.counters["clip_slab_MB"] = static_cast<double>(CComponent::ClipSlabBytes()) / (1 << 20);
    state.counters["idle_clip_MB"] = static_cast<double>(CComponent::IdleClipBytes()) / (1 << 20);
    state.counters["later_cpu_ms"] = runs > 1 ? laterCpuMs / (runs - 1) : 0;
    const auto median = [](std::vector<double> v) {
        if (v.empty()) return 0.0;
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    };
    state.counters["later_median_ms"] = median(laterWall);
    state.counters["later_median_cpu_ms"] = median(laterCpu);
    state.counters["warnings"] = static_cast<double>(s.dialogs->messages().size());
}
BENCHMARK(BM_RippleDelete)->Unit(benchmark::kMillisecond)->Iterations(21);

void BM_FindNext(benchmark::State& state) {
    Show& s = TheShow();
    hx::tl::FindText() = "Clip 1999";
    s.kernel.SeekFrames(0);
    s.commands->Editor().hooks.playPositionMs = [](double* ms) {
        *ms = 0;
        return true;
    };
    for (auto _ : state) {
        s.commands->Editor().FindNextClip();
        s.view->RepaintTrackArea();
        s.Paint();
    }
}
BENCHMARK(BM_FindNext)->Unit(benchmark::kMillisecond)->Iterations(10);

// The heap that 21 undo snapshots hold, each taken as the commands take it
// (the project's timeline just before the edit) and followed by an edit of
// one clip on every track, stored as the commands store clips: the snapshots
// with the clips the edits replaced in the project's timeline, in all and per
// snapshot. Beside it, 21 full copies of the timeline (what every snapshot
// cost when each one was a deep copy).
// The memory in use: the heap's (its mapped blocks included) and the clip
// slabs' less what they keep for clips to come.
int64_t LiveBytes() {
    const auto heap = mallinfo2();
    return static_cast<int64_t>(heap.uordblks + heap.hblkhd) + CComponent::ClipSlabBytes() -
        CComponent::IdleClipBytes();
}

void BM_UndoSnapshots21(benchmark::State& state) {
    Show& s = TheShow();
    for (auto _ : state) {
        s.project.ClearUndo();
        const auto live = LiveBytes;
        const int64_t before = live();
        for (int i = 0; i < 21; ++i) {
            s.project.RecordMasterUndo(s.master->header.id, "Slice", true);
            CComponentList moved;
            for (const CTrack* track : s.master->tracks.RawArray()) {
                CComponent* c = CComponentTraits::Clone(*track->clips.GetAt(100 + i));
                c->header.timelineStart += kFrameMs;
                moved.Add(c);
            }
            s.project.StoreClips(&moved, false);
        }
        const int64_t after = live();
        const double mb = static_cast<double>(after - before) / (1024.0 * 1024.0);
        state.counters["undo21_MB"] = mb;
        state.counters["per_snapshot_KB"] = mb * 1024.0 / 21.0;
        state.counters["snapshots"] = s.project.UndoCount();
        state.PauseTiming();
        s.Undo();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_UndoSnapshots21)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_FullCopies21(benchmark::State& state) {
    Show& s = TheShow();
    for (auto _ : state) {
        std::vector<std::unique_ptr<CTimeline>> copies;
        const auto live = LiveBytes;
        const int64_t before = live();
        for (int i = 0; i < 21; ++i) {
            copies.push_back(std::make_unique<CTimeline>());
            copies.back()->CopyFrom(*s.master);
        }
        const int64_t after = live();
        state.counters["copies21_MB"] = static_cast<double>(after - before) / (1024.0 * 1024.0);
    }
}
BENCHMARK(BM_FullCopies21)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
