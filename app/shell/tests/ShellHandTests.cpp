// The program driven as a hand drives it: the pointer and keys go through
// the X server's test input, so every press, move and key reaches the
// program's windows by their real places and focus, through Qt's own drag
// and key handling. What the program did is read back from its project and
// kernel.
#include <mutex>
#include <regex>

#include <QAbstractItemView>
#include <QDrag>
#include <QDragMoveEvent>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>

#include "app/fixtures/FixtureMainDialog.h"
#include "app/fixtures/FixtureManCtrlDialog.h"
#include "app/fixtures/FixtureTabs.h"
#include "app/repository/RepositoryClipDrag.h"
#include "app/shell/tests/CodedFrames.h"
#include "app/shell/tests/ModalAnswer.h"
#include "app/timeline/NewTimelineDialog.h"
#include "app/timeline/TimelineTool.h"
#include "app/shell/tests/DialogHand.h"
#include "app/trim/PreviewTrimFrame.h"
#include "app/trim/PreviewTrimView.h"
#include "app/shell/tests/HandMenus.h"
#include "app/shell/tests/ShowPlaySupport.h"
#include "common/testing/XTestHand.h"
#include "platform/core/Event.h"
#include "platform/core/Thread.h"
#include "platform/ui/CommandIds.h"

// Xlib's key names after Qt: its macros clash with Qt's names.
#include <X11/keysym.h>

using namespace shelltest;
using hx::testing::XTestGesture;
using hx::testing::XTestHand;

namespace {

// Where a drag over a widget last was, in its coordinates, as its drag
// events said (read by a gesture's thread).
class DragMoveTap : public QObject {
public:
    explicit DragMoveTap(QWidget* w) : QObject(w) { w->installEventFilter(this); }
    bool At(QPoint p) const { return x.load() == p.x() && y.load() == p.y(); }
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::DragMove || e->type() == QEvent::DragEnter) {
            const QPoint p = static_cast<QDropEvent*>(e)->position().toPoint();
            x = p.x();
            y = p.y();
        }
        return false;
    }
    std::atomic<int> x{-1}, y{-1};
};

// The first widget a mouse press reached: a click that did nothing says
// where it went.
class PressLog : public QObject {
public:
    PressLog() { qApp->installEventFilter(this); }
    std::string text;
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::MouseButtonPress && o->isWidgetType() && text.empty()) {
            const QString tip = static_cast<QWidget*>(o)->toolTip();
            text = std::string(o->metaObject()->className()) +
                (tip.isEmpty() ? "" : " \"" + tip.toStdString() + "\"");
        }
        return false;
    }
};

class Hand : public ShowPlay {
protected:
    void SetUp() override {
        ShowPlay::SetUp();
        // The real drag runs; the test only hears when it is under way.
        ClipDragRunner() = [this](QDrag& d) {
            dragging = true;
            const Qt::DropAction done = d.exec(Qt::CopyAction);
            dragging = false;
            return done;
        };
    }
    void TearDown() override {
        ClipDragRunner() = [](QDrag& d) { return d.exec(Qt::CopyAction); };
        ShowPlay::TearDown();
    }

    // The default fixture cue (a DMX preset on two fixtures) imported into
    // the repository; the centre of its row on the screen, once the row
    // shows there (a null point when any step fails).
    QPoint ImportedPresetRow() {
        const fs::path presets = tmp / "presets";
        fs::create_directories(presets);
        CRepositoryView* r = Repository();
        if (!WriteDefaultFixtureCue(presets, 10000) || !r ||
            r->ImportFiles({(presets / "DEFAULT.FIX").string()}) != 1 ||
            !waitFor([&] { return r->ItemCount() == 1; }))
            return {};
        QAbstractItemView* items =
            r->Cells()->isVisible() ? static_cast<QAbstractItemView*>(r->Cells()) : r->Grid();
        const QPoint at =
            items->viewport()->mapToGlobal(items->visualRect(items->model()->index(0, 0)).center());
        if (!waitFor([&] { return QApplication::widgetAt(at) == items->viewport(); })) return {};
        return at;
    }

    // Plays the gesture while the program runs its events, until it is
    // done; false when one of its waits gave up.
    static bool Play(XTestGesture& g) {
        if (!g.Start()) return false;
        return waitFor([&] { return g.Done(); }) && !g.GaveUp();
    }

