// Track rows, clip views, the timeline view's picture and the cursor overlay.
#include <gtest/gtest.h>

#include <QPainter>
#include <QWidget>

#include "app/engine/AppPlayKernel.h"
#include "app/timeline/ComponentBase.h"
#include "app/timeline/ComponentDmx.h"
#include "app/timeline/CursorOverlay.h"
#include "app/timeline/TimelineView.h"
#include "app/timeline/TimelineBaseTrack.h"
#include "common/core/Timecode.h"
#include "platform/core/Thread.h"
#include "app/timeline/tests/TimelineTestSupport.h"

using namespace tltest;

namespace {

// QColor built from a QRgb is opaque whatever alpha the pixel holds, so results compare directly
// with plain RGB colours such as QColor(40, 40, 46).
QColor Pixel(const QImage& img, int x, int y) {
    return QColor(img.pixel(x, y));
}

// Records which picture boxes the body asks its kind to fill.
template <class Base>
class BoxCounter : public Base {
public:
    // Counts up over the life of the view, so each case below builds a new one. The override draws
    // nothing; callers ask whether the count is above zero, not how many boxes there were.
    int boxes = 0;
    void PaintPictureArea(QPainter*, const QRect&, int, const int64_t*) override { ++boxes; }
};

// Shows a 1000 ms clip at the given width and returns what the view paints. The clip is freed on
// return, so callers afterwards use just the image or a counter on the view. The image is 40 px
// wide, which holds the widest clip used here, 30 px.
template <class View>
QImage PaintClip(View& v, int width, const char* name, int kind = 1) {
    std::unique_ptr<CComponent> clip(MakeClip(kind, 0, 1000, name));
    v.SetComponent(clip.get());
    v.Place(0, 0, width, 28, 0);
    v.Show();
    QImage img(40, 28, QImage::Format_RGB32);
    // A new QImage has undefined pixels; without the fill, two images with the same clip could
    // differ beside it.
    img.fill(Qt::black);
    QPainter p(&img);
    v.PaintAt(&p);
    return img;
}

}  // namespace

TEST(TimelineRows, TrackKindsGiveRowsNamedByTheirOwnCount) {
    app();
    // Global frame rate for turning milliseconds into frames: at 25, 1000 ms is frame 25. Tests
    // that check frames or pixels set it themselves instead of relying on an earlier test.
    DefaultFrameRate = 25.0;
    std::unique_ptr<CTimeline> t(MakeTimeline("Show", {1, 2, 1, 4, 3, 4, 0, 5}));
    CTimelineView view(t.get(), nullptr, nullptr);
    view.resize(800, 400);
    view.BuildTracks();
    // ASSERT rather than EXPECT, because the loop below indexes six rows.
    ASSERT_EQ(view.RowCount(), 6);  // kinds 0 and 5 stay in the timeline without a row
    // Numbering runs per kind, not per row: the second kind 1 track is third in the list yet is
    // V2. Kind 4 pads its number to three digits.
    const char* expected[] = {"V1", "A1", "V2", "D001", "E1", "D002"};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(view.RowLabel(i).toStdString(), expected[i]) << i;
    EXPECT_EQ(view.audioRowCount, 1);
    EXPECT_EQ(view.firstAudioRow, 1);
    // 183 px for six rows. With rows 30 px apart, the probes at y 15, 45, 75, 105 and 135 fall in
    // the middle of rows 0 to 4, and y 300 lies below the last row.
    EXPECT_EQ(view.tracksHeight, 6 * 30 + 3);

    // Read by pixel: each row's clip area in its kind's colour, the
    // header column in the window colour.
    view.ApplyZoom();
    const QImage img = view.grab().toImage();
    const QColor video = hx::kit::theme(ThemeColor::COLOR_BK_TEXT_VIDEO);
    EXPECT_EQ(Pixel(img, 400, 15), video);
    EXPECT_EQ(Pixel(img, 400, 75), video);
    EXPECT_EQ(Pixel(img, 400, 45), hx::kit::theme(ThemeColor::COLOR_BK_TEXT_AUDIO));
    EXPECT_EQ(Pixel(img, 400, 105), QColor(80, 80, 90));
    EXPECT_EQ(Pixel(img, 400, 135), hx::kit::theme(ThemeColor::COLOR_BK_TEXT_EFFECT));
    EXPECT_EQ(Pixel(img, 100, 15), hx::kit::theme(ThemeColor::SFONDO_WINDOW));
    EXPECT_EQ(Pixel(img, 400, 300), QColor(40, 40, 46));  // below the rows

    std::unique_ptr<CTimeline> empty(MakeTimeline("Empty", {}));
    CTimelineView bare(empty.get(), nullptr, nullptr);
    bare.resize(200, 100);
    bare.BuildTracks();
    // Without rows the 3 px that are added to the row heights remain.
    EXPECT_EQ(bare.tracksHeight, 3);
    const QImage none = bare.grab().toImage();
    for (int y = 0; y < none.height(); y += 7)
        for (int x = 0; x < none.width(); x += 7) ASSERT_EQ(Pixel(none, x, y), QColor(40, 40, 46));
}

