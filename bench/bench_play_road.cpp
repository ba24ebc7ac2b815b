// The whole road of an output frame, end to end: a timeline of two 10 s
// 1080p25 H.264 clips (testsrc2 below, mandelbrot above) with a dissolve
// between their layers, played by the application kernel through the main
// output player (frame queues, video mixer, hand-over) to the generic
// renderer plug-in, whose graph runs without a clock so that frames are
// pulled as fast as the road makes them. The mode is that of a window
// output: every composed picture is read back and lands in the device's
// sample, as a CPU renderer's picture would.
//
// Beside it, in the same run, what a user would do instead on the CPU:
// libavcodec decoding both files on two threads (its own frame threads),
// libswscale turning each picture into BGRA, and a blend of the two BGRA
// pictures at the dissolve's mix.
//
// And the peers as programs, on the same stretch of frames as the road (read
// from their progress output), each asked for every frame and killed and
// reported when it stops making progress: melt mixing the two clips with a
// dissolve into BGRA pictures written to /dev/null (BM_MeltDissolve) and into
// pictures of its own 4:2:2 format (BM_MeltDissolveYuv422), ffmpeg's fade
// transition into BGRA (BM_FfmpegXfade), and ffmpeg decoding both clips alone
// (BM_FfmpegTwoDecodes: the floor of CPU per frame for any road that shows
// both clips), also with our decoders' thread count
// (BM_FfmpegTwoDecodesThreadsMatched, for memory).
//
// Figures: "fps" (frames per second end to end; the ratio of interest is
// BM_PlayRoad's against BM_CpuRoad's), "cpu_ms" (CPU time of all the
// process's threads per frame over the measured stretch; for the road less
// the benchmark's own thread, which only watches the play: "watch_cpu_ms";
// split by thread name as "cpu_<name>_ms"),
// for the road "faults_per_frame" (minor page faults per frame over the
// stretch: memory taken fresh instead of reused) and "lost_frames" (the
// output's pulls that found no composed frame, over all plays), "peak_mb" (the process's peak resident
// memory while the benchmark ran; run one benchmark per process with
// --benchmark_filter for a figure free of what an earlier one left), for the
// road "before_mb" (resident before the first play), "anon_mb" and "libs_mb"
// (resident at the end of the measured stretch, split into the process's own
// memory and the mapped libraries' pages), "after_mb" (resident memory once
// the last play's kernel is gone) and, for the road, the time per frame
// of each stage ("<stage>_ms") from the process-wide stage timers, with
// "<stage>_n" passes per output frame (decode counts both clips); "gl-upload_n"
// and "gl-read_n" count the pictures that crossed to the GPU and back, given
// also as "uploads_per_layer" and "readbacks_per_frame", and "gl_driver" is 1
// when a GL driver is mapped once the plays are over. BM_PlayRoadGpu plays
// the same with the GPU mix forced, as a machine with a real GPU runs it.
// BM_PlayRoad's first arg is the prebuffer setting (2, the default: the fillers
// compose ahead into the video ring, 7 entries of 1080p pictures, and keep audio and video together; with
// buffering off and no clock the audio pulls would run to the end of the
// timeline on their own). Its second arg is the pace: 0 without a clock (the
// road's own speed, "fps"), 1 at the output's clock, 25 frames a second, as
// a real output plays (CPU per frame with no frame short of its pictures).
// A clip source late for its frame hands its last picture again, as a live
// output needs: "decoded_per_frame" (2 when every frame got a picture of each
// clip decoded for it) tells, a round short of it counts in "repeat_rounds"
// and is named in the label, and "fps" and "cpu_ms" leave such rounds out
// ("fps_all" and "cpu_all_ms" keep them).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <deque>
#include <dirent.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "app/devicemanager/DeviceManager.h"
#include "app/engine/AppPlayKernel.h"
#include "app/engine/output/EngineWiring.h"
#include "app/engine/output/tests/PlayTestSupport.h"
#include "common/core/Timecode.h"
#include "common/settings/ConfigStore.h"
#include "image-converter/Pixmill.h"
#include "media_bench_util.h"
#include "peer_process.h"
#include "platform/core/Clock.h"
#include "platform/core/Cores.h"
#include "platform/core/Process.h"
#include "platform/core/StageTimes.h"
#include "platform/dshow/FfCommon.h"
#include "platform/ui/Dialogs.h"
#include "plugins/framework/PluginSettings.h"

namespace fs = std::filesystem;

