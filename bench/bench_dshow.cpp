// Decode-and-deliver frames per second of a generated 1080p H.264 file:
// file source -> decoder -> a counting renderer, without a clock so the graph
// runs as fast as decoding allows. Skips when the ffmpeg program is missing.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>

#include "platform/core/Process.h"
#include "platform/dshow/BaseClasses.h"
#include "platform/dshow/FilterServer.h"

namespace fs = std::filesystem;
using hx::ComPtr;

namespace {

constexpr CLSID CLSID_CountingRenderer = {0x5A1E7C00, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0xBE, 0x01}};

class CCountingRenderer : public CBaseRenderer {
public:
    CCountingRenderer(IUnknown* outer, HRESULT* phr) : CBaseRenderer(CLSID_CountingRenderer, "counter", outer, phr) {}
    HRESULT CheckMediaType(const CMediaType* mt) override {
        return mt->majortype == MEDIATYPE_Video && mt->subtype == MEDIASUBTYPE_RGB32 ? S_OK : E_INVALIDARG;
    }
    HRESULT DoRenderSample(IMediaSample*) override {
        ++frames;
        return S_OK;
    }
    std::atomic<long> frames{0};
};

// The benchmark's own temp folder, removed when the program ends.
struct TempDir {
    fs::path dir = fs::temp_directory_path() / ("halvex-bench-dshow-" + std::to_string(::getpid()));
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

const fs::path& clip() {
    static TempDir temp;
    static fs::path path = [] {
        const fs::path& dir = temp.dir;
        fs::create_directories(dir);
        fs::path p = dir / "hd.mp4";
        std::string out;
        int rc = hx::runProcess({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                 "testsrc=size=1920x1080:rate=25:duration=4", "-c:v", "libx264", "-preset", "ultrafast",
                                 "-pix_fmt", "yuv420p", p.string()},
                                120000, &out);
        return rc == 0 ? p : fs::path();
    }();
    return path;
}

ComPtr<IPin> firstPin(IBaseFilter* f, PIN_DIRECTION dir) {
    IEnumPins* e = nullptr;
    f->EnumPins(&e);
    IPin* p = nullptr;
    while (e->Next(1, &p, nullptr) == S_OK) {
        PIN_DIRECTION d;
        p->QueryDirection(&d);
        if (d == dir) {
            e->Release();
            return ComPtr<IPin>(p, false);
        }
        p->Release();
    }
    e->Release();
    return {};
}

void BM_DecodeDeliver1080pH264(benchmark::State& state) {
    if (clip().empty()) {
        state.SkipWithError("the ffmpeg program is missing or failed");
        return;
    }
    long total = 0;
    for (auto _ : state) {
        ComPtr<IGraphBuilder> graph;
        hx::createInstance(CLSID_FilterGraph, graph);
        ComPtr<IBaseFilter> source, renderer;
        graph->AddSourceFilter(clip().wstring().c_str(), L"Source", source.put());
        HRESULT hr = S_OK;
        auto* counter = new CCountingRenderer(nullptr, &hr);
        counter->NonDelegatingQueryInterface(IID_IBaseFilter, renderer.putVoid());
        graph->AddFilter(renderer.get(), L"Counter");
        if (!source || FAILED(graph->Connect(firstPin(source.get(), PINDIR_OUTPUT).get(), firstPin(renderer.get(), PINDIR_INPUT).get()))) {
            state.SkipWithError("could not build the decoding graph");
            return;
        }
        graph.as<IMediaFilter>()->SetSyncSource(nullptr);
        graph.as<IMediaControl>()->Run();
        LONG code = 0;
        graph.as<IMediaEventEx>()->WaitForCompletion(120000, &code);
        graph.as<IMediaControl>()->Stop();
        total += counter->frames.load();
    }
    state.counters["frames_per_second"] = benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeDeliver1080pH264)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