    // Drags the repository's row with the mouse to the timeline view's point
    // and lets go there: a press on the row, a move past the drag distance,
    // then across the screen to the point, released once the drag has
    // reached it.
    bool DragRowWithTheMouse(int row, QPoint inView) {
        CRepositoryView* r = Repository();
        CTimelineView* v = Timeline();
        if (!r || !v) return false;
        QAbstractItemView* items =
            r->Cells()->isVisible() ? static_cast<QAbstractItemView*>(r->Cells()) : r->Grid();
        const QPoint from = items->viewport()->mapToGlobal(
            items->visualRect(items->model()->index(row, 0)).center());
        const QPoint to = v->mapToGlobal(inView);
        DragMoveTap tap(v);
        XTestGesture g;
        g.MoveTo(from.x(), from.y())
            .Press()
            .GlideTo(from.x() + 24, from.y(), 4)
            .WaitUntil([this] { return dragging.load(); })
            .GlideTo(to.x(), to.y(), 16)
            .WaitUntil([&tap, inView] { return tap.At(inView); })
            .Release();
        return Play(g);
    }

    // Clicks the main menu's item of that text (its English text).
    bool ClickMenuItem(XTestHand& hand, const QString& text) {
        return ClickMenu(hand, mainFrame() ? mainFrame()->findChild<QMenuBar*>() : nullptr, text);
    }

    // Presses a key with Ctrl held.
    static void CtrlKey(XTestHand& hand, unsigned long keysym) {
        hand.KeyDown(XK_Control_L);
        hand.Key(keysym);
        hand.KeyUp(XK_Control_L);
    }

    std::atomic<bool> dragging{false};
};

// Clips dragged from the repository with the mouse land where they are let
// go: the frame under the pointer on the track under it, with the play
// position far from there and once inside a clip; a drop over a clip is
// refused with a warning.
TEST_F(Hand, RepositoryDropsLandAtTheReleaseFrame) {
    const fs::path a = MakeClip("testsrc2", "testsrc2", 6);
    ASSERT_TRUE(fs::exists(a)) << "ffmpeg made no clip";
    ASSERT_TRUE(startWithGala());
    ASSERT_TRUE(XTestHand().Ready()) << "the X server takes no test input";
    CRepositoryView* r = Repository();
    CTimelineView* v = Timeline();
    ASSERT_TRUE(r && v && kernel());
    ASSERT_EQ(r->ImportFiles({a.string()}), 1);
    ASSERT_TRUE(waitFor([&] { return r->ItemCount() == 1; }));
    const int y = RowMiddle(kTrackVideo);
    ASSERT_GT(y, 0);
    // The play position far from every release point; the points are read
    // once the view stands still.
    ASSERT_TRUE(SeekTo(40 * 1000));
    RunPosted();
    ASSERT_TRUE(waitFor([&] { return TimelineStill(); }));
    int x0 = 0;
    v->GetTrackScale(nullptr, &x0);
    const int first = int(v->MouseTimeToFrames(x0 + 4));
    const auto pointOf = [&](int frame) {
        int x = v->FramesToX(frame, 0) - 3;
        while (v->MouseTimeToFrames(x) < frame) ++x;
        return x;
    };
    // The third drop comes with the play position inside the first clip.
    const int releases[] = {first + 30, first + 900, first + 300};
    size_t placed = 0;
    for (int frame : releases) {
        if (placed == 2) {
            ASSERT_TRUE(SeekTo((releases[0] + 50) * 40.0));
            RunPosted();
            ASSERT_TRUE(waitFor([&] { return TimelineStill(); }));
            ASSERT_EQ(int(v->MouseTimeToFrames(x0 + 4)), first) << "the view moved";
        }
        const int x = pointOf(frame);
        ASSERT_EQ(v->MouseTimeToFrames(x), frame) << "the test's point is off its frame";
        ASSERT_TRUE(x > x0 && x < v->width()) << "frame " << frame << " is out of sight";
        ASSERT_TRUE(DragRowWithTheMouse(0, QPoint(x, y)))
            << "the drag to frame " << frame << " did not get there";
        ASSERT_TRUE(waitFor([&] {
            return OnTracks(kTrackVideo).size() == placed + 1 || !dialogs->messages().empty();
        })) << "the drop at frame "
            << frame << " placed nothing";
        ASSERT_TRUE(dialogs->messages().empty()) << dialogs->messages().back().text;
        ++placed;
        bool found = false;
        for (const CComponentData& c : OnTracks(kTrackVideo))
            if (std::fabs(c.timelineStart - frame * 40.0) <= 40.0) found = true;
        EXPECT_TRUE(found) << "no clip starts at frame " << frame;
    }
    // Let go over the middle of the last clip: refused, and said so.
    ASSERT_TRUE(DragRowWithTheMouse(0, QPoint(pointOf(releases[2] + 40), y)));
    EXPECT_TRUE(waitFor([&] { return !dialogs->messages().empty(); }));
    EXPECT_EQ(OnTracks(kTrackVideo).size(), placed);
    ASSERT_FALSE(dialogs->messages().empty());
    EXPECT_NE(dialogs->messages().back().text.find("Collided objects"), std::string::npos)
        << dialogs->messages().back().text;
}

