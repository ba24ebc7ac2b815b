// The thumbnail cache grabbing frames of 1080p H.264 clips at random frames,
// beside ffmpeg making the same grabs twenty to a process (-ss ... -i per
// grab, one frame out each) and ffmpegthumbnailer (a process per grab: it
// takes one file a run);
// the waveform cache building envelopes, beside ffmpeg decoding the same
// audio to nothing; the repository browser scrolling and painting 5,000
// clips. The grabs give "cpu_ms" (CPU per grab of this process and of the
// peer programs it ran) beside the wall time. Files are made at run time
// (HALVEX_BENCH_CLIPS sets the clip count, 200 by default).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QListView>
#include <QScrollBar>
#include <QTableView>
#include <sys/resource.h>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "app/repository/RepositoryView.h"
#include "app/media/ThumbnailServer.h"
#include "app/media/WaveFormServer.h"
#include "common/core/Timecode.h"
#include "media_bench_util.h"
#include "platform/core/Clock.h"
#include "platform/core/Process.h"

namespace fs = std::filesystem;

namespace {

constexpr int kClipSeconds = 4;
constexpr int kAudioMinutes = 3;
constexpr int kAudioFiles = 3;

bool run(std::vector<std::string> argv) {
    std::string output;
    return hx::runProcess(argv, 600000, &output) == 0;
}

const std::vector<std::string> kFfmpeg = {"ffmpeg", "-hide_banner", "-loglevel",
                                          "error",  "-nostdin",     "-y"};

int clipCount() {
    const char* n = std::getenv("HALVEX_BENCH_CLIPS");
    return n ? std::max(1, std::atoi(n)) : 200;
}

const fs::path& scratch() {
    static const fs::path d =
        benchmedia::PrepareScratch("halvex-bench-repository-", HALVEX_FILTERS_BIN);
    return d;
}

// 1080p H.264 clips with a key frame every 2 s, made once.
const std::vector<std::string>& clips() {
    static const std::vector<std::string> files = [] {
        std::vector<std::string> out;
        const fs::path one = scratch() / "source.mp4";
        auto argv = kFfmpeg;
        const std::string src =
            "testsrc2=size=1920x1080:rate=25:duration=" + std::to_string(kClipSeconds);
        argv.insert(argv.end(),
                    {"-f", "lavfi", "-i", src, "-c:v", "libx264", "-preset", "veryfast", "-g", "50",
                     "-pix_fmt", "yuv420p", one.string()});
        run(argv);
        // Copies under their own names: every file is a separate media file
        // to the caches and to the tools.
        for (int i = 0; i < clipCount(); ++i) {
            const fs::path f = scratch() / ("clip" + std::to_string(i) + ".mp4");
            fs::copy_file(one, f, fs::copy_options::overwrite_existing);
            out.push_back(f.string());
        }
        return out;
    }();
    return files;
}

// CPU time of this process's threads and of its waited-for children (the
// peer programs), in ms: a grab's cost whoever does it, beside its wall time.
double ProcessAndChildrenCpuMs() {
    double ms = 0;
    for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage u{};
        getrusage(who, &u);
        ms += (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
            (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
    }
    return ms;
}

// Sets "cpu_ms" per grab when it goes out of scope (perIteration grabs
// an iteration).
struct CpuPerItem {
    benchmark::State& state;
    int perIteration = 1;
    const double start = ProcessAndChildrenCpuMs();
    ~CpuPerItem() {
        if (state.iterations() > 0)
            state.counters["cpu_ms"] = (ProcessAndChildrenCpuMs() - start) /
                static_cast<double>(state.iterations() * perIteration);
    }
};

// Random (clip, frame) pairs, the same sequence for every contender.
struct Pick {
    int clip;
    int frame;
};
std::vector<Pick> picks(int count) {
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> c(0, clipCount() - 1), f(0, kClipSeconds * 25 - 2);
    std::vector<Pick> out;
    for (int i = 0; i < count; ++i) out.push_back({c(rng), f(rng)});
    return out;
}

void BM_ThumbnailCacheGrab(benchmark::State& state) {
    const auto& files = clips();
    const fs::path tmp = scratch() / "thumbs";
    ThumbnailServer server;
    server.SetFolder(tmp.string().c_str());
    server.Init(720, 576, false);
    const auto order = picks(4096);
    size_t n = 0;
    const CpuPerItem cpu{state};
    for (auto _ : state) {
        // A fresh grab every time: no grab file of an earlier round is read.
        state.PauseTiming();
        fs::remove_all(tmp);
        fs::create_directories(tmp);
        state.ResumeTiming();
        const Pick& p = order[n++ % order.size()];
        CThumbnail* e =
            server.GetThumbnail(files[static_cast<size_t>(p.clip)].c_str(), p.frame, 1, false);
        while (server.GetThumbnailState(e) != 3) server.ProcessRequest();
        const QImage picture = e->Picture();
        server.ReleaseThumbnail(&e);
        for (int i = 0; i < 11; ++i) server.SweepUnused();
        if (picture.height() != ThumbnailServer::kPictureHeight) {
            const std::string text = "no picture of frame " + std::to_string(p.frame) + " of " +
                files[static_cast<size_t>(p.clip)];
            state.SkipWithError(text.c_str());
            break;  // the benchmark's loop goes on after an error unless left
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ThumbnailCacheGrab)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200);

void BM_Ffmpegthumbnailer(benchmark::State& state) {
    const auto& files = clips();
    const auto order = picks(4096);
    const std::string out = (scratch() / "ft.jpg").string();
    size_t n = 0;
    const CpuPerItem cpu{state};
    for (auto _ : state) {
        const Pick& p = order[n++ % order.size()];
        CTimecode tc;
        tc.SetFrame(p.frame);
        const int seconds = static_cast<int>(tc.GetMs() / 1000);
        // -t takes whole seconds (hh:mm:ss); -s 307: the cache's 173-pixel height at 16:9.
        char at[16];
        std::snprintf(at, sizeof at, "00:00:%02d", seconds);
        if (!run({"ffmpegthumbnailer", "-i", files[static_cast<size_t>(p.clip)], "-o", out, "-t",
                  at, "-s", "307", "-q", "10"})) {
            state.SkipWithError("ffmpegthumbnailer failed (not installed?)");
            break;
        }
    }
    // It takes one file a run: its program start is in every grab, which
    // ours and ffmpeg's batch pay once.
    state.SetLabel("a process per grab (one file a run), start included");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Ffmpegthumbnailer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200);

// Grabs one ffmpeg process makes: ours are made one after another by the
// cache in this process, so the peer's program start is spread over a
// batch as ours is over the run.
constexpr int kGrabBatch = 20;

// The same grabs (same files, same frames, in the same order) made by ffmpeg,
// kGrabBatch in one process: each an input sought to its frame (-ss before
// -i: decoded from the key frame before it, as the cache does) and an output
// of that one frame scaled to the cache's height and written as a JPEG.
// Time and "cpu_ms" (the child's) per grab.
void BM_FfmpegSeekGrab(benchmark::State& state) {
    const auto& files = clips();
    const auto order = picks(4096);
    size_t n = 0;
    const CpuPerItem cpu{state, kGrabBatch};
    for (auto _ : state) {
        auto argv = kFfmpeg;
        for (int i = 0; i < kGrabBatch; ++i) {
            const Pick& p = order[(n + size_t(i)) % order.size()];
            CTimecode tc;
            tc.SetFrame(p.frame);
            argv.insert(argv.end(),
                        {"-ss", std::to_string(tc.GetMs() / 1000.0), "-i",
                         files[static_cast<size_t>(p.clip)]});
        }
        for (int i = 0; i < kGrabBatch; ++i)
            argv.insert(argv.end(),
                        {"-map", std::to_string(i) + ":v", "-frames:v", "1", "-vf", "scale=-2:173",
                         "-q:v", "1", (scratch() / ("ff" + std::to_string(i) + ".jpg")).string()});
        n += kGrabBatch;
        const int64_t t0 = hx::hiresNowNs();
        const bool ok = run(argv);
        state.SetIterationTime(double(hx::hiresNowNs() - t0) / 1e9 / kGrabBatch);
        if (!ok) {
            state.SkipWithError("ffmpeg failed");
            break;
        }
    }
    state.SetLabel(std::to_string(kGrabBatch) + " grabs in one ffmpeg process");
    // The time is per grab already.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FfmpegSeekGrab)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

// Stereo 48 kHz WAVs of a few minutes each.
const std::vector<std::string>& audio() {
    static const std::vector<std::string> files = [] {
        std::vector<std::string> out;
        for (int i = 0; i < kAudioFiles; ++i) {
            const fs::path f = scratch() / ("tone" + std::to_string(i) + ".wav");
            auto argv = kFfmpeg;
            const std::string src = "sine=frequency=" + std::to_string(440 + i * 110) +
                ":sample_rate=48000:duration=" + std::to_string(kAudioMinutes * 60);
            argv.insert(argv.end(),
                        {"-f", "lavfi", "-i", src, "-ac", "2", "-c:a", "pcm_s16le", f.string()});
            run(argv);
            out.push_back(f.string());
        }
        return out;
    }();
    return files;
}

// Counter "audio_min/s": minutes of audio enveloped per second of wall time.
void BM_WaveformBuild(benchmark::State& state) {
    const auto& files = audio();
    const fs::path folder = scratch() / "waves";
    WaveFormServer server;
    server.SetFolder(folder.string().c_str());
    server.Init(false);
    size_t n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(folder);
        fs::create_directories(folder);
        state.ResumeTiming();
        CWaveForm* e = server.GetWaveForm(files[n++ % files.size()].c_str(), 0, 2);
        while (server.GetWaveFormState(e) != 3) server.ProcessRequest();
        const bool made = e->HasData();
        server.ReleaseWaveForm(&e);
        for (int i = 0; i < 11; ++i) server.SweepUnused();
        if (!made) {
            state.SkipWithError("no envelope");
            break;
        }
    }
    state.counters["audio_min/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kAudioMinutes, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WaveformBuild)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);

void BM_FfmpegNullDecodeAudio(benchmark::State& state) {
    const auto& files = audio();
    size_t n = 0;
    for (auto _ : state) {
        auto argv = kFfmpeg;
        argv.insert(argv.end(), {"-i", files[n++ % files.size()], "-f", "null", "-"});
        if (!run(argv)) {
            state.SkipWithError("ffmpeg failed");
            break;
        }
    }
    state.counters["audio_min/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kAudioMinutes, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FfmpegNullDecodeAudio)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);

// The browser over 5,000 clips: one page scrolled and painted per iteration,
// in the grid (arg 1) and the picture cells (arg 0).
void BM_BrowserScrollPaint(benchmark::State& state) {
    static int argc = 1;
    static char name[] = "bench_repository";
    static char* argv[] = {name, nullptr};
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static QApplication* app = new QApplication(argc, argv);
    (void)app;
    // Default pictures for the cells (no worker: the media are not there).
    static ThumbnailServer* thumbs = [] {
        auto* t = new ThumbnailServer;
        t->Init(720, 576, false);
        return t;
    }();
    CRepository repository;
    repository.header.savedListMode = static_cast<uint8_t>(state.range(0));
    for (int i = 0; i < 5000; ++i) {
        auto* c = new CComponent();
        c->header.kind = i % 3 == 0 ? 4 : 1;
        std::snprintf(c->header.name, sizeof c->header.name, "clip%04d.mov", i);
        std::snprintf(c->header.mediaPath, sizeof c->header.mediaPath, "/media/clip%04d.mov", i);
        c->header.mediaLength = 4000 + i;
        c->header.mediaMissing = static_cast<uint8_t>(i % 7 == 0);
        repository.clips.Add(c);
    }
    hx::repo::RepositoryParts parts;
    parts.thumbnails = thumbs;
    CRepositoryView view(&repository, 1, nullptr, parts);
    view.resize(1280, 720);
    view.show();
    QAbstractScrollArea* area = state.range(0) ? static_cast<QAbstractScrollArea*>(view.Grid())
                                               : static_cast<QAbstractScrollArea*>(view.Cells());
    QScrollBar* bar = area->verticalScrollBar();
    QApplication::processEvents();
    int value = 0;
    for (auto _ : state) {
        value += bar->pageStep();
        if (value > bar->maximum()) value = 0;
        bar->setValue(value);
        area->viewport()->repaint();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(state.range(0) ? "grid" : "cells");
}
BENCHMARK(BM_BrowserScrollPaint)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
