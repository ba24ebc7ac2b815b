// Frame throughput of the filter libraries: frame source -> grabber -> null
// renderer at 1920x1080 RGB32 without a clock (as fast as the chain goes),
// against a plain memcpy of the same frames.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "filters/PolyreelFilters/PolyreelFilters.h"
#include "platform/core/DynamicLibrary.h"
#include "platform/dshow/BaseClasses.h"
#include "platform/dshow/FilterServer.h"
#include "platform/registry/SettingsStore.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
// The leading size_t cast makes the whole product a size_t. One frame is 1920 * 1080 * 4 =
// 8,294,400 bytes.
constexpr size_t kFrameBytes = size_t(kWidth) * kHeight * 4;
// Both benchmarks here use this count, 248,832,000 bytes an iteration, so their fps and byte rates
// compare directly.
constexpr int kFramesPerIteration = 30;

// The libraries come from the build's bin/, registered into a private store
// (never the user's own settings).
bool setUpOnce() {
    // The lambda runs on the first call only and its result is kept, so a failed registration is
    // not tried again and later calls return false at once.
    static const bool ok = [] {
        setenv("HALVEX_BIN_DIR", HALVEX_FILTERS_BIN, 0);
        // The process id keeps simultaneous runs apart. The string is static so that the
        // captureless exit handler can name it, and it is built before that handler is registered,
        // so it is destroyed only after the handler has run.
        static const std::string dir = "/tmp/halvex-bench-filters-" + std::to_string(getpid());
        std::filesystem::create_directories(dir);
        // The 1 replaces a value already in the environment, whereas the 0 for HALVEX_BIN_DIR
        // above lets a preset one stand.
        setenv("HALVEX_REGISTRY", (dir + "/registry.sqlite").c_str(), 1);
        std::atexit([] {
            // With an error_code a failed removal is ignored instead of throwing during exit.
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        });
        hx::DynamicLibrary lib;
        if (!lib.open(std::string(HALVEX_FILTERS_BIN) + "/PolyreelFilters.so")) return false;
        auto reg = lib.function<PFN_DllRegisterServer>("DllRegisterServer");
        // This export is optional. Where present it receives the host's settings store before
        // DllRegisterServer runs; a missing DllRegisterServer makes the set-up fail.
        if (auto hand = lib.function<PFN_DllSetHostSettings>("DllSetHostSettings"))
            hand(&hx::SettingsStore::instance());
        bool done = reg && reg() == S_OK;
        lib.release();
        return done;
    }();
    return ok;
}

// Walks the filter's pins and returns the first one of the wanted direction, or an empty pointer
// when there is none.
hx::ComPtr<IPin> pinOf(IBaseFilter* f, PIN_DIRECTION dir) {
    hx::ComPtr<IEnumPins> e;
    f->EnumPins(e.put());
    IPin* p = nullptr;
    while (e->Next(1, &p, nullptr) == S_OK) {
        // Next hands out a counted reference. The ComPtr holds it from here, so a pin of the other
        // direction is let go at the end of its pass.
        hx::ComPtr<IPin> pin(p, false);
        PIN_DIRECTION d;
        pin->QueryDirection(&d);
        if (d == dir) return pin;
    }
    return {};
}

// Shared by the thread that delivers samples and the benchmark thread that waits. Only count
// changes while the graph runs, under m; frame and copyFrame are settled before Run and just read
// afterwards.
struct Host {
    // Parentheses are needed for a size and a fill value; braces would be taken as a list of two
    // elements.
    std::vector<uint8_t> frame = std::vector<uint8_t>(kFrameBytes, 0x5A);
    bool copyFrame = false;
    std::mutex m;
    std::condition_variable cv;
    int64_t count = 0;

    static HRESULT callback(IMediaSample* s, int, void* ctx) {
        auto* self = static_cast<Host*>(ctx);
        if (!s) return S_OK;
        if (self->copyFrame) {
            BYTE* p = nullptr;
            s->GetPointer(&p);
            // The smaller of the two sizes bounds the copy, so it neither overruns the sample nor
            // reads past the prepared frame.
            size_t n = std::min<size_t>(static_cast<size_t>(s->GetSize()), self->frame.size());
            std::memcpy(p, self->frame.data(), n);
        }
        // Counted after the copy, so a frame that waitFor sees is already filled. One notify is
        // enough because a single thread waits.
        std::lock_guard<std::mutex> lock(self->m);
        ++self->count;
        self->cv.notify_one();
        return S_OK;
    }
    // The target is a running total, not a number of further frames. If the count has already
    // reached it, the call returns without blocking.
    void waitFor(int64_t target) {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return count >= target; });
    }
};

