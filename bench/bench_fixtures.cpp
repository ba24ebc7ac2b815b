// The fixture windows: opening a big clip with its tabs built, one refresh
// of every panel, and a slider move reaching the universe through the
// kernel's 40 ms render. Each figure sits beside its goal (the peer) in the
// same run: counters "goal_ms" and "ratio" (measured / goal).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "app/engine/AppPlayKernel.h"
#include "app/fixtures/FixtureKeyframeDialog.h"
#include "app/fixtures/FixtureMainDialog.h"
#include "app/fixtures/FixtureManCtrlDialog.h"
#include "app/fixtures/panels/FixturePanels.h"
#include "app/fixtures/FixtureTabs.h"
#include "app/model/Project.h"
#include "common/model/FixtureKinds.h"
#include "common/settings/ConfigStore.h"

namespace {

// Creates the process's one QApplication on the first call and returns the same one afterwards.
// QApplication keeps references to argc and argv, hence the statics, and the object is
// deliberately not deleted.
QApplication& App() {
    static int argc = 1;
    static char name[] = "bench_fixtures";
    static char* argv[] = {name, nullptr};
    // Has to come before the constructor, which reads the variable. A platform chosen by the
    // caller is kept.
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QApplication* a = new QApplication(argc, argv);
    return *a;
}

// fixtures x channels, every fixture an RGBW head with extra channels.
std::unique_ptr<CComponent> BigClip(int fixtures, int channels) {
    auto clip = std::make_unique<CComponent>();
    clip->header.kind = kClipDmx;
    clip->header.speed = 1.0f;
    // The 60000 matches the length given to CreateChannels below, so the channels cover the whole
    // clip.
    clip->header.timelineEnd = clip->header.mediaLength = clip->header.fileDuration = 60000;
    for (int i = 0; i < fixtures; ++i) {
        std::unique_ptr<CFixture> f = CreateFixtureOfKind(103);
        f->CreateChannels(60000);
        while (f->keyGroups.GetSize() < channels) f->AddChannel("DMX CH", 0, 100, 0, 0, 0, 255);
        // Offsets count from 1: 16 channels get 1 to 16. Every fixture gets the same offsets.
        for (int c = 0; c < channels; ++c) f->keyGroups.GetAt(c)->channelOffset = c + 1;
        // The clip's list takes over the fixture from the unique_ptr.
        clip->fixtures.Add(f.release());
    }
    return clip;
}

// A ratio above 1 misses the goal: 250 ms against 500 gives 0.5, 600 ms gives 1.2.
void Goal(benchmark::State& state, double goalMs, double measuredMs) {
    state.counters["goal_ms"] = goalMs;
    state.counters["ratio"] = measuredMs / goalMs;
}

void BM_OpenEditor32x16(benchmark::State& state) {
    App();
    // One clip serves all iterations and is declared outside the loop, so it outlives each dialog
    // that points to it.
    auto clip = BigClip(32, 16);
    double total = 0;
    for (auto _ : state) {
        // Timed by hand as well, because the ratio needs a figure inside the function.
        // Construction counts, since the dialog is built after this point.
        const auto t0 = std::chrono::steady_clock::now();
        FixtureMainDialog d(nullptr, clip.get());
        d.m_nMode = 2;
        d.SetKernel(nullptr);
        d.show();
        // Handles the events that show() leaves queued, so their work falls inside the measured
        // time.
        QCoreApplication::processEvents();
        const auto t1 = std::chrono::steady_clock::now();
        total += std::chrono::duration<double, std::milli>(t1 - t0).count();
        state.PauseTiming();
        // Closing is kept out of both timings. The dialog's destructor runs after ResumeTiming, so
        // the reported time includes it while the ratio does not.
        d.done(2);
        state.ResumeTiming();
    }
    Goal(state, 500.0, total / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_OpenEditor32x16)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_RefreshVisiblePanels(benchmark::State& state) {
    App();
    auto clip = BigClip(32, 16);
    FixtureMainDialog d(nullptr, clip.get());
    d.m_nMode = 2;
    d.SetKernel(nullptr);
    d.show();
    QCoreApplication::processEvents();
    // Every panel shown at once: the worst case of one timer period.
    std::vector<hx::fix::FixtureEfBase*> panels;
    // The pointers are borrowed from the tabs and stay usable while d lives. Showing the panels
    // happens once, before the timed loop.
    for (int i = 0; i < d.Tabs().FixtureTabCount(); ++i) {
        hx::fix::FixtureEfBase* p = d.Tabs().Context(i)->panel;
        p->ShowInParent(d.Tabs().Area());
        panels.push_back(p);
    }
    double total = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        for (hx::fix::FixtureEfBase* p : panels) p->UpdateFromPosition();
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                     .count();
    }
    // The goal is 5 ms for all panels together, while the benchmark's own time column is in
    // microseconds.
    Goal(state, 5.0, total / static_cast<double>(state.iterations()));
    d.done(2);
}
BENCHMARK(BM_RefreshVisiblePanels)->Unit(benchmark::kMicrosecond);

void BM_SliderToUniverse(benchmark::State& state) {
    App();
    CProject project;
    g_ConfigStore.mainConfig.iClearUnusedChannel = 0;
    // The kernel holds a pointer to project, which is declared first and so outlives it.
    auto kernel = std::make_unique<AppPlayKernel>(KernelParts{.project = &project});
    kernel->m_MainMode.data.frameDurationA = 400000;
    kernel->Dmx().RestartOutput();
    // From here the kernel ticks by itself; the loop below never calls Tick and only watches the
    // player's output.
    kernel->Dmx().StartTick();
    auto clip = BigClip(1, 4);
    {
        FixtureManCtrlDialog d(clip.get(), kernel.get());
        d.ShowInParent(nullptr);
        auto* panel = dynamic_cast<hx::fix::FixtureRowsPanel*>(d.Tabs().Current()->panel);
        double total = 0;
        int value = 0;
        for (auto _ : state) {
            // Swings between the two ends, starting with 10000, so each pass expects 255 or 0 in
            // turn and the level left by the previous pass cannot end the wait early.
            value = value == 10000 ? 0 : 10000;
            const uint8_t want = value ? 255 : 0;
            const auto t0 = std::chrono::steady_clock::now();
            panel->OnSlider(0, hx::fix::kThumbTrack, value);
            // The host takes the posted level change.
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
            uint8_t u[512] = {};
            // Polls about once a millisecond, which is also the resolution of the result. After
            // 5000 tries, at least 5 s, it gives up and that time still goes into the mean, so a
            // change that never arrives shows as a huge ratio instead of a hang.
            for (int i = 0; i < 5000; ++i) {
                // Row 0 is the channel with offset 1, which is looked for in the first byte of
                // universe 0.
                kernel->Dmx().Player()->GetUniverse(u, 0);
                if (u[0] == want) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            total +=
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                    .count();
        }
        // 80 ms is two of the kernel's 40 ms periods.
        Goal(state, 80.0, total / static_cast<double>(state.iterations()));
        d.CloseControl();
    }
    // The dialog, which holds pointers to the kernel and the clip, is gone by now. The tick is
    // stopped before the kernel is destroyed.
    kernel->Dmx().StopTick();
    kernel.reset();
}
BENCHMARK(BM_SliderToUniverse)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
