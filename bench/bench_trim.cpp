// The trim window and the VU meters as an operator meets them.
//   BM_TrimOpenToFirstFrame  a new trim window: LoadClip of a 1080p25 H.264
//                            file, then Play, until the trim output composes
//                            the clip's first picture, and until it is on the
//                            X server's screen; ms, with each stage
//   BM_FfplayStart           ffplay on the same file: spawn to its first
//                            picture on the X server's screen; ms, and its CPU
//   BM_TrimScrubLatency      a ruler request to the kernel standing on that
//                            frame (the position thread's follow); ms
//   BM_TrimPlayback1080      5 s played: frames the trim output lost
//   BM_VuLevelToBar          a clip's level change to the bar holding it (the
//                            sampling and display workers and the UI thread); ms
//   BM_VuWorkersCpu64        CPU of both meter workers with 64 audio tracks,
//                            and of the whole process with the repaints they
//                            cause, percent of one core
// Run under an X server (xvfb-run) for the trim output's window.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QTimer>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/trim/TrimObjEditBand.h"
#include "app/trim/TrimWindowDlg.h"
#include "app/vu/VuMeterView.h"
#include "app/vu/VuPanels.h"
#include "app/devicemanager/DeviceManager.h"
#include "app/engine/CompPlayerBind.h"
#include "app/engine/output/EngineWiring.h"
#include "app/engine/output/OutputPlayer.h"
#include "app/model/Project.h"
#include "app/shell/KernelVuLevelSource.h"
#include "common/core/Timecode.h"
#include "common/kit/KitMessages.h"
#include "image-converter/Pixmill.h"
#include "media_bench_util.h"
#include "peer_process.h"
#include "platform/core/Clock.h"
#include "platform/core/Process.h"
#include "platform/ui/Dialogs.h"

namespace {

std::filesystem::path g_Scratch;

bool App() {
    static const bool up = [] {
        setenv("QT_QPA_PLATFORM", std::getenv("DISPLAY") ? "xcb" : "offscreen", 0);
        static int argc = 1;
        static char name[] = "bench_trim";
        static char* argv[] = {name, nullptr};
        if (!qApp) new QApplication(argc, argv);
        g_Scratch = benchmedia::PrepareScratch("halvex-bench-trim-", HALVEX_BIN_DIR,
                                               benchmedia::kAllFilterLibraries);
        return true;
    }();
    return up;
}

OutputSide* EngineUp() {
    static OutputSide* const up = []() -> OutputSide* {
        App();
        if (InitConverterLib(1) != 0) return nullptr;
        // The device manager and output side stay for the whole run, as the
        // program's do.
        auto* devices = new DeviceManager(HALVEX_BIN_DIR);
        devices->Init();
        return new OutputSide(*devices);
    }();
    return up;
}

bool WaitFor(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 1);
    return done();
}

// A 12 s 1080p25 H.264 clip with a stereo tone, made once.
std::string Hd() {
    static const std::string file = [] {
        const std::string f = (g_Scratch / "hd.mp4").string();
        hx::Process p;
        p.start(
            {"ffmpeg",  "-loglevel", "error",    "-y",
             "-f",      "lavfi",     "-i",       "testsrc2=size=1920x1080:rate=25:duration=12",
             "-f",      "lavfi",     "-i",       "sine=frequency=440:sample_rate=48000:duration=12",
             "-ac",     "2",         "-c:v",     "libx264",
             "-preset", "veryfast",  "-pix_fmt", "yuv420p",
             "-g",      "25",        "-c:a",     "aac",
             f});
        p.wait(300000);
        return f;
    }();
    return file;
}

void HdClip(CComponent& c) {
    c.header.kind = kClipVideo;
    std::snprintf(c.header.mediaPath, sizeof c.header.mediaPath, "%s", Hd().c_str());
    c.header.width = 1920;
    c.header.height = 1080;
    c.header.frameDuration = 400000;
    c.header.videoStreams = 1;
    c.header.audioChannels = 2;
    c.header.sampleRate = 48000;
    c.header.audioBits = 16;
    c.header.speed = 1;
    c.header.mediaLength = 12000;
    c.header.fileDuration = 12000;
}

