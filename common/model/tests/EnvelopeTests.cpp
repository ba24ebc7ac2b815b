// Level envelopes and mark lists: queries, edits, and the marker text file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/model/LevelPoints.h"
#include "common/model/MarkerPoints.h"
#include "platform/core/Process.h"

namespace {

// Returns a raw pointer because list.Add takes one and the list then owns it; a caller that uses
// InsertSorted wraps it in a unique_ptr instead.
CLevelPoint* Point(int64_t t, float level, uint8_t anchor = kAnchorInner) {
    auto* p = new CLevelPoint();
    p->time = t;
    p->level = level;
    p->anchorKind = anchor;
    return p;
}

// Anchors at 0 and end, inner points between.
void Envelope(CLevelPointList& list, int64_t end,
              std::initializer_list<std::pair<int64_t, float>> inner, float startLevel = 0,
              float endLevel = 0) {
    // Points land in the order of the Add calls, which the index checks below rely on, so inner
    // times must be passed in ascending order between 0 and end.
    list.Add(Point(0, startLevel, kAnchorStart));
    for (auto [t, l] : inner) list.Add(Point(t, l));
    list.Add(Point(end, endLevel, kAnchorEnd));
}

// mkdir -p also succeeds when the folder exists, so several tests can share it. A failed mkdir is
// recorded as a test failure, but the path is still returned.
std::string TempPath(const char* name) {
    const char* dir = std::getenv("HALVEX_TEST_TMP");
    std::string base = dir ? dir : "/tmp";
    EXPECT_EQ(hx::runProcess({"mkdir", "-p", base}), 0);
    return base + "/" + name;
}

}  // namespace

TEST(Envelope, LevelQueries) {
    CLevelPointList list;
    // An empty list has no point to hold a level from and answers 0.
    EXPECT_EQ(list.LevelAt(5), 0.0f);
    // The points are now 0:30, 200:0, 400:100 and 1000:60; start and end differ so that the two
    // out-of-range queries can't be mixed up.
    Envelope(list, 1000, {{200, 0.0f}, {400, 100.0f}}, 30.0f, 60.0f);
    EXPECT_EQ(list.LevelAt(400), 100.0f);
    EXPECT_EQ(list.LevelAt(300), 50.0f);  // halfway between 0 and 100
    EXPECT_EQ(list.LevelAt(-10), 30.0f);  // before the first point
    EXPECT_EQ(list.LevelAt(5000), 60.0f);  // after the last point

    // With end 0 the end anchor counts as lying at 0 and is not moved.
    EXPECT_EQ(list.LevelAtWithAnchors(500, 0, 0), 60.0f);
    // The stored time is still 1000, so the query with end 0 wrote nothing into the list.
    EXPECT_EQ(list.GetAt(3)->time, 1000);
    // Anchors moved to the clip's range.
    EXPECT_EQ(list.LevelAtWithAnchors(1500, 100, 2000), 72.5f);  // 60 + 500/1600 x 40
    // The query itself moved both anchors in the list: a call that reads a level also edits the
    // envelope when it is given a real range. The inner points at 200 and 400 keep their times,
    // which is why the slope above runs over 2000 - 400 = 1600 ms.
    EXPECT_EQ(list.GetAt(0)->time, 100);
    EXPECT_EQ(list.GetAt(3)->time, 2000);
}

// One frame lasts 40 ms at 25 fps, and the tolerances are fractions of that.
TEST(Envelope, FrameTolerancesAt25Fps) {
    CLevelPointList list;
    Envelope(list, 1000, {{500, 10.0f}});
    // The point at 500 is 19 ms away and is found; at 20 ms, half a frame, it no longer counts.
    // The limit is exclusive.
    EXPECT_NE(list.FindNear(519), nullptr);
    EXPECT_EQ(list.FindNear(520), nullptr);

    CLevelPointList dup;
    Envelope(dup, 1000, {{100, 1.0f}, {112, 2.0f}, {113, 3.0f}, {140, 4.0f}});
    // With 112 gone, 113 lies exactly 13 ms after 100 and 27 ms before 140, so it stays. Measuring
    // it against the removed 112 would give 2 removals instead of 1.
    EXPECT_EQ(dup.RemoveNearDuplicates(), 1);  // 112 is within 13 ms of 100
    EXPECT_EQ(dup.GetSize(), 5);
}

