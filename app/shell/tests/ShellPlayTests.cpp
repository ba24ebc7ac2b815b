// A show played by the program as an operator plays it: a 1080p25 project
// made through the program's own commands (new project of that format, media
// imported into the repository, clips sent to the timeline), played with the
// program's default devices. The output keeps up: no frame is lost and the
// play position moves on. Every wait has a hang limit only; the wall-clock
// ratio is printed for people, never judged.
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QTableView>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/clipui/trim/PreviewTrimFrame.h"
#include "app/clipui/trim/TrimWindowDlg.h"
#include "app/engine/AppPlayKernel.h"
#include "app/engine/output/FrameQueue.h"
#include "app/model/Project.h"
#include "app/repository/RepositoryFrame.h"
#include "app/repository/RepositoryView.h"
#include "app/shell/MainFrame.h"
#include "app/shell/ProjectDialogs.h"
#include "app/shell/tests/ShellTestSupport.h"
#include "app/timeline/TimelineDialog.h"
#include "app/timeline/TimelineFrame.h"
#include "app/timeline/TimelineView.h"
#include "app/timeline/TimelinesView.h"
#include "platform/core/Clock.h"
#include "platform/core/Process.h"
#include "common/settings/ConfigStore.h"
#include "platform/ui/CommandBus.h"

// Xlib after Qt: its macros clash with Qt's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace shelltest;

namespace {

// The media of the show, made once per test program with the ffmpeg program
// into the test's sandbox (under a temporary name, renamed when whole).
fs::path MediaFolder() {
    return fs::path(std::getenv("HALVEX_TEST_TMP")) / "play-media";
}

fs::path MakeMedia(const std::string& name, const std::vector<std::string>& input,
                   const std::vector<std::string>& output) {
    const fs::path folder = MediaFolder();
    fs::create_directories(folder);
    const fs::path file = folder / name;
    if (fs::exists(file)) return file;
    const fs::path part = folder / ("part-" + name);
    std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-loglevel",
                                     "error",  "-nostdin",     "-y"};
    args.insert(args.end(), input.begin(), input.end());
    args.insert(args.end(), output.begin(), output.end());
    args.push_back(part.string());
    std::string log;
    hx::runProcess(args, 300000, &log);
    std::error_code ec;
    if (fs::exists(part, ec) && fs::file_size(part, ec) > 0) fs::rename(part, file, ec);
    return file;
}

// A 1080p25 H.264 clip of seconds from one of lavfi's pictures.
fs::path MakeClip(const std::string& name, const std::string& picture, int seconds) {
    return MakeMedia(name + ".mp4", {"-f", "lavfi", "-i", picture + "=size=1920x1080:rate=25"},
                     {"-frames:v", std::to_string(seconds * 25), "-c:v", "libx264", "-preset",
                      "ultrafast", "-g", "25", "-pix_fmt", "yuv420p"});
}

// A picture of 4-byte pixels (B, G, R, x in memory), rows top down.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> bytes;
    const uint8_t* At(int x, int y) const { return &bytes[(size_t(y) * width + x) * 4]; }
};

// The frame of the clip at ms, decoded and scaled by the ffmpeg program.
Picture DecodedFrame(const fs::path& clip, double ms, int width, int height) {
    Picture p;
    const fs::path raw = MediaFolder() /
        ("frame-" + std::to_string(std::lround(ms)) + "-" + clip.stem().string() + ".raw");
    std::string log;
    char at[32];
    std::snprintf(at, sizeof at, "%.3f", ms / 1000);
    hx::runProcess({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i",
                    clip.string(), "-ss", at, "-frames:v", "1", "-vf",
                    "scale=" + std::to_string(width) + ":" + std::to_string(height), "-f",
                    "rawvideo", "-pix_fmt", "bgra", raw.string()},
                   120000, &log);
    std::error_code ec;
    const auto size = fs::file_size(raw, ec);
    if (ec || size != size_t(width) * height * 4) return p;
    p.width = width;
    p.height = height;
    p.bytes.resize(size);
    if (FILE* f = std::fopen(raw.string().c_str(), "rb")) {
        if (std::fread(p.bytes.data(), 1, size, f) != size) p = Picture{};
        std::fclose(f);
    }
    return p;
}