// Space in the timeline plays, and play runs on until Space again. With
// the transport bar's Loop on, play goes back to the timeline's start at its
// end and goes on.
TEST_F(Hand, SpacePlaysOnAndLoopComesBackToTheStart) {
    ASSERT_TRUE(startWithGala());
    XTestHand hand;
    ASSERT_TRUE(hand.Ready()) << "the X server takes no test input";
    CTimelineView* v = Timeline();
    ASSERT_TRUE(v && kernel());
    // A click on the video track puts the play position there and the
    // keys in the timeline.
    int x0 = 0;
    v->GetTrackScale(nullptr, &x0);
    const QPoint track = v->mapToGlobal(QPoint(x0 + 40, RowMiddle(kTrackVideo)));
    hand.Click(track.x(), track.y());
    ASSERT_TRUE(waitFor([&] { return v->hasFocus(); }));
    const auto playing = [&] { return kernel()->GetState() == kPlayPlaying; };
    hand.Key(XK_space);
    ASSERT_TRUE(waitFor(playing)) << "Space did not start play";
    const double from = kernel()->GetPositionMs();
    EXPECT_TRUE(waitFor([&] { return !playing() || kernel()->GetPositionMs() >= from + 3000; }));
    EXPECT_TRUE(playing()) << "play stopped at " << kernel()->GetPositionMs() << " ms";
    hand.Key(XK_space);
    EXPECT_TRUE(waitFor([&] { return !playing(); })) << "Space again did not stop play";

    // A timeline of 4 s (Ctrl+T, its information), Loop on with the mouse.
    ModalAnswer<NewTimelineDialog> info([](NewTimelineDialog& t) {
        t.Edit(4)->setText(QStringLiteral("00:00:04:00"));
        t.accept();
        return t.result();
    });
    CtrlKey(hand, XK_t);
    ASSERT_TRUE(waitFor([&] { return info.answered; })) << "Ctrl+T opened no timeline information";
    ASSERT_TRUE(waitFor([&] { return Timeline()->timeline.header.length == 4000.0; }));
    CTimelineTool* bar = timelineFrame()->View()->TransportBar();
    ASSERT_TRUE(bar);
    QWidget* loop = bar->GetDlgItem(1059);
    ASSERT_TRUE(loop && loop->isVisible());
    // Clicked once the window is back from the dialog and the button is what
    // lies under its middle.
    RunPosted();
    const QPoint at = loop->mapToGlobal(loop->rect().center());
    ASSERT_TRUE(waitFor([&] { return QApplication::widgetAt(at) == loop; }));
    const PressLog presses;
    hand.Click(at.x(), at.y());
    ASSERT_TRUE(waitFor([&] { return kernel()->GetLoop() != 0; }))
        << "Loop did not switch on; the press went to "
        << (presses.text.empty() ? "nothing of the program" : presses.text);
    // Back in the timeline, 1.2 s in.
    RunPosted();
    const QPoint inside = v->mapToGlobal(QPoint(v->FramesToX(30, 0) + 1, RowMiddle(kTrackVideo)));
    hand.Click(inside.x(), inside.y());
    ASSERT_TRUE(waitFor([&] { return v->hasFocus(); }));
    hand.Key(XK_space);
    ASSERT_TRUE(waitFor(playing)) << "Space did not start play";
    // Each time the position falls back it has reached the end first, and
    // it falls back to the range's start: the active area's while play keeps
    // to it, the timeline's otherwise.
    const CTimelineData& h = Timeline()->timeline.header;
    const double start = g_ConfigStore.mainConfig.iPlayMovieRange && h.activeAreaStart < h.length
        ? h.activeAreaStart
        : 0;
    // The position is read on a thread of its own, every millisecond: the
    // program's own thread, busy drawing on a loaded machine, looks too
    // rarely. Where a thread (the kernel's or the watcher) stood still a
    // while, the position the play had reached is the last one seen plus the
    // time since: play runs at the clock's pace.
    // A wrap seen at `to` went back to somewhere between `to - unseen`
    // and `to`.
    struct Wrap {
        double reached, to, unseen;
    };
    std::mutex wrapsLock;
    std::vector<Wrap> wraps;
    hx::Thread watcher;
    AppPlayKernel* k = kernel();
    ASSERT_TRUE(watcher.start(
        [&](hx::Event& stop) {
            using Clock = std::chrono::steady_clock;
            const auto msSince = [](Clock::time_point t) {
                return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
            };
            double last = k->GetPositionMs(), highest = last;
            Clock::time_point lastAt = Clock::now(), highestAt = lastAt;
            while (!stop.wait(1)) {
                const double p = k->GetPositionMs();
                if (p < last - 2000) {
                    std::lock_guard<std::mutex> g(wrapsLock);
                    wraps.push_back({highest + msSince(highestAt), p, msSince(lastAt)});
                    highest = p;
                    highestAt = Clock::now();
                }
                if (p > highest) {
                    highest = p;
                    highestAt = Clock::now();
                }
                last = p;
                lastAt = Clock::now();
            }
        },
        "loop watch"));
    const auto wrapCount = [&] {
        std::lock_guard<std::mutex> g(wrapsLock);
        return wraps.size();
    };
    const bool looped = waitFor([&] { return wrapCount() >= 2; });
    watcher.finish();
    EXPECT_TRUE(looped) << "play came back " << wraps.size() << " times, and is at "
                        << kernel()->GetPositionMs() << " ms";
    for (const Wrap& w : wraps) {
        EXPECT_GE(w.reached, 3700) << "play went back before the end";
        EXPECT_TRUE(w.to >= start - 500 && w.to - w.unseen <= start + 500)
            << "play went back elsewhere than the start: to " << w.to;
    }
    // Going back, the kernel pauses while its control thread starts the
    // play again from the start.
    EXPECT_TRUE(waitFor(playing));
    hand.Key(XK_space);
    EXPECT_TRUE(waitFor([&] { return !playing(); }));
}

