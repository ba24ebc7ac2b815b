// The timeline's tool modes entered and left as the operator does, with the
// X server's pointer and keys: the razor (X) left by Escape, by a cut, by
// another tool and by an undo; a trim of a clip's edge finished and
// one given up with Escape; variable speed and the zoom tool. Some of them
// tie the kernel to the clips they work on while they run; once a mode is
// left the show plays the whole timeline again: the preview shows the
// timeline's frame, parked inside and outside the clip the mode worked on
// and playing, and the VU meters read the sound under it.
#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/shell/tests/CodedFrames.h"
#include "app/shell/tests/ShowPlaySupport.h"
#include "app/timelinecore/edit/ClipLists.h"
#include "app/trim/PreviewTrimFrame.h"
#include "app/trim/PreviewTrimView.h"
#include "common/testing/XTestHand.h"

// Xlib's key names after Qt: its macros clash with Qt's names.
#include <X11/keysym.h>

using namespace shelltest;
using hx::testing::XTestGesture;
using hx::testing::XTestHand;

namespace {

constexpr double kFrameMs = 40;
// Playing, the picture may trail the position by the output's queue (a few
// frames) and the first pictures of a clip on a loaded machine; it never
// leads it.
constexpr double kPlayingLagFrames = 12;
// The show: red 0–8 s (the clip the modes work on), a gap, green 10–18 s,
// and a tone under both.
constexpr double kRedEnd = 8000, kGreenStart = 10000;

struct Placed {
    double start = 0, end = 0, mediaIn = 0;
    float speed = 1;
    std::string path;
};

// The points on the screen where the timeline was given a mouse button's
// release, in their order. A click sent through the X server reaches the
// program's event queue later than the test goes on: its release seen here
// tells that the click has been handled (the play position moved where it
// fell, the clip under it selected).
class Releases : public QObject {
public:
    explicit Releases(QWidget* view) : QObject(view) { view->installEventFilter(this); }
    std::vector<QPoint> at;

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::MouseButtonRelease)
            at.push_back(static_cast<QMouseEvent*>(e)->globalPosition().toPoint());
        return false;
    }
};

