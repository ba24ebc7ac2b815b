// Decode-and-deliver frames per second of a generated 1080p H.264 file:
// file source -> decoder -> a counting renderer, without a clock so the graph
// runs as fast as decoding allows. Skips when the ffmpeg program is missing.
// And the cost of refusing a damaged WAV file whose INFO chunk claims 2 GB,
// beside rendering a sound one and FFmpeg's own open of that sound one.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "platform/core/Process.h"
#include "platform/dshow/BaseClasses.h"
#include "platform/dshow/FilterServer.h"

namespace fs = std::filesystem;
using hx::ComPtr;

namespace {

// Measures two things through filter graphs: how fast a generated clip is decoded into a renderer
// that only counts, and how long RenderFile takes to accept or refuse a WAV file. clip() and
// wavFile() make their inputs on first call and cache the paths, and the benchmarks call them
// before timing starts. Every iteration builds a new graph, so graph construction is part of each
// figure. The FFmpeg benchmark opens the same sound WAV without a graph, as a yardstick.
constexpr CLSID CLSID_CountingRenderer = {0x5A1E7C00, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0xBE, 0x01}};

class CCountingRenderer : public CBaseRenderer {
public:
    CCountingRenderer(IUnknown* outer, HRESULT* phr)
        : CBaseRenderer(CLSID_CountingRenderer, "counter", outer, phr) {}
    HRESULT CheckMediaType(const CMediaType* mt) override {
        // Accepting RGB32 alone means the clip's yuv420p pictures must be converted upstream, so
        // the frame rate includes that conversion.
        return mt->majortype == MEDIATYPE_Video && mt->subtype == MEDIASUBTYPE_RGB32 ? S_OK
                                                                                     : E_INVALIDARG;
    }
    HRESULT DoRenderSample(IMediaSample*) override {
        ++frames;
        return S_OK;
    }
    // Atomic because samples are delivered on a streaming thread while the benchmark thread reads
    // the total.
    std::atomic<long> frames{0};
};