namespace {

constexpr int kW = 1920, kH = 1080;
constexpr int kSeconds = 10;
constexpr int kFrames = kSeconds * 25;
constexpr double kFrameMs = 40.0;
// The measured stretch of each play: from this frame to the last but a few,
// so the start (cueing, first pictures) and the end stay out of it. The end
// leaves room for all the road holds ahead of the output (the composed ring,
// the sources' rings, the decoders' frame threads): at the output's pace the
// decoders are that far ahead at both ends of the stretch, not stopped at
// the end of their files, so the pictures they decode over it are the
// stretch's own.
constexpr int kFirstFrame = 25;
constexpr int kLastFrame = kFrames - 40;

// The two clips, made once with the ffmpeg program and kept in a folder of
// their own under /tmp for later runs (written under a temporary name, so a
// cut-short run leaves no half file behind).
struct Clips {
    fs::path below, above;
};

fs::path MakeClip(const fs::path& folder, const std::string& name, const std::string& lavfi) {
    const fs::path file = folder / (name + ".mp4");
    if (fs::exists(file)) return file;
    const fs::path part = folder / (name + ".part.mp4");
    std::string output;
    hx::runProcess({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi",
                    "-i", lavfi + "=size=1920x1080:rate=25", "-frames:v", std::to_string(kFrames),
                    "-c:v", "libx264", "-preset", "fast", "-pix_fmt", "yuv420p", part.string()},
                   600000, &output);
    std::error_code ec;
    if (fs::file_size(part, ec) > 0 && !ec) fs::rename(part, file, ec);
    return file;
}

const Clips& TheClips() {
    static const Clips clips = [] {
        const fs::path folder = fs::temp_directory_path() / "halvex-bench-road-media";
        fs::create_directories(folder);
        Clips c;
        c.below = MakeClip(folder, "testsrc2-1080p25", "testsrc2");
        c.above = MakeClip(folder, "mandelbrot-1080p25", "mandelbrot");
        return c;
    }();
    return clips;
}

// The process's peak resident memory (VmHWM) in MB since the last reset: each
// benchmark resets it when it starts, so its "peak_mb" is its own.
void ResetPeakMemory() {
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}
// A "Vm...:" line of /proc/self/status in MB.
double StatusMb(const char* field) {
    double kb = 0;
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        const size_t n = std::strlen(field);
        while (std::fgets(line, sizeof line, f))
            if (std::strncmp(line, field, n) == 0 && line[n] == ':') {
                kb = std::atof(line + n + 1);
                break;
            }
        std::fclose(f);
    }
    return kb / 1024;
}
double PeakMemoryMb() {
    return StatusMb("VmHWM");
}
// The resident memory split by what backs it, in MB: "Anonymous" (heap,
// pictures, rings, decoder frames, the GL's own heap) and the rest, which is
// the mapped libraries' pages (text touched and pages relocated at load; the
// software GL's LLVM alone holds over 40 MB once loaded).
struct ResidentSplit {
    double anon = 0, files = 0;
};
ResidentSplit ResidentNow() {
    double rss = 0, anon = 0;
    if (FILE* f = std::fopen("/proc/self/smaps_rollup", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f)) {
            if (std::strncmp(line, "Rss:", 4) == 0) rss = std::atof(line + 4);
            if (std::strncmp(line, "Anonymous:", 10) == 0) anon = std::atof(line + 10);
        }
        std::fclose(f);
    }
    return {anon / 1024, std::max(0.0, rss - anon) / 1024};
}
// Whether a GL driver is mapped into the process (its DRI module, or the
// compiler a software rasteriser brings): 1 or 0.
double GlDriverMapped() {
    bool mapped = false;
    if (FILE* f = std::fopen("/proc/self/maps", "r")) {
        char line[512];
        while (!mapped && std::fgets(line, sizeof line, f))
            mapped = std::strstr(line, "_dri.so") || std::strstr(line, "libLLVM") ||
                std::strstr(line, "libgallium");
        std::fclose(f);
    }
    return mapped ? 1 : 0;
}
// Minor page faults of the whole process so far (pages touched for the
// first time: fresh memory the kernel maps and zeroes).
int64_t ProcessMinorFaults() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}
// CPU time of the whole process (every thread) so far, in ns.
int64_t ProcessCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}
// CPU time of the calling thread so far, in ns.
int64_t ThreadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// CPU time (ns) of each of the process's threads but the calling one, summed
// by thread name: which of the road's parts spends what (the clip sources'
// codec threads carry the name of the thread that opened them). A thread
// that ends between two readings drops out of the later one.
std::map<std::string, int64_t> ThreadCpuByName() {
    std::map<std::string, int64_t> byName;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return byName;
    const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
    while (const dirent* e = readdir(tasks)) {
        const int tid = std::atoi(e->d_name);
        if (tid <= 0 || tid == self) continue;
        char path[64], name[32] = {};
        std::snprintf(path, sizeof path, "/proc/self/task/%d/comm", tid);
        FILE* f = std::fopen(path, "r");
        if (!f) continue;
        if (!std::fgets(name, sizeof name, f)) name[0] = 0;
        std::fclose(f);
        name[std::strcspn(name, "\n")] = 0;
        // The CPU clock of another thread of this process, as the kernel
        // numbers it: (~tid << 3) | per-thread | scheduler clock.
        const clockid_t clock = static_cast<clockid_t>((~unsigned(tid) << 3) | 4 | 2);
        timespec t{};
        if (clock_gettime(clock, &t) == 0)
            byName[name] += int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
    }
    closedir(tasks);
    return byName;
}

