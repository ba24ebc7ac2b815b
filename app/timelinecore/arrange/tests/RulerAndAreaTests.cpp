// The ruler's scale, marker hit test and drags, the active area, track
// heights and marker files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "app/timelinecore/arrange/ActiveArea.h"
#include "app/timelinecore/arrange/Arranger.h"
#include "app/timelinecore/arrange/MarkerFiles.h"
#include "app/timelinecore/arrange/RulerScale.h"
#include "app/timelinecore/arrange/TrackHeights.h"
#include "common/core/Timecode.h"

namespace hx::tl::test {
namespace {

// Appends a marker at a time in milliseconds and hands the raw pointer over to the list. The tests
// add markers in ascending time, so an index used later in a test matches the order of these
// calls.
void AddMarker(CMarkerPointList& l, int64_t ms, int number, bool selected = false) {
    auto m = std::make_unique<CMarkerPoint>();
    m->time = ms;
    m->number = number;
    MarkSelected(*m) = selected ? 1 : 0;
    l.Add(m.release());
}

// At 25 fps, 750 frames are 30 s, so level 1 spends 5 pixels on half a minute. 45000 frames are
// 1800 s, which makes 60 intervals, and the tick at time zero brings the count to 61.
TEST(RulerScale, LevelOneTicksEveryThirtySecondsLongEveryFiveMinutes) {
    const RulerScale s = ScaleFor(1, 0, 25.0);
    EXPECT_EQ(s.pixelsPerUnit, 5);
    EXPECT_FLOAT_EQ(s.framesPerUnit, 750.0f);
    // A 30-minute timeline: ticks every 30 s, long every 5 min, labelled every 10.
    const auto ticks = VisibleTicks(s, 45000, 0, 10000);
    ASSERT_EQ(ticks.size(), 61u);
    for (const RulerTick& t : ticks) {
        // Each tick lies on a multiple of 750 frames, so the division leaves no remainder. Frame
        // 7500 is 300 s: the tenth interval, x 51, long but without a label.
        const int64_t seconds = t.frame / 25;
        EXPECT_EQ(t.x, static_cast<int>(seconds / 30) * 5 + 1);
        EXPECT_EQ(t.longTick, seconds % 300 == 0) << seconds;
        EXPECT_EQ(t.label, seconds % 600 == 0) << seconds;
    }
}

TEST(RulerScale, LevelSixteenLongEveryTickLabelledEverySecond) {
    const RulerScale s = ScaleFor(40, 0, 25.0);  // clamped to 16
    EXPECT_EQ(s.level, 16);
    const auto ticks = VisibleTicks(s, 10, 0, 1000);
    // At 40 pixels a frame the 1000 pixel window has room for 25 frames, yet the ticks end with
    // the 10-frame timeline: frames 0 to 10.
    ASSERT_EQ(ticks.size(), 11u);  // up to the end of a short timeline only
    for (const RulerTick& t : ticks) {
        EXPECT_TRUE(t.longTick);
        EXPECT_EQ(t.label, t.frame % 2 == 0);
    }
}

// Frame 100 lies at pixel 400, left of the scroll position 402, so frame 101 at pixel 404 is the
// first one drawn, at x 3. Long ticks depend on the absolute frame; a counter restarted at the
// first visible tick would make 101 long.
TEST(RulerScale, ScrolledTicksKeepTheirCountersFromTimeZero) {
    const RulerScale s = ScaleFor(11, 0, 25.0);  // 4 px a frame, long every 10
    const auto ticks = VisibleTicks(s, 1000, 402, 40);
    ASSERT_FALSE(ticks.empty());
    EXPECT_EQ(ticks[0].frame, 101);
    EXPECT_EQ(ticks[0].x, 404 - 402 + 1);
    for (const RulerTick& t : ticks) EXPECT_EQ(t.longTick, t.frame % 10 == 0);
}

TEST(RulerScale, TheNearerOfTwoMarkersIsHitAndTheLaterOnATie) {
    const RulerScale s = ScaleFor(16, 0, 25.0);  // 40 px a frame
    CMarkerPointList marks;
    AddMarker(marks, 0, 1);  // x 0
    AddMarker(marks, 40, 2);  // x 40
    // The hit reaches 6 pixels to the left of a marker and fails at 7. At x 20 both markers are 20
    // pixels away, too far for either.
    struct Case {
        int x, hit;
    } cases[] = {{1, 0}, {4, 0}, {39, 1}, {20, -1}, {-6, 0}, {-7, -1}};
    for (const Case& c : cases) EXPECT_EQ(HitMarker(marks, s, 0, c.x, 39), c.hit) << c.x;
    // Two markers 5 pixels apart: the nearer wins, the later one on a tie.
    const RulerScale fine = ScaleFor(9, 0, 25.0);  // 2 px a frame
    CMarkerPointList close;
    AddMarker(close, 0, 1);  // x 0
    AddMarker(close, 120, 2);  // frame 3, x 6 ... 6 px
    EXPECT_EQ(HitMarker(close, fine, 0, 1, 39), 0);
    EXPECT_EQ(HitMarker(close, fine, 0, 5, 39), 1);
    // x 3 is 3 pixels from both markers, so the tie goes to the higher index.
    EXPECT_EQ(HitMarker(close, fine, 0, 3, 39), 1);
}

// Times are worked out from the positions in start, and each selected marker is held one frame (40
// ms) short of the unselected one at 3000. Both would pass it (6000 and 7000), so both end at
// 2960. The last argument picks the marker whose new time is returned, or -1 when that marker
// isn't selected.
TEST(RulerScale, DraggedMarkersStopAFrameBeforeUnselectedNeighbours) {
    CMarkerPointList marks;
    AddMarker(marks, 1000, 1, true);
    AddMarker(marks, 2000, 2, true);
    AddMarker(marks, 3000, 3, false);
    const std::vector<int64_t> start = {1000, 2000, 3000};
    // The second marker is the one under the pointer: the play position follows it.
    const int64_t followed = DragSelectedMarkers(marks, start, 5000, 40, 10000, 1);
    EXPECT_EQ(marks.GetAt(0)->time, 2960);
    EXPECT_EQ(marks.GetAt(1)->time, 2960);
    EXPECT_EQ(followed, 2960);
    EXPECT_EQ(DragSelectedMarkers(marks, start, -5000, 40, 10000, 2), -1);  // not selected
    // 1000 - 5000 would be negative; the lower limit is one frame, 40 ms, not zero.
    EXPECT_EQ(marks.GetAt(0)->time, 40);
}

// Moving keeps the length and limits the start: with 4000 ms of area in a 10000 ms timeline the
// start can't pass 6000, and going back it stops at 0.
TEST(ActiveArea, MovingPastTheEndEndsTheAreaAtTheEnd) {
    CTimelineData h{};
    h.length = 10000;
    h.activeAreaStart = 2000;
    h.activeAreaLength = 4000;
    double cursor = 500;  // frames: far past the end
    EXPECT_TRUE(DragActiveArea(h, 0, 0, &cursor, 1.0f));
    EXPECT_DOUBLE_EQ(h.activeAreaStart + h.activeAreaLength, 10000);
    EXPECT_DOUBLE_EQ(h.activeAreaLength, 4000);
    double back = -500;
    DragActiveArea(h, 0, 0, &back, 1.0f);
    EXPECT_DOUBLE_EQ(h.activeAreaStart, 0);
}

// The setters return a message on refusal and null on success. The area covers 2000 to 6000, so a
// start at 6000 or an end at 2000 would leave it empty, and a refused call leaves the area as it
// was.
TEST(ActiveArea, PlayheadAndMarkCommandsRefuseEmptyAreas) {
    CTimelineData h{};
    h.length = 10000;
    h.activeAreaStart = 2000;
    h.activeAreaLength = 4000;
    EXPECT_STREQ(SetAreaStartAt(h, 6000), kInvalidPoint);
    EXPECT_STREQ(SetAreaEndAt(h, 2000), kInvalidPoint);
    h.markIn = 5000;
    h.markOut = 5000;
    EXPECT_STREQ(SetAreaToMarks(h), kInvalidInOut);
    EXPECT_DOUBLE_EQ(h.activeAreaStart, 2000);
    EXPECT_EQ(SetAreaStartAt(h, 3000), nullptr);
    // Moving the start keeps the end at 6000, so the length shrinks from 4000 to 3000.
    EXPECT_DOUBLE_EQ(h.activeAreaLength, 3000);
    // A visible range that starts beyond the end starts the area at the end.
    EXPECT_TRUE(SetAreaToRange(h, 12000, 15000));
    EXPECT_DOUBLE_EQ(h.activeAreaStart, 10000);
    CComponentList none;
    // Without clips, the flag decides: true takes the whole timeline, false reports failure.
    EXPECT_TRUE(ExtendAreaOnClips(h, none, true));
    EXPECT_DOUBLE_EQ(h.activeAreaLength, 10000);
    EXPECT_FALSE(ExtendAreaOnClips(h, none, false));
    EXPECT_FALSE(ExtendAreaEndToLastClip(h, none));
}

TEST(ActiveArea, TextsReadBackWithoutDriftAt2997) {
    // The frame rate is global, so it has to be put back for the other tests. The checks in
    // between are EXPECTs, which don't leave the test early; a failing ASSERT would skip the
    // restore.
    const double saved = DefaultFrameRate;
    DefaultFrameRate = 30000.0 / 1001.0;
    CTimelineData h{};
    h.length = 4 * 3600 * 1000.0;
    h.activeAreaStart = 3600 * 1000.0;  // an hour in: nominal and exact rates differ
    h.activeAreaLength = 600 * 1000.0;
    for (int i = 0; i < 3; ++i) {
        const AreaTexts t = FormatArea(h);
        const double before = h.activeAreaStart;
        ReadArea(h, t.start, t.duration);
        // 34 ms is just over one frame at 29.97 fps (33.4 ms). Mixing up 30 and 29.97 an hour in
        // would shift the start by about 3.6 s.
        EXPECT_NEAR(h.activeAreaStart, before, 34.0) << t.start;
    }
    // Compared with the original start, since small errors within each pass's tolerance could
    // still add up.
    EXPECT_NEAR(h.activeAreaStart, 3600 * 1000.0, 34.0);
    DefaultFrameRate = saved;
}

TEST(ActiveArea, TheInfoTextsAreCutAtTheTimelineEnd) {
    CTimelineData h{};
    h.length = 10000;
    // 8 s plus 5 s would end at 13 s, beyond the 10 s timeline.
    ReadArea(h, "00:00:08:00", "00:00:05:00");
    EXPECT_DOUBLE_EQ(h.activeAreaStart + h.activeAreaLength, 10000);
}

TEST(TrackHeights, ResizeStopsAtTheLimitsAndCtrlShiftChooseTheTracks) {
    // 1040 and -960 are held to the limits 270 and 5.
    EXPECT_EQ(ResizedHeight(40, 1000), 270);
    EXPECT_EQ(ResizedHeight(40, -1000), 5);
    CTimeline t;
    for (int kind : {kTrackVideo, kTrackVideo, kTrackAudio, kTrackDmx}) {
        auto* tr = new CTrack();
        tr->header.kind = kind;
        tr->header.height = 30;
        t.tracks.Add(tr);
    }
    auto heights = [&] {
        std::vector<int> h;
        for (const CTrack* tr : t.tracks.RawArray()) h.push_back(+tr->header.height);
        return h;
    };
    // The steps build on each other's heights, so their order matters. CTRL gives the new height
    // to every track of the resized track's kind, here both video tracks; without a key only the
    // resized track changes.
    EndResize(t, 0, 100, true, false);
    EXPECT_EQ(heights(), (std::vector<int>{100, 100, 30, 30}));
    EndResize(t, 0, 60, false, true);  // SHIFT: every DMX track, whatever was resized
    EXPECT_EQ(heights(), (std::vector<int>{100, 100, 30, 60}));
    EndResize(t, 2, 80, false, false);
    EXPECT_EQ(heights(), (std::vector<int>{100, 100, 80, 60}));

    const DefaultHeights d{50, 40, 20};
    // The tracks at 100, 80 and 60 already exceed their defaults and stay. The same preset after
    // CollapseAll raises them from 5 to the defaults.
    ApplyHeightPreset(t, HeightPreset::ExpandAll, d);  // never shrinks
    EXPECT_EQ(heights(), (std::vector<int>{100, 100, 80, 60}));
    ApplyHeightPreset(t, HeightPreset::CollapseAudio, d);
    EXPECT_EQ(heights(), (std::vector<int>{100, 100, 5, 60}));
    ApplyHeightPreset(t, HeightPreset::ResetDefault, d);  // DMX follows the audio size
    EXPECT_EQ(heights(), (std::vector<int>{50, 50, 40, 40}));
    ApplyHeightPreset(t, HeightPreset::CollapseAll, d);
    EXPECT_EQ(heights(), (std::vector<int>{5, 5, 5, 5}));
    ApplyHeightPreset(t, HeightPreset::ExpandAll, d);
    EXPECT_EQ(heights(), (std::vector<int>{50, 50, 40, 40}));
}

class MarkerFileTest : public ::testing::Test {
protected:
    // The folder is shared and outlives a run, so files from earlier runs may still be there.
    std::filesystem::path Dir() {
        const char* tmp = std::getenv("HALVEX_TEST_TMP");
        auto d = std::filesystem::path(tmp ? tmp : "/tmp") / "marker-files";
        std::filesystem::create_directories(d);
        return d;
    }
    // Binary mode keeps line ends as written, which the comparison with "\r\n" needs. A file that
    // can't be opened reads as an empty string.
    static std::string Read(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

// Chapter times count from the area's start at 1000, so 3000 becomes 2000, and a marker let in by
// the slack keeps its negative time: 994 becomes -6. The area ends at 6000, which leaves out 9000.
TEST_F(MarkerFileTest, ChapterExportReplacesALongerOldFile) {
    CTimeline t;
    t.header.activeAreaStart = 1000;
    t.header.activeAreaLength = 5000;
    AddMarker(t.marks, 994, 1);  // within the 7 ms slack
    AddMarker(t.marks, 3000, 2);
    AddMarker(t.marks, 9000, 3);  // outside the area
    for (CMarkerPoint* m : t.marks.RawArray()) m->showDescription = 1;
    t.marks.GetAt(1)->showDescription = 1;
    CMarkerPointList chapters;
    ChapterMarkers(t, chapters);
    ASSERT_EQ(chapters.GetSize(), 2);
    EXPECT_EQ(chapters.GetAt(0)->time, -6);
    EXPECT_EQ(chapters.GetAt(1)->time, 2000);

    const auto path = Dir() / "show.MRK";
    {
        // The inner block closes the stream, so the filler is on disk before the export runs. Any
        // x found afterwards would be a tail of the old file.
        std::ofstream old(path, std::ios::binary);
        old << std::string(4000, 'x');
    }
    ASSERT_TRUE(WriteMarkerFile(chapters, path.string(), false));
    const std::string text = Read(path);
    EXPECT_EQ(text.find('x'), std::string::npos);
    EXPECT_EQ(text.rfind("#MARKER_START", 0), 0u);

    CMarkerPointList none;
    ASSERT_TRUE(WriteMarkerFile(none, path.string(), true));
    EXPECT_EQ(Read(path), "\r\n");
    // A missing folder makes the write fail; it isn't created.
    EXPECT_FALSE(WriteMarkerFile(none, (Dir() / "missing" / "x.MRK").string(), false));
}

TEST_F(MarkerFileTest, MarkerNamesNeverNameTheMediaItself) {
    // Only the last extension is replaced and the folder is dropped, with either kind of slash.
    EXPECT_EQ(ProposedMarkerName("C:\\media\\show.final.mov"), "show.final.MRK");
    EXPECT_EQ(ProposedMarkerName("/media/noext"), "noext");
    // Here the folder stays. The result is empty when the file name has no dot after its first
    // character, or when the path found would be the media's own.
    EXPECT_EQ(SceneMarkerPath("/media/show.final.mov"), "/media/show.final.Mrk");
    EXPECT_EQ(SceneMarkerPath("/media.d/noext"), "");  // a dot in the folder only
    EXPECT_EQ(SceneMarkerPath("/media/.hidden"), "");
    EXPECT_EQ(SceneMarkerPath("/media/show.Mrk"), "");  // the media is its own marker file
    EXPECT_EQ(SceneMarkerPath(""), "");
}

}  // namespace
}  // namespace hx::tl::test