TEST(Envelope, ScaleAndCut) {
    CLevelPointList scaled;
    Envelope(scaled, 1000, {{333, 5.0f}});
    // The end anchor is put 1 ms short of the old length on purpose: plain doubling would give
    // 1998, but the anchor must land on the new length, 2000. The inner point does follow the
    // factor, 333 x 2 = 666.
    scaled.GetAt(2)->time = 999;
    scaled.ScaleTimes(1000, 2000);
    EXPECT_EQ(scaled.GetAt(1)->time, 666);
    EXPECT_EQ(scaled.GetAt(2)->time, 2000);

    CLevelPointList cut;
    Envelope(cut, 1000, {}, 0.0f, 100.0f);
    // The ramp reaches 50 at 500 ms. That level becomes the new start at time 0, and the end moves
    // from 1000 to 1000 - 500 = 500, so what is left starts at 0 again.
    cut.CutBefore(500);
    ASSERT_EQ(cut.GetSize(), 2);
    EXPECT_EQ(cut.GetAt(0)->anchorKind, kAnchorStart);
    EXPECT_EQ(cut.GetAt(0)->time, 0);
    EXPECT_EQ(cut.GetAt(0)->level, 50.0f);
    EXPECT_EQ(cut.GetAt(1)->time, 500);

    // A piece [200, 800] becomes a whole envelope of 600 ms.
    CLevelPointList crop;
    // The level is time / 10 throughout, so the cut edges are easy to check: 20 at 200 and 80 at
    // 800. The inner point shifts by the range start, 500 - 200 = 300, and keeps its level.
    Envelope(crop, 1000, {{500, 50.0f}}, 0.0f, 100.0f);
    crop.CropToRange(200, 600, 0, 600, 600);
    ASSERT_EQ(crop.GetSize(), 3);
    EXPECT_EQ(crop.GetAt(0)->level, 20.0f);
    EXPECT_EQ(crop.GetAt(1)->time, 300);
    EXPECT_EQ(crop.GetAt(1)->level, 50.0f);
    EXPECT_EQ(crop.GetAt(2)->anchorKind, kAnchorEnd);
    EXPECT_EQ(crop.GetAt(2)->time, 600);
    EXPECT_EQ(crop.GetAt(2)->level, 80.0f);

    CLevelPointList after;
    Envelope(after, 1000, {{200, 10.0f}, {900, 90.0f}}, 0.0f, 100.0f);
    // The point at 900 is dropped, and the end anchor takes the level the old curve had at 500,
    // between 200:10 and 900:90: 10 + 80 x 300/700, about 44.29. That has no exact float form,
    // hence the tolerant compare.
    after.CutAfter(500);
    ASSERT_EQ(after.GetSize(), 3);
    EXPECT_EQ(after.GetAt(2)->anchorKind, kAnchorEnd);
    EXPECT_EQ(after.GetAt(2)->time, 500);
    EXPECT_FLOAT_EQ(after.GetAt(2)->level, 10.0f + 80.0f * 300.0f / 700.0f);

    CLevelPointList fade;
    Envelope(fade, 1000, {}, 100.0f, 100.0f);
    // A fade as long as the whole envelope is refused with -1 and must leave the two anchors as
    // they were, with no half-made fade.
    EXPECT_EQ(fade.SetFadeIn(1000, 0, 1, 0), -1);
    EXPECT_EQ(fade.GetSize(), 2);
    EXPECT_EQ(fade.SetFadeIn(200, 0, 1, 0), 0);
    EXPECT_EQ(fade.LevelAt(0), 0.0f);
    EXPECT_EQ(fade.LevelAt(200), 100.0f);
    // The fade-out is measured back from the end, so 200 ms puts its upper corner at 1000 - 200 =
    // 800. It is added to an envelope that already has a fade-in.
    EXPECT_EQ(fade.SetFadeOut(200, 0, 1, 0, 0), 0);
    EXPECT_EQ(fade.LevelAt(800), 100.0f);
    EXPECT_EQ(fade.LevelAt(1000), 0.0f);
}