// Arg 0: the callback only counts; 1: it copies a prepared frame in, as a host does.
void BM_FrameSourceGrabberNullRenderer(benchmark::State& state) {
    if (!setUpOnce()) {
        state.SkipWithError("filter library not available");
        return;
    }
    hx::ComPtr<IGraphBuilder> graph;
    hx::ComPtr<IBaseFilter> source, grabber, renderer;
    if (hx::createInstance(CLSID_FilterGraph, graph) != S_OK ||
        hx::createInstance(CLSID_FrameSource, source) != S_OK ||
        hx::createInstance(CLSID_SampleFrameGrabber, grabber) != S_OK ||
        hx::createInstance(CLSID_NullRenderer, renderer) != S_OK) {
        state.SkipWithError("cannot create the filters");
        return;
    }
    graph->AddFilter(source.get(), L"Video Frame Source");
    graph->AddFilter(grabber.get(), L"Video Frame Grabber");
    graph->AddFilter(renderer.get(), L"Null Renderer");

    VIDEOINFOHEADER2 v{};
    v.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    v.bmiHeader.biWidth = kWidth;
    v.bmiHeader.biHeight = kHeight;
    v.bmiHeader.biPlanes = 1;
    v.bmiHeader.biBitCount = 32;
    v.bmiHeader.biSizeImage = static_cast<DWORD>(kFrameBytes);
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Video);
    mt.SetSubtype(&MEDIASUBTYPE_RGB32);
    mt.SetFormatType(&FORMAT_VideoInfo2);
    mt.SetSampleSize(static_cast<ULONG>(kFrameBytes));
    mt.SetFormat(&v, sizeof v);

    hx::ComPtr<IFrameSourceSettings> settings;
    // The settings interface is asked of the output pin, not of the filter. The media type has to
    // be in place before ConnectDirect, where the pins agree on a format.
    pinOf(source.get(), PINDIR_OUTPUT)
        ->QueryInterface(IID_IFrameSourceSettings, settings.putVoid());
    settings->SetMediaType(&mt);
    settings->SetFrameDuration(kFrameSourceFillNone);
    settings->SetFrameDuration(400000);

    Host host;
    host.copyFrame = state.range(0) != 0;
    hx::ComPtr<IFrameGrabberSample> gs;
    grabber->QueryInterface(IID_IFrameGrabberSample, gs.putVoid());
    // The graph keeps a bare pointer to host, which is destroyed before the filters because it is
    // declared after them. Streaming therefore has to end before this function does.
    gs->SetCallback(&Host::callback, &host);
    if (graph->ConnectDirect(pinOf(source.get(), PINDIR_OUTPUT).get(),
                             pinOf(grabber.get(), PINDIR_INPUT).get(), nullptr) != S_OK ||
        graph->ConnectDirect(pinOf(grabber.get(), PINDIR_OUTPUT).get(),
                             pinOf(renderer.get(), PINDIR_INPUT).get(), nullptr) != S_OK) {
        state.SkipWithError("cannot connect the chain");
        return;
    }
    // Passing null turns the clock off; a filter graph left to itself picks one when it runs, and
    // the renderer would then hold frames to their time stamps.
    graph.as<IMediaFilter>()->SetSyncSource(nullptr);
    auto control = graph.as<IMediaControl>();
    control->Run();
    int64_t target;
    {
        std::lock_guard<std::mutex> lock(host.m);
        // Starts from the frames that have already gone by, so they are not credited to the first
        // iteration. With 3 counted here, the iterations wait for 33, 63, 93 and so on.
        target = host.count;
    }
    for (auto _ : state) {
        // Added to the previous target rather than to the current count, so frames that arrive
        // beyond one target go towards the next and none are lost from the rate.
        target += kFramesPerIteration;
        host.waitFor(target);
    }
    // Stops delivery while host is still alive for the callback.
    control->Stop();
    state.SetItemsProcessed(state.iterations() * kFramesPerIteration);
    state.SetBytesProcessed(state.iterations() * kFramesPerIteration * int64_t(kFrameBytes));
    state.counters["fps"] = benchmark::Counter(double(state.iterations() * kFramesPerIteration),
                                               benchmark::Counter::kIsRate);
}
// Real time is the base because this thread mostly sleeps in waitFor while the chain works
// elsewhere; its own CPU time would make the rates far too high.
BENCHMARK(BM_FrameSourceGrabberNullRenderer)
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The same number of 1920x1080 RGB32 frames copied with memcpy.
void BM_MemcpyFrames(benchmark::State& state) {
    // Both buffers are written once here, so their memory is already touched before timing starts.
    std::vector<uint8_t> src(kFrameBytes, 0x5A), dst(kFrameBytes);
    for (auto _ : state) {
        for (int i = 0; i < kFramesPerIteration; ++i) {
            // A changed byte makes each pass copy different data, so the copies cannot be folded
            // into one.
            src[0] = static_cast<uint8_t>(i);
            std::memcpy(dst.data(), src.data(), kFrameBytes);
            benchmark::DoNotOptimize(dst.data());
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kFramesPerIteration);
    state.SetBytesProcessed(state.iterations() * kFramesPerIteration * int64_t(kFrameBytes));
    state.counters["fps"] = benchmark::Counter(double(state.iterations() * kFramesPerIteration),
                                               benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MemcpyFrames)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