class ToolModes : public ShowPlay {
protected:
    void SetUp() override {
        ShowPlay::SetUp();
        ASSERT_TRUE(StartHd());
        mainFrame()->show();
        mainFrame()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(mainFrame()));
        const fs::path red = MakeCodedClip("mode-red", CodedColour::Red, 8);
        const fs::path green = MakeCodedClip("mode-green", CodedColour::Green, 8);
        const fs::path tone =
            MakeMedia("mode-tone.wav",
                      {"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000:duration=20"},
                      {"-af", "volume=0.5", "-ac", "2", "-c:a", "pcm_s16le"});
        ASSERT_TRUE(fs::exists(red) && fs::exists(green) && fs::exists(tone))
            << "ffmpeg made no media";
        colours[red.string()] = CodedColour::Red;
        colours[green.string()] = CodedColour::Green;
        CRepositoryView* r = Repository();
        ASSERT_TRUE(r && kernel());
        ASSERT_EQ(r->ImportFiles({red.string(), green.string(), tone.string()}), 3);
        ASSERT_TRUE(waitFor([&] { return r->ItemCount() == 3; }));
        ASSERT_TRUE(SendToTimelineAt(RowOf(red), 0));
        ASSERT_TRUE(SendToTimelineAt(RowOf(green), kGreenStart));
        ASSERT_TRUE(SendToTimelineAt(RowOf(tone), 0, kTrackAudio));
        ASSERT_EQ(Model().size(), 2u);
        toneLevel = WavMeterLevel(tone);
        QWidget* area = mainFrame()->PreviewFrame()
            ? mainFrame()->PreviewFrame()->View()->PreviewArea()
            : nullptr;
        ASSERT_TRUE(area && area->isVisible() && area->width() > 16 && area->height() > 16);
        preview = area;
        ASSERT_TRUE(hand.Ready()) << "the X server takes no test input";
        releases = new Releases(Timeline());
        // The whole show in sight, parked at its start.
        ASSERT_TRUE(SeekTo(0));
        RunPosted();
        ASSERT_GT(PointAt(kRedEnd - 2 * kFrameMs).x(), 0) << "the red clip is out of sight";
        ASSERT_GT(PointAt(20000).x(), 0) << "the show's end is out of sight";
    }

    // The video clips the project's timeline holds.
    std::vector<Placed> Model() {
        CTimeline t;
        t.header.id = Timeline()->timeline.header.id;
        project()->FetchTimeline(&t);
        std::vector<Placed> out;
        for (const CTrack* track : t.tracks.RawArray())
            if (track && track->header.kind == kTrackVideo)
                for (const CComponent* c : track->clips.RawArray())
                    if (c)
                        out.push_back(
                            {c->header.timelineStart, c->header.timelineEnd, c->header.mediaIn,
                             c->header.speed != 0 ? c->header.speed : 1.0f, c->header.mediaPath});
        return out;
    }
    // The frame the timeline holds at ms (colour Unknown in a gap).
    CodedFrame Holds(const std::vector<Placed>& clips, double ms) {
        CodedFrame f;
        for (const Placed& c : clips)
            if (c.start <= ms + 0.5 && ms + 0.5 < c.end) {
                f.colour = colours[c.path];
                f.frame = static_cast<int>(
                    std::floor((c.mediaIn + (ms - c.start) * c.speed) / kFrameMs + 1e-3));
            }
        return f;
    }

    // The screen point of the video track at a timeline time (x 0 when the
    // time is out of sight).
    QPoint PointAt(double ms) {
        CTimelineView* v = Timeline();
        int x0 = 0;
        v->GetTrackScale(nullptr, &x0);
        const int x = v->FramesToX(ms / kFrameMs, 0) + 2;
        if (x <= x0 || x >= v->width() - 4) return {};
        return v->mapToGlobal(QPoint(x, RowMiddle(kTrackVideo)));
    }
    // A click with the X server's pointer on the video track at ms once the
    // timeline lies there on the screen; the keys then go to the timeline.
    bool ClickAt(double ms) {
        RunPosted();
        const QPoint at = PointAt(ms);
        CTimelineView* v = Timeline();
        if (at.x() <= 0 || !waitFor([&] { return QApplication::widgetAt(at) == v; })) {
            ADD_FAILURE() << "the timeline is not on the screen at " << ms << " ms";
            return false;
        }
        const size_t before = releases->at.size();
        hand.Click(at.x(), at.y());
        if (!Landed(before, at)) {
            ADD_FAILURE() << "the click at " << ms << " ms never reached the timeline";
            return false;
        }
        RunPosted();
        return waitFor([&] { return v->hasFocus(); });
    }
    // Waits until the timeline has handled a button's release at `at` given
    // after the first `before` releases it saw.
    bool Landed(size_t before, QPoint at) {
        return waitFor([&] {
            for (size_t i = before; i < releases->at.size(); ++i)
                if (releases->at[i] == at) return true;
            return false;
        });
    }
    int EditState() { return Timeline()->Shared().editState.load(); }
    bool InState(int state) {
        return waitFor([&] {
            RunPosted();
            return EditState() == state;
        });
    }
    // The red clip selected by a click on it at ms, then the razor (X).
    bool Razor(double ms = 2000) {
        if (!ClickAt(ms)) return false;
        hand.Key(XK_x);
        return InState(hx::tl::kEditScissor);
    }

    // Drags the first clip's out edge 30 pixels to the left with the
    // pointer; with escape, Escape goes before the button is let go.
    bool TrimRedOut(bool escape) {
        double end = 0;
        for (const Placed& c : Model())
            if (c.start == 0) end = c.end;
        const QPoint edge = PointAt(end) - QPoint(5, 0);
        CTimelineView* v = Timeline();
        if (edge.x() <= 0 || !waitFor([&] { return QApplication::widgetAt(edge) == v; }))
            return false;
        hand.MoveTo(edge.x(), edge.y());
        hand.Press();
        QPoint last = edge;
        for (int dx = 4; dx <= 30; dx += 4) {
            last = QPoint(edge.x() - dx, edge.y());
            hand.MoveTo(last.x(), last.y());
            RunPosted();
        }
        const bool trimming = InState(hx::tl::kEditTrimOut);
        if (escape) {
            hand.Key(XK_Escape);
            InState(hx::tl::kEditIdle);
        }
        const size_t before = releases->at.size();
        hand.Release();
        const bool released = Landed(before, last);
        RunPosted();
        return trimming && released && InState(hx::tl::kEditIdle);
    }

    QRect PreviewOnScreen() {
        const QRect shown = LetterboxIn(preview->width(), preview->height(), 16, 9);
        return QRect(preview->mapToGlobal(shown.topLeft()), shown.size());
    }

    // Parked at ms, the preview shows the frame the timeline holds there
    // (black in a gap); empty when it does.
    std::string CheckParked(double ms) {
        if (!SeekTo(ms)) return "the play position did not reach " + std::to_string(ms) + "\n";
        const CodedFrame want = Holds(Model(), ms);
        CodedFrame seen;
        double level = 255;
        const bool shown = waitFor([&] {
            RunPosted();
            const Picture p = ScreenPixels(PreviewOnScreen());
            seen = ReadCoded(p);
            level = MeanLevel(p);
            return want.Valid() ? seen == want : level < 12;
        });
        if (shown) return {};
        char line[300];
        std::snprintf(line, sizeof line,
                      "parked at %.0f (the play position now at %.0f) the preview shows %s (mean "
                      "level %.1f), the timeline holds %s\n",
                      ms, kernel()->GetPositionMs(), ToString(seen).c_str(), level,
                      ToString(want).c_str());
        return line;
    }

    // Plays with Space from ms to `to`: each picture read is a frame the
    // timeline holds at most kPlayingLagFrames behind the position and never
    // ahead of it, black in a gap; while the position is 0.4 s or more past
    // kGreenStart the VU meter reads the tone. Empty when all held.
    std::string CheckPlaying(double from, double to) {
        if (!SeekTo(from)) return "the play position did not reach " + std::to_string(from) + "\n";
        const std::vector<Placed> model = Model();
        const QRect onScreen = PreviewOnScreen();
        const auto playing = [&] { return kernel()->GetState() == kPlayPlaying; };
        hand.Key(XK_space);
        if (!waitFor(playing)) return "Space did not play\n";
        std::string problem;
        int read = 0, greenRead = 0, loudest = -1000;
        waitFor([&] {
            RunPosted();
            const double before = kernel()->GetShownPositionMs();
            const Picture shown = ScreenPixels(onScreen);
            const double after = kernel()->GetPositionMs();
            int level = -1000;
            if (after >= kGreenStart + 400 && kernel()->GetChannelLevel(0, &level) == 0)
                loudest = std::max(loudest, level);
            if (before < from + 400) return false;  // the start of play left out
            const CodedFrame seen = ReadCoded(shown);
            bool held = false;
            for (double t = after + kFrameMs; t >= before - kPlayingLagFrames * kFrameMs && !held;
                 t -= kFrameMs / 2) {
                const CodedFrame want = Holds(model, t);
                held = want.Valid() ? seen == want : MeanLevel(shown) < 12;
            }
            ++read;
            if (seen.colour == CodedColour::Green) ++greenRead;
            if (!held && problem.empty()) {
                char line[300];
                std::snprintf(line, sizeof line,
                              "playing at %.0f..%.0f the preview shows %s (mean level %.1f), the "
                              "timeline holds %s there\n",
                              before, after, ToString(seen).c_str(), MeanLevel(shown),
                              ToString(Holds(model, before)).c_str());
                problem = line;
            }
            return after >= to || !playing();
        });
        hand.Key(XK_space);
        if (!waitFor([&] { return !playing(); })) problem += "Space did not pause\n";
        if (read == 0) problem += "playing, no picture was read\n";
        if (greenRead == 0) problem += "playing into the green clip, no green picture came\n";
        if (std::abs(loudest - toneLevel) > 10)
            problem += "playing over the green clip the VU meter read " + std::to_string(loudest) +
                ", the tone is at " + std::to_string(int(toneLevel)) + "\n";
        return problem;
    }

    // After a mode was left: the timeline plays again, not the mode's clips.
    // Parked outside the red clip (in the gap and in the green clip) and
    // inside it; with playing, also playing from the red clip into the
    // green one.
    void CheckTheShowPlaysTheTimeline(bool playing) {
        EXPECT_EQ(kernel()->m_nBindFlag.load(), 0) << "the kernel still plays bound clips";
        std::string problem;
        for (double ms : {12000.0, 9000.0, 4000.0, 1000.0}) problem += CheckParked(ms);
        if (playing) problem += CheckPlaying(6800, kGreenStart + 1600);
        if (!problem.empty()) LeaveScreenshot(std::string("tool-mode-") + current);
        EXPECT_TRUE(problem.empty()) << problem;
    }

    XTestHand hand;
    Releases* releases = nullptr;
    std::map<std::string, CodedColour> colours;
    double toneLevel = 0;
    QWidget* preview = nullptr;
    const char* current = "";
};

}  // namespace