// The frame a shown timecode ("HH:MM:SS:FF" at 25 frames a second) names
// on the timeline; -1 when the text is no timecode.
int TimecodeFrame(const QString& text, double offsetMs) {
    static const std::regex kTimecode(R"((\d+)[:;.](\d+)[:;.](\d+)[:;.](\d+))");
    std::smatch m;
    const std::string s = text.toStdString();
    if (!std::regex_search(s, m, kTimecode)) return -1;
    const int frames =
        ((std::stoi(m[1]) * 60 + std::stoi(m[2])) * 60 + std::stoi(m[3])) * 25 + std::stoi(m[4]);
    return frames - static_cast<int>(std::lround(offsetMs / 40.0));
}

// Loop on, with "Playback In Active Area" (on by default): play runs from
// the active area's start to its end and goes back to its start, again and
// again. The output queue composes the frames ahead of the one shown, so the
// go-back is decided while the range's last frames are still to be shown:
// the displays follow the picture, not the composition. While the show
// loops, the transport bar's and the preview's timecodes never name a frame
// the preview has not reached: at each wrap they show the range's end until
// the picture goes back. The area is set with the keys at the play position
// a click put there, Loop with the mouse, play with Space.
TEST_F(Hand, LoopInTheActiveAreaTheTimecodesNeverLeadThePicture) {
    ExpectNewProject(kWindowlessDevice, "Gala", true);
    ASSERT_TRUE(start());
    g_ConfigStore.mainConfig.iShowSafeArea = 0;
    g_ConfigStore.mainConfig.iShowSafeTitleArea = 0;
    g_ConfigStore.mainConfig.iPreviewAR = 1;
    ASSERT_EQ(g_ConfigStore.mainConfig.iPlayMovieRange, 1) << "Playback In Active Area is off";
    XTestHand hand;
    ASSERT_TRUE(hand.Ready()) << "the X server takes no test input";
    const fs::path red = MakeCodedClip("loop-red", CodedColour::Red, 8);
    ASSERT_TRUE(fs::exists(red)) << "ffmpeg made no clip";
    CRepositoryView* r = Repository();
    CTimelineView* v = Timeline();
    ASSERT_TRUE(r && v && kernel());
    ASSERT_EQ(r->ImportFiles({red.string()}), 1);
    ASSERT_TRUE(waitFor([&] { return r->ItemCount() == 1; }));
    ASSERT_TRUE(SendToTimelineAt(RowOf(red), 0));
    CTimelineTool* bar = timelineFrame()->View()->TransportBar();
    CPreviewTrimView* previewView =
        mainFrame()->PreviewFrame() ? mainFrame()->PreviewFrame()->View() : nullptr;
    ASSERT_TRUE(bar && previewView && previewView->Tool());
    QWidget* area = previewView->PreviewArea();
    ASSERT_TRUE(area && area->isVisible() && area->width() > 16 && area->height() > 16);

    // A click on the empty audio track at 4 s puts the play position there,
    // Ctrl+2 ends the active area at it.
    // At 0 s the view shows the timeline's start once the work posted by
    // the seek has run.
    ASSERT_TRUE(SeekTo(0));
    int x0 = 0;
    v->GetTrackScale(nullptr, &x0);
    ASSERT_TRUE(waitFor([&] {
        RunPosted();
        return v->MouseTimeToFrames(x0 + 4) < 5;
    }));
    const int row = RowMiddle(kTrackAudio);
    ASSERT_GT(row, 0);
    const auto clickAtFrame = [&](int frame) {
        int x = v->FramesToX(frame, 0) - 3;
        while (v->MouseTimeToFrames(x) < frame) ++x;
        ASSERT_TRUE(x > x0 && x < v->width()) << "frame " << frame << " is out of sight";
        const QPoint at = v->mapToGlobal(QPoint(x, row));
        hand.Click(at.x(), at.y());
        ASSERT_TRUE(waitFor([&] {
            return v->hasFocus() && std::fabs(kernel()->GetPositionMs() - frame * 40.0) < 1;
        })) << "the click put the play position at "
            << kernel()->GetPositionMs() << " ms, not at frame " << frame;
    };
    ASSERT_NO_FATAL_FAILURE(clickAtFrame(100));
    CtrlKey(hand, XK_2);
    const auto areaEnd = [&] {
        const CTimelineData& h = Timeline()->timeline.header;
        return h.activeAreaStart + h.activeAreaLength;
    };
    ASSERT_TRUE(waitFor([&] { return std::fabs(areaEnd() - 4000) < 1; }))
        << "Ctrl+2 did not end the active area at 4 s: it ends at " << areaEnd();
    const CTimelineData& header = Timeline()->timeline.header;
    // The range's first frame and its last: frames 25 to 99 of the clip.
    const int first = static_cast<int>(std::lround(header.activeAreaStart / 40.0));
    const int last = static_cast<int>(std::lround(areaEnd() / 40.0)) - 1;
    ASSERT_GT(last - first, 40) << "the active area starts at " << header.activeAreaStart;
    const int span = last - first + 1;

    // Loop on with the mouse.
    RunPosted();
    QWidget* loop = bar->GetDlgItem(1059);
    ASSERT_TRUE(loop && loop->isVisible());
    const QPoint loopAt = loop->mapToGlobal(loop->rect().center());
    ASSERT_TRUE(waitFor([&] { return QApplication::widgetAt(loopAt) == loop; }));
    hand.Click(loopAt.x(), loopAt.y());
    ASSERT_TRUE(waitFor([&] { return kernel()->GetLoop() != 0; })) << "Loop did not switch on";

    // Play from 2 s with Space.
    RunPosted();
    ASSERT_NO_FATAL_FAILURE(clickAtFrame(50));
    hand.Key(XK_space);
    ASSERT_TRUE(waitFor([&] { return kernel()->GetState() == kPlayPlaying; }))
        << "Space did not start play";

    // How far a timecode is ahead of the picture in the order the frames
    // play (negative: behind), around the loop: frame `first` comes after
    // frame `last`. The timecode is read first and the picture after; the
    // displays follow the frame handed to the outputs, and the preview's
    // window draws that frame a little later (on a software GL with the
    // machine's every core busy, many frames later: its own lag, read as how
    // far the frame handed on as the picture is read is ahead of it). A
    // timecode may be ahead of the picture by that lag and the frame on its
    // way, never more: at a wrap, one that went back while the outputs were
    // still handed the range's end is ahead of both.
    constexpr int kOnItsWay = 1;
    const auto lead = [&](int shown, int picture) {
        int d = ((shown - picture) % span + span) % span;
        return d > span / 2 ? d - span : d;
    };
    const QRect shown = LetterboxIn(area->width(), area->height(), 16, 9);
    const QRect onScreen(area->mapToGlobal(shown.topLeft()), shown.size());
    const double offset = header.timecodeOffset;
    int wraps = 0, nearEnd = 0, lastPicture = -1, worst = -span;
    std::string fault;
    const bool looped = waitFor([&] {
        const QString barText = bar->TimecodeText();
        const QString previewText = previewView->Tool()->TimecodeText();
        const CodedFrame seen = ReadCoded(ScreenPixels(onScreen));
        const int handed = static_cast<int>(PlayKernel::FrameOf(kernel()->GetOutputPositionMs()));
        if (!seen.Valid() || seen.colour != CodedColour::Red) return false;
        const int picture = seen.frame;
        if (lastPicture >= last - 8 && picture <= first + 8 && picture < lastPicture) ++wraps;
        lastPicture = picture;
        if (picture < first || picture > last) return false;  // before the first wrap
        if (picture >= last - 8) ++nearEnd;
        for (const QString& text : {barText, previewText}) {
            const int tc = TimecodeFrame(text, offset);
            if (tc < first || tc > last) {
                if (fault.empty() && tc >= 0)
                    fault = "the timecode shows " + text.toStdString() + ", outside the loop";
                continue;
            }
            const int ahead = lead(tc, picture);
            const int drawLag =
                handed >= first && handed <= last ? std::max(0, lead(handed, picture)) : 0;
            worst = std::max(worst, ahead - drawLag);
            if (ahead > drawLag + kOnItsWay && fault.empty())
                fault = "the timecode shows " + text.toStdString() + " (frame " +
                    std::to_string(tc) + ") while the picture shows frame " +
                    std::to_string(picture) + ", " + std::to_string(ahead) +
                    " frames ahead (the frame handed to the outputs " + std::to_string(handed) +
                    ")";
        }
        return wraps >= 2 || kernel()->GetLoop() == 0;
    });
    hand.Key(XK_space);
    EXPECT_TRUE(waitFor([&] { return kernel()->GetState() != kPlayPlaying; }));
    std::fprintf(stderr,
                 "loop: %d wraps seen, %d looks at the range's last frames, the timecodes "
                 "at most %d frames ahead of the picture beyond the preview's own lag\n",
                 wraps, nearEnd, worst);
    ASSERT_TRUE(looped) << "the picture went back " << wraps << " times";
    EXPECT_GE(wraps, 2);
    EXPECT_GT(nearEnd, 0) << "the range's last frames were never looked at";
    EXPECT_TRUE(fault.empty()) << fault;
}