// What the X screen shows in a rectangle of screen coordinates.
Picture ScreenPixels(const QRect& r) {
    Picture p;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return p;
    XSync(d, False);
    XImage* image = XGetImage(d, DefaultRootWindow(d), r.x(), r.y(), unsigned(r.width()),
                              unsigned(r.height()), AllPlanes, ZPixmap);
    if (image) {
        p.width = r.width();
        p.height = r.height();
        p.bytes.resize(size_t(p.width) * p.height * 4);
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x) {
                const unsigned long v = XGetPixel(image, x, y);
                uint8_t* o = &p.bytes[(size_t(y) * p.width + x) * 4];
                o[0] = uint8_t(v & 0xFF);
                o[1] = uint8_t((v >> 8) & 0xFF);
                o[2] = uint8_t((v >> 16) & 0xFF);
                o[3] = 0xFF;
            }
        XDestroyImage(image);
    }
    XCloseDisplay(d);
    return p;
}

// Leaves a picture of the whole screen for people, as name.png in the folder
// HALVEX_SHOT_DIR names (nothing without it).
void LeaveScreenshot(const std::string& name) {
    const char* folder = std::getenv("HALVEX_SHOT_DIR");
    if (!folder || !*folder) return;
    int w = 0, h = 0;
    if (Display* d = XOpenDisplay(nullptr)) {
        w = DisplayWidth(d, DefaultScreen(d));
        h = DisplayHeight(d, DefaultScreen(d));
        XCloseDisplay(d);
    }
    const Picture p = ScreenPixels(QRect(0, 0, w, h));
    if (p.width <= 0) return;
    std::error_code ec;
    fs::create_directories(folder, ec);
    QImage(p.bytes.data(), p.width, p.height, p.width * 4, QImage::Format_RGB32)
        .save(QString::fromStdString((fs::path(folder) / (name + ".png")).string()));
}

// The mean difference per colour channel of two pictures of one size,
// leaving a margin of edge pixels out (scalers differ there); 255 when the
// sizes differ.
double MeanDifference(const Picture& a, const Picture& b, int margin = 4) {
    if (a.width != b.width || a.height != b.height || a.width <= 2 * margin ||
        a.height <= 2 * margin)
        return 255;
    double sum = 0;
    int64_t n = 0;
    for (int y = margin; y < a.height - margin; ++y)
        for (int x = margin; x < a.width - margin; ++x)
            for (int c = 0; c < 3; ++c, ++n)
                sum += std::abs(int(a.At(x, y)[c]) - int(b.At(x, y)[c]));
    return sum / double(n);
}

// The part of a window of w x h where a picture of aspect ax:ay is shown
// letterboxed, in the window's coordinates.
QRect LetterboxIn(int w, int h, double ax, double ay) {
    if (double(w) * ay > double(h) * ax) {
        const int pw = int(h * ax / ay);
        return QRect((w - pw) / 2, 0, pw, h);
    }
    const int ph = int(w * ay / ax);
    return QRect(0, (h - ph) / 2, w, ph);
}

// Counts the main output's pulls: frames handed over and frames lost.
class PullCounter : public VideoQueueObserver {
public:
    void Pulled(bool delivered) override { ++(delivered ? served : lost); }
    void Filled(int64_t, int64_t, int64_t) override { ++filled; }
    std::atomic<int> served{0}, lost{0}, filled{0};
};