struct TrimRig {
    QWidget owner;
    std::unique_ptr<TrimWindowDlg> window;
    CComponent clip;
    hx::ScriptedDialogs dialogs;
    TrimRig() {
        HdClip(clip);
        window = std::make_unique<TrimWindowDlg>(
            &owner, nullptr, TrimWindowParts{.output = EngineUp()->PlayerSeams()});
        window->CreateHidden(&owner);
    }
};

// The mean level of the trim output's next composed picture (0 without one).
double ComposedLevel(TrimWindowDlg& window) {
    MultiGraphMixer* mixer =
        window.Kernel().Player() ? window.Kernel().Player()->VideoMixer() : nullptr;
    int* pixels = nullptr;
    int bytes = 0, pitch = 0;
    unsigned w = 0, h = 0;
    if (!mixer || mixer->GrabFrame(&pixels, &bytes, &pitch, &w, &h, 0, 0) != 0 || !pixels ||
        bytes <= 0)
        return 0;
    const auto* p = reinterpret_cast<const uint8_t*>(pixels);
    double sum = 0;
    for (int i = 0; i + 3 < bytes; i += 4) sum += p[i] + p[i + 1] + p[i + 2];
    return sum / (3.0 * (bytes / 4));
}

// A patch of the X server's screen as it shows it now (the root window's
// pixels: what any window there has painted), in 32-bit pixels.
QImage ScreenPatch(const QRect& r) {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->grabWindow(0, r.x(), r.y(), r.width(), r.height())
                        .toImage()
                        .convertToFormat(QImage::Format_RGB32)
                  : QImage();
}

// The mean level of a patch (0..255) and how far it lies from another of the
// same size (mean absolute difference per channel).
double PatchLevel(const QImage& a) {
    double sum = 0;
    const int n = a.width() * a.height();
    for (int y = 0; y < a.height(); ++y) {
        const auto* p = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) sum += qRed(p[x]) + qGreen(p[x]) + qBlue(p[x]);
    }
    return n ? sum / (3.0 * n) : 0;
}
double PatchDistance(const QImage& a, const QImage& b) {
    if (a.size() != b.size() || a.isNull()) return 0;
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* p = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* q = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x)
            sum += std::abs(qRed(p[x]) - qRed(q[x])) + std::abs(qGreen(p[x]) - qGreen(q[x])) +
                std::abs(qBlue(p[x]) - qBlue(q[x]));
    }
    return sum / (3.0 * a.width() * a.height());
}

// Whether a patch of the screen now shows a picture: bright, and unlike
// what it showed before (a window mapped but not yet painted shows black or
// what lay beneath).
bool PatchShowsPicture(const QImage& now, const QImage& before) {
    return PatchLevel(now) > 40 && PatchDistance(now, before) > 20;
}