// A thread name as part of a counter's name: letters and digits, '_' for the rest.
std::string CounterPart(const std::string& name) {
    std::string out = name;
    for (char& c : out)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return out;
}

// ---- the road ----------------------------------------------------------------------------

// The process-wide set-up of the engine, as the program makes it: filter
// libraries registered into a private settings store, the converter
// library, the output side and the device manager with its plug-ins.
playtest::PlayOutput* EngineUp() {
    static playtest::PlayOutput* const up = []() -> playtest::PlayOutput* {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "bench_play_road";
        static char* argv[] = {name, nullptr};
        if (!qApp) new QApplication(argc, argv);
        benchmedia::PrepareScratch("halvex-bench-road-", HALVEX_BIN_DIR,
                                   benchmedia::kAllFilterLibraries);
        // The generic renderer's graphs run without a clock.
        PluginSettingsAccess().WriteDword("HALVEX\\Device_GpuWindowOut_1", "iRunUnclocked", 1);
        if (InitConverterLib(1) != 0) return nullptr;
        // The device manager and output side stay for the whole run, as the
        // program's do.
        return new playtest::PlayOutput(HALVEX_BIN_DIR);
    }();
    return up;
}

CComponent* AddClip(CTrack* track, int64_t id, int kind, const fs::path& file) {
    auto* c = new CComponent;
    c->header.id = id;
    c->header.kind = kind;
    c->header.timelineStart = 0;
    c->header.timelineEnd = kSeconds * 1000;
    c->header.mediaIn = 0;
    c->header.mediaLength = kSeconds * 1000;
    c->header.speed = 1;
    if (kind == kClipVideo) {
        c->header.videoStreams = 1;
        c->header.width = kW;
        c->header.height = kH;
        std::snprintf(c->header.mediaPath, sizeof c->header.mediaPath, "%s", file.string().c_str());
    }
    track->clips.Add(c);
    return c;
}

CTrack* AddTrack(CTimeline& timeline, int kind) {
    auto* t = new CTrack;
    t->header.kind = kind;
    timeline.tracks.Add(t);
    return t;
}

double OutputMs(AppPlayKernel& kernel) {
    PlayStatus s{};
    kernel.GetStatus(&s);
    return s.videoOutputPosition;
}

// A clip source that is late for an output frame hands its last picture
// again rather than hold the output (right for a live output). Over a round
// whose pictures were all decoded for their frames the decoders made two
// pictures per output frame; each source's ring may hold a couple more or
// fewer at the stretch's two ends than at its start, hence the slack.
constexpr int kClips = 2;
constexpr double kDecodeSlack = 2.0 * kClips;
bool RepeatedPictures(double decoded, double frames) {
    return decoded < kClips * frames - kDecodeSlack;
}

