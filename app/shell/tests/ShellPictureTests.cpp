// The picture an operator sees, checked on the screen of an X server of the
// test's own: a fade put on a clip with the program's key shows in the
// preview, parked and playing, with the composition on the CPU and on the
// GPU; and while playing the preview, the timecode and the play cursor show
// the same frame.
#include <QLineEdit>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/clipui/ClipTimingDialogs.h"
#include "app/shell/tests/ModalAnswer.h"
#include "app/shell/tests/ShowPlaySupport.h"
#include "app/timeline/CursorOverlay.h"
#include "app/timeline/TimelineTool.h"
#include "app/trim/PreviewTrimFrame.h"
#include "common/testing/XTestHand.h"

// Xlib's key names after Qt: its macros clash with Qt's names.
#include <X11/keysym.h>

using namespace shelltest;
using hx::testing::XTestHand;

namespace {

class ShownPicture : public ShowPlay {
protected:
    void TearDown() override {
        ShowPlay::TearDown();
        unsetenv("HALVEX_COMPOSE");
    }

    // The preview's picture on the screen, without its edges (where the
    // scaling blends the picture with the frame around it).
    QRect PreviewInside() {
        QWidget* area = mainFrame()->PreviewFrame()
            ? mainFrame()->PreviewFrame()->View()->PreviewArea()
            : nullptr;
        if (!area || !area->isVisible() || area->width() < 32 || area->height() < 32) return {};
        const QRect shown = LetterboxIn(area->width(), area->height(), 16, 9);
        const QRect inside = shown.adjusted(shown.width() / 4, shown.height() / 4,
                                            -shown.width() / 4, -shown.height() / 4);
        return QRect(area->mapToGlobal(inside.topLeft()), inside.size());
    }
    double PreviewLevel(const QRect& r) { return MeanLevel(ScreenPixels(r)); }

    // Imports the clip and sends it to the timeline at 0 s.
    void PutOnTimeline(const fs::path& clip) {
        CRepositoryView* r = Repository();
        ASSERT_TRUE(r && kernel());
        ASSERT_EQ(r->ImportFiles({clip.string()}), 1);
        ASSERT_TRUE(waitFor([&] { return r->ItemCount() == 1; }));
        ASSERT_TRUE(SendToTimelineAt(RowOf(clip), 0));
    }

    // The timeline's first video clip as the project holds it.
    int EffectsOfFirstClip() {
        CTimelineView* v = Timeline();
        if (!v) return -1;
        CTimeline t;
        t.header.id = v->timeline.header.id;
        project()->FetchTimeline(&t);
        for (const CTrack* track : t.tracks.RawArray())
            if (track->header.kind == kTrackVideo)
                for (const CComponent* c : track->clips.RawArray())
                    return const_cast<CComponent*>(c)->effects.GetCount();
        return -1;
    }

    // A click on the clip in the timeline (inside it, at frame) selects it
    // and gives the view the keys.
    void ClickClip(XTestHand& hand, int frame) {
        CTimelineView* v = Timeline();
        ASSERT_TRUE(v);
        RunPosted();
        const QPoint at =
            v->mapToGlobal(QPoint(v->FramesToX(frame, 0) + 2, RowMiddle(kTrackVideo)));
        hand.Click(at.x(), at.y());
        ASSERT_TRUE(waitFor([&] { return v->hasFocus(); }));
        RunPosted();
    }

