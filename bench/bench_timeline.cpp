// Timeline view on a large show: 13 tracks x 2,000 clips of mixed kinds.
// Open (rows and clip views built and laid out), a full repaint at
// 1920x1080, a scroll step, a zoom step, and a play-cursor step while
// playing (the overlay's two strips; the clips are copied, not drawn).
// Counters: clip bodies drawn and track-area compositions per iteration,
// which say where the time goes. Runs off screen.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QWidget>
#include <cstdlib>
#include <memory>

#include "app/engine/AppPlayKernel.h"
#include "app/timeline/ComponentBase.h"
#include "app/timeline/CursorOverlay.h"
#include "app/timeline/TimelineView.h"
#include "common/core/Timecode.h"

namespace {

// The platform variable has to be set before the application object is built, since Qt reads it
// while starting; the final 0 keeps a value already set by the caller.
QApplication& app() {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // QApplication keeps a reference to argc and uses argv for as long as it lives, so these are
    // static, like the object itself, which is never deleted.
    static int argc = 1;
    static char name[] = "bench_timeline";
    static char* argv[] = {name, nullptr};
    static QApplication* a = new QApplication(argc, argv);
    return *a;
}

// Track kinds V V V V V A A A A E D D D; clip kinds per track kind.
std::unique_ptr<CTimeline> BigShow() {
    static const int kinds[13] = {1, 1, 1, 1, 1, 2, 2, 2, 2, 3, 4, 4, 4};
    auto t = std::make_unique<CTimeline>();
    t->header.length = 2000.0 * 5000.0;
    t->header.zoomLevel = 8;
    t->header.zoomPercent = 0;
    for (int k = 0; k < 13; ++k) {
        auto* track = new CTrack();
        track->header.kind = kinds[k];
        for (int i = 0; i < 2000; ++i) {
            auto* c = new CComponent();
            // Images and videos alternate unevenly on the video tracks: clips 0, 3, 6 and so on
            // are images, 667 of the 2,000. On the last three tracks each fifth clip is a
            // firework, 400 of 2,000.
            const int kind = kinds[k] == 1 ? (i % 3 == 0 ? kClipImage : kClipVideo)
                : kinds[k] == 2            ? kClipAudio
                : kinds[k] == 3            ? kClipGpuEffect
                                           : (i % 5 == 0 ? kClipFirework : kClipDmx);
            c->header.kind = kind;
            c->header.speed = 1.0f;
            c->header.levelOffset = 20.0f;
            // Clips start 5,000 apart and last 4,000, leaving a gap of 1,000. Each track is
            // shifted by 40 more than the one above, so edges don't line up between tracks. The
            // last clip of the last track runs from 9,995,480 to 9,999,480, just inside the show's
            // length of 10,000,000.
            c->header.timelineStart = i * 5000.0 + k * 40.0;
            c->header.timelineEnd = c->header.timelineStart + 4000.0;
            c->header.mediaLength = 4000.0;
            std::snprintf(c->header.name, sizeof c->header.name, "Clip %d.%d", k + 1, i + 1);
            track->clips.Add(c);
        }
        t->tracks.Add(track);
    }
    return t;
}

struct Scene {
    Scene() {
        app();
        DefaultFrameRate = 25.0;
        show = BigShow();
        host.resize(1920, 1110);
        hx::tl::TimelineLinks links;
        // The lambda holds this object's address, so a Scene must stay where it was built.
        links.kernel = [this] { return &kernel; };
        view = new CTimelineView(show.get(), &host, nullptr, links);
        view->setGeometry(0, 30, 1920, 1080);
        view->OnInitialUpdate();
        host.show();
        QApplication::processEvents();
    }
    // Discards the composed content first; a render alone could reuse it and draw no clips.
    void Repaint() {
        view->InvalidateContent(view->rect());
        view->render(&picture);
    }
    AppPlayKernel kernel;
    std::unique_ptr<CTimeline> show;
    QWidget host;
    CTimelineView* view = nullptr;
    QImage picture{1920, 1080, QImage::Format_RGB32};
};

// Built on the first call, which each caller makes before its timed loop. The later benchmarks
// share it, so whatever state one leaves behind is where the next starts.
Scene& scene() {
    static Scene* s = new Scene();
    return *s;
}

// Both sources are running totals, so the values read before the loop are subtracted: 3,000 more
// bodies over 10 iterations gives 300. Call it after the loop, when the iteration count is final.
void Count(benchmark::State& state, int64_t bodies0, int composes0, const Scene& s) {
    const double n = static_cast<double>(state.iterations());
    state.counters["clips_drawn"] =
        static_cast<double>(CComponentBase::BodyPaintCount() - bodies0) / n;
    state.counters["composes"] = static_cast<double>(s.view->ComposeCount() - composes0) / n;
}

void BM_Open(benchmark::State& state) {
    app();
    DefaultFrameRate = 25.0;
    auto show = BigShow();
    // The show is built once outside the timing, while the view is made and destroyed in each
    // iteration, so its teardown is timed too.
    for (auto _ : state) {
        CTimelineView view(show.get(), nullptr, nullptr);
        view.resize(1920, 1080);
        view.BuildTracks();
        view.ApplyZoom();
        benchmark::DoNotOptimize(view.RowCount());
    }
}
BENCHMARK(BM_Open)->Unit(benchmark::kMillisecond);

void BM_FullRepaint(benchmark::State& state) {
    Scene& s = scene();
    const int64_t b0 = CComponentBase::BodyPaintCount();
    const int c0 = s.view->ComposeCount();
    for (auto _ : state) s.Repaint();
    Count(state, b0, c0, s);
}
BENCHMARK(BM_FullRepaint)->Unit(benchmark::kMillisecond);

void BM_ScrollStep(benchmark::State& state) {
    Scene& s = scene();
    int x = 0;
    const int64_t b0 = CComponentBase::BodyPaintCount();
    const int c0 = s.view->ComposeCount();
    for (auto _ : state) {
        // Wraps to 0 after 2,000 steps, staying within the early part of the show.
        x = (x + 100) % 200000;
        s.view->SetScrollX(x);
        s.view->render(&s.picture);
    }
    Count(state, b0, c0, s);
    s.view->SetScrollX(0);
}
BENCHMARK(BM_ScrollStep)->Unit(benchmark::kMillisecond);

void BM_ZoomStep(benchmark::State& state) {
    Scene& s = scene();
    int step = 0;
    const int64_t b0 = CComponentBase::BodyPaintCount();
    const int c0 = s.view->ComposeCount();
    for (auto _ : state) {
        // Odd steps take level 9 and even steps 8, so successive iterations never repeat a level.
        s.view->timeline.header.zoomLevel = (++step & 1) ? 9 : 8;
        s.view->ApplyZoom();
        s.view->render(&s.picture);
    }
    Count(state, b0, c0, s);
}
BENCHMARK(BM_ZoomStep)->Unit(benchmark::kMillisecond);

void BM_CursorStepPlaying(benchmark::State& state) {
    Scene& s = scene();
    s.kernel.m_nPlayState = kPlayPlaying;
    QApplication::processEvents();
    double ms = 1000;
    const int64_t b0 = CComponentBase::BodyPaintCount();
    const int c0 = s.view->ComposeCount();
    for (auto _ : state) {
        // One frame at 25 per second; after 40,000 the cursor jumps back to 1,000.
        ms += 40;
        if (ms > 40000) ms = 1000;
        s.kernel.m_fVideoPos = ms;
        s.view->UpdatePlayCursor(false);
        QApplication::processEvents();  // the strips are painted here
    }
    Count(state, b0, c0, s);
    s.kernel.m_nPlayState = kPlayPaused;
}
BENCHMARK(BM_CursorStepPlaying)->Unit(benchmark::kMicrosecond);

}  // namespace