// road: "gpu" to force the GPU mix (what a machine with a real GPU runs),
// null for the road the renderer picks (the CPU's on a software GL).
// state.range(1): 1 plays at the output's own pace (its clock: 25 frames a
// second, as a real output, so no source is late unless the machine cannot
// keep up; CPU per frame is the figure), 0 without a clock (frames pulled
// as fast as the road makes them: "fps" is the figure).
void PlayRoad(benchmark::State& state, const char* road) {
    const Clips& clips = TheClips();
    if (!EngineUp()) {
        state.SkipWithError("no converter library");
        return;
    }
    const int prebuffer = static_cast<int>(state.range(0));
    const bool paced = state.range(1) != 0;
    std::string label = std::string("kernel -> queue ring -> generic renderer, ") +
        (paced ? "output's clock (25 fps)" : "no clock") + (road ? ", GPU mix forced" : "");
    // Read as each play builds the output's graph.
    PluginSettingsAccess().WriteDword("HALVEX\\Device_GpuWindowOut_1", "iRunUnclocked",
                                      paced ? 0 : 1);
    // The mixers read it as they are made, once per play.
    if (road)
        setenv("HALVEX_COMPOSE", road, 1);
    else
        unsetenv("HALVEX_COMPOSE");
    g_ConfigStore.mainConfig.iPrebufferMode = static_cast<int8_t>(prebuffer);
    DefaultFrameRate = 25;

    CDeviceMode mode;
    // As a window output (bit 6 of the output kind).
    if (!playtest::GenericRendererMode(EngineUp()->Host(), kW, kH, kOutputKindWindow, &mode)) {
        state.SkipWithError("no generic renderer device");
        return;
    }
    CTimeline timeline;
    timeline.header.length = kSeconds * 1000;
    AddClip(AddTrack(timeline, kTrackVideo), 101, kClipVideo, clips.below);
    CComponent* fx = AddClip(AddTrack(timeline, kTrackEffect), 102, kClipGpuEffect, {});
    auto* dissolve = new CEffectDissolve;
    dissolve->kind = 1;
    dissolve->CreateChannels(kSeconds * 1000);
    fx->effects.Add(dissolve);
    AddClip(AddTrack(timeline, kTrackVideo), 103, kClipVideo, clips.above);

    hx::ScriptedDialogs dialogs;  // a message box ends the run instead of waiting
    hx::StageTotals totals;
    // What the process holds before any play: the engine, its libraries and
    // plug-ins, and whatever an earlier play left behind.
    const double beforeMb = StatusMb("VmRSS");
    ResidentSplit steady;
    ResetPeakMemory();
    double frames = 0, seconds = 0;
    int64_t cpuNs = 0, watchNs = 0, faults = 0, lost = 0;
    std::map<std::string, int64_t> threadNs;  // by thread name, over the stretches
    // Pictures the clips' decoders made over the stretches, and the rounds in
    // which some output frames showed a picture made for an earlier frame.
    double decoded = 0;
    int rounds = 0, repeatRounds = 0;
    // The same figures over the rounds whose pictures were all decoded.
    double cleanFrames = 0, cleanSeconds = 0;
    int64_t cleanCpuNs = 0;
    for (auto _ : state) {
        // A kernel of its own for each play, as a fresh start of the program.
        AppPlayKernel kernel(EngineUp()->Parts());
        PlayKernelModeSet set;
        set.modes[0] = &mode;
        if (kernel.SetTimeline(&timeline) != 0 || kernel.SetDeviceModes(&set) != 0) {
            state.SkipWithError("kernel set-up failed");
            break;
        }
        kernel.Seek(0, 1);
        kernel.Cue();
        kernel.Play(1);
        const double firstMs = kFirstFrame * kFrameMs, lastMs = kLastFrame * kFrameMs;
        int64_t t0 = 0, t1 = 0, c0 = 0, c1 = 0, f0 = 0, f1 = 0, w0 = 0, w1 = 0;
        double p0 = 0, p1 = 0, p = 0;
        std::map<std::string, int64_t> threads0, threads1;
        const int64_t giveUp = hx::hiresNowNs() + 60LL * 1000000000;
        while (hx::hiresNowNs() < giveUp) {
            p = OutputMs(kernel);
            if (!t0 && p >= firstMs) {
                t0 = hx::hiresNowNs();
                c0 = ProcessCpuNs();
                w0 = ThreadCpuNs();
                threads0 = ThreadCpuByName();
                f0 = ProcessMinorFaults();
                p0 = p;
                hx::stageTimesTake(true);
                hx::stageTimesEnable(true);
            }
            if (t0 && p >= lastMs) {
                t1 = hx::hiresNowNs();
                c1 = ProcessCpuNs();
                w1 = ThreadCpuNs();
                threads1 = ThreadCpuByName();
                f1 = ProcessMinorFaults();
                p1 = p;
                // The play's steady holding, read once its stretch is over.
                const ResidentSplit now = ResidentNow();
                steady.anon = std::max(steady.anon, now.anon);
                steady.files = std::max(steady.files, now.files);
                break;
            }
            hx::sleepUs(500);
        }
        hx::stageTimesEnable(false);
        const hx::StageTotals run = hx::stageTimesTake(true);
        // Pulls of the output that found no composed frame waiting.
        if (KernelPlayer* player = kernel.Player()) lost += player->LostFrames();
        kernel.StopAll();
        if (!t1) {
            const std::string text =
                "the play stopped at " + std::to_string(static_cast<int>(p)) + " ms";
            state.SkipWithError(text.c_str());
            break;
        }
        const double s = double(t1 - t0) / 1e9;
        state.SetIterationTime(s);
        const double roundFrames = (p1 - p0) / kFrameMs;
        frames += roundFrames;
        seconds += s;
        // This thread only watches the play (a status read every half
        // millisecond): its own CPU is no part of the road's, as a peer
        // program's watcher is no part of the peer's.
        const int64_t roundCpuNs = (c1 - c0) - (w1 - w0);
        cpuNs += roundCpuNs;
        const double roundDecoded = double(run.count[int(hx::Stage::Decode)]);
        decoded += roundDecoded;
        ++rounds;
        if (RepeatedPictures(roundDecoded, roundFrames)) {
            ++repeatRounds;
        } else {
            cleanFrames += roundFrames;
            cleanSeconds += s;
            cleanCpuNs += roundCpuNs;
        }
        watchNs += w1 - w0;
        faults += f1 - f0;
        for (const auto& [name, ns] : threads1) {
            const auto before = threads0.find(name);
            threadNs[name] += ns - (before != threads0.end() ? before->second : 0);
        }
        for (int i = 0; i < hx::kStageCount; ++i) {
            totals.ns[i] += run.ns[i];
            totals.count[i] += run.count[i];
        }
    }
    for (const hx::MessageBoxRequest& m : dialogs.messages())
        state.SkipWithError(("message: " + m.text).c_str());
    if (seconds > 0 && frames > 0) {
        // "fps" and "cpu_ms" count only the rounds whose output frames all
        // showed pictures decoded for them: a frame that shows a picture
        // again costs the road no decode, so a round with such frames reads
        // fast and cheap. When every round had some, the figures are the
        // rounds' all the same and the label says so; "fps_all" and
        // "cpu_all_ms" are over every round.
        const bool anyClean = cleanFrames > 0 && cleanSeconds > 0;
        state.counters["fps"] = anyClean ? cleanFrames / cleanSeconds : frames / seconds;
        state.counters["cpu_ms"] =
            anyClean ? double(cleanCpuNs) / 1e6 / cleanFrames : double(cpuNs) / 1e6 / frames;
        state.counters["fps_all"] = frames / seconds;
        state.counters["cpu_all_ms"] = double(cpuNs) / 1e6 / frames;
        // Pictures the clips' decoders made per output frame (2 when every
        // frame shows a picture of each clip decoded for it).
        state.counters["decoded_per_frame"] = decoded / frames;
        state.counters["repeat_rounds"] = repeatRounds;
        if (repeatRounds > 0)
            label += "; " + std::to_string(repeatRounds) + " of " + std::to_string(rounds) +
                " rounds REPEATED PICTURES (a clip late for its frame)" +
                (anyClean ? ", fps and cpu_ms from the others" : ", fps and cpu_ms from them");
        state.counters["watch_cpu_ms"] = double(watchNs) / 1e6 / frames;
        // The road's CPU per frame by thread name ("cpu_<name>_ms"): the
        // decoders' codec threads ("clip source") and their packet threads
        // ("output queue"), the video filler composing, and so on.
        for (const auto& [name, ns] : threadNs)
            state.counters["cpu_" + CounterPart(name) + "_ms"] = double(ns) / 1e6 / frames;
        // Pages touched for the first time per frame over the stretch: memory
        // taken fresh each frame instead of reused.
        state.counters["faults_per_frame"] = double(faults) / frames;
        // Frames the output's pulls found missing (lost), over all plays.
        state.counters["lost_frames"] = double(lost);
        // Threads each clip's decoder takes here (as the product sizes them,
        // from the cores this process may use): the matched peer's count.
        state.counters["decoder_threads"] = hx::ff::decoderThreads(kW, kH, hx::usableCores(), 2);
        state.counters["peak_mb"] = PeakMemoryMb();
        state.counters["before_mb"] = beforeMb;
        // Resident at the end of the stretch: the play's buffers ("anon_mb")
        // and the libraries' pages ("libs_mb").
        state.counters["anon_mb"] = steady.anon;
        state.counters["libs_mb"] = steady.files;
        // Whether the plays loaded a GL driver (the CPU road needs none).
        state.counters["gl_driver"] = GlDriverMapped();
        // What the plays left resident once their kernels were gone.
        state.counters["after_mb"] = StatusMb("VmRSS");
        for (int i = 0; i < hx::kStageCount; ++i) {
            const std::string n = hx::stageName(static_cast<hx::Stage>(i));
            state.counters[n + "_ms"] = double(totals.ns[i]) / 1e6 / frames;
            state.counters[n + "_n"] = double(totals.count[i]) / frames;
        }
        // Pictures that crossed to the GPU per layer (two clips) and came
        // back per output frame.
        state.counters["uploads_per_layer"] =
            double(totals.count[int(hx::Stage::GlUpload)]) / frames / 2;
        state.counters["readbacks_per_frame"] =
            double(totals.count[int(hx::Stage::GlRead)]) / frames;
    }
    state.SetLabel(label);
    unsetenv("HALVEX_COMPOSE");
}