void BM_TrimOpenToFirstFrame(benchmark::State& state) {
    if (!EngineUp()) return state.SkipWithError("no converter library");
    DefaultFrameRate = 25;
    Hd();
    // The stages, in the order the operator's open runs them: the output
    // player made (first use of the window), the clip's media opened as
    // sources (part of LoadClip, timed apart on a second kernel call), the
    // rest of LoadClip (band, zoom, the seek to mark in), showing the
    // window, StartPlay, the output's first pull while playing, and the
    // first composed picture of the clip (the generated clip is bright).
    double player = 0, load = 0, show = 0, play = 0, pull = 0, picture = 0, total = 0;
    double sources = 0, cpu = 0, shown = 0;
    int runs = 0, shownRuns = 0;
    // The screen is read where there is an X server to read.
    const bool screen = std::getenv("DISPLAY") != nullptr;
    // CPU of the whole process (every thread) so far, in ms.
    const auto cpuMs = [] {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
    };
    for (auto _ : state) {
        TrimRig rig;
        // The screen before the window shows, read outside the timed stretch:
        // the picture at mark in may already be on the screen by the time
        // the first frame is pulled, so a patch read then is no "before".
        QScreen* primary = screen ? QGuiApplication::primaryScreen() : nullptr;
        const QImage before = primary ? ScreenPatch(primary->geometry()) : QImage();
        const double c0 = cpuMs();
        const int64_t t0 = hx::hiresNowNs();
        if (!rig.window->Kernel().HasPlayer()) return state.SkipWithError("no trim player");
        const int64_t t1 = hx::hiresNowNs();
        if (rig.window->LoadClip(&rig.clip) != 0) return state.SkipWithError("media did not open");
        const int64_t t2 = hx::hiresNowNs();
        rig.window->ShowInParent(nullptr);
        const int64_t t3 = hx::hiresNowNs();
        rig.window->StartPlay();
        const int64_t t4 = hx::hiresNowNs();
        if (!WaitFor([&] { return rig.window->Position() > 0; }, 30000))
            return state.SkipWithError("no frame");
        const int64_t t5 = hx::hiresNowNs();
        // The middle of the trim output's picture on the X server's screen
        // (as ffplay's is read in BM_FfplayStart): read as the composed
        // picture is waited for, and after it until it shows there, against
        // the same patch before the window showed.
        QRect patch;
        QImage unpainted;
        if (screen)
            if (QWidget* preview =
                    hx::kit::FindControl(rig.window.get(), TrimWindowDlg::kPreview)) {
                const QRect r(preview->mapToGlobal(QPoint(0, 0)), preview->size());
                patch = QRect(r.center() - QPoint(r.width() / 6, r.height() / 6),
                              QSize(r.width() / 3, r.height() / 3));
                unpainted = before.copy(patch.translated(-primary->geometry().topLeft()));
            }
        int64_t t6 = 0, t7 = 0;
        if (!WaitFor(
                [&] {
                    if (!t7 && !unpainted.isNull() &&
                        PatchShowsPicture(ScreenPatch(patch), unpainted))
                        t7 = hx::hiresNowNs();
                    if (!t6 && ComposedLevel(*rig.window) > 40) t6 = hx::hiresNowNs();
                    return t6 && (t7 || unpainted.isNull());
                },
                30000))
            return state.SkipWithError(t6 ? "no picture on the screen" : "no picture");
        cpu += cpuMs() - c0;
        rig.window->CloseWindow();
        // The media opened again on the same player: the sources' share of LoadClip.
        const int64_t s0 = hx::hiresNowNs();
        if (rig.window->Kernel().OpenMedia(&rig.clip, 0, 0) != 0)
            return state.SkipWithError("media did not open again");
        sources += static_cast<double>(hx::hiresNowNs() - s0) / 1e6;
        const auto ms = [](int64_t a, int64_t b) { return static_cast<double>(b - a) / 1e6; };
        player += ms(t0, t1);
        load += ms(t1, t2);
        show += ms(t2, t3);
        play += ms(t3, t4);
        pull += ms(t4, t5);
        picture += ms(t5, t6);
        total += ms(t0, t6);
        if (t7) {
            shown += ms(t0, t7);
            ++shownRuns;
        }
        ++runs;
    }
    const double n = std::max(1, runs);
    state.counters["open_to_picture_ms"] = total / n;
    // To the first picture on the X server's screen, as ffplay's is timed.
    if (shownRuns) state.counters["open_to_shown_ms"] = shown / shownRuns;
    // The process's CPU to the later of the two (every thread, the
    // picture's checks and screen reads included).
    state.counters["cpu_ms"] = cpu / n;
    state.SetLabel("open in a running program -> first composed picture, and on the screen");
    state.counters["1_player_ms"] = player / n;
    state.counters["2_load_clip_ms"] = load / n;
    state.counters["2a_of_which_sources_ms"] = sources / n;
    state.counters["3_show_ms"] = show / n;
    state.counters["4_start_play_ms"] = play / n;
    state.counters["5_first_pull_ms"] = pull / n;
    state.counters["6_first_picture_ms"] = picture / n;
}

