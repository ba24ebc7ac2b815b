// Gap and ripple deletes, transitions, alignment, go to start and end.
#include <cstring>

#include "app/timelinecore/arrange/Arranger.h"
#include "app/timelinecore/edit/tests/EditFixture.h"

namespace hx::tl::test {
namespace {

// The working copy holds what a fetch of the project's timeline gives now:
// the same clips on every track, in the same order, with the same content
// (selections aside, which the working copy keeps on its own).
void ExpectWorkingIsProject(ClipEditor& editor, CProject& project) {
    CTimeline fetched;
    fetched.header.id = editor.Working().header.id;
    project.FetchTimeline(&fetched);
    const auto& mine = editor.Working().tracks.RawArray();
    const auto& theirs = fetched.tracks.RawArray();
    ASSERT_EQ(mine.size(), theirs.size());
    for (size_t t = 0; t < mine.size(); ++t) {
        ASSERT_EQ(mine[t]->clips.GetSize(), theirs[t]->clips.GetSize()) << "track " << t;
        for (int i = 0; i < mine[t]->clips.GetSize(); ++i) {
            CComponent shown;
            shown.CopyFrom(*mine[t]->clips.GetAt(i));
            shown.selection = theirs[t]->clips.GetAt(i)->selection;
            EXPECT_TRUE(shown.SameContent(*theirs[t]->clips.GetAt(i)))
                << "track " << t << " clip " << i;
        }
    }
}

class Arrange : public EditFixture {
protected:
    void SetUp() override {
        EditFixture::SetUp();
        Build({kTrackVideo, kTrackVideo, kTrackAudio, kTrackAudio, kTrackAudio, kTrackAudio}, 5000);
        arranger = std::make_unique<Arranger>(*editor);
        editor->hooks.seekKernelFrames = [this](int64_t f) { frames.push_back(f); };
    }
    std::vector<std::string> UndoNames() {
        std::vector<std::string> names;
        CUndoData undo;
        while (project.PopUndo(&undo)) names.insert(names.begin(), undo.name);
        return names;
    }
    double OutFrame(ObjectId id) {
        const CComponent* c = Master(id);
        return c ? c->header.timelineEnd / 40.0 : -1;
    }
    std::unique_ptr<Arranger> arranger;
    std::vector<int64_t> frames;
};

TEST_F(Arrange, RippleDeleteRemovesTheClickedFamilyThenClosesItsGap) {
    const ObjectId a = Add(0, kClipVideo, 0, 100);
    const ObjectId b = Add(0, kClipVideo, 100, 200);
    const ObjectId bSound = Add(2, kClipAudio, 100, 200, "", b);
    const ObjectId c = Add(0, kClipVideo, 250, 300);
    const ObjectId cSound = Add(2, kClipAudio, 250, 300, "", c);
    const ObjectId other = Add(1, kClipVideo, 150, 160);  // selected, not clicked
    Sync();
    Select(b, 2);
    Select(other, 1);
    arranger->RippleDelete(false);
    EXPECT_EQ(Master(b), nullptr);
    EXPECT_EQ(Master(bSound), nullptr);
    EXPECT_NE(Master(other), nullptr);
    EXPECT_DOUBLE_EQ(InFrame(a), 0);
    // The clicked clip's range closes on every track, partners included.
    EXPECT_DOUBLE_EQ(InFrame(c), 150);
    EXPECT_DOUBLE_EQ(InFrame(cSound), 150);
    EXPECT_DOUBLE_EQ(InFrame(other), 50);  // wholly inside from..end: moved too
    // The moved clips end selected, the others not.
    for (ObjectId moved : {c, cSound, other}) EXPECT_NE(editor->SelectionOf(moved), 0);
    EXPECT_EQ(editor->SelectionOf(a), 0);
    ExpectWorkingIsProject(*editor, project);
    EXPECT_EQ(UndoNames(), (std::vector<std::string>{"RippleDelete", "GapDelete"}));
    EXPECT_DOUBLE_EQ(master->header.length, Ms(5000));
}

// Undone, a ripple delete of a family puts back every clip as it was: the
// removed family with its links, and every moved clip at its time on its
// track, partners still linked to their leaders.
TEST_F(Arrange, RippleDeleteUndoneRestoresEveryClipWithItsLinks) {
    const ObjectId a = Add(0, kClipVideo, 0, 100);
    const ObjectId b = Add(0, kClipVideo, 100, 200);
    Add(2, kClipAudio, 100, 200, "", b);
    Add(3, kClipAudio, 100, 200, "", b);
    const ObjectId c = Add(0, kClipVideo, 250, 300);
    Add(2, kClipAudio, 250, 300, "", c);
    Add(1, kClipVideo, 400, 450);
    Add(4, kClipAudio, 0, 100, "", a);
    Sync();
    struct Placed {
        ObjectId id, link;
        int track;
        double start, end;
        bool operator==(const Placed&) const = default;
    };
    const auto placed = [this] {
        std::vector<Placed> out;
        for (int t = 0; t < master->tracks.GetSize(); ++t)
            for (const CComponent* k : master->tracks.GetAt(t)->clips.RawArray())
                out.push_back({k->header.id, k->header.linkId, t, k->header.timelineStart,
                               k->header.timelineEnd});
        return out;
    };
    const std::vector<Placed> before = placed();
    Select(b, 2);
    arranger->RippleDelete(false);
    EXPECT_EQ(Master(b), nullptr);
    EXPECT_DOUBLE_EQ(InFrame(c), 150);
    EXPECT_DOUBLE_EQ(InFrame(a), 0);
    ASSERT_FALSE(placed() == before);
    // The older entry holds the timeline before the delete.
    CUndoData undo;
    while (project.PopUndo(&undo)) master->CopyFrom(undo.snapshot);
    EXPECT_EQ(undo.name, std::string("RippleDelete"));
    EXPECT_TRUE(placed() == before);
}

// The view and the kernel learn of a ripple delete once, when its gap is
// closed; when nothing follows the removed clips there is no gap to close
// and they learn of the removal itself.
TEST_F(Arrange, RippleDeleteTellsTheViewOnceAndStillWhenNothingFollows) {
    int repaints = 0, reloads = 0;
    editor->hooks.repaint = [&] { ++repaints; };
    editor->hooks.reloadKernel = [&] { ++reloads; };
    const ObjectId a = Add(0, kClipVideo, 0, 100);
    const ObjectId b = Add(0, kClipVideo, 100, 200);
    const ObjectId last = Add(1, kClipVideo, 400, 500);
    Sync();
    Select(a, 2);
    arranger->RippleDelete(false);
    EXPECT_EQ(Master(a), nullptr);
    EXPECT_DOUBLE_EQ(InFrame(b), 0);
    EXPECT_EQ(repaints, 1);
    EXPECT_EQ(reloads, 1);

    repaints = reloads = 0;
    editor->UnselectAllClips();
    Select(last, 2);
    arranger->RippleDelete(false);
    EXPECT_EQ(Master(last), nullptr);
    EXPECT_EQ(repaints, 1);
    EXPECT_EQ(reloads, 1);
    ExpectWorkingIsProject(*editor, project);
}

TEST_F(Arrange, GapDeleteRefusesWhenAClipAcrossTheGapWouldBeHit) {
    Add(0, kClipVideo, 0, 100);
    const ObjectId later = Add(0, kClipVideo, 200, 300);
    const ObjectId across = Add(1, kClipVideo, 50, 250);  // lies across the gap
    const ObjectId after = Add(1, kClipVideo, 260, 280);
    Sync();
    DragContext().deleteGapFrom = 100;
    DragContext().deleteGapTo = 200;
    arranger->GapDelete(false);
    ASSERT_EQ(warnings, (std::vector<std::string>{kObjectCollision}));
    EXPECT_DOUBLE_EQ(InFrame(later), 200);
    EXPECT_DOUBLE_EQ(InFrame(after), 260);
    EXPECT_DOUBLE_EQ(InFrame(across), 50);
    EXPECT_EQ(project.UndoCount(), 0);
    // The refused move leaves the working copy as the project holds it.
    ExpectWorkingIsProject(*editor, project);

    // The single-track variant leaves the other track alone.
    warnings.clear();
    DragContext().cursorTrack = 0;
    arranger->GapDelete(true);
    EXPECT_TRUE(warnings.empty());
    EXPECT_DOUBLE_EQ(InFrame(later), 100);
    EXPECT_DOUBLE_EQ(InFrame(after), 260);
    EXPECT_EQ(LastUndo(), "GapDelete");
}

// A clip changed by another window since the working copy was fetched is
// moved as the project holds it now, not stored over with the old copy.
TEST_F(Arrange, GapDeleteMovesTheProjectsClipsAsTheyAreNow) {
    Add(0, kClipVideo, 0, 100);
    const ObjectId later = Add(0, kClipVideo, 200, 300);
    Sync();
    CComponent renamed;
    renamed.CopyFrom(*Master(later));
    std::strcpy(renamed.header.name, "Renamed");
    project.StoreClip(&renamed);
    DragContext().deleteGapFrom = 100;
    DragContext().deleteGapTo = 200;
    arranger->GapDelete(false);
    EXPECT_DOUBLE_EQ(InFrame(later), 100);
    EXPECT_STREQ(Master(later)->header.name, "Renamed");
    ExpectWorkingIsProject(*editor, project);
}

TEST_F(Arrange, GapDeleteIgnoresAnUnmarkedEmptyOrOutsideGap) {
    const ObjectId a = Add(0, kClipVideo, 200, 300);
    Sync();
    struct Case {
        double from, to;
    } cases[] = {{-1, 100}, {100, 100}, {150, 100}, {6000, 6100}};
    for (const Case& c : cases) {
        DragContext().deleteGapFrom = c.from;
        DragContext().deleteGapTo = c.to;
        arranger->GapDelete(false);
        EXPECT_DOUBLE_EQ(InFrame(a), 200) << c.from << ".." << c.to;
    }
    EXPECT_EQ(project.UndoCount(), 0);
}

// Three 10 s clips laid out for transitions (25 fps: 250 frames each).
class Transitions : public Arrange {
protected:
    void Chain() {
        clips[0] = Add(0, kClipVideo, 0, 250);
        clips[1] = Add(0, kClipVideo, 500, 750);
        clips[2] = Add(0, kClipVideo, 1000, 1250);
        sound = Add(2, kClipAudio, 500, 750, "", clips[1]);
        Sync();
        for (ObjectId id : clips) Select(id);
        Select(sound);
    }
    ObjectId clips[3] = {};
    ObjectId sound = 0;
};

TEST_F(Transitions, MovedClipsOverlapByTheDurationAndAlternateTracks) {
    Chain();
    arranger->MoveClipsForTransitions(1000);
    EXPECT_TRUE(warnings.empty());
    const double in[3] = {0, 9000, 18000}, out[3] = {10000, 19000, 28000};
    const int track[3] = {0, 1, 0};
    for (int i = 0; i < 3; ++i) {
        EXPECT_DOUBLE_EQ(Master(clips[i])->header.timelineStart, in[i]) << i;
        EXPECT_DOUBLE_EQ(Master(clips[i])->header.timelineEnd, out[i]) << i;
        EXPECT_EQ(TrackOf(clips[i]), track[i]) << i;
    }
    // The sound of the V2 clip goes to the third audio track with it.
    EXPECT_EQ(TrackOf(sound), 2 + 2);
    EXPECT_DOUBLE_EQ(Master(sound)->header.timelineStart, 9000);
    EXPECT_EQ(LastUndo(), "MoveClips");
    // The working copy follows the clips to their new tracks, still selected.
    ExpectWorkingIsProject(*editor, project);
    for (ObjectId id : clips) EXPECT_NE(editor->SelectionOf(id), 0);
}

TEST_F(Transitions, OverlapIsCappedByHalfTheShorterNeighbour) {
    Chain();
    arranger->MoveClipsForTransitions(30000);
    EXPECT_DOUBLE_EQ(Master(clips[1])->header.timelineStart, 5000);
    EXPECT_DOUBLE_EQ(Master(clips[2])->header.timelineStart, 10000);
}

TEST_F(Transitions, SwapAlternatesWithoutChangingTimes) {
    Chain();
    // A clip the working copy does not have yet, then changed in the project
    // since the fetch: the edit's working copy shows it as well as the edit.
    const ObjectId elsewhere = Add(3, kClipAudio, 2000, 2100);
    CComponentList changed;
    changed.Add(CComponentTraits::Clone(*Master(elsewhere)));
    changed.GetAt(0)->header.mediaIn = 480;
    project.StoreClips(&changed, false);
    arranger->SwapClipsV1V2();
    // The first clip lay on track 0: it goes to V2, the next to V1.
    EXPECT_EQ(TrackOf(clips[0]), 1);
    EXPECT_EQ(TrackOf(clips[1]), 0);
    EXPECT_EQ(TrackOf(clips[2]), 1);
    EXPECT_DOUBLE_EQ(InFrame(clips[1]), 500);
    ExpectWorkingIsProject(*editor, project);
}

TEST_F(Transitions, TrimmedClipsOverlapWhenTheMediaAllowsElseButt) {
    clips[0] = Add(0, kClipVideo, 0, 250);
    clips[1] = Add(0, kClipVideo, 250, 500);
    Master(clips[1])->header.mediaIn = 2000;  // 2 s of media before its in point
    clips[2] = Add(1, kClipVideo, 500, 750);  // no media before its in point: butted
    Sync();
    for (ObjectId id : clips) Select(id);
    arranger->TrimClipsForTransitions(1001);
    ASSERT_TRUE(warnings.empty());
    EXPECT_DOUBLE_EQ(Master(clips[0])->header.timelineEnd, 10500);
    EXPECT_DOUBLE_EQ(Master(clips[1])->header.timelineStart, 9500);
    EXPECT_DOUBLE_EQ(Master(clips[2])->header.timelineStart, Master(clips[1])->header.timelineEnd);
    EXPECT_EQ(TrackOf(clips[0]), 0);
    EXPECT_EQ(TrackOf(clips[1]), 1);
    EXPECT_EQ(TrackOf(clips[2]), 0);
}

TEST_F(Transitions, ACollisionChangesNothing) {
    Chain();
    const ObjectId blocker = Add(1, kClipVideo, 240, 260);  // on V2 where clip 2 would land
    Sync();
    for (ObjectId id : clips) Select(id);
    arranger->MoveClipsForTransitions(1000);
    EXPECT_EQ(warnings, (std::vector<std::string>{kObjectCollision}));
    EXPECT_DOUBLE_EQ(InFrame(clips[1]), 500);
    EXPECT_EQ(project.UndoCount(), 0);
    EXPECT_NE(Master(blocker), nullptr);
}

TEST_F(Arrange, AlignByTimecodePlacesTheSecondCameraOnTheFirstOnesTimecode) {
    const ObjectId r = Add(0, kClipVideo, 250, 500);
    const ObjectId c = Add(1, kClipVideo, 0, 250);
    Master(r)->header.mediaIn = 2000;
    Master(r)->header.mediaTimecode = 3600000;
    Master(c)->header.mediaIn = 5000;
    Master(c)->header.mediaTimecode = 3601000;
    Sync();
    Select(r, 2);
    Select(c, 1);
    arranger->AlignClipsByTimecode();
    EXPECT_DOUBLE_EQ(Master(c)->header.timelineStart, 14000);
    EXPECT_DOUBLE_EQ(Master(c)->header.timelineEnd, 24000);
    EXPECT_DOUBLE_EQ(InFrame(r), 250);
    EXPECT_EQ(LastUndo(), "MatchFrame");

    // Clips of one track only: refused with the hint.
    editor->UnselectAllClips();
    Select(r, 2);
    arranger->AlignClipsByTimecode();
    EXPECT_EQ(warnings.back(), kSelectMultipleLevels);
}

TEST_F(Arrange, GoToEndAndStartSeekTheClipEdges) {
    arranger->GoToEnd();  // no clip: frame 0
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], 0);
    const ObjectId a = Add(0, kClipVideo, 100, 200);
    Master(a)->header.timelineEnd = 61040;
    Add(1, kClipVideo, 40, 60);
    Sync();
    arranger->GoToEnd();
    EXPECT_EQ(frames.back(), 1526);
    arranger->GoToStart();
    EXPECT_EQ(frames.back(), 40);
    EXPECT_DOUBLE_EQ(DragContext().clickFrame, 40);
    EXPECT_EQ(posted, (std::vector<int>{kCmdZoomChange, kCmdZoomChange, kCmdZoomChange}));
}

TEST_F(Arrange, MarkSelectionRangeSpansTheSelectedClips) {
    const ObjectId a = Add(0, kClipVideo, 100, 200);
    const ObjectId b = Add(1, kClipVideo, 150, 300);
    Sync();
    arranger->MarkSelectionRange();  // nothing selected: nothing changes
    EXPECT_DOUBLE_EQ(master->header.markIn, 0);
    Select(a);
    Select(b);
    arranger->MarkSelectionRange();
    EXPECT_DOUBLE_EQ(master->header.markIn, Ms(100));
    EXPECT_DOUBLE_EQ(master->header.markOut, Ms(300));
    EXPECT_EQ(posted.back(), kCmdMarkChange);
}

}  // namespace
}  // namespace hx::tl::test