// The Fixture Editor of the Tools menu edits a fixture file: opening it,
// looking at each fixture's tab and closing it leaves the show's play
// position where it was.
TEST_F(Hand, TheFixtureEditorLeavesThePlayPositionWhereItWas) {
    ASSERT_TRUE(startWithGala());
    // The default cue the editor opens on: 10 minutes long.
    ASSERT_TRUE(WriteDefaultFixtureCue(prog, 600000));
    XTestHand hand;
    ASSERT_TRUE(hand.Ready()) << "the X server takes no test input";
    // At the timeline's start, outside the cue's own times: the editor's
    // strips would put a show clip's play position into it.
    ASSERT_TRUE(SeekTo(0));
    int tabs = 0;
    std::vector<double> seen;
    expectDialog("FixtureMainDialog", [&](CCustomDialog& d) {
        auto& editor = dynamic_cast<FixtureMainDialog&>(d);
        tabs = editor.Tabs().FixtureTabCount();
        for (int tab = 0; tab < tabs + editor.Tabs().Offset(); ++tab) {
            editor.SelectTab(tab);
            RunPosted();
            seen.push_back(kernel()->GetPositionMs());
        }
        return 2;
    });
    ASSERT_TRUE(ClickMenuItem(hand, QStringLiteral("Fixture Editor...")));
    ASSERT_TRUE(waitFor([&] { return steps.empty(); })) << "the Fixture Editor did not open";
    EXPECT_EQ(tabs, 2);
    for (double p : seen) EXPECT_NEAR(p, 0, 1) << "the editor moved the play position";
    RunPosted();
    EXPECT_NEAR(kernel()->GetPositionMs(), 0, 1) << "the editor moved the play position";
}