// The benchmark's own temp folder, removed when the program ends.
struct TempDir {
    // The process id keeps simultaneous runs apart. clip() and wavFile() each hold a TempDir with
    // this same path, so whichever is destroyed first removes the files of both, and the other
    // finds nothing left.
    fs::path dir = fs::temp_directory_path() / ("halvex-bench-dshow-" + std::to_string(::getpid()));
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

const fs::path& clip() {
    static TempDir temp;
    // Runs once, even on failure: an empty path is then cached and the benchmark skips. The clip
    // is 25 frames per second for 4 seconds, so 100 frames.
    static fs::path path = [] {
        const fs::path& dir = temp.dir;
        fs::create_directories(dir);
        fs::path p = dir / "hd.mp4";
        std::string out;
        int rc =
            hx::runProcess({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi",
                            "-i", "testsrc=size=1920x1080:rate=25:duration=4", "-c:v", "libx264",
                            "-preset", "ultrafast", "-pix_fmt", "yuv420p", p.string()},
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
            // The reference obtained from Next passes to the returned ComPtr, so p is not released
            // here as the non-matching pins are. With no pin in that direction the result is
            // empty.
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
        // The query gives renderer a counted reference to the filter. The raw counter pointer owns
        // nothing and is valid only while the graph or renderer keeps the filter alive, hence the
        // count is read before they go out of scope.
        counter->NonDelegatingQueryInterface(IID_IBaseFilter, renderer.putVoid());
        graph->AddFilter(renderer.get(), L"Counter");
        if (!source ||
            FAILED(graph->Connect(firstPin(source.get(), PINDIR_OUTPUT).get(),
                                  firstPin(renderer.get(), PINDIR_INPUT).get()))) {
            state.SkipWithError("could not build the decoding graph");
            return;
        }
        // Must come before Run: with no clock, the renderer does not hold frames back until their
        // presentation times.
        graph.as<IMediaFilter>()->SetSyncSource(nullptr);
        graph.as<IMediaControl>()->Run();
        LONG code = 0;
        // Run returns while streaming goes on in other threads, so this waits for the end of the
        // stream, for at most two minutes.
        graph.as<IMediaEventEx>()->WaitForCompletion(120000, &code);
        graph.as<IMediaControl>()->Stop();
        total += counter->frames.load();
    }
    // kIsRate divides by elapsed time, which UseRealTime makes wall time: 300 frames over three
    // passes taking 6 seconds give 50.
    state.counters["frames_per_second"] =
        benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeDeliver1080pH264)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// A stereo 48 kHz WAV of 0.1 s of silence, or 60 bytes whose LIST/INFO
// sub-chunk claims almost 2 GB.
const fs::path& wavFile(bool inflatedInfo) {
    static TempDir temp;
    static fs::path paths[2];
    fs::path& p = paths[inflatedInfo ? 1 : 0];
    if (!p.empty()) return p;
    std::vector<char> w;
    auto tag = [&](const char* t) { w.insert(w.end(), t, t + 4); };
    // Appends the low bytes first, as RIFF requires: 48000 is 0xBB80, so four bytes become 80 BB
    // 00 00.
    auto le = [&](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) w.push_back(static_cast<char>(v >> (8 * i)));
    };
    const uint32_t dataBytes = inflatedInfo ? 0 : 4800 * 4;
    // The RIFF size leaves out its own 8-byte header: 60 - 8 = 52 for the damaged file, and 19244
    // - 8 = 36 + 19200 for the sound one. Only the inner sizes are false.
    tag("RIFF"), le(inflatedInfo ? 52 : 36 + dataBytes, 4), tag("WAVE");
    tag("fmt "), le(16, 4), le(1, 2), le(2, 2), le(48000, 4), le(192000, 4), le(4, 2), le(16, 2);
    if (inflatedInfo) {
        tag("LIST"), le(0x7FFFFFF0, 4), tag("INFO"), tag("INAM"), le(0x7FFFFF00, 4), tag("abcd");
    } else {
        tag("data"), le(dataBytes, 4);
        w.resize(w.size() + dataBytes);
    }
    fs::create_directories(temp.dir);
    p = temp.dir / (inflatedInfo ? "inflated-info.wav" : "silence.wav");
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is returned.
    std::ofstream(p, std::ios::binary).write(w.data(), static_cast<std::streamsize>(w.size()));
    return p;
}

void renderWav(benchmark::State& state, bool inflatedInfo, bool expectRefusal) {
    const fs::path& file = wavFile(inflatedInfo);
    for (auto _ : state) {
        ComPtr<IGraphBuilder> graph;
        hx::createInstance(CLSID_FilterGraph, graph);
        const HRESULT hr = graph->RenderFile(file.wstring().c_str(), nullptr);
        // Either mismatch is an error: a damaged file that renders, or a sound one that fails.
        // Otherwise a broken setup could pass for a fast refusal.
        if (FAILED(hr) != expectRefusal) {
            state.SkipWithError(expectRefusal ? "the damaged file was not refused"
                                              : "the sound file did not render");
            return;
        }
    }
}
void BM_RenderFileRefusesInflatedInfoWav(benchmark::State& state) {
    renderWav(state, true, true);
}
void BM_RenderFileSoundWav(benchmark::State& state) {
    renderWav(state, false, false);
}

// What a program using FFmpeg directly spends to open the sound file.
void BM_FfmpegOpenSoundWav(benchmark::State& state) {
    const std::string file = wavFile(false).string();
    for (auto _ : state) {
        AVFormatContext* ctx = nullptr;
        // The second call runs only if the open succeeded. After a failed open ctx is null, which
        // avformat_close_input accepts, so one clean-up serves both failures.
        if (avformat_open_input(&ctx, file.c_str(), nullptr, nullptr) < 0 ||
            avformat_find_stream_info(ctx, nullptr) < 0) {
            avformat_close_input(&ctx);
            state.SkipWithError("FFmpeg did not open the sound file");
            return;
        }
        avformat_close_input(&ctx);
    }
}
BENCHMARK(BM_RenderFileRefusesInflatedInfoWav)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RenderFileSoundWav)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FfmpegOpenSoundWav)->Unit(benchmark::kMicrosecond);

}  // namespace
