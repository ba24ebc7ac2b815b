// The helper programs beside their peers, in one run:
// - a 60 s tone written by Tonesmith and by ffmpeg's sine source;
// - a 10-minute MP3 decoded to WAV by WaveExtract and by ffmpeg;
// - every throughput-tester test at 1920x1080 and 4096x2160, beside
//   libswscale converting YUY2 <-> BGRA and memcpy of the same frame.
// The programs run from the build's bin/ folder (beside bench/); the
// settings they write go to a private store.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/core/Paths.h"
#include "platform/core/Process.h"
#include "tools/throughput-bench/BenchCore.h"

namespace fs = std::filesystem;

namespace {

struct Scratch {
    fs::path dir;
    Scratch() {
        dir = fs::temp_directory_path() / ("halvex-bench-aux-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        if (!std::getenv("HALVEX_REGISTRY"))
            setenv("HALVEX_REGISTRY", (dir / "registry.sqlite").c_str(), 1);
        // The programs show their wait window; no screen is needed for it.
        if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};
Scratch& scratch() {
    static Scratch s;
    return s;
}

std::string program(const char* name) {
    return (fs::path(hx::executableDir()) / ".." / "bin" / name).string();
}

bool run(const std::vector<std::string>& argv) {
    hx::SpawnOptions o;
    o.stdinPath = "/dev/null";
    o.stdoutPath = "/dev/null";
    o.stderrPath = "&1";
    hx::Process p;
    if (!p.start(argv, o)) return false;
    return p.wait(600000) == hx::WaitResult::Exited && p.exitCode() == 0;
}

void runJob(benchmark::State& state, const std::vector<std::string>& argv) {
    scratch();
    for (auto _ : state)
        if (!run(argv)) state.SkipWithError("the program failed");
}

void BM_Tone60s_Tonesmith(benchmark::State& state) {
    runJob(state, {program("Tonesmith"), "60000", "1000", (scratch().dir / "t.wav").string()});
}
void BM_Tone60s_Ffmpeg(benchmark::State& state) {
    runJob(state,
           {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
            "sine=frequency=1000:sample_rate=48000:duration=60", "-ac", "2", "-c:a", "pcm_s16le",
            (scratch().dir / "f.wav").string()});
}

const fs::path& mp3() {
    static const fs::path file = [] {
        const fs::path p = scratch().dir / "ten-minutes.mp3";
        run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
             "sine=frequency=440:sample_rate=44100:duration=600", "-ac", "2", "-c:a", "libmp3lame",
             "-b:a", "192k", p.string()});
        return p;
    }();
    return file;
}
void BM_Mp3ToWav10min_WaveExtract(benchmark::State& state) {
    runJob(state, {program("WaveExtract"), mp3().string(), (scratch().dir / "w.wav").string()});
}
void BM_Mp3ToWav10min_Ffmpeg(benchmark::State& state) {
    runJob(state,
           {"ffmpeg", "-v", "error", "-y", "-i", mp3().string(), "-c:a", "pcm_s16le", "-ar",
            "48000", (scratch().dir / "g.wav").string()});
}

BENCHMARK(BM_Tone60s_Tonesmith)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Tone60s_Ffmpeg)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Mp3ToWav10min_WaveExtract)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Mp3ToWav10min_Ffmpeg)->Unit(benchmark::kMillisecond)->Iterations(2);

constexpr int kSizes[][2] = {{1920, 1080}, {4096, 2160}};

ThroughputBench& tester() {
    static ThroughputBench bench(true);
    return bench;
}

// One throughput-tester test: args test index, size index. The passes alone
// are timed (manual time), frames per second as a counter.
void BM_Tester(benchmark::State& state) {
    size_t count = 0;
    const BenchTestInfo& info = BenchTests(&count)[state.range(0)];
    const int w = kSizes[state.range(1)][0], h = kSizes[state.range(1)][1];
    state.SetLabel(std::string(info.name) + " " + std::to_string(w) + "x" + std::to_string(h));
    int errors = 0;
    int64_t frames = 0;
    for (auto _ : state) {
        // The CPU tests are quick: more passes spread the first touch of
        // their fresh buffers.
        const BenchResult r = tester().Run(info.test, IsGpuTest(info.test) ? 10 : 50, w, h);
        state.SetIterationTime(r.passSeconds > 0 ? r.passSeconds : 1e-9);
        errors += r.errors;
        frames += r.iterations;
    }
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    state.counters["errors"] = errors;
    state.SetBytesProcessed(frames * int64_t(w) * h * 4);
}
void testerArgs(benchmark::internal::Benchmark* b) {
    size_t count = 0;
    BenchTests(&count);
    for (int s = 0; s < 2; ++s)
        for (size_t t = 0; t < count; ++t) b->Args({static_cast<int64_t>(t), s});
}
BENCHMARK(BM_Tester)->Apply(testerArgs)->UseManualTime()->Unit(benchmark::kMillisecond);

// libswscale on the same frames: arg 0 YUY2 -> BGRA, 1 BGRA -> YUY2.
void BM_Swscale(benchmark::State& state) {
    const int w = kSizes[state.range(1)][0], h = kSizes[state.range(1)][1];
    const bool toBgra = state.range(0) == 0;
    const AVPixelFormat from = toBgra ? AV_PIX_FMT_YUYV422 : AV_PIX_FMT_BGRA;
    const AVPixelFormat to = toBgra ? AV_PIX_FMT_BGRA : AV_PIX_FMT_YUYV422;
    state.SetLabel(std::string(toBgra ? "YUY2->BGRA " : "BGRA->YUY2 ") + std::to_string(w) + "x" +
                   std::to_string(h));
    std::vector<uint8_t> src(size_t(w) * h * 4, 0x80), dst(size_t(w) * h * 4);
    SwsContext* ctx = sws_getContext(w, h, from, w, h, to, SWS_POINT, nullptr, nullptr, nullptr);
    if (!ctx) {
        state.SkipWithError("sws_getContext failed");
        return;
    }
    const uint8_t* sp[1] = {src.data()};
    uint8_t* dp[1] = {dst.data()};
    const int ss[1] = {toBgra ? w * 2 : w * 4};
    const int ds[1] = {toBgra ? w * 4 : w * 2};
    for (auto _ : state) {
        sws_scale(ctx, sp, ss, 0, h, dp, ds);
        benchmark::DoNotOptimize(dst.data());
    }
    sws_freeContext(ctx);
    state.SetBytesProcessed(state.iterations() * int64_t(w) * h * 4);
}
BENCHMARK(BM_Swscale)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond);

void BM_Memcpy(benchmark::State& state) {
    const int w = kSizes[state.range(0)][0], h = kSizes[state.range(0)][1];
    state.SetLabel(std::to_string(w) + "x" + std::to_string(h));
    std::vector<uint8_t> src(size_t(w) * h * 4, 1), dst(size_t(w) * h * 4);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(state.iterations() * int64_t(src.size()));
}
BENCHMARK(BM_Memcpy)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