// A DMX preset of the repository opened in the Fixture Editor as the
// operator opens it, with a double-click on its row: the preset's clip is on
// no timeline, so looking at each fixture's tab and closing the editor leave
// the play position where it was, far from the preset's own times or at
// their start, whether or not the settings go to an effect's first frame.
TEST_F(Hand, TheFixtureEditorOfARepositoryPresetLeavesThePlayPositionWhereItWas) {
    ASSERT_TRUE(startWithGala());
    XTestHand hand;
    ASSERT_TRUE(hand.Ready()) << "the X server takes no test input";
    ASSERT_TRUE(kernel());
    const QPoint at = ImportedPresetRow();
    ASSERT_FALSE(at.isNull()) << "the preset's row is not on the screen";
    const struct {
        double position;  // ms
        int firstFrame;  // the "go to the effect's first frame" setting
    } cases[] = {{45280, 0}, {45280, 1}, {0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE("at " + std::to_string(c.position) + " ms, first frame setting " +
                     std::to_string(c.firstFrame));
        g_ConfigStore.mainConfig.iGotoFirstEffectFrame = c.firstFrame;
        ASSERT_TRUE(SeekTo(c.position));
        int tabs = 0;
        std::vector<double> seen;
        expectDialog("fixture-editor", [&](CCustomDialog& d) {
            auto& editor = dynamic_cast<FixtureMainDialog&>(d);
            RunPosted();
            seen.push_back(kernel()->GetPositionMs());
            tabs = editor.Tabs().FixtureTabCount();
            for (int tab = 0; tab < tabs + editor.Tabs().Offset(); ++tab) {
                editor.SelectTab(tab);
                RunPosted();
                seen.push_back(kernel()->GetPositionMs());
            }
            return 2;
        });
        hand.Click(at.x(), at.y());
        hand.Click(at.x(), at.y());
        ASSERT_TRUE(waitFor([&] { return steps.empty(); })) << "the Fixture Editor did not open";
        EXPECT_EQ(tabs, 2);
        for (double p : seen) EXPECT_NEAR(p, c.position, 1) << "the editor moved the play position";
        RunPosted();
        EXPECT_NEAR(kernel()->GetPositionMs(), c.position, 1)
            << "the editor moved the play position";
    }
    g_ConfigStore.mainConfig.iGotoFirstEffectFrame = 0;
}

// The same preset in the Manual Control, opened as the operator opens it: a
// right-click on its row, "Open In Manual Control Dialog", "All Channels".
// With the settings going to an effect's first frame, the play position
// still stays where it was: the preset's clip is on no timeline.
TEST_F(Hand, TheManualControlOfARepositoryPresetLeavesThePlayPositionWhereItWas) {
    ASSERT_TRUE(startWithGala());
    XTestHand hand;
    ASSERT_TRUE(hand.Ready()) << "the X server takes no test input";
    ASSERT_TRUE(kernel());
    const QPoint at = ImportedPresetRow();
    ASSERT_FALSE(at.isNull()) << "the preset's row is not on the screen";
    g_ConfigStore.mainConfig.iGotoFirstEffectFrame = 1;
    ASSERT_TRUE(SeekTo(45280));
    // The menu runs its own loop until it is answered: the hand's clicks on
    // it come from a timer that runs inside that loop, each once what it
    // clicks shows.
    const auto itemOf = [](QMenu* m, const QString& text) -> QAction* {
        for (QAction* a : m->actions())
            if (a->text().remove(QLatin1Char('&')).section(QLatin1Char('\t'), 0, 0) == text)
                return a;
        return nullptr;
    };
    int stage = 0;
    QTimer menuHand;
    menuHand.setInterval(10);
    QObject::connect(&menuHand, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu || !menu->isVisible()) return;
        if (stage == 0) {
            // Onto the sub-menu's title, as a hand goes.
            QAction* open = itemOf(menu, QStringLiteral("Open In Manual Control Dialog"));
            if (!open || !open->menu()) return;
            const QPoint title = menu->mapToGlobal(menu->actionGeometry(open).center());
            hand.MoveTo(title.x(), title.y());
            hand.Click(title.x(), title.y());
            stage = 1;
        } else if (stage == 1) {
            QAction* all = itemOf(menu, QStringLiteral("All Channels"));
            if (!all) return;  // the sub-menu is not the popup yet
            const QPoint item = menu->mapToGlobal(menu->actionGeometry(all).center());
            hand.MoveTo(item.x(), item.y());
            hand.Click(item.x(), item.y());
            stage = 2;
            menuHand.stop();
        }
    });
    menuHand.start();
    hand.Click(at.x(), at.y());
    hand.Click(at.x(), at.y(), 3);
    FixtureManCtrlDialog* control = nullptr;
    ASSERT_TRUE(waitFor([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* m = dynamic_cast<FixtureManCtrlDialog*>(w); m && m->isVisible()) control = m;
        return control != nullptr;
    })) << "the Manual Control did not open";
    RunPosted();
    EXPECT_NEAR(kernel()->GetPositionMs(), 45280, 1)
        << "the Manual Control moved the play position";
    control->CloseControl();
    RunPosted();
    EXPECT_NEAR(kernel()->GetPositionMs(), 45280, 1)
        << "the Manual Control moved the play position";
    g_ConfigStore.mainConfig.iGotoFirstEffectFrame = 0;
}

}  // namespace