// Each mode entered and left, one after another on the same show; after
// each the show plays the whole timeline.
TEST_F(ToolModes, LeavingAModeLeavesTheShowPlayingTheTimeline) {
    struct Case {
        const char* name;
        std::function<void()> enterAndLeave;
    };
    const std::vector<Case> cases = {
        {"razor, Escape",
         [&] {
             ASSERT_TRUE(Razor());
             hand.Key(XK_Escape);
             ASSERT_TRUE(InState(hx::tl::kEditIdle));
         }},
        {"razor, a cut, Escape",
         [&] {
             const size_t before = Model().size();
             // Away from where the cases after it click to select the red
             // clip: a click that close to the cut's edge takes that edge.
             ASSERT_TRUE(Razor(5000));
             // Return cuts where the razor stands (the frame clicked).
             hand.Key(XK_Return);
             ASSERT_TRUE(waitFor([&] {
                 RunPosted();
                 return Model().size() == before + 1;
             })) << "the razor's Return cut nothing";
             hand.Key(XK_Escape);
             ASSERT_TRUE(InState(hx::tl::kEditIdle));
         }},
        {"razor, the zoom tool",
         [&] {
             ASSERT_TRUE(Razor());
             hand.Key(XK_z);
             ASSERT_TRUE(InState(hx::tl::kEditZoomTool));
             hand.Key(XK_z);
             ASSERT_TRUE(InState(hx::tl::kEditIdle));
         }},
        {"razor, undo",
         [&] {
             const size_t before = Model().size();
             ASSERT_TRUE(Razor());
             hand.KeyDown(XK_Control_L);
             hand.Key(XK_z);
             hand.KeyUp(XK_Control_L);
             // The cut above undone.
             ASSERT_TRUE(waitFor([&] { return Model().size() == before - 1; }))
                 << "Ctrl+Z undid nothing";
             ASSERT_TRUE(InState(hx::tl::kEditIdle));
         }},
        {"trim of the out point", [&] { ASSERT_TRUE(TrimRedOut(false)); }},
        {"trim given up with Escape", [&] { ASSERT_TRUE(TrimRedOut(true)); }},
        {"variable speed, Escape",
         [&] {
             ASSERT_TRUE(ClickAt(2000));
             // The toolbar's Variable Speed button's command.
             ASSERT_TRUE(hx::CommandBus::instance().send(mainFrame(), 32908));
             ASSERT_TRUE(waitFor([&] { return Timeline()->Shared().varTrimMode.load() == 1; }));
             hand.Key(XK_Escape);
             ASSERT_TRUE(waitFor([&] { return Timeline()->Shared().varTrimMode.load() == 0; }));
         }},
        {"the zoom tool",
         [&] {
             ASSERT_TRUE(ClickAt(2000));
             hand.Key(XK_z);
             ASSERT_TRUE(InState(hx::tl::kEditZoomTool));
             hand.Key(XK_z);
             ASSERT_TRUE(InState(hx::tl::kEditIdle));
         }},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        current = c.name;
        ASSERT_NO_FATAL_FAILURE(c.enterAndLeave());
        // The keys for Space go to the timeline, parked past the show.
        ASSERT_TRUE(ClickAt(19000));
        // Played after the first mode and after the last: a parked picture
        // after a pause is not what this test is about.
        CheckTheShowPlaysTheTimeline(i == 0 || i + 1 == cases.size());
        if (HasFailure()) break;
    }
}
