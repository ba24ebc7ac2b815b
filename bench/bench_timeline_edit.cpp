// The clip edits on a large timeline: 13 tracks of 2,000 clips each.
//  - one drag step while 50 selected clips move (snap, track change,
//    collision test), beside the plain reading of the collision test that
//    scans every still clip for each moved one;
//  - a rubber band over half the timeline;
//  - Copy and Paste of 1,000 clips, then Undo;
//  - the same drag step as the running program takes it: the view's
//    UpdateMove handler and the repaint of the 1920-px wide view with the
//    dragged clips as ghosts, beside the model-only step above.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "app/model/Project.h"
#include "app/timelinecore/state/TimelineState.h"
#include "app/timeline/TimelineView.h"
#include "app/timelinecore/edit/ClipEditor.h"
#include "platform/ui/CommandBus.h"

namespace {

constexpr int kTracks = 13;
constexpr int kClipsPerTrack = 2000;
constexpr double kFrameMs = 40.0;  // 25 fps
constexpr double kClipFrames = 40, kPitchFrames = 50;

struct Show {
    CProject project;
    CTimeline working;
    std::unique_ptr<hx::tl::ClipEditor> editor;

    Show() {
        auto* t = new CTimeline();
        t->header.length = kFrameMs * kPitchFrames * kClipsPerTrack * 2;
        for (int i = 0; i < kTracks; ++i) {
            auto* track = new CTrack();
            track->header.kind = kTrackVideo;
            for (int j = 0; j < kClipsPerTrack; ++j) {
                auto* c = new CComponent();
                c->header.kind = kClipVideo;
                c->header.timelineStart = kFrameMs * kPitchFrames * j;
                c->header.timelineEnd = c->header.timelineStart + kFrameMs * kClipFrames;
                c->header.mediaLength = kFrameMs * kClipFrames;
                c->header.fileDuration = 1e7;
                c->header.speed = 1;
                track->clips.Add(c);
            }
            t->tracks.Add(track);
        }
        project.AddTimeline(t);
        working.header.id = t->header.id;
        editor = std::make_unique<hx::tl::ClipEditor>(working, &project);
        editor->keyDown = [](int) { return false; };
        editor->Refetch();
    }
    // Selects count consecutive clips of a track, the first one clicked.
    void Select(int track, int first, int count) {
        editor->UnselectAllClips();
        CTrack* t = working.tracks.GetAt(track);
        for (int j = first; j < first + count; ++j)
            t->clips.GetAt(j)->selection = j == first ? 2 : 1;
    }
};

Show& TheShow() {
    static Show* show = new Show();
    return *show;
}

// Moves of a whole number of frames that keep the 50 clips clear of their
// neighbours: one pitch to and fro, on the next track and back.
void BM_DragStep(benchmark::State& state) {
    Show& s = TheShow();
    constexpr int kFirst = kClipsPerTrack - 50;
    s.Select(6, kFirst, 50);
    const ObjectId pressed = s.working.tracks.GetAt(6)->clips.GetAt(kFirst)->header.id;
    const double anchor = kPitchFrames * kFirst + 10;
    s.editor->PressClip(pressed, anchor, 6, false);
    s.editor->StartMove();
    // Into the free half of the timeline, on this track and the next one.
    int i = 0;
    for (auto _ : state) {
        const bool next = (i++ & 1) != 0;
        s.editor->DragTo(anchor + kPitchFrames * 60 + (next ? 3 : 2), next ? 7 : 6);
        benchmark::DoNotOptimize(hx::tl::DragContext().status);
    }
    s.editor->SetEditState(hx::tl::kEditIdle);
    state.counters["valid"] = hx::tl::DragContext().status == 0 ? 1 : 0;
    state.counters["moved"] = hx::tl::GestureStartClipList().GetSize();
}
BENCHMARK(BM_DragStep)->Unit(benchmark::kMillisecond);

// The collision test of the same step read plainly: every moved clip
// against every clip that stays.
void BM_DragStepCollisionScanAll(benchmark::State& state) {
    Show& s = TheShow();
    s.Select(6, kClipsPerTrack - 50, 50);
    CComponentList moved, still;
    s.editor->CollectSelectedClips(&moved, false);
    s.editor->CollectSelectedClips(&still, true);
    for (CComponent* c : moved.RawArray()) {
        c->header.timelineStart += kFrameMs * (kPitchFrames * 60 + 2);
        c->header.timelineEnd += kFrameMs * (kPitchFrames * 60 + 2);
    }
    for (auto _ : state) {
        int hits = 0;
        for (const CComponent* m : moved.RawArray()) {
            const int64_t s0 = hx::tl::MsToFrame(m->header.timelineStart);
            const int64_t e0 = hx::tl::MsToFrame(m->header.timelineEnd);
            for (const CComponent* c : still.RawArray()) {
                if (c->trackIndex != m->trackIndex) continue;
                const int64_t cs = hx::tl::MsToFrame(c->header.timelineStart);
                const int64_t ce = hx::tl::MsToFrame(c->header.timelineEnd);
                if (cs + 1 <= e0 && s0 <= ce - 1) ++hits;
            }
        }
        benchmark::DoNotOptimize(hits);
    }
}
BENCHMARK(BM_DragStepCollisionScanAll)->Unit(benchmark::kMillisecond);

void BM_RubberBandHalfTimeline(benchmark::State& state) {
    Show& s = TheShow();
    for (auto _ : state) {
        s.editor->UnselectAllClips();
        s.editor->EndMultiSel(0, kPitchFrames * kClipsPerTrack / 2, 0, kTracks - 1);
        benchmark::DoNotOptimize(s.editor->CountSelectedClipsCached());
    }
}
BENCHMARK(BM_RubberBandHalfTimeline)->Unit(benchmark::kMillisecond);

// Copy 1,000 clips, paste them past the last clip (new ids), then undo.
void BM_CopyPasteUndo1000(benchmark::State& state) {
    Show& s = TheShow();
    for (auto _ : state) {
        s.Select(3, 0, 1000);
        s.editor->Copy();
        CComponentList paste;
        paste.CopyFrom(hx::tl::ClipClipboard());
        const double shift = kFrameMs * kPitchFrames * kClipsPerTrack;
        for (CComponent* c : paste.RawArray()) {
            c->header.timelineStart += shift;
            c->header.timelineEnd += shift;
        }
        // Tested against the clips that were not copied and the originals.
        s.project.RecordUndo(&s.working, "Paste", true);
        s.editor->RetimeClipsForPaste(&paste, &hx::tl::UnselectedClipList(), false);
        s.editor->RetimeClipsForPaste(&paste, &hx::tl::ClipClipboard(), false);
        state.counters["pasted"] = s.editor->AddClipsToTimeline(&paste, true);
        CUndoData undo;
        s.project.PopUndo(&undo);
        s.project.StoreTimeline(&undo.snapshot);
        s.editor->Refetch();
    }
}
BENCHMARK(BM_CopyPasteUndo1000)->Unit(benchmark::kMillisecond);

// The drag step through a shown timeline view: the step's command reaches
// the view's handler (snap, track change, collision test) and the view
// composes its track area again with the ghosts.
void BM_DragStepRepainted(benchmark::State& state) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "bench_timeline_edit";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    (void)app;
    Show& s = TheShow();
    CTimeline* master = s.project.m_pTimelines->GetAt(0);
    master->header.zoomLevel = 8;
    CTimelineView view(master, nullptr, nullptr);
    view.resize(1920, kTracks * 30 + 3);
    view.show();
    view.OnInitialUpdate();
    QApplication::processEvents();
    constexpr int kFirst = kClipsPerTrack - 50;
    CTrack* t = view.timeline.tracks.GetAt(6);
    for (int j = kFirst; j < kFirst + 50; ++j) t->clips.GetAt(j)->selection = j == kFirst ? 2 : 1;
    const ObjectId pressed = t->clips.GetAt(kFirst)->header.id;
    const double anchor = kPitchFrames * kFirst + 10;
    view.Editor().keyDown = [](int) { return false; };
    view.Editor().PressClip(pressed, anchor, 6, false);
    view.Editor().StartMove();
    // The dragged clips at the left of the view.
    float ppf = 1;
    view.GetTrackScale(&ppf, nullptr);
    view.SetScrollX(static_cast<int>((anchor + kPitchFrames * 60) * ppf) - 200);
    view.repaint();
    const int composesBefore = view.ComposeCount();
    int i = 0;
    for (auto _ : state) {
        const bool next = (i++ & 1) != 0;
        hx::tl::TimelineDragContext& ctx = hx::tl::DragContext();
        ctx.cursorFrame = anchor + kPitchFrames * 60 + (next ? 3 : 2);
        ctx.cursorTrack = next ? 7 : 6;
        hx::CommandBus::instance().send(&view, 32851);  // "UpdateMove"
        view.repaint();
    }
    state.counters["composes"] = benchmark::Counter(view.ComposeCount() - composesBefore,
                                                    benchmark::Counter::kAvgIterations);
    state.counters["valid"] = hx::tl::DragContext().status == 0 ? 1 : 0;
    view.Shared().editState = hx::tl::kEditIdle;
}
BENCHMARK(BM_DragStepRepainted)->Unit(benchmark::kMillisecond);

}  // namespace