class ShowPlay : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        // The program folder holds every device plug-in the program ships.
        if (const char* bin = std::getenv("HALVEX_BIN_DIR")) {
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(fs::path(bin) / "MixDevices", ec)) {
                const fs::path link = prog / "MixDevices" / e.path().filename();
                if (!fs::exists(link, ec)) fs::create_symlink(e.path(), link, ec);
            }
        }
    }
    void TearDown() override {
        SetVideoQueueObserver(nullptr);
        ShellTest::TearDown();
    }

    // A new project of the 1080p25 format on the default device.
    bool StartHd() {
        expectDialog("StartupProjectDialog", chooseNew);
        expectDialog("NewProjectDialog", [](CCustomDialog& d) {
            auto& n = dynamic_cast<NewProjectDialog&>(d);
            n.NameEdit()->setText(QStringLiteral("Gala"));
            for (int i = 0; i < n.m_Formats.GetCount(); ++i) {
                const CDeviceModeData& m = n.m_Formats.GetAt(i)->data;
                if (m.width == 1920 && m.height == 1080 && m.fieldOrder == 0 &&
                    std::lround(m.frameDurationB) == 400000) {
                    n.SelectFormat(i);
                    break;
                }
            }
            n.OnSave();
            return n.result();
        });
        if (!start()) return false;
        // The preview shows the whole picture at 16:9, no safe-area frames.
        g_ConfigStore.mainConfig.iShowSafeArea = 0;
        g_ConfigStore.mainConfig.iShowSafeTitleArea = 0;
        g_ConfigStore.mainConfig.iPreviewAR = 1;
        const CDeviceModeData& m = g_pProject->m_OutputMode.data;
        return m.width == 1920 && m.height == 1080;
    }

    CRepositoryView* Repository() {
        RepositoryDialog* d =
            g_pRepositoryFrame ? g_pRepositoryFrame->View()->GetActiveDialog() : nullptr;
        return d ? d->view : nullptr;
    }

    // The active timeline's clips of a track kind, from the project.
    std::vector<CComponentData> OnTracks(int trackKind) {
        TimelineDialog* d =
            g_pTimelineFrame ? g_pTimelineFrame->View()->GetActiveTimelineDialog() : nullptr;
        std::vector<CComponentData> out;
        if (!d || !d->View()) return out;
        CTimeline t;
        t.header.id = d->View()->timeline.header.id;
        g_pProject->FetchTimeline(&t);
        for (const CTrack* track : t.tracks.RawArray())
            if (track->header.kind == trackKind)
                for (const CComponent* c : track->clips.RawArray()) out.push_back(c->header);
        return out;
    }

    CTimelineView* Timeline() {
        TimelineDialog* d =
            g_pTimelineFrame ? g_pTimelineFrame->View()->GetActiveTimelineDialog() : nullptr;
        return d ? d->View() : nullptr;
    }

    bool SeekTo(double ms) {
        g_pPlayKernel->SeekFrames(ms / 40.0);
        return waitFor([ms] { return std::fabs(g_pPlayKernel->GetPositionMs() - ms) < 1; });
    }

    // The two clips end to end from 0 s and the tone under them, made through
    // the repository's import and "Copy to Timeline" commands.
    void MakeShow(fs::path* a, fs::path* b, fs::path* tone) {
        *a = MakeClip("testsrc2", "testsrc2", 6);
        *b = MakeClip("mandelbrot", "mandelbrot", 6);
        // A 1 kHz tone at half of full scale, stereo.
        *tone = MakeMedia(
            "tone.wav", {"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000:duration=12"},
            {"-af", "volume=0.5", "-ac", "2", "-c:a", "pcm_s16le"});
        ASSERT_TRUE(fs::exists(*a) && fs::exists(*b) && fs::exists(*tone))
            << "ffmpeg made no media";
        CRepositoryView* r = Repository();
        ASSERT_TRUE(r && g_pPlayKernel);
        ASSERT_EQ(r->ImportFiles({a->string(), b->string()}), 2);
        ASSERT_EQ(r->ItemCount(), 2);
        ASSERT_TRUE(SendToTimelineAt(0, 0));
        ASSERT_TRUE(SendToTimelineAt(1, 6000));
        ASSERT_EQ(OnTracks(kTrackVideo).size(), 2u);
    }

    struct PlayFigures {
        double ratio = 0;
        int lost = -1;
        int loudest = -1000;
    };
    // Plays from 0 s and measures the stretch from 1 s (the start and its
    // cueing left out) to 4 s of timeline; pauses at the end.
    PlayFigures PlayAndMeasure() {
        PlayFigures f;
        PullCounter pulls;
        SetVideoQueueObserver(&pulls);
        if (!SeekTo(0)) return f;
        g_pPlayKernel->Play(1);
        const double from = 1000, to = 4000;
        int64_t t0 = 0;
        int lostAtStart = 0;
        const bool reached = waitFor([&] {
            int level = -1000;
            if (g_pPlayKernel->GetChannelLevel(0, &level) == 0)
                f.loudest = std::max(f.loudest, level);
            const double p = g_pPlayKernel->GetPositionMs();
            if (!t0 && p >= from) {
                t0 = hx::hiresNowNs();
                lostAtStart = pulls.lost;
            }
            return p >= to;
        });
        const double wall = double(hx::hiresNowNs() - t0) / 1e9;
        g_pPlayKernel->Pause();
        SetVideoQueueObserver(nullptr);
        EXPECT_TRUE(reached) << "the play stopped at " << g_pPlayKernel->GetPositionMs() << " ms";
        if (!reached) return f;
        f.lost = pulls.lost - lostAtStart;
        f.ratio = (to - from) / 1000 / wall;
        std::fprintf(stderr,
                     "play: %.1f s of timeline in %.2f s of wall time (%.2fx), %d frames lost "
                     "(%d before), %d served, %d filled\n",
                     (to - from) / 1000, wall, f.ratio, f.lost, lostAtStart, pulls.served.load(),
                     pulls.filled.load());
        return f;
    }

    // Puts the play position at ms and waits until the screen rectangle
    // shows the clips' frame there; the difference left.
    double ParkAndCompare(const fs::path& a, const fs::path& b, double ms, const QRect& onScreen) {
        if (!SeekTo(ms)) return 255;
        const Picture want = ms < 6000
            ? DecodedFrame(a, ms, onScreen.width(), onScreen.height())
            : DecodedFrame(b, ms - 6000, onScreen.width(), onScreen.height());
        if (want.width != onScreen.width()) return 255;
        double difference = 255;
        waitFor([&] {
            difference = MeanDifference(ScreenPixels(onScreen), want);
            return difference < 12;
        });
        return difference;
    }

    // Sends the repository's row to the timeline at ms ("Copy to Timeline").
    bool SendToTimelineAt(int row, double ms, int trackKind = kTrackVideo) {
        CRepositoryView* r = Repository();
        const size_t before = OnTracks(trackKind).size();
        if (!r || r->SelectOnly(row) < 0 || !SeekTo(ms)) return false;
        if (!hx::CommandBus::instance().send(r, 33611)) return false;
        return waitFor([&] { return OnTracks(trackKind).size() == before + 1; });
    }
};