TEST(TimelineRows, ZoomLevelsAndHeights) {
    app();
    DefaultFrameRate = 25.0;
    struct Case {
        int level, percent;
        float pixelsPerFrame;
    };
    // Level 1 shows 30 s, or 750 frames, in 5 px, about 0.0067 px per frame. The percentage is
    // added on top of the level: 40 px at level 16 with 50 percent gives 60. Levels beyond either
    // end use the nearest valid one, so 99 gives the same 40 px as 16.
    const Case cases[] = {
        {0, 0, 5.0f / 750.0f},  // below 1 counts as 1: 5 px per 30 s
        {1, 0, 5.0f / 750.0f}, {4, 0, 0.08f},  {8, 0, 1.6f},
        {9, 0, 2.0f},          {12, 0, 5.0f},  {13, 0, 5.0f},  // the same scale
        {16, 0, 40.0f},        {99, 0, 40.0f}, {16, 50, 60.0f},
    };
    CTimelineVideoTrack row(nullptr);
    for (const Case& c : cases) {
        row.SetZoom(c.level, c.percent);
        EXPECT_NEAR(row.GetPixelsPerFrame(), c.pixelsPerFrame, 1e-6) << c.level << "/" << c.percent;
        EXPECT_EQ(row.zoomLevel, std::clamp(c.level, 1, 16));
    }
    // A negative height is stored as 0.
    row.SetHeight(-5);
    EXPECT_EQ(row.GetHeight(), 0);
    EXPECT_TRUE(row.AcceptsKind(4));
    EXPECT_FALSE(row.AcceptsKind(2));
}

TEST(TimelineRows, LayoutPlacesClipsByTimeAndHidesThoseLeftOfTheRow) {
    app();
    DefaultFrameRate = 25.0;
    // Declared before the row that is given its address, so it is destroyed after it.
    QWidget owner;
    owner.resize(600, 100);
    CTimelineVideoTrack row(&owner);
    CTrack track;
    track.header.kind = 1;
    track.clips.Add(MakeClip(1, 1000, 2000));  // frames 25..50
    track.clips.Add(MakeClip(8, 0, 1000));  // a kind without a view
    row.Place(0, 0, 600, 31, 0);
    row.SetTrackData(&track, true);
    row.SetZoom(8, 0);  // 1.6 px per frame
    // Two clips but one view: view indexes count the views made, not the clips of the track, so
    // the two can drift apart.
    ASSERT_EQ(row.ClipViewCount(), 1);
    CComponentBase* v = row.ClipViewAt(0);
    // The clip area starts at x 138. Frame 25 at 1.6 px per frame adds 40, and the 25 frames of
    // length make the width 40 too.
    EXPECT_EQ(v->Rect().left, 138 + 40);
    EXPECT_EQ(v->Rect().width(), 40);
    EXPECT_EQ(v->Rect().top, 2);
    EXPECT_TRUE(v->IsVisible());
    // The clip spans 178 to 218, so scrolling by 300 puts it at -122 to -82.
    row.SetScrollX(300);  // wholly left of the row's left edge
    EXPECT_FALSE(v->IsVisible());
}

