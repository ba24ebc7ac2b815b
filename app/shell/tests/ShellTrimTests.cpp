// The trim window opened from a timeline clip as the operator opens it: a
// double-click on the clip through the X server, Escape to close it, Space
// to play. What it shows is read from the screen (the clip's pictures spell
// their frame numbers) beside the position the window holds.
#include <QApplication>
#include <algorithm>
#include <cstdio>
#include <string>

#include "app/shell/tests/CodedFrames.h"
#include "app/shell/tests/ShowPlaySupport.h"
#include "app/trim/TrimWindowDlg.h"
#include "common/testing/XTestHand.h"

// Xlib's key names after Qt: its macros clash with Qt's names.
#include <X11/keysym.h>

using namespace shelltest;
using hx::testing::XTestHand;

namespace {

constexpr int64_t kFrame = 400000;  // one frame at 25p, 100 ns

class TrimRoad : public ShowPlay {
protected:
    TrimWindowDlg* Trim() { return mainFrame() ? mainFrame()->TrimWindow() : nullptr; }

    // Where the trim window's picture lies on the screen (its preview area
    // letterboxed to 16:9); empty while the area is not shown.
    QRect PictureOnScreen() {
        TrimWindowDlg* w = Trim();
        QWidget* area = w ? w->GetDlgItem(TrimWindowDlg::kPreview) : nullptr;
        if (!area || !area->isVisible()) return {};
        const QRect shown = LetterboxIn(area->width(), area->height(), 16, 9);
        return QRect(area->mapToGlobal(shown.topLeft()), shown.size());
    }
    // The frame the trim window's picture area shows on the screen.
    CodedFrame TrimShows() {
        const QRect onScreen = PictureOnScreen();
        return onScreen.isEmpty() ? CodedFrame{} : ReadCoded(ScreenPixels(onScreen));
    }
    // Where the trim picture should be and what lies there, for a failure's
    // message: the area on the screen, its mean level, the widget Qt finds
    // at its middle and the X windows there.
    std::string WhatThePreviewAreaHolds() {
        TrimWindowDlg* w = Trim();
        QWidget* area = w ? w->GetDlgItem(TrimWindowDlg::kPreview) : nullptr;
        const QRect onScreen = PictureOnScreen();
        if (onScreen.isEmpty()) return "\n  no preview area shown";
        const QPoint middle = onScreen.center();
        const QWidget* at = QApplication::widgetAt(middle);
        char line[400];
        std::snprintf(line, sizeof line,
                      "\n  the picture area: %dx%d at %d,%d, mean level %.1f; the trim window "
                      "0x%llx, its area 0x%llx; the widget there: %s\n  the X windows there: ",
                      onScreen.width(), onScreen.height(), onScreen.x(), onScreen.y(),
                      MeanLevel(ScreenPixels(onScreen)),
                      static_cast<unsigned long long>(w->winId()),
                      static_cast<unsigned long long>(area->winId()),
                      at ? at->metaObject()->className() : "none");
        return line + XWindowsAt(middle);
    }

    // The trim window's position as a frame number of its clip.
    int64_t TrimFrame() { return Trim()->Position() / kFrame; }

    bool Playing() { return Trim()->Kernel().PlayerState() == TrimPlayKernel::kPlaying; }

    // Clicks the middle of one of the trim window's controls with the X
    // server's pointer once it lies there on the screen.
    bool ClickTrimControl(XTestHand& hand, int id) {
        QWidget* w = Trim() ? Trim()->GetDlgItem(id) : nullptr;
        if (!w) return false;
        RunPosted();
        const QPoint at = w->mapToGlobal(w->rect().center());
        if (!waitFor([&] { return QApplication::widgetAt(at) == w; })) {
            ADD_FAILURE() << "control " << id << " is not on the screen where it lies";
            return false;
        }
        hand.Click(at.x(), at.y());
        return true;
    }

    // While the window plays `frames` on, the farthest the picture read was
    // from the position (behind the one read before it or ahead of the one
    // read after it), in frames.
    int WorstPlayingOffset(int frames) {
        int worst = 0, samples = 0;
        const int64_t from = TrimFrame(), until = from + frames;
        waitFor([&] {
            RunPosted();
            const int64_t before = TrimFrame();
            const CodedFrame seen = TrimShows();
            const int64_t after = TrimFrame();
            if (seen.Valid() && before > from + 3) {
                const int64_t off = seen.frame < before ? before - seen.frame
                    : seen.frame > after                ? seen.frame - after
                                                        : 0;
                worst = std::max(worst, static_cast<int>(off));
                ++samples;
            }
            return after >= until || !Playing();
        });
        std::fprintf(stderr,
                     "trim play from frame %lld: %d pictures read, the farthest %d frames "
                     "from the position\n",
                     static_cast<long long>(from), samples, worst);
        EXPECT_GT(samples, 0) << "no picture was read while the window played"
                              << WhatThePreviewAreaHolds();
        return worst;
    }

    // Waits until the parked trim window shows the frame at its position;
    // the frame last seen.
    CodedFrame WaitParkedPicture() {
        CodedFrame seen;
        waitFor([&] {
            RunPosted();
            seen = TrimShows();
            return seen.Valid() && seen.frame == TrimFrame();
        });
        return seen;
    }