namespace {
std::vector<std::string> TimelineNamesOf(CProject& p) {
    std::vector<std::string> names;
    CLockGuard g(p.m_pTimelines->m_LockA, 0);
    for (const CTimeline* t : p.m_pTimelines->RawArray())
        if (t) names.push_back(t->header.name);
    return names;
}
}  // namespace

// Ctrl+S on the main window while the disk is slow (the worker the save
// writes on held): the windows go on with their events, a second Ctrl+S
// after another edit queues behind the first, and once the disk answers the
// saved project reopens as the second Ctrl+S saw it; an edit made after it
// stays unsaved, a third Ctrl+S saves it.
TEST_F(Hand, CtrlSWritesOnItsWorkerWhileTheWindowsGoOn) {
    ASSERT_TRUE(startWithGala());
    XTestHand hand;
    ASSERT_TRUE(hand.Ready()) << "the X server takes no test input";
    CTimelineView* v = Timeline();
    ASSERT_TRUE(v);
    int x0 = 0;
    v->GetTrackScale(nullptr, &x0);
    const QPoint track = v->mapToGlobal(QPoint(x0 + 40, RowMiddle(kTrackVideo)));
    hand.Click(track.x(), track.y());
    ASSERT_TRUE(waitFor([&] { return v->hasFocus(); }));
    const std::string file = project()->ProjectFilePath();
    const fs::path folder = project()->TimelineFolder();
    const auto addTimeline = [&](const char* name) {
        auto* t = new CTimeline();
        std::snprintf(t->header.name, sizeof t->header.name, "%s", name);
        CreateDefaultTracks(t);
        project()->AddTimeline(t);
    };

    hx::Event release(true, false), holding(true, false);
    shell->m_Backups.post([&] {
        holding.set();
        release.wait(hx::testing::kHangLimitMs);
    });
    ASSERT_TRUE(holding.wait(hx::testing::kHangLimitMs));
    addTimeline("Encore");
    CtrlKey(hand, XK_s);
    ASSERT_TRUE(waitFor([&] { return shell->SavesInFlight() == 1; })) << "Ctrl+S saved nothing";
    // The event loop runs on while the save waits for the disk.
    bool ticked = false;
    QTimer::singleShot(0, [&] { ticked = true; });
    EXPECT_TRUE(waitFor([&] { return ticked; }));
    EXPECT_FALSE(fs::exists(folder / "Encore.Hxt")) << "written on the window's thread";
    addTimeline("Finale");
    const std::vector<std::string> saved = TimelineNamesOf(*project());
    CtrlKey(hand, XK_s);
    ASSERT_TRUE(waitFor([&] { return shell->SavesInFlight() == 2; }));
    addTimeline("Afterparty");
    release.set();
    ASSERT_TRUE(savesSettled());
    EXPECT_TRUE(dialogs->messages().empty());
    EXPECT_GT(project()->m_nUnsavedChanges.load(), 0) << "the edit after the last save was lost";
    {
        CProject reopened;
        ASSERT_EQ(reopened.Open(file.c_str()), 0) << reopened.GetLastError();
        EXPECT_EQ(TimelineNamesOf(reopened), saved);
    }
    EXPECT_FALSE(fs::exists(folder / "Afterparty.Hxt"));

    CtrlKey(hand, XK_s);
    ASSERT_TRUE(waitFor([&] { return project()->m_nUnsavedChanges.load() == 0; }));
    ASSERT_TRUE(savesSettled());
    CProject reopened;
    ASSERT_EQ(reopened.Open(file.c_str()), 0) << reopened.GetLastError();
    EXPECT_EQ(TimelineNamesOf(reopened), TimelineNamesOf(*project()));
}

