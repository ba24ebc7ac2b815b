// How fast the viewer follows the show: the main program's link end stores a
// universe and posts the frame (as its play kernel does every 40 ms), the
// viewer's link takes the datagram and hands it to the render worker.
//   BM_DmxToViewerUniverse: until the worker's universe holds the new value.
//   BM_DmxToRedFrame: until a rendered picture (320 x 180) shows the spot of
//   a moving head red; the goal is 200 ms, the worker renders every 30 ms.
// Beside the wall time, cpu_ms: the process's CPU time over the timed part
// (the link's threads, the render worker and the rasteriser's threads).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>

#include "app/devices/link/ExtSrvSync.h"
#include "common/model/Fixture.h"
#include "platform/core/UdpSocket.h"
#include "viewer/app/RenderWorker.h"
#include "viewer/app/tests/LitStage.h"
#include "viewer/app/ViewerLink.h"
#include "viewer/app/ViewerLinkSync.h"
#include "viewer/app/ViewerNavigation.h"
#include "viewer/document/StageProject.h"
#include "viewer/render/Model3d.h"
#include "viewer/render/ModelLoader.h"

namespace {

using Clock = std::chrono::steady_clock;

// The stage's models come from the build's loader program.
const bool kLoaderSet = (ModelLoader::Shared().SetProgram(MODEL_LOADER), true);

double ProcessCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

uint16_t FreePort() {
    hx::UdpSocket s;
    s.bind("127.0.0.1", 0);
    return s.localPort();
}

int RedPixels(const ViewerFrame& f) {
    int n = 0;
    for (size_t i = 0; i + 3 < f.bgra.size(); i += 4)
        if (f.bgra[i + 2] > 90 && f.bgra[i + 2] > f.bgra[i + 1] + 40 &&
            f.bgra[i + 2] > f.bgra[i] + 40)
            ++n;
    return n;
}

struct Rig {
    C3dProject doc;
    ViewerCamera camera;
    ViewerCursor cursor;
    ViewerSelection selection;
    ViewerRenderWorker worker{&doc, camera, cursor, selection,
                              ViewerModelFolders{STAGE_BENCH_MODELS, STAGE_BENCH_MODELS}};
    ViewerLinkSync sync{&doc, cursor, selection, ViewerModelFolders{}};
    ExtCliSync viewer;
    ExtSrvSync main;
    std::mutex lock;
    std::condition_variable changed;
    int frames = 0;
    bool red = false;

    // Empty when the rig is up, else why it is not.
    std::string Start() {
        viewertest::AddLitStage(doc);
        // A stage whose models do not load shows no spot at any level: say
        // so, rather than wait for a red that cannot come.
        {
            CLockGuard g(doc.objects.lock, 0);
            for (const auto& o : doc.objects.items) {
                const std::string path = std::string(STAGE_BENCH_MODELS) + "/" + o->place.modelFile;
                ModelLoader::Failure failure = ModelLoader::Failure::kNone;
                std::string detail;
                if (!ModelLoader::Shared().Load(path, false, &failure, &detail))
                    return "model " + path + " not loaded: " + detail;
            }
        }
        doc.updateMode = 1;
        ++doc.sceneUpdates;
        camera.Jump(doc.GetHeader().currentCamera);
        worker.SetLight(ViewerRoom::Light(&doc));
        worker.SetFog(ViewerRoom::Fog(&doc));
        worker.onFrame = [this](std::shared_ptr<const ViewerFrame> f) {
            std::lock_guard g(lock);
            ++frames;
            red = RedPixels(*f) > 20;
            changed.notify_all();
        };
        sync.storeDmx = [this](int offset, const uint8_t* bytes, int count) {
            worker.StoreDmxBytes(offset, bytes, count);
        };
        viewer.SetRequestCallback([this](void* d, int c) { sync.OnRequest(d, c); });
        const uint16_t viewerPort = FreePort(), mainPort = FreePort();
        viewer.SetPorts(viewerPort, mainPort);
        if (viewer.Start(1, 0) != 0) return "the viewer's link end does not start";
        main.Start(0, mainPort);
        main.Start(1, viewerPort);
        worker.Start(320, 180);
        // Up once a picture of the built stage came: the tick that builds it
        // puts the lights' own levels into the universes, over any DMX taken
        // before (a level sent once would be lost, and a machine busy
        // loading the models takes longer than the link to come up).
        const auto up = [this] { return frames > 0 && main.ViewerAlive(); };
        const auto limit = Clock::now() + std::chrono::seconds(60);
        {
            std::unique_lock g(lock);
            while (Clock::now() < limit && !up())
                changed.wait_for(g, std::chrono::milliseconds(10));
        }
        if (!worker.EngineReady()) return "no engine";
        if (!main.ViewerAlive()) return "no link";
        std::lock_guard g(lock);
        return frames > 0 ? "" : "no picture";
    }
    ~Rig() {
        main.StopWorker();
        viewer.Stop();
        worker.Stop();
    }
    void Send(uint8_t level) {
        uint8_t u[512] = {};
        u[0] = level;
        u[1] = level;
        main.StoreDmxUniverse(u, 0);
        main.PostDmxFrame();
    }
};

void BM_DmxToViewerUniverse(benchmark::State& state) {
    Rig rig;
    if (const std::string why = rig.Start(); !why.empty()) return state.SkipWithError(why.c_str());
    uint8_t level = 1;
    for (auto _ : state) {
        level = static_cast<uint8_t>(level % 250 + 1);
        const auto t0 = Clock::now();
        rig.Send(level);
        while (rig.worker.Universe(0)[1] != level) {
            if (Clock::now() - t0 > std::chrono::seconds(5)) return state.SkipWithError("lost");
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    }
}
BENCHMARK(BM_DmxToViewerUniverse)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_DmxToRedFrame(benchmark::State& state) {
    Rig rig;
    if (const std::string why = rig.Start(); !why.empty()) return state.SkipWithError(why.c_str());
    double cpu = 0;
    for (auto _ : state) {
        // Dark first: the next rise starts from a picture without red.
        {
            std::unique_lock g(rig.lock);
            rig.red = true;
        }
        for (;;) {
            rig.Send(0);
            std::unique_lock g(rig.lock);
            if (rig.changed.wait_for(g, std::chrono::milliseconds(40), [&] { return !rig.red; }))
                break;
        }
        const double cpu0 = ProcessCpuMs();
        const auto t0 = Clock::now();
        rig.Send(255);
        std::unique_lock g(rig.lock);
        if (!rig.changed.wait_for(g, std::chrono::seconds(5), [&] { return rig.red; }))
            return state.SkipWithError("the spot never turned red");
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
        cpu += ProcessCpuMs() - cpu0;
    }
    state.counters["cpu_ms"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_DmxToRedFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