TEST(TimelineRows, NarrowClipsDropTheirNameAndPictures) {
    app();
    // A clip 8 px wide looks the same with and without a name.
    {
        // Separate views keep one painting from influencing the next. The 30 px pair is the
        // counter-check: the name does change the picture there, so equality at 8 px is not just a
        // name that never gets drawn.
        CComponentVideo named, unnamed;
        EXPECT_EQ(PaintClip(named, 8, "Opening"), PaintClip(unnamed, 8, ""));
        CComponentVideo wideNamed, wideUnnamed;
        EXPECT_NE(PaintClip(wideNamed, 30, "Opening"), PaintClip(wideUnnamed, 30, ""));
    }
    struct Case {
        int kind, width;
        bool boxes;
    };
    // The limit depends on the kind: kind 1 gets pictures from 11 px, while kind 6 already has
    // them at 6 px and none at 4.
    const Case cases[] = {{1, 10, false}, {1, 11, true}, {6, 6, true}, {6, 4, false}};
    for (const Case& c : cases) {
        if (c.kind == 1) {
            auto b = std::make_unique<BoxCounter<CComponentVideo>>();
            PaintClip(*b, c.width, "x");
            EXPECT_EQ(b->boxes > 0, c.boxes) << c.kind << " " << c.width;
        } else {
            auto b = std::make_unique<BoxCounter<CComponentDmx>>();
            PaintClip(*b, c.width, "x", 6);
            EXPECT_EQ(b->boxes > 0, c.boxes) << c.kind << " " << c.width;
        }
    }
}

// A clip's name is drawn outlined: the eight outline copies and the text on
// top land exactly where one drawText per copy put them, baseline included,
// whatever the font's size and the text.
TEST(TimelineRows, OutlinedNamesMatchTextDrawnCopyByCopy) {
    app();
    const QColor text(230, 230, 230), outline(40, 40, 46);
    // Accents, brackets, digits and descenders, so that differing glyph heights would reveal a
    // shifted baseline.
    const char* const names[] = {"Opening", "Città di notte", "[V2] 3 EFX -6db", "jQ|gy"};
    for (const int pointSize : {7, 8, 11}) {
        QFont font;
        font.setPointSize(pointSize);
        for (const char* name : names) {
            const QString s = QString::fromUtf8(name);
            // Draws the same string on the same background in one of two ways, so the images may
            // differ only through the text drawing.
            const auto draw = [&](bool outlined) {
                QImage img(160, 40, QImage::Format_RGB32);
                img.fill(Qt::darkGreen);
                QPainter p(&img);
                p.setFont(font);
                if (outlined) {
                    DrawOutlinedText(p, s, text, outline, 7, 25);
                    return img;
                }
                // The reference picture: eight copies shifted by one pixel in the outline colour,
                // then the text unshifted. The text has to come last or the outline would cover
                // it.
                p.setPen(outline);
                for (const auto& o : {std::pair{1, -1},
                                      {0, -1},
                                      {-1, -1},
                                      {-1, 0},
                                      {1, 0},
                                      {1, 1},
                                      {0, 1},
                                      {-1, 1}})
                    p.drawText(7 + o.first, 25 + o.second, s);
                p.setPen(text);
                p.drawText(7, 25, s);
                return img;
            };
            EXPECT_EQ(draw(true), draw(false)) << name << " at " << pointSize << " pt";
        }
    }
}

TEST(TimelineRows, EdgeHitsAreFivePixelsUnlessShiftIsHeld) {
    CComponentVideo v;
    v.Place(0, 0, 100, 28, 0);
    struct Case {
        int x;
        bool shift;
        int zone, middle;
    };
    // Zone 2 is the left edge, 3 the right edge and 1 the body. On a 100 px clip x 4 still hits
    // the left edge and x 5 does not; on the right, 96 hits and 95 does not. The middle begins at
    // 30, and Shift turns x 4 into body and middle alike.
    const Case cases[] = {{4, false, 2, 0},  {5, false, 1, 0},  {4, true, 1, 1},
                          {96, false, 3, 0}, {95, false, 1, 0}, {50, false, 1, 1},
                          {30, false, 1, 1}, {29, false, 1, 0}};
    for (const Case& c : cases) {
        // HitTestEdge also sets inMiddleZone, so the flag is read after the call it belongs to.
        EXPECT_EQ(v.HitTestEdge(c.x, c.shift), c.zone) << c.x;
        EXPECT_EQ(v.inMiddleZone, c.middle) << c.x;
    }
}