    // Frames of the timecode text "hh:mm:ss:ff" at 25 frames a second (-1
    // when it is not one).
    static int64_t TimecodeFrames(const QString& text) {
        int h = 0, m = 0, s = 0, f = 0;
        if (std::sscanf(text.toStdString().c_str(), "%d:%d:%d:%d", &h, &m, &s, &f) != 4) return -1;
        return ((int64_t(h) * 60 + m) * 60 + s) * 25 + f;
    }
};

class VideoFade : public ShownPicture, public ::testing::WithParamInterface<const char*> {};

// Ctrl+B on a white clip puts a fade-in of 2 s on it: parked, the preview is
// dark near the start and brightens through the fade; playing, the first
// pictures are dark and the picture after the fade is white.
TEST_P(VideoFade, CtrlBFadesThePictureInParkedAndPlaying) {
    setenv("HALVEX_COMPOSE", GetParam(), 1);
    const fs::path white =
        MakeMedia("white.mp4", {"-f", "lavfi", "-i", "color=c=0xE0E0E0:size=1920x1080:rate=25"},
                  {"-frames:v", "150", "-c:v", "libx264", "-preset", "ultrafast", "-g", "25",
                   "-pix_fmt", "yuv420p"});
    ASSERT_TRUE(fs::exists(white)) << "ffmpeg made no clip";
    ASSERT_TRUE(StartHd());
    XTestHand hand;
    ASSERT_TRUE(hand.Ready()) << "the X server takes no test input";
    ASSERT_NO_FATAL_FAILURE(PutOnTimeline(white));
    const QRect inside = PreviewInside();
    ASSERT_FALSE(inside.isEmpty());

    // Before the fade the picture is white from its first frame.
    ASSERT_TRUE(SeekTo(400));
    double full = 0;
    ASSERT_TRUE(waitFor([&] { return (full = PreviewLevel(inside)) > 150; }))
        << "the preview shows no clip (level " << full << ")";

    ModalAnswer<hx::clipui::ClipFadeDialog> lengths([](hx::clipui::ClipFadeDialog& d) {
        auto* in = qobject_cast<QLineEdit*>(d.GetDlgItem(1113));
        auto* out = qobject_cast<QLineEdit*>(d.GetDlgItem(1114));
        if (!in || !out) return 0;
        in->setText(QStringLiteral("00:00:02:00"));
        out->setText(QStringLiteral("00:00:00:00"));
        d.accept();
        return d.result();
    });
    ASSERT_NO_FATAL_FAILURE(ClickClip(hand, 75));
    hand.KeyDown(XK_Control_L);
    hand.Key(XK_b);
    hand.KeyUp(XK_Control_L);
    ASSERT_TRUE(waitFor([&] { return lengths.answered; })) << "Ctrl+B asked for no fade";
    ASSERT_TRUE(waitFor([&] { return EffectsOfFirstClip() == 1; })) << "no fade on the clip";

    // Parked: a quarter, then three quarters of the way through the fade,
    // then past it.
    struct Park {
        double ms, share;
    };
    for (const Park p : {Park{500, 0.25}, Park{1500, 0.75}, Park{3000, 1.0}}) {
        ASSERT_TRUE(SeekTo(p.ms));
        double level = 0;
        const bool seen = waitFor([&] {
            level = PreviewLevel(inside);
            return std::fabs(level - full * p.share) < full * 0.12;
        });
        EXPECT_TRUE(seen) << "parked at " << p.ms << " ms the preview's level is " << level
                          << ", the fade's is " << full * p.share;
    }

    // Playing from the start: dark pictures in the fade's first half second,
    // the whole picture after it.
    ASSERT_TRUE(SeekTo(0));
    ASSERT_TRUE(waitFor([&] { return PreviewLevel(inside) < full * 0.1; }))
        << "the fade's first frame is not dark";
    kernel()->Play(1);
    double darkest = 255, brightestAfter = 0;
    const bool played = waitFor([&] {
        const double p = kernel()->GetPositionMs();
        const double level = PreviewLevel(inside);
        if (p > 100 && p < 500) darkest = std::min(darkest, level);
        if (p > 2600) brightestAfter = std::max(brightestAfter, level);
        return p > 3400;
    });
    kernel()->Pause();
    ASSERT_TRUE(played) << "play stopped at " << kernel()->GetPositionMs() << " ms";
    EXPECT_LT(darkest, full * 0.4) << "no dark picture at the fade's start while playing";
    EXPECT_GT(brightestAfter, full * 0.88) << "the picture after the fade is not whole";
}

INSTANTIATE_TEST_SUITE_P(Composition, VideoFade, ::testing::Values("cpu", "gpu"));

// A clip whose frames are greys cycling through 16 steps: while it plays,
// the preview's grey tells which frame it shows, and the timecode and the
// play cursor must name the same frame (give or take the one that changes
// while they are read).
TEST_F(ShownPicture, ThePreviewTheTimecodeAndTheCursorAgreeWhilePlaying) {
    const fs::path steps = MakeMedia(
        "steps.mp4", {"-f", "lavfi", "-i", "color=c=black:size=320x180:rate=25"},
        {"-vf", "geq=lum=16+13*mod(N\\,16):cb=128:cr=128", "-frames:v", "250", "-c:v", "libx264",
         "-preset", "ultrafast", "-crf", "8", "-g", "25", "-pix_fmt", "yuv420p"});
    ASSERT_TRUE(fs::exists(steps)) << "ffmpeg made no clip";
    ASSERT_TRUE(StartHd());
    ASSERT_NO_FATAL_FAILURE(PutOnTimeline(steps));
    const QRect inside = PreviewInside();
    ASSERT_FALSE(inside.isEmpty());
    CTimelineView* v = Timeline();
    CTimelineTool* bar = timelineFrame()->View()->TransportBar();
    ASSERT_TRUE(v && bar);

    // Parked, each of the 16 greys as the preview shows it; they rise step by
    // step, so the preview shows the frame the position names.
    std::vector<double> grey;
    for (int frame = 32; frame < 48; ++frame) {
        ASSERT_TRUE(SeekTo(frame * 40.0));
        double level = -1, last = -2;
        // The same level twice in a row: the picture has settled.
        ASSERT_TRUE(waitFor([&] {
            last = level;
            level = PreviewLevel(inside);
            return level >= 0 && std::fabs(level - last) < 0.5 &&
                (grey.empty() || level > grey.back() + 6);
        })) << "parked at frame "
            << frame << " the preview's level is " << level;
        grey.push_back(level);
    }
    const auto stepOf = [&](double level) {
        int best = 0;
        for (int k = 1; k < 16; ++k)
            if (std::fabs(level - grey[k]) < std::fabs(level - grey[best])) best = k;
        return best;
    };
    // The frame each display names against the one the preview shows,
    // as -8..7 frames.
    const auto apart = [](int64_t named, int shownStep) {
        return int(((named - shownStep) % 16 + 24) % 16) - 8;
    };
    // The timecode at the start, refreshed as the samples refresh it: its
    // timer may not have run since the last park (frame 47 read as the
    // start put every sample a frame ahead).
    ASSERT_TRUE(SeekTo(0));
    RunPosted();
    bar->UpdateDisplay();
    const int64_t origin = TimecodeFrames(bar->TimecodeText());
    ASSERT_GE(origin, 0) << bar->TimecodeText().toStdString();
    ASSERT_TRUE(v->Overlay());
    ASSERT_GT(v->FramesToX(50, 0) - v->FramesToX(0, 0), 50)
        << "the timeline shows less than a pixel a frame";

    int samples = 0, timecodeOff = 0, cursorOff = 0;
    std::vector<int> timecodeApart, cursorApart;
    // A loaded machine takes fewer clean samples a pass: the clip is played
    // again from its start until there are enough.
    bool played = true;
    for (int pass = 0; played && samples < 10 && pass < 20; ++pass) {
        if (pass > 0) {
            ASSERT_TRUE(SeekTo(0));
            RunPosted();
        }
        kernel()->Play(1);
        played = waitFor([&] {
            const double p = kernel()->GetPositionMs();
            if (p > 7600) return true;
            if (p < 1000) return false;
            // The displays refreshed as their timers refresh them, read on both
            // sides of the screen's picture; a sample whose frame changed while
            // it was taken is left out.
            bar->UpdateDisplay();
            v->UpdatePlayCursor(false);
            const int64_t before = TimecodeFrames(bar->TimecodeText()) - origin;
            const int cursorBefore = v->Overlay()->CursorX();
            const int step = stepOf(PreviewLevel(inside));
            bar->UpdateDisplay();
            v->UpdatePlayCursor(false);
            const int64_t after = TimecodeFrames(bar->TimecodeText()) - origin;
            if (after != before || v->Overlay()->CursorX() != cursorBefore) return false;
            // The frame under the cursor, as the ruler (which scrolls along) has it.
            const int cursorAt0 = v->FramesToX(0, 0), cursorAt50 = v->FramesToX(50, 0);
            const int64_t cursorFrame =
                std::lround(double(cursorBefore - cursorAt0) * 50.0 / (cursorAt50 - cursorAt0));
            ++samples;
            timecodeApart.push_back(apart(before, step));
            cursorApart.push_back(apart(cursorFrame, step));
            if (std::abs(timecodeApart.back()) > 1) ++timecodeOff;
            if (std::abs(cursorApart.back()) > 1) ++cursorOff;
            return false;
        });
        kernel()->Pause();
        ASSERT_TRUE(waitFor([&] { return kernel()->GetState() != kPlayPlaying; }));
    }
    ASSERT_TRUE(played) << "play stopped at " << kernel()->GetPositionMs() << " ms";
    ASSERT_GE(samples, 10) << "too few samples of the play";
    const auto median = [](std::vector<int> d) {
        std::nth_element(d.begin(), d.begin() + long(d.size() / 2), d.end());
        return d[d.size() / 2];
    };
    std::fprintf(stderr,
                 "%d samples: timecode %d and cursor %d frames from the preview (median), "
                 "%d and %d more than a frame off; the timecode started at frame %lld\n",
                 samples, median(timecodeApart), median(cursorApart), timecodeOff, cursorOff,
                 static_cast<long long>(origin));
    EXPECT_LE(std::abs(median(timecodeApart)), 1) << "the timecode runs apart from the preview";
    EXPECT_LE(std::abs(median(cursorApart)), 1) << "the play cursor runs apart from the preview";
}

}  // namespace