// ffplay started on the same file, timed from the spawn to its first picture
// on the X server's screen: its window is placed at a known spot and a patch
// of the screen there is read from the server every couple of milliseconds
// until it holds a bright picture unlike what the screen showed before (a
// window mapped but not yet painted shows the root's pixels or black). The
// peer is then ended; its CPU time up to that point is read from /proc. Its
// time includes the program's start (exec, libraries, SDL and its window),
// which ours, a window of a running program, does not: "ffplay_shown_ms"
// stands beside BM_TrimOpenToFirstFrame's "open_to_picture_ms".
void BM_FfplayStart(benchmark::State& state) {
    App();
    Hd();
    if (!std::getenv("DISPLAY")) return state.SkipWithError("no X server (run under xvfb-test)");
    // The middle of the window ffplay is asked to place at the screen's top left.
    const QRect patch(160, 90, 160, 90);
    double total = 0, cpu = 0, grabs = 0;
    int runs = 0;
    for (auto _ : state) {
        const QImage before = ScreenPatch(patch);
        if (before.isNull()) return state.SkipWithError("the screen cannot be read");
        hx::Process p;
        hx::SpawnOptions o;
        o.stdoutPath = "/dev/null";
        o.stderrPath = std::string("&1");
        o.stdinPath = "/dev/null";
        const int64_t t0 = hx::hiresNowNs();
        if (!p.start({"ffplay", "-loglevel", "quiet", "-nostats", "-noborder", "-left", "0", "-top",
                      "0", "-x", "480", "-y", "270", Hd()},
                     o))
            return state.SkipWithError("no ffplay");
        bool shown = false;
        double ms = 0, cpuS = 0;
        int polls = 0;
        while (!shown && static_cast<double>(hx::hiresNowNs() - t0) < 30e9) {
            const QImage now = ScreenPatch(patch);
            ++polls;
            shown = PatchShowsPicture(now, before);

            if (shown) {
                ms = static_cast<double>(hx::hiresNowNs() - t0) / 1e6;
                cpuS = benchpeer::ProcessCpuSeconds(p.pid());
                break;
            }
            if (p.wait(0) == hx::WaitResult::Exited) break;
            hx::sleepUs(1000);
        }
        p.killTree();
        p.wait(10000);
        if (!shown) return state.SkipWithError("no ffplay picture on the screen");
        total += ms;
        cpu += cpuS * 1000;
        grabs += polls;
        ++runs;
    }
    const double n = std::max(1, runs);
    state.counters["ffplay_shown_ms"] = total / n;
    state.counters["ffplay_cpu_ms"] = cpu / n;
    state.counters["screen_reads"] = grabs / n;
    state.SetLabel("spawn -> first picture on the X server's screen");
}

void BM_TrimScrubLatency(benchmark::State& state) {
    if (!EngineUp()) return state.SkipWithError("no converter library");
    DefaultFrameRate = 25;
    TrimRig rig;
    if (rig.window->LoadClip(&rig.clip) != 0) return state.SkipWithError("media did not open");
    rig.window->ShowInParent(nullptr);
    CTrimObjEditBand* band = rig.window->Band();
    double total = 0;
    int runs = 0;
    int frame = 25;
    for (auto _ : state) {
        frame = frame >= 250 ? 25 : frame + 37;
        const double ms = frame * 40.0;
        const int64_t t0 = hx::hiresNowNs();
        band->m_fRequested = ms;
        if (!WaitFor([&] { return rig.window->Position() == static_cast<int64_t>(ms * 10000); },
                     10000))
            return state.SkipWithError("no seek");
        total += static_cast<double>(hx::hiresNowNs() - t0) / 1e6;
        ++runs;
    }
    state.counters["scrub_ms"] = total / std::max(1, runs);
    rig.window->CloseWindow();
}

void BM_TrimPlayback1080(benchmark::State& state) {
    if (!EngineUp()) return state.SkipWithError("no converter library");
    DefaultFrameRate = 25;
    double lost = 0, frames = 0;
    for (auto _ : state) {
        TrimRig rig;
        rig.clip.header.mediaLength = 6000;  // plays to mark out at 6 s
        if (rig.window->LoadClip(&rig.clip) != 0) return state.SkipWithError("media did not open");
        rig.window->ShowInParent(nullptr);
        FrameQueueControl* q = rig.window->Kernel().Player()->Queues();
        const int before = q ? q->GetLostFrames() : 0;
        rig.window->StartPlay();
        WaitFor([&] { return rig.window->Kernel().PlayerState() != TrimPlayKernel::kPlaying; },
                30000);
        lost += q ? q->GetLostFrames() - before : -1;
        frames += static_cast<double>(rig.window->Position()) / 400000.0;
        rig.window->CloseWindow();
    }
    state.counters["lost_frames"] = lost / std::max<double>(1, state.iterations());
    state.counters["frames_played"] = frames / std::max<double>(1, state.iterations());
}

// A kernel without outputs whose 64 audio clips report levels.
class LevelKernel : public PlayKernel {
public:
    int GetChannelLevel(int, int* level) override {
        *level = 50;
        return 0;
    }
};