TEST(Envelope, InsertSortedWithoutPlaceDestroysThePoint) {
    // An empty list and a list without end anchor whose points are all
    // earlier have no place: -1, and the point does not leak.
    CLevelPointList empty;
    // InsertSorted takes the unique_ptr by value, so a point that finds no place is freed when the
    // call ends.
    EXPECT_EQ(empty.InsertSorted(std::unique_ptr<CLevelPoint>(Point(5, 1))), -1);
    // True does not mean that a point was set: on an empty list the call succeeds and the size
    // stays 0. The anchors have to exist first.
    EXPECT_TRUE(empty.SetLevelNear(100, 5.0f));
    EXPECT_EQ(empty.GetSize(), 0);

    CLevelPointList open;
    open.Add(Point(0, 1, kAnchorStart));
    EXPECT_EQ(open.InsertSorted(std::unique_ptr<CLevelPoint>(Point(50, 1))), -1);

    CLevelPointList normal;
    Envelope(normal, 1000, {{500, 1.0f}});
    // 700 goes between 500 and 1000, index 2. That pushes the end anchor to index 3, the slot the
    // point at 5000 then takes, so the end anchor remains last even when a later time is inserted.
    EXPECT_EQ(normal.InsertSorted(std::unique_ptr<CLevelPoint>(Point(700, 2))), 2);
    EXPECT_EQ(normal.InsertSorted(std::unique_ptr<CLevelPoint>(Point(5000, 2))),
              3);  // before the end anchor
}

TEST(Envelope, SetLevelAtPastTheLastPointShiftsItOnce) {
    CLevelPointList list;
    Envelope(list, 1000, {}, 10.0f, 10.0f);
    // The level at 5000 is the last point's 10, so reaching 30 needs a shift of 20. If the last
    // point were handled as both left and right neighbour, it would be shifted twice and end at
    // 50.
    list.SetLevelAt(5000, 30.0f, 0, 1000, 100.0f, 0.0f);
    EXPECT_EQ(list.GetAt(1)->level, 30.0f);
    EXPECT_EQ(list.GetAt(0)->level, 10.0f);

    // Between two points both neighbours move by the same step, clamped.
    CLevelPointList mid;
    Envelope(mid, 1000, {}, 10.0f, 95.0f);
    const float now = mid.LevelAtWithAnchors(500, 0, 1000);
    // The level halfway is 52.5 and the target 62.5, a step of 10. The start goes from 10 to 20,
    // while the end would go from 95 to 105 and is held at the upper limit of 100.
    mid.SetLevelAt(500, now + 10.0f, 0, 1000, 100.0f, 0.0f);
    EXPECT_EQ(mid.GetAt(0)->level, 20.0f);
    EXPECT_EQ(mid.GetAt(1)->level, 100.0f);
}

TEST(Marks, QueriesAndOrder) {
    CMarkerPointList marks;
    int64_t out = 0;
    // With no marks the asked time comes back unchanged, so a jump on an empty list goes nowhere.
    marks.NextTime(40, &out);
    EXPECT_EQ(out, 40);
    for (int64_t t : {300, 100, 200}) {
        auto m = std::make_unique<CMarkerPoint>();
        m->time = t;
        // Numbers follow the order of insertion, not of time: 300 gets 1, 100 gets 2 and 200 gets
        // 3. The checks below depend on that.
        m->number = marks.MaxNumber() + 1;
        m->jumpKey = t == 200 ? 3 : 0;
        marks.InsertSorted(std::move(m));
    }
    EXPECT_EQ(marks.GetAt(0)->time, 100);
    EXPECT_EQ(marks.GetAt(2)->time, 300);
    // Past the last mark the answer is the last mark's time, not the asked time as in an empty
    // list.
    marks.NextTime(1000, &out);
    EXPECT_EQ(out, 300);
    marks.PrevTime(150, &out);
    EXPECT_EQ(out, 100);
    EXPECT_EQ(marks.TimeOfKey(3, &out), 0);
    EXPECT_EQ(out, 200);
    // A key without a mark overwrites the output with -1 as well, so the 200 from the previous
    // call doesn't linger.
    EXPECT_EQ(marks.TimeOfKey(9, &out), -1);
    EXPECT_EQ(out, -1);
    // Times are compared as whole frames: 90 / 40 and 100 / 40 both give 2, so the mark at 100,
    // number 2, matches.
    EXPECT_EQ(marks.NumberAtFrame(90), 2);  // frame 2 at 25 fps, like 100 ms
    // The argument 1 sorts latest first.
    marks.SortByTime(1);
    EXPECT_EQ(marks.GetAt(0)->time, 300);
    EXPECT_TRUE(marks.RemoveNumber(1));
    EXPECT_FALSE(marks.RemoveNumber(1));
}

