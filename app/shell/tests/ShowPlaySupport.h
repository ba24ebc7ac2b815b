// The show the play tests make as an operator makes it: a 1080p25 project
// made through the program's own commands (new project of that format, media
// imported into the repository, clips sent to the timeline), and what they
// look at: the decoded frames the outputs must show, the screen, the sound's
// level and the DMX the kernel renders. Media is made by the ffmpeg program
// once per test program.
#pragma once

#include <QComboBox>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLineEdit>
#include <QListView>
#include <QMimeData>
#include <QMouseEvent>
#include <QRect>
#include <QTableView>
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/devicemanager/DeviceDialogs.h"
#include "app/engine/AppPlayKernel.h"
#include "app/engine/CompPlayerBind.h"
#include "app/engine/output/FrameQueue.h"
#include "app/model/Project.h"
#include "app/repository/RepositoryClipDrag.h"
#include "app/repository/RepositoryFrame.h"
#include "app/repository/RepositoryView.h"
#include "app/shell/MainFrame.h"
#include "app/shell/ProjectDialogs.h"
#include "app/shell/tests/ShellTestSupport.h"
#include "app/timeline/TimelineBaseTrack.h"
#include "app/timeline/TimelineDialog.h"
#include "app/timeline/TimelineFrame.h"
#include "app/timeline/TimelineTabsView.h"
#include "app/timeline/TimelineView.h"
#include "common/settings/ConfigStore.h"
#include "platform/core/Clock.h"
#include "platform/ui/CommandBus.h"

namespace shelltest {

// The folder the media is made in, in the test's sandbox.
fs::path MediaFolder();
// A media file made by ffmpeg with the input and output arguments given
// (made once; under a temporary name until whole).
fs::path MakeMedia(const std::string& name, const std::vector<std::string>& input,
                   const std::vector<std::string>& output);
// A 1080p25 H.264 clip of seconds from one of lavfi's pictures.
fs::path MakeClip(const std::string& name, const std::string& picture, int seconds);
// The magnitude of a 16-bit WAV's loudest sample (0 without samples), and
// the same on the VU meters' scale.
int WavPeak(const fs::path& wav);
double WavMeterLevel(const fs::path& wav);

// A picture of 4-byte pixels (B, G, R, x in memory), rows top down.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> bytes;
    const uint8_t* At(int x, int y) const { return &bytes[(size_t(y) * width + x) * 4]; }
};
// The frame of the clip at ms, decoded and scaled by the ffmpeg program.
Picture DecodedFrame(const fs::path& clip, double ms, int width, int height);
// A file of width x height 4-byte pixels, top row first (empty when the
// file is missing or of another size).
Picture RawPicture(const fs::path& file, int width, int height);
// What the X screen shows in a rectangle of screen coordinates.
Picture ScreenPixels(const QRect& r);
// The shown top-level window whose name starts with prefix (a program's
// window named after its file); 0 when there is none.
unsigned long ShownWindowStarting(const std::string& prefix);
// The X windows that lie under a point of the screen, from the top-level
// window down, each with its id, name and geometry: for a failure's message
// when a picture is not where a window should show it.
std::string XWindowsAt(const QPoint& at);
// Whether people asked for pictures (HALVEX_SHOT_DIR), and a picture of the
// whole screen for them as name.png there.
bool ScreenshotsWanted();
void LeaveScreenshot(const std::string& name);
// The mean difference per colour channel of two pictures of one size,
// leaving a margin of edge pixels out; 255 when the sizes differ.
double MeanDifference(const Picture& a, const Picture& b, int margin = 4);
// The mean of a picture's colour channels (0 black, 255 white).
double MeanLevel(const Picture& p);
// Where a picture of aspect ax:ay shows letterboxed in a window of w x h.
QRect LetterboxIn(int w, int h, double ax, double ay);