    // Double-clicks the video track at a timeline time with the X server's
    // pointer (the timeline's keys and mouse go there), and waits for the
    // trim window to show.
    bool DoubleClickClipAt(XTestHand& hand, double ms) {
        CTimelineView* v = Timeline();
        if (!v) return false;
        RunPosted();
        const QPoint at =
            v->mapToGlobal(QPoint(v->FramesToX(ms / 40.0, 0) + 2, RowMiddle(kTrackVideo)));
        if (!waitFor([&] { return QApplication::widgetAt(at) == v; })) return false;
        hand.Click(at.x(), at.y());
        hand.Click(at.x(), at.y());
        return waitFor([&] { return Trim() && Trim()->isVisible(); });
    }
};

}  // namespace

// The clip's start trimmed by the program's command to 9.88 s, opened in the
// trim window, played, paused and closed, three times over, then shown again
// from the menu and played: parked, the window shows the frame at its mark
// in; playing, the picture keeps to the position; paused, it shows the frame
// at the position.
TEST_F(TrimRoad, TheReopenedWindowShowsTheFrameAtItsPosition) {
    ASSERT_TRUE(StartHd());
    XTestHand hand;
    ASSERT_TRUE(hand.Ready()) << "the X server takes no test input";
    const fs::path clip = MakeCodedClip("coded-red", CodedColour::Red, 16);
    ASSERT_TRUE(fs::exists(clip)) << "ffmpeg made no clip";
    CRepositoryView* r = Repository();
    ASSERT_TRUE(r && kernel() && Trim());
    ASSERT_EQ(r->ImportFiles({clip.string()}), 1);
    ASSERT_TRUE(SendToTimelineAt(RowOf(clip), 0));
    const std::vector<CComponentData> placed = OnTracks(kTrackVideo);
    ASSERT_EQ(placed.size(), 1u);

    // Trim In at 9.88 s ("Trim start on play head") on the selected clip.
    Timeline()->SelectByIdOnAllTracks(placed[0].id, 2);
    ASSERT_TRUE(SeekTo(9880));
    ASSERT_TRUE(hx::CommandBus::instance().send(Timeline(), 33548));
    ASSERT_TRUE(waitFor([&] {
        const auto now = OnTracks(kTrackVideo);
        return now.size() == 1 && now[0].mediaIn == 9880;
    }));
    const double start = OnTracks(kTrackVideo)[0].timelineStart;

    for (int opening = 1; opening <= 3; ++opening) {
        SCOPED_TRACE("opening " + std::to_string(opening));
        ASSERT_TRUE(DoubleClickClipAt(hand, start + 1000)) << "the trim window did not open";
        EXPECT_EQ(Trim()->Position(), 9880 * 10000);
        const CodedFrame parked = WaitParkedPicture();
        EXPECT_TRUE(parked.Valid() && parked.frame == TrimFrame())
            << "parked at frame " << TrimFrame() << " the window shows " << ToString(parked)
            << WhatThePreviewAreaHolds();
        LeaveScreenshot("trim-opening-" + std::to_string(opening));

        // Play with the mouse: the picture keeps within a few frames of the
        // position (the output's queue lies between them).
        ASSERT_TRUE(ClickTrimControl(hand, TrimWindowDlg::kPlay));
        ASSERT_TRUE(waitFor([&] { return Playing(); })) << "Play did not play";
        const int worst = WorstPlayingOffset(40);
        EXPECT_LE(worst, 8) << "playing, the picture ran that many frames from the position";
        // Space on the Pause button that took the focus.
        hand.Key(XK_space);
        ASSERT_TRUE(waitFor([&] { return !Playing(); })) << "Space did not pause";
        const CodedFrame paused = WaitParkedPicture();
        EXPECT_TRUE(paused.Valid() && paused.frame == TrimFrame())
            << "paused at frame " << TrimFrame() << " the window shows " << ToString(paused)
            << WhatThePreviewAreaHolds();

        // Escape in the window closes it.
        ASSERT_TRUE(ClickTrimControl(hand, TrimWindowDlg::kPosition));
        ASSERT_TRUE(waitFor([&] { return Trim()->isActiveWindow(); }));
        hand.Key(XK_Escape);
        ASSERT_TRUE(waitFor([&] { return !Trim()->isVisible(); })) << "Escape left it open";
    }

    // Shown again from the menu (the clip stays loaded) and played: Play
    // opens the media afresh, and the picture follows the position from
    // the first frames on.
    ASSERT_TRUE(hx::CommandBus::instance().send(mainFrame(), 42769));
    ASSERT_TRUE(waitFor([&] { return Trim()->isVisible(); }));
    ASSERT_TRUE(ClickTrimControl(hand, TrimWindowDlg::kPlay));
    ASSERT_TRUE(waitFor([&] { return Playing(); })) << "Play did not play";
    EXPECT_LE(WorstPlayingOffset(40), 8)
        << "playing after a reopening, the picture ran that many frames from the position";
    ASSERT_TRUE(ClickTrimControl(hand, TrimWindowDlg::kPause));
    ASSERT_TRUE(waitFor([&] { return !Playing(); })) << "Pause did not pause";
    const CodedFrame paused = WaitParkedPicture();
    EXPECT_TRUE(paused.Valid() && paused.frame == TrimFrame())
        << "paused at frame " << TrimFrame() << " the window shows " << ToString(paused)
        << WhatThePreviewAreaHolds();
    Trim()->CloseWindow();
}