TEST(Marks, MarkerFileRoundTripKeepsDescriptions) {
    CMarkerPointList marks;
    const char* texts[] = {"Intro", "Drop here"};
    for (int i = 0; i < 2; ++i) {
        auto* m = new CMarkerPoint();
        m->number = i + 1;
        // 3600000 + 120000 + 3000 + 40 ms; the last 40 ms are one frame, so the text ends in :01.
        m->time = 3723040 + i * 1000;  // 01:02:03:01
        std::strcpy(m->description, texts[i]);
        marks.Add(m);
    }
    const std::string path = TempPath("marks.MRK");
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(marks.WriteMrkFile(f), 0);
    std::fclose(f);

    // The writer's layout: time text on line 4, description on line 5.
    f = std::fopen(path.c_str(), "rb");
    char buf[512] = {};
    const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    // rfind with position 0 can match only at the start, so this tests a prefix and leaves the
    // second block out.
    EXPECT_EQ(std::string(buf, n).rfind(
                  "#MARKER_START\r\n0001\r\n0003723040\r\n01:02:03:01\r\nIntro\r\n", 0),
              0u);

    CMarkerPointList back;
    f = std::fopen(path.c_str(), "rb");
    EXPECT_EQ(back.ReadMrkFile(f), 0);
    std::fclose(f);
    ASSERT_EQ(back.GetSize(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(back.GetAt(i)->number, i + 1);
        EXPECT_EQ(back.GetAt(i)->time, 3723040 + i * 1000);
        EXPECT_STREQ(back.GetAt(i)->description, texts[i]);
    }

    // Marker files without the time text line still read their descriptions.
    f = std::fopen(path.c_str(), "wb");
    std::fputs("#MARKER_START\r\n0007\r\n0000001000\r\nScene cut\r\n#MARKER_START\r\n0008\r\n", f);
    std::fclose(f);
    f = std::fopen(path.c_str(), "rb");
    // The list still holds the two marks of the first read; a size of 1 below shows that reading
    // replaces the contents instead of appending.
    EXPECT_EQ(back.ReadMrkFile(f), 0);
    std::fclose(f);
    ASSERT_EQ(back.GetSize(), 1);  // the second block ends inside
    EXPECT_STREQ(back.GetAt(0)->description, "Scene cut");

    EXPECT_EQ(back.ReadMrkFile(nullptr), -1);
    EXPECT_EQ(back.WriteMrkFile(nullptr), -1);
}

TEST(Marks, ChapterLine) {
    CMarkerPointList marks;
    auto* a = new CMarkerPoint();
    a->time = 3723004;
    auto* b = new CMarkerPoint();
    b->time = 90000000;  // hours are not wrapped
    marks.Add(a);
    marks.Add(b);
    const std::string path = TempPath("chapters.txt");
    FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_EQ(marks.WriteChapterLine(f), 0);
    std::fclose(f);
    f = std::fopen(path.c_str(), "rb");
    char buf[128] = {};
    const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    // 3723004 ms is 1 h, 2 min, 3 s and 4 ms; 90000000 / 3600000 is exactly 25 hours. Marks share
    // one line, joined by a comma and closed by a single CR LF.
    EXPECT_EQ(std::string(buf, n), "01:02:03.004,25:00:00.000\r\n");
}