// Counts the main output's pulls: frames handed over and frames lost.
class PullCounter : public VideoQueueObserver {
public:
    void Pulled(bool delivered) override { ++(delivered ? served : lost); }
    void Filled(int64_t, int64_t, int64_t) override { ++filled; }
    std::atomic<int> served{0}, lost{0}, filled{0};
};

// The first universe as the kernel's DMX render last handed it out.
class UniverseTap {
public:
    explicit UniverseTap(PlayKernel* kernel) : kernel_(kernel) {
        if (kernel_) kernel_->AddLiveDmxCallback(&UniverseTap::Take, this);
    }
    ~UniverseTap() {
        if (kernel_) kernel_->RemoveLiveDmxCallback(this);
    }
    std::array<uint8_t, 512> Values() {
        std::lock_guard<std::mutex> g(lock_);
        return values_;
    }
    int Renders() {
        std::lock_guard<std::mutex> g(lock_);
        return renders_;
    }

private:
    static void Take(unsigned char* universes, int length, void* context) {
        auto* self = static_cast<UniverseTap*>(context);
        std::lock_guard<std::mutex> g(self->lock_);
        std::memcpy(self->values_.data(), universes, size_t(std::clamp(length, 0, 512)));
        ++self->renders_;
    }
    PlayKernel* kernel_;
    std::mutex lock_;
    std::array<uint8_t, 512> values_{};
    int renders_ = 0;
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
        if (OutputSide* side = shell ? shell->m_Program.Output() : nullptr)
            side->SetVideoQueueObserver(nullptr);
        ShellTest::TearDown();
    }

    // A new project named Gala on the generic renderer, whose output has no
    // window. The default device here is the window output on the main
    // window's screen, which opens above the main window (and is kept there)
    // once its engine is ready: on a loaded machine, in the middle of the
    // clicks of a test about something else. Tests of the window output
    // choose it themselves.
    bool startWithGala() {
        ExpectNewProject(kWindowlessDevice, "Gala", false);
        return start();
    }
    static constexpr const char* kWindowlessDevice = "Generic Renderer";

    // The start-up dialogs answered with a new project named name, on the
    // first device whose name starts with device (the default one when
    // null), in the 1080p25 format when hd (else the device's first).
    void ExpectNewProject(const char* device, const char* name, bool hd) {
        expectDialog("StartupProjectDialog", chooseNew);
        expectDialog("NewProjectDialog", [device, name, hd](CCustomDialog& d) {
            auto& n = dynamic_cast<NewProjectDialog&>(d);
            n.NameEdit()->setText(QString::fromUtf8(name));
            if (device)
                PickDevice(d, NewProjectDialog::kIdDevice, device, [&n] { n.OnDeviceChanged(); });
            for (int i = 0; hd && i < n.m_Formats.GetCount(); ++i) {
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
    }

    // A new project (named name) of the 1080p25 format on the default
    // device, or on the first device whose name starts with device.
    bool StartHd(const char* device = nullptr, const char* name = "Gala") {
        ExpectNewProject(device, name, true);
        if (!start()) return false;
        // The preview shows the whole picture at 16:9, no safe-area frames.
        g_ConfigStore.mainConfig.iShowSafeArea = 0;
        g_ConfigStore.mainConfig.iShowSafeTitleArea = 0;
        g_ConfigStore.mainConfig.iPreviewAR = 1;
        const CDeviceModeData& m = project()->m_OutputMode.data;
        return m.width == 1920 && m.height == 1080;
    }

    CRepositoryView* Repository() {
        RepositoryDialog* d =
            repositoryFrame() ? repositoryFrame()->View()->GetActiveDialog() : nullptr;
        return d ? d->view : nullptr;
    }

    // The active timeline's clips of a track kind, from the project.
    std::vector<CComponentData> OnTracks(int trackKind) {
        TimelineDialog* d =
            timelineFrame() ? timelineFrame()->View()->GetActiveTimelineDialog() : nullptr;
        std::vector<CComponentData> out;
        if (!d || !d->View()) return out;
        CTimeline t;
        t.header.id = d->View()->timeline.header.id;
        project()->FetchTimeline(&t);
        for (const CTrack* track : t.tracks.RawArray())
            if (track->header.kind == trackKind)
                for (const CComponent* c : track->clips.RawArray()) out.push_back(c->header);
        return out;
    }

    CTimelineView* Timeline() {
        TimelineDialog* d =
            timelineFrame() ? timelineFrame()->View()->GetActiveTimelineDialog() : nullptr;
        return d ? d->View() : nullptr;
    }

    // Runs the work posted to the UI thread so far (and what it posts).
    static void RunPosted() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }

    // True when the timeline view no longer follows the play position: the
    // cursor is well inside the view or out of its reach.
    bool TimelineStill() {
        TimelineDialog* d =
            timelineFrame() ? timelineFrame()->View()->GetActiveTimelineDialog() : nullptr;
        CTimelineView* v = d ? d->View() : nullptr;
        if (!v) return false;
        int x0 = 0;
        v->GetTrackScale(nullptr, &x0);
        const int x = v->PlayPositionToX(0), right = d->width();
        return x <= x0 || x >= right + (right - x0) / 4 || (x0 + 80 <= x && x <= right - 80);
    }

    // The middle of the first row of a track kind in the timeline view.
    int RowMiddle(int trackKind) {
        CTimelineView* v = Timeline();
        for (int i = 0; v && v->RowAt(i); ++i)
            if (CTimelineBaseTrack* row = v->RowAt(i); row->track.header.kind == trackKind)
                return (row->Rect().top + row->Rect().bottom) / 2;
        return -1;
    }

    // Drags the repository's row onto the timeline view with Qt's drag
    // events, moving the pointer from the left in steps and letting go at
    // (x, y): the press and the first moves on the repository's cells start
    // the drag as an operator's mouse does.
    void DragRowTo(int row, QPoint release) {
        CRepositoryView* r = Repository();
        CTimelineView* v = Timeline();
        if (!r || !v) return;
        QAbstractItemView* items =
            r->Cells()->isVisible() ? static_cast<QAbstractItemView*>(r->Cells()) : r->Grid();
        const QPoint at = items->visualRect(items->model()->index(row, 0)).center();
        ClipDragRunner() = [&](QDrag& drag) {
            QMimeData* data = drag.mimeData();
            auto pump = [] { waitFor([] { return false; }, std::chrono::milliseconds(30)); };
            QDragEnterEvent enter(QPoint(5, release.y()), Qt::CopyAction, data, Qt::LeftButton,
                                  Qt::NoModifier);
            QCoreApplication::sendEvent(v, &enter);
            pump();
            for (int step = 1; step <= 8; ++step) {
                const QPoint p(5 + (release.x() - 5) * step / 8, release.y());
                QDragMoveEvent move(p, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
                QCoreApplication::sendEvent(v, &move);
                pump();
            }
            QDropEvent drop(release, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(v, &drop);
            pump();
            return drop.isAccepted() ? Qt::CopyAction : Qt::IgnoreAction;
        };
        QMouseEvent press(QEvent::MouseButtonPress, at, items->viewport()->mapToGlobal(at),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(items->viewport(), &press);
        const QPoint away = at + QPoint(40, 0);
        QMouseEvent move(QEvent::MouseMove, away, items->viewport()->mapToGlobal(away),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(items->viewport(), &move);
        ClipDragRunner() = [](QDrag& d) { return d.exec(Qt::CopyAction); };
        QMouseEvent up(QEvent::MouseButtonRelease, away, items->viewport()->mapToGlobal(away),
                       Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(items->viewport(), &up);
    }

    // Waits until the kernel's scheduler has made a source for n clips
    // (parked, it makes them for the clips around the play position).
    bool SourcesMade(size_t n) {
        return waitFor([this, n] {
            CLockGuard g(kernel()->m_BindLock, 0);
            size_t made = 0;
            for (const CompPlayerBind* b : kernel()->m_Bindings)
                if (b->sourceKey) ++made;
            return made >= n;
        });
    }

    bool SeekTo(double ms) {
        kernel()->SeekFrames(ms / 40.0);
        return waitFor([this, ms] { return std::fabs(kernel()->GetPositionMs() - ms) < 1; });
    }

    // The two clips end to end from 0 s and the tone under them, made through
    // the repository's import and "Copy to Timeline" commands.
    void MakeShow(fs::path* a, fs::path* b, fs::path* tone) {
        *a = MakeClip("testsrc2", "testsrc2", 6);
        *b = MakeClip("testsrc", "testsrc", 6);
        // A 1 kHz tone at half of full scale, stereo.
        *tone = MakeMedia(
            "tone.wav", {"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000:duration=12"},
            {"-af", "volume=0.5", "-ac", "2", "-c:a", "pcm_s16le"});
        ASSERT_TRUE(fs::exists(*a) && fs::exists(*b) && fs::exists(*tone))
            << "ffmpeg made no media";
        CRepositoryView* r = Repository();
        ASSERT_TRUE(r && kernel());
        ASSERT_EQ(r->ImportFiles({a->string(), b->string(), tone->string()}), 3);
        ASSERT_EQ(r->ItemCount(), 3);
        ASSERT_TRUE(SendToTimelineAt(RowOf(*a), 0));
        ASSERT_TRUE(SendToTimelineAt(RowOf(*b), 6000));
        ASSERT_TRUE(SendToTimelineAt(RowOf(*tone), 0, kTrackAudio));
        ASSERT_EQ(OnTracks(kTrackVideo).size(), 2u);
    }

    struct PlayFigures {
        double ratio = 0;
        int lost = -1;
        int loudest = -1000;
    };
    // Plays from 0 s and measures the stretch from 1 s (the start and its
    // cueing left out) to `to` ms of timeline; pauses at the end. The ratio
    // is taken between the positions the waits saw with their times: a UI
    // thread slow to look (a busy machine) sees the position past 1 s, and
    // measuring from 1 s would put the timeline that ran while it did not
    // look into the wall time it did not count.
    PlayFigures PlayAndMeasure(double to = 4000, const std::function<void()>& during = {}) {
        PlayFigures f;
        PullCounter pulls;
        OutputSide* side = shell->m_Program.Output();
        if (!side) return f;
        side->SetVideoQueueObserver(&pulls);
        if (!SeekTo(0)) return f;
        kernel()->Play(1);
        const double from = 1000;
        int64_t t0 = 0, t1 = 0;
        double p0 = 0, p1 = 0;
        int lostAtStart = 0;
        const bool reached = waitFor([&] {
            int level = -1000;
            if (kernel()->GetChannelLevel(0, &level) == 0) f.loudest = std::max(f.loudest, level);
            if (during) during();
            const int64_t now = hx::hiresNowNs();
            const double p = kernel()->GetPositionMs();
            if (!t0 && p >= from) {
                t0 = now;
                p0 = p;
                lostAtStart = pulls.lost;
            }
            t1 = now;
            p1 = p;
            return p >= to;
        });
        const double wall = double(t1 - t0) / 1e9;
        kernel()->Pause();
        side->SetVideoQueueObserver(nullptr);
        EXPECT_TRUE(reached) << "the play stopped at " << kernel()->GetPositionMs() << " ms";
        if (!reached || wall <= 0) return f;
        f.lost = pulls.lost - lostAtStart;
        f.ratio = (p1 - p0) / 1000 / wall;
        std::fprintf(stderr,
                     "play: %.2f s of timeline (%.2f to %.2f s) in %.2f s of wall time (%.3fx), "
                     "%d frames lost (%d before), %d served, %d filled\n",
                     (p1 - p0) / 1000, p0 / 1000, p1 / 1000, wall, f.ratio, f.lost, lostAtStart,
                     pulls.served.load(), pulls.filled.load());
        return f;
    }

    // Puts the play position at ms and waits until the screen rectangle
    // shows the clips' frame there; the difference left.
    // The first clip starts at aStart, the second at bStart (ms).
    double ParkAndCompare(const fs::path& a, const fs::path& b, double ms, const QRect& onScreen,
                          double aStart = 0, double bStart = 6000) {
        if (!SeekTo(ms)) return 255;
        const Picture want = ms < bStart
            ? DecodedFrame(a, ms - aStart, onScreen.width(), onScreen.height())
            : DecodedFrame(b, ms - bStart, onScreen.width(), onScreen.height());
        if (want.width != onScreen.width()) return 255;
        double difference = 255;
        waitFor([&] {
            difference = MeanDifference(ScreenPixels(onScreen), want);
            return difference < 12;
        });
        return difference;
    }

    // Picks the first device whose name starts with name (or, shown in
    // Italian, with italian) in a dialog's device list, as a click on it does
    // (changed runs the dialog's answer).
    static void PickDevice(CCustomDialog& d, int listId, const char* name,
                           const std::function<void()>& changed, const char* italian = nullptr) {
        auto* devices = qobject_cast<QComboBox*>(d.GetDlgItem(listId));
        for (int i = 0; devices && i < devices->count(); ++i)
            if (devices->itemText(i).startsWith(QString::fromUtf8(name)) ||
                (italian && devices->itemText(i).startsWith(QString::fromUtf8(italian)))) {
                devices->setCurrentIndex(i);
                changed();
                return;
            }
    }

    // Chooses the output device whose name starts with name (italian: its
    // name in Italian) in Change Device and applies it; the project keeps its
    // 1080p25 format.
    void ChooseOutput(const char* name, const char* italian = nullptr) {
        expectDialog("ChangeDeviceDialog", [name, italian](CCustomDialog& d) {
            auto& c = dynamic_cast<ChangeDeviceDialog&>(d);
            PickDevice(
                d, ChangeDeviceDialog::kIdDevice, name, [&c] { c.OnDeviceChanged(); }, italian);
            c.accept();
            return c.result();
        });
        ASSERT_TRUE(hx::CommandBus::instance().send(mainFrame(), 33112));
        const CDeviceModeData& m = project()->m_OutputMode.data;
        const std::string chosen = m.deviceName;
        ASSERT_TRUE(chosen.rfind(name, 0) == 0 || (italian && chosen.rfind(italian, 0) == 0))
            << chosen;
        EXPECT_EQ(m.width, 1920);
        EXPECT_EQ(m.height, 1080);
        EXPECT_EQ(std::lround(m.frameDurationB), 400000);
    }
    void ChooseWindowOutput() { ChooseOutput("VGA Main Out", "Dispositivo uscita VGA principale"); }

    // The repository's row of the clip of a media file (-1 when none).
    int RowOf(const fs::path& file) {
        CRepositoryView* r = Repository();
        for (int row = 0; r && row < r->ItemCount(); ++row) {
            CComponentList picked;
            if (r->SelectOnly(row) < 0 || r->CollectClips(&picked, false) < 1) continue;
            if (fs::path(picked.GetAt(0)->header.mediaPath).filename() == file.filename())
                return row;
        }
        return -1;
    }

    // Sends the repository's row to the timeline at ms ("Copy to Timeline");
    // a sound lands on as many audio tracks as it has channels.
    bool SendToTimelineAt(int row, double ms, int trackKind = kTrackVideo) {
        CRepositoryView* r = Repository();
        const size_t before = OnTracks(trackKind).size();
        if (!r || r->SelectOnly(row) < 0 || !SeekTo(ms)) return false;
        if (!hx::CommandBus::instance().send(r, 33611)) return false;
        return waitFor([&] { return OnTracks(trackKind).size() > before; });
    }
};

}  // namespace shelltest
