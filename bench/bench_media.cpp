// The media probe per file beside ffmpeg probing the same file in a batch
// (one process for many probes, as ours runs many in one process; its
// program start apart), and the
// audio clip source delivering frames as fast as it decodes beside ffmpeg
// decoding the same file to nothing (-f null). Files are made at run time.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/engine/sources/AudSubgraph.h"
#include "app/engine/CompPlayerBind.h"
#include "common/media/MediaProbe.h"
#include "common/model/Component.h"
#include "media_bench_util.h"
#include "platform/core/Clock.h"
#include "platform/core/Process.h"

namespace fs = std::filesystem;

namespace {

constexpr int kSeconds = 20;
const char* const kFiles[] = {"clip.avi", "clip.mp4", "clip.mov", "clip.mkv",
                              "clip.wav", "clip.mp3", "still.png"};

bool run(std::vector<std::string> argv) {
    std::string output;  // kept off the report
    return hx::runProcess(argv, 600000, &output) == 0;
}

// Filter libraries from the build's bin/ in a private settings store, and the
// media files, made once.
const fs::path& mediaDir() {
    static const fs::path dir = [] {
        const fs::path d = benchmedia::PrepareScratch("halvex-bench-media-", HALVEX_FILTERS_BIN);
        const std::string dur = std::to_string(kSeconds);
        const std::string video = "testsrc=size=640x360:rate=25:duration=" + dur;
        const std::string tone = "sine=frequency=440:sample_rate=48000:duration=" + dur;
        const std::vector<std::string> base = {"ffmpeg", "-hide_banner", "-loglevel",
                                               "error",  "-nostdin",     "-y"};
        auto make = [&](std::vector<std::string> args, const char* name) {
            std::vector<std::string> argv = base;
            argv.insert(argv.end(), args.begin(), args.end());
            argv.push_back((d / name).string());
            run(argv);
        };
        const std::vector<std::string> av = {"-f",    "lavfi", "-i", video, "-f",
                                             "lavfi", "-i",    tone, "-ac", "2"};
        auto with = [&](std::vector<std::string> codecs) {
            auto a = av;
            a.insert(a.end(), codecs.begin(), codecs.end());
            return a;
        };
        make(with({"-c:v", "mjpeg", "-c:a", "pcm_s16le"}), "clip.avi");
        for (const char* n : {"clip.mp4", "clip.mov", "clip.mkv"})
            make(with({"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a",
                       "aac"}),
                 n);
        make({"-f", "lavfi", "-i", tone, "-ac", "2", "-c:a", "pcm_s16le"}, "clip.wav");
        make({"-f", "lavfi", "-i", tone, "-ac", "2", "-c:a", "libmp3lame"}, "clip.mp3");
        make({"-f", "lavfi", "-i", "testsrc=size=640x360", "-frames:v", "1", "-pix_fmt", "rgb24"},
             "still.png");
        return d;
    }();
    return dir;
}

// CPU time of this process's threads and of its waited-for children (the
// peer programs), in ms.
double CpuMs(int who) {
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
        double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// Probes the peer's batch makes: ours probe one after another in this
// process, the peer's in one process of its own.
constexpr int kProbeBatch = 40;

// One probe per iteration; "cpu_ms" per probe (every thread of the process).
void BM_Probe(benchmark::State& state) {
    const std::string path = (mediaDir() / kFiles[state.range(0)]).string();
    state.SetLabel(std::string(kFiles[state.range(0)]) + ", in this process");
    const double c0 = CpuMs(RUSAGE_SELF);
    for (auto _ : state) {
        MediaFileInfo info;
        if (ProbeMediaFile(path.c_str(), &info, 0, false) != 0) state.SkipWithError("probe failed");
    }
    state.counters["cpu_ms"] =
        (CpuMs(RUSAGE_SELF) - c0) / double(std::max<int64_t>(1, state.iterations()));
}
BENCHMARK(BM_Probe)->DenseRange(0, 6)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same file probed by one ffmpeg process as each of its inputs (opened
// and its streams' parameters found, as ffprobe does for one; with no output
// named ffmpeg stops once the inputs are read): run with one input and with
// kProbeBatch, the difference is kProbeBatch - 1 probes without the
// program's start, as ours are in a running program. Time and the child's
// "cpu_ms" per probe so; "start_ms" and "start_cpu_ms" are the rest of the
// one-input run (the program's start and its one probe's share aside).
void BM_FfmpegProbeBatch(benchmark::State& state) {
    const std::string path = (mediaDir() / kFiles[state.range(0)]).string();
    state.SetLabel(std::string(kFiles[state.range(0)]) + ", ffmpeg with " +
                   std::to_string(kProbeBatch) + " inputs less ffmpeg with 1");
    // One run with inputs copies of the file: wall and CPU ms, false when
    // ffmpeg did not read them all.
    const auto probeRun = [&](int inputs, double* ms, double* cpuMs) {
        std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-nostdin"};
        for (int i = 0; i < inputs; ++i) argv.insert(argv.end(), {"-i", path});
        std::string output;
        const double c0 = CpuMs(RUSAGE_CHILDREN);
        const int64_t t0 = hx::hiresNowNs();
        hx::runProcess(argv, 600000, &output);  // ends "no output file": exit code 1
        *ms = double(hx::hiresNowNs() - t0) / 1e6;
        *cpuMs = CpuMs(RUSAGE_CHILDREN) - c0;
        return output.find("Input #" + std::to_string(inputs - 1) + ",") != std::string::npos;
    };
    double cpu = 0, start = 0, startCpu = 0;
    int64_t rounds = 0;
    for (auto _ : state) {
        double oneMs = 0, oneCpu = 0, batchMs = 0, batchCpu = 0;
        if (!probeRun(1, &oneMs, &oneCpu) || !probeRun(kProbeBatch, &batchMs, &batchCpu)) {
            state.SkipWithError("ffmpeg did not read every input");
            break;
        }
        const double perMs = std::max(0.0, batchMs - oneMs) / (kProbeBatch - 1);
        const double perCpu = std::max(0.0, batchCpu - oneCpu) / (kProbeBatch - 1);
        state.SetIterationTime(perMs / 1e3);
        cpu += perCpu;
        start += oneMs - perMs;
        startCpu += oneCpu - perCpu;
        ++rounds;
    }
    const double n = double(std::max<int64_t>(1, rounds));
    state.counters["cpu_ms"] = cpu / n;
    state.counters["start_ms"] = start / n;
    state.counters["start_cpu_ms"] = startCpu / n;
}
// Each round starts ffmpeg twice (about half a second each on a busy machine).
BENCHMARK(BM_FfmpegProbeBatch)
    ->DenseRange(0, 6)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

// Frames of 40 ms the audio source hands out per second of wall time, pulled
// as soon as each is decoded.
void BM_AudioSourceFrames(benchmark::State& state) {
    const std::string path = (mediaDir() / kFiles[state.range(0)]).string();
    state.SetLabel(kFiles[state.range(0)]);
    constexpr int64_t kFrame = 400000;
    const int frames = kSeconds * 25;
    CComponent clip;
    clip.header.speed = 1.0f;
    CompPlayerBind bind;
    bind.outPoint = bind.end = kSeconds * 1000.0;
    for (auto _ : state) {
        AudSubgraph s;
        s.SetFrameQuantum(kFrame);
        if (s.Open(path.c_str(), 0, 0) != 0 || s.Attach(&clip, &bind, 0) != 1) {
            state.SkipWithError("open failed");
            break;
        }
        s.Run(1.0f);
        for (int i = 0; i < frames; ++i) {
            const int64_t start = i * kFrame, stop = start + kFrame;
            while (s.DecodedUntilMs() + 0.5 < stop / 10000.0 && !s.EndOfStream()) hx::sleepUs(200);
            MixFrame* f = nullptr;
            s.GetAudioBlock(&f, start, stop);
        }
        s.Close();
    }
    state.SetItemsProcessed(state.iterations() * frames);
}
BENCHMARK(BM_AudioSourceFrames)
    ->Arg(4)
    ->Arg(1)
    ->Arg(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same files decoded by ffmpeg to nothing: frames of 40 ms per second.
void BM_FfmpegNullDecode(benchmark::State& state) {
    const std::string path = (mediaDir() / kFiles[state.range(0)]).string();
    state.SetLabel(kFiles[state.range(0)]);
    for (auto _ : state)
        if (!run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-i", path, "-vn",
                  "-f", "null", "-"}))
            state.SkipWithError("ffmpeg failed");
    state.SetItemsProcessed(state.iterations() * kSeconds * 25);
}
BENCHMARK(BM_FfmpegNullDecode)
    ->Arg(4)
    ->Arg(1)
    ->Arg(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