TEST(TimelineRows, CursorMovesRepaintTwoStripsAndNoClip) {
    app();
    DefaultFrameRate = 25.0;
    AppPlayKernel kernel;
    std::unique_ptr<CTimeline> t(MakeTimeline("Show", {1, 2}));
    // At 1.6 px per frame these 500 frames are 800 px long, so the cursor positions below pass
    // over a clip that could be repainted by mistake.
    t->tracks.GetAt(0)->clips.Add(MakeClip(1, 0, 20000, "Long"));
    QWidget host;
    host.resize(800, 300);
    // The host widget is the parent and deletes the view. Kernel and timeline are declared before
    // the host and so outlive the view that uses them.
    auto* view = new CTimelineView(t.get(), &host, nullptr, KernelLinks(&kernel));
    view->setGeometry(0, 40, 800, 200);
    view->OnInitialUpdate();
    host.show();
    // The first painting must be finished before the counters are read below, or late paint events
    // would look like repaints caused by the cursor.
    ASSERT_TRUE(ProcessUntil([&] { return view->ComposeCount() > 0; }));
    Flush();
    CTimelineCursorOverlay* overlay = view->Overlay();
    ASSERT_NE(overlay, nullptr);
    EXPECT_TRUE(overlay->isVisible());
    EXPECT_EQ(overlay->TopMargin(), 30);
    // In the host's coordinates: the view starts at y 40, and the margin of 30 lifts the overlay
    // to y 10 and makes it 230 high.
    EXPECT_EQ(overlay->geometry(), QRect(0, 10, 800, 230));

    const int64_t bodies = CComponentBase::BodyPaintCount();
    const int composes = view->ComposeCount();
    // Frames 25, 26 and 125. The second step moves the cursor by just 1.6 px, yet the old and the
    // new place are still listed as two strips.
    for (double ms : {1000.0, 1040.0, 5000.0}) {
        kernel.m_fVideoPos = ms;
        view->UpdatePlayCursor(false);
        const int w = 4 + 4;  // 1.6 px per frame clamped to 4, plus 4
        ASSERT_EQ(overlay->LastStrips().size(), 2u) << ms;
        for (const QRect& r : overlay->LastStrips()) EXPECT_LE(r.width(), 2 * w + 1);
        Flush();
    }
    EXPECT_EQ(view->ComposeCount(), composes);
    EXPECT_EQ(CComponentBase::BodyPaintCount(), bodies);

    // From outside to inside: only the new strip.
    overlay->MoveCursor(-100, 8);
    overlay->MoveCursor(200, 1);
    ASSERT_EQ(overlay->LastStrips().size(), 1u);
    // The strip reaches 2 px to each side of x 200, hence from 198 with width 2 * 2 + 1, although
    // a width of 1 was asked for.
    EXPECT_EQ(overlay->LastStrips()[0], QRect(198, 0, 5, overlay->height()));  // at least 2 a side
    overlay->SetTopMargin(-5);
    EXPECT_EQ(overlay->TopMargin(), 0);
}

TEST(TimelineRows, OutlinesAndBadgesAskedFromAnotherThreadAreDrawnOnTheUiThread) {
    app();
    DefaultFrameRate = 25.0;
    std::unique_ptr<CTimeline> t(MakeTimeline("Show", {1}));
    t->tracks.GetAt(0)->clips.Add(MakeClip(1, 0, 4000, "Selected"));
    CTimelineView view(t.get(), nullptr, nullptr);
    view.resize(600, 100);
    view.BuildTracks();
    view.ApplyZoom();
    view.show();
    ASSERT_TRUE(ProcessUntil([&] { return view.ComposeCount() > 0; }));
    Flush();
    view.RowAt(0)->ClipViewAt(0)->SetSelectState(1);
    // Read before the worker starts, so that a drawing made by the worker itself would show up as
    // a higher count.
    const int composes = view.ComposeCount();
    hx::Thread worker;
    worker.start([&](hx::Event&) {
        view.RepaintAllOutlines();
        view.PaintHeaderPictures(1000);
    });
    // This thread handles no events while it waits in join, so the requests stay pending and the
    // count must be unchanged. ProcessUntil then runs the events and the drawing happens here.
    ASSERT_TRUE(worker.join(20000));
    EXPECT_EQ(view.ComposeCount(), composes);  // nothing drawn on the worker
    ASSERT_TRUE(ProcessUntil([&] { return view.ComposeCount() > composes; }));
    EXPECT_EQ(view.RowAt(0)->ClipViewAt(0)->headerPictureState, 1);
}