TEST_F(ShowPlay, TwoHdClipsPlayInRealTimeWithNoFrameLost) {
    ASSERT_TRUE(StartHd());
    fs::path a, b, tone;
    ASSERT_NO_FATAL_FAILURE(MakeShow(&a, &b, &tone));
    CRepositoryView* r = Repository();
    const PlayFigures f = PlayAndMeasure();
    EXPECT_EQ(f.lost, 0);

    // Parked, the preview shows the program's picture wherever the play
    // position is put: each clip's own frame there.
    QWidget* area = g_pPreviewTrimFrame ? g_pPreviewTrimFrame->View()->PreviewArea() : nullptr;
    ASSERT_TRUE(area && area->isVisible() && area->width() > 16 && area->height() > 16);
    const QRect shown = LetterboxIn(area->width(), area->height(), 16, 9);
    const QRect onScreen(area->mapToGlobal(shown.topLeft()), shown.size());
    for (double ms : {1500.0, 4040.0, 7520.0}) {
        const double difference = ParkAndCompare(a, b, ms, onScreen);
        EXPECT_LT(difference, 12) << "the preview does not show the frame at " << ms << " ms";
        LeaveScreenshot("preview-at-" + std::to_string(std::lround(ms)) + "ms");
    }

    // The trim window with the first clip: a picture for people.
    CComponentList picked;
    ASSERT_GE(r->SelectOnly(0), 0);
    ASSERT_EQ(r->CollectClips(&picked, false), 1);
    CComponent clip;
    clip.CopyFrom(*picked.GetAt(0));
    ASSERT_TRUE(g_pTrimWindow);
    g_pTrimWindow->LoadClip(&clip);
    g_pTrimWindow->ShowInParent(nullptr);
    waitFor([] { return false; }, std::chrono::milliseconds(1500));
    LeaveScreenshot("trim-window");
}

}  // namespace