void BM_PlayRoad(benchmark::State& state) {
    PlayRoad(state, nullptr);
}
BENCHMARK(BM_PlayRoad)
    ->Args({2, 0})
    ->Args({2, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

// The same play with the GPU mix forced (on the software GL here): counts the
// pictures that cross to the GPU and back, and where the frame's time goes.
void BM_PlayRoadGpu(benchmark::State& state) {
    PlayRoad(state, "gpu");
}
BENCHMARK(BM_PlayRoadGpu)
    ->Args({2, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

// ---- the CPU road a user would pick instead --------------------------------------------------

// Decodes one file into BGRA pictures on a thread of its own, handing them
// over through a short queue.
class CpuDecoder {
public:
    explicit CpuDecoder(const std::string& path) : m_path(path) {
        m_thread = std::thread([this] { Run(); });
    }
    ~CpuDecoder() {
        {
            std::lock_guard<std::mutex> g(m_m);
            m_quit = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }
    // The next picture (empty at the end of the file).
    std::vector<uint8_t> Next() {
        std::unique_lock<std::mutex> g(m_m);
        m_cv.wait(g, [this] { return !m_ready.empty() || m_done; });
        if (m_ready.empty()) return {};
        std::vector<uint8_t> p = std::move(m_ready.front());
        m_ready.pop_front();
        m_cv.notify_all();
        return p;
    }
    // Gives a used picture back for the next frame.
    void Recycle(std::vector<uint8_t>&& p) {
        std::lock_guard<std::mutex> g(m_m);
        m_free.push_back(std::move(p));
    }
    bool ok() const { return m_ok.load(); }

private:
    void Run() {
        AVFormatContext* fmt = nullptr;
        if (avformat_open_input(&fmt, m_path.c_str(), nullptr, nullptr) < 0 ||
            avformat_find_stream_info(fmt, nullptr) < 0) {
            Finish();
            return;
        }
        const int stream = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        const AVCodec* codec =
            stream >= 0 ? avcodec_find_decoder(fmt->streams[stream]->codecpar->codec_id) : nullptr;
        AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
        if (!ctx || avcodec_parameters_to_context(ctx, fmt->streams[stream]->codecpar) < 0) {
            avcodec_free_context(&ctx);
            avformat_close_input(&fmt);
            Finish();
            return;
        }
        ctx->thread_count = 0;
        avcodec_open2(ctx, codec, nullptr);
        m_ok = true;
        SwsContext* sws = nullptr;
        AVPacket* pkt = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        auto take = [&] {
            while (avcodec_receive_frame(ctx, frame) == 0) {
                std::vector<uint8_t> p;
                {
                    std::unique_lock<std::mutex> g(m_m);
                    m_cv.wait(g, [this] { return m_ready.size() < 4 || m_quit; });
                    if (m_quit) return false;
                    if (!m_free.empty()) {
                        p = std::move(m_free.back());
                        m_free.pop_back();
                    }
                }
                p.resize(size_t(kW) * kH * 4);
                sws = sws_getCachedContext(sws, frame->width, frame->height,
                                           AVPixelFormat(frame->format), kW, kH, AV_PIX_FMT_BGRA,
                                           SWS_BILINEAR, nullptr, nullptr, nullptr);
                uint8_t* dst[4] = {p.data()};
                int stride[4] = {kW * 4};
                sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, stride);
                {
                    std::lock_guard<std::mutex> g(m_m);
                    m_ready.push_back(std::move(p));
                }
                m_cv.notify_all();
            }
            return true;
        };
        bool going = true;
        while (going && av_read_frame(fmt, pkt) >= 0) {
            if (pkt->stream_index == stream && avcodec_send_packet(ctx, pkt) >= 0) going = take();
            av_packet_unref(pkt);
        }
        if (going) {
            avcodec_send_packet(ctx, nullptr);
            take();
        }
        sws_freeContext(sws);
        av_frame_free(&frame);
        av_packet_free(&pkt);
        avcodec_free_context(&ctx);
        avformat_close_input(&fmt);
        Finish();
    }
    void Finish() {
        {
            std::lock_guard<std::mutex> g(m_m);
            m_done = true;
        }
        m_cv.notify_all();
    }

    std::string m_path;
    std::mutex m_m;
    std::condition_variable m_cv;
    std::deque<std::vector<uint8_t>> m_ready;
    std::vector<std::vector<uint8_t>> m_free;
    bool m_done = false, m_quit = false;
    std::atomic<bool> m_ok{false};
    std::thread m_thread;
};

// dst = a + (b - a) x w, per byte, w in 1/256.
void Blend(const uint8_t* a, const uint8_t* b, uint8_t* dst, size_t bytes, unsigned w) {
    for (size_t i = 0; i < bytes; ++i) dst[i] = uint8_t((a[i] * (256 - w) + b[i] * w) >> 8);
}

void BM_CpuRoad(benchmark::State& state) {
    const Clips& clips = TheClips();
    state.SetLabel("libavcodec x2 threads + libswscale BGRA + CPU blend");
    std::vector<uint8_t> out(size_t(kW) * kH * 4);
    double frames = 0, seconds = 0;
    int64_t cpuNs = 0;
    ResetPeakMemory();
    for (auto _ : state) {
        CpuDecoder below(clips.below.string()), above(clips.above.string());
        int n = 0;
        int64_t t0 = 0, t1 = 0, c0 = 0, c1 = 0;
        for (;; ++n) {
            // The same stretch as the road's.
            if (n == kFirstFrame) {
                t0 = hx::hiresNowNs();
                c0 = ProcessCpuNs();
            }
            if (n == kLastFrame) {
                t1 = hx::hiresNowNs();
                c1 = ProcessCpuNs();
            }
            std::vector<uint8_t> a = below.Next(), b = above.Next();
            if (a.empty() || b.empty()) break;
            const unsigned w = unsigned(std::min(256, n * 256 / (kFrames - 1)));
            Blend(a.data(), b.data(), out.data(), out.size(), w);
            benchmark::DoNotOptimize(out.data());
            below.Recycle(std::move(a));
            above.Recycle(std::move(b));
        }
        if (n != kFrames || !t1) {
            state.SkipWithError("decoding failed");
            break;
        }
        const double s = double(t1 - t0) / 1e9;
        state.SetIterationTime(s);
        frames += kLastFrame - kFirstFrame;
        seconds += s;
        cpuNs += c1 - c0;
    }
    if (seconds > 0) {
        state.counters["fps"] = frames / seconds;
        state.counters["cpu_ms"] = double(cpuNs) / 1e6 / frames;
        state.counters["peak_mb"] = PeakMemoryMb();
    }
}
BENCHMARK(BM_CpuRoad)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// ---- the peers on the same stretch ------------------------------------------------------

// A peer program run on the two clips; its progress output is read as it
// comes, so "fps" and "cpu_ms" cover the same frames as the road's (from
// kFirstFrame to kLastFrame of the result, steady against steady), with
// "whole_s" (exec to exit, start-up and probing included) beside them and
// "peak_mb" the child's peak resident memory.
void RunPeer(benchmark::State& state, const std::vector<std::string>& argv,
             int (*frameOf)(std::string_view)) {
    double frames = 0, seconds = 0, cpu = 0, whole = 0, peak = 0;
    for (auto _ : state) {
        const benchpeer::Stretch r = benchpeer::Run(argv, frameOf, kFirstFrame, kLastFrame);
        if (!r.ok) {
            state.SkipWithError(r.error.substr(0, 300).c_str());
            return;
        }
        state.SetIterationTime(r.seconds);
        frames += r.lastFrame - r.firstFrame;
        seconds += r.seconds;
        cpu += r.cpuSeconds;
        whole += r.wholeSeconds;
        peak = std::max(peak, r.peakMb);
    }
    if (seconds > 0 && frames > 0) {
        state.counters["fps"] = frames / seconds;
        state.counters["cpu_ms"] = cpu * 1000 / frames;
        state.counters["whole_s"] = whole / double(state.iterations());
        state.counters["peak_mb"] = peak;
    }
}

bool HaveProgram(const char* name, benchmark::State& state) {
    std::string version;
    if (hx::runProcess({name, "-version"}, 20000, &version) == 0) return true;
    state.SkipWithError((std::string("no ") + name + " program").c_str());
    return false;
}

// melt mixing the two clips by its luma transition (no wipe picture: a
// dissolve) over their whole length into raw pictures of pixFormat written
// to /dev/null by its avformat consumer. Asked to render every frame:
// melt's consumers run in real time by default (real_time=1) and drop the
// frames they fall behind on (about 3 % of this mix on a busy machine);
// real_time=-1 keeps the same single render thread and drops none.
void MeltDissolve(benchmark::State& state, const std::string& pixFormat) {
    const Clips& clips = TheClips();
    if (!HaveProgram("melt", state)) return;
    state.SetLabel("melt -mix luma -> avformat rawvideo " + pixFormat +
                   " -> /dev/null, real_time=-1 (every frame), steady stretch");
    const std::string out = std::to_string(kFrames - 1);
    RunPeer(state,
            {"melt", "-progress", clips.below.string(), "out=" + out, clips.above.string(),
             "out=" + out, "-mix", out, "-mixer", "luma", "-consumer", "avformat:/dev/null",
             "f=rawvideo", "pix_fmt=" + pixFormat, "real_time=-1"},
            benchpeer::MeltFrame);
}

// Pictures in BGRA, as our road delivers them.
void BM_MeltDissolve(benchmark::State& state) {
    MeltDissolve(state, "bgra");
}
BENCHMARK(BM_MeltDissolve)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

// Pictures in melt's own format (4:2:2): the lightest work melt can be asked
// for that still makes every picture. (Its null consumer asks for no picture
// at all: it runs at over 1,000 frames a second on well under a millisecond
// of CPU per frame, so it is no peer of a road that shows the pictures.)
void BM_MeltDissolveYuv422(benchmark::State& state) {
    MeltDissolve(state, "yuyv422");
}
BENCHMARK(BM_MeltDissolveYuv422)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

// ffmpeg's fade transition over the whole length, pictures converted to BGRA.
void BM_FfmpegXfade(benchmark::State& state) {
    const Clips& clips = TheClips();
    if (!HaveProgram("ffmpeg", state)) return;
    state.SetLabel("ffmpeg xfade=fade -> bgra, steady stretch");
    char seconds[16];
    std::snprintf(seconds, sizeof seconds, "%.2f", (kFrames - 1) / 25.0);
    RunPeer(state,
            {"ffmpeg", "-hide_banner", "-nostats", "-loglevel", "error", "-nostdin", "-i",
             clips.below.string(), "-i", clips.above.string(), "-filter_complex",
             "[0:v][1:v]xfade=transition=fade:offset=0:duration=" + std::string(seconds) +
                 ",format=bgra",
             "-f", "null", "-progress", "pipe:1", "-stats_period", "0.02", "-"},
            benchpeer::FfmpegFrame);
}
BENCHMARK(BM_FfmpegXfade)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

// Both clips decoded by ffmpeg and thrown away (its null muxer: no picture
// converted or written): the decoders' own pace and CPU per output frame,
// the floor of any road that shows both clips. threads 0 leaves each
// decoder's thread count to ffmpeg (one more than the usable cores, from
// the process's affinity); otherwise each decoder gets that many.
void FfmpegTwoDecodes(benchmark::State& state, int threads) {
    const Clips& clips = TheClips();
    if (!HaveProgram("ffmpeg", state)) return;
    std::vector<std::string> argv = {"ffmpeg",    "-hide_banner", "-nostats",
                                     "-loglevel", "error",        "-nostdin"};
    for (const fs::path* clip : {&clips.below, &clips.above}) {
        if (threads > 0) argv.insert(argv.end(), {"-threads", std::to_string(threads)});
        argv.insert(argv.end(), {"-i", clip->string()});
    }
    argv.insert(argv.end(),
                {"-map", "0:v", "-map", "1:v", "-f", "null", "-progress", "pipe:1", "-stats_period",
                 "0.02", "-"});
    state.SetLabel("ffmpeg decoding both clips -> null muxer, " +
                   (threads > 0 ? std::to_string(threads) + " threads a decoder"
                                : std::string("its own thread count")) +
                   ", steady stretch");
    RunPeer(state, argv, benchpeer::FfmpegFrame);
    state.counters["threads"] = threads;
}

void BM_FfmpegTwoDecodes(benchmark::State& state) {
    FfmpegTwoDecodes(state, 0);
}
BENCHMARK(BM_FfmpegTwoDecodes)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

// With the thread count our road's decoders take on the cores this process
// may use, two clips at once: memory compared threads matched.
void BM_FfmpegTwoDecodesThreadsMatched(benchmark::State& state) {
    FfmpegTwoDecodes(state, hx::ff::decoderThreads(kW, kH, hx::usableCores(), 2));
}
BENCHMARK(BM_FfmpegTwoDecodesThreadsMatched)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(2);

}  // namespace