// A project reopened while one of its timeline files is away: the question
// naming it comes up, and Enter (the box's default) keeps the timeline in
// the project's list; saved and reopened with the file back, the project
// holds it again with its clips.
TEST_F(Hand, EnterOnTheMissingFileQuestionKeepsTheTimeline) {
    ASSERT_TRUE(startWithGala());
    auto* encore = new CTimeline();
    std::snprintf(encore->header.name, sizeof encore->header.name, "Encore");
    CreateDefaultTracks(encore);
    project()->AddTimeline(encore);
    ASSERT_TRUE(hx::CommandBus::instance().send(mainFrame(), hx::cmd::FILE_SAVE));
    ASSERT_TRUE(savesSettled());
    const std::vector<std::string> both = TimelineNamesOf(*project());
    ASSERT_EQ(both.size(), 2u);
    const fs::path file = fs::path(project()->TimelineFolder()) / "Encore.Hxt";
    const fs::path away = tmp / "Encore.Hxt";
    fs::rename(file, away);

    // The program's own box, answered with Enter alone.
    DialogHand hand;
    ASSERT_TRUE(hand.Ready()) << "the X server takes no test input";
    hand.Answer("QMessageBox", "\n");
    hx::installDialogProvider(nullptr);
    const bool sent = hx::CommandBus::instance().send(mainFrame(), hx::cmd::MRU_FIRST);
    hx::installDialogProvider(dialogs.get());
    ASSERT_TRUE(sent);
    ASSERT_TRUE(hand.Done()) << "no question came up";
    ASSERT_EQ(hand.Messages().size(), 1u);
    EXPECT_NE(hand.Messages()[0].find(file.string()), std::string::npos) << hand.Messages()[0];
    ASSERT_EQ(project()->MissingFiles().size(), 1u) << "Enter removed the timeline";
    EXPECT_EQ(project()->MissingFiles()[0].path, file.string());

    // Kept through a save; whole again once its file is back.
    ASSERT_TRUE(hx::CommandBus::instance().send(mainFrame(), hx::cmd::FILE_SAVE));
    ASSERT_TRUE(savesSettled());
    fs::rename(away, file);
    ASSERT_TRUE(hx::CommandBus::instance().send(mainFrame(), hx::cmd::MRU_FIRST));
    EXPECT_EQ(TimelineNamesOf(*project()), both);
    EXPECT_TRUE(project()->MissingFiles().empty());
}