struct VuRig {
    CProject project;
    LevelKernel kernel;
    std::vector<std::unique_ptr<CompPlayerBind>> bindings;
    // The program's road from the kernel to the meters.
    std::shared_ptr<KernelVuLevelSource> levels = std::make_shared<KernelVuLevelSource>();
    std::unique_ptr<CVUMeterView> view;
    explicit VuRig(int tracks) {
        project.m_OutputMode.data.audioChannels = 2;
        auto* t = new CTimeline();
        for (int i = 0; i < tracks; ++i) {
            auto* track = new CTrack();
            track->header.kind = 2;
            t->tracks.Add(track);
            auto* b = new CompPlayerBind();
            b->Init();
            b->kind = 2;
            b->active = 1;
            b->sourceKey = SourceKey{static_cast<uint64_t>(i + 1)};
            b->trackIndex = i;
            b->meterLevel = 30;
            kernel.m_Bindings.push_back(b);
            bindings.emplace_back(b);
        }
        project.AddTimeline(t);
        kernel.m_nPlayState = kPlayPaused;
        levels->Attach(&kernel);
        view = std::make_unique<CVUMeterView>(nullptr, &project, levels);
        view->resize(1200, 220);
        view->show();
        view->OnInitialUpdate();
        view->SetTimeline(t);
    }
    ~VuRig() {
        view->DestroyMeters();
        levels->Detach();
        kernel.m_Bindings.clear();
    }
};

void BM_VuLevelToBar(benchmark::State& state) {
    App();
    VuRig rig(64);
    double total = 0;
    int runs = 0, level = 40;
    for (auto _ : state) {
        level = level == 40 ? 90 : 40;
        const int64_t t0 = hx::hiresNowNs();
        for (auto& b : rig.bindings) b->meterLevel = level;
        VUMeterDialog1C* panel = rig.view->TrackPanels()[0];
        if (!WaitFor([&] { return panel->Level() == static_cast<float>(level); }, 5000))
            return state.SkipWithError("no level");
        total += static_cast<double>(hx::hiresNowNs() - t0) / 1e6;
        ++runs;
    }
    state.counters["level_to_bar_ms"] = total / std::max(1, runs);
}

double ProcessCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// CPU time (ms) of this process's threads whose names start with prefix,
// from /proc (user + system clock ticks).
double NamedThreadsCpuMs(const std::string& prefix) {
    const double tick = 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    double total = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name.rfind(prefix, 0) != 0) continue;
        std::ifstream statFile(task.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(statFile)),
                         std::istreambuf_iterator<char>());
        // Fields after the parenthesised name: utime and stime are the 12th
        // and 13th of them.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string field;
        double utime = 0, stime = 0;
        for (int i = 1; i <= 13 && rest >> field; ++i) {
            if (i == 12) utime = std::stod(field);
            if (i == 13) stime = std::stod(field);
        }
        total += (utime + stime) * tick;
    }
    return total;
}

void BM_VuWorkersCpu64(benchmark::State& state) {
    App();
    double workers = 0, process = 0;
    for (auto _ : state) {
        // The levels change every 50 ms while the UI thread waits in its
        // event loop: what the process spends is the workers' and the
        // repaints they ask for.
        VuRig rig(64);
        int flip = 0;
        QTimer levels;
        QObject::connect(&levels, &QTimer::timeout, [&] {
            for (auto& b : rig.bindings) b->meterLevel = 20 + (flip++ % 60);
        });
        levels.start(50);
        QEventLoop loop;
        QTimer::singleShot(3000, &loop, &QEventLoop::quit);
        const double c0 = ProcessCpuMs();
        const double w0 = NamedThreadsCpuMs("Vu");
        const int64_t t0 = hx::hiresNowNs();
        loop.exec();
        const double wall = static_cast<double>(hx::hiresNowNs() - t0) / 1e6;
        process = (ProcessCpuMs() - c0) / wall * 100.0;
        workers = (NamedThreadsCpuMs("Vu") - w0) / wall * 100.0;
    }
    state.counters["workers_cpu_percent_of_core"] = workers;
    state.counters["process_cpu_percent_of_core"] = process;
}

}  // namespace

BENCHMARK(BM_TrimOpenToFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FfplayStart)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TrimScrubLatency)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_TrimPlayback1080)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_VuLevelToBar)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_VuWorkersCpu64)->Unit(benchmark::kMillisecond)->Iterations(1);
