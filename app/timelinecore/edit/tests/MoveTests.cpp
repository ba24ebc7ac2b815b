// The drag of selected clips: snapping, track changes, collisions, the
// linked-audio rescue, and the drops (plain, insert into a gap, replace).
#include <memory>
#include <utility>

#include "EditFixture.h"

namespace hx::tl::test {
namespace {

class Moves : public EditFixture {
protected:
    void SetUp() override {
        EditFixture::SetUp();
        keys.insert(kCtrl);  // no snapping unless a test wants it
    }
    // Presses the clip at frame on its track, starts the move and drags.
    void Drag(ObjectId id, double frame, double toFrame, int toTrack) {
        const int track = TrackOf(id);
        editor->PressClip(id, frame, track, false);
        editor->StartMove();
        editor->DragTo(toFrame, toTrack);
    }
    void Drop() {
        editor->SetEditState(kEditIdle);  // the row leaves the move state as it posts the end
        editor->EndMove();
    }
};

// Tracks: 0 video, 1..5 audio.
class TrioMoves : public Moves {
protected:
    void SetUp() override {
        Moves::SetUp();
        Build({kTrackVideo, kTrackAudio, kTrackAudio, kTrackAudio, kTrackAudio, kTrackAudio}, 1000);
        video = Add(0, kClipVideo, 0, 100);
        a1 = Add(2, kClipAudio, 0, 100, "", video);
        a2 = Add(3, kClipAudio, 0, 100, "", video);
    }
    ObjectId video = 0, a1 = 0, a2 = 0;
};

TEST_F(TrioMoves, CollidingAudioIsRescuedUpThenDown) {
    Add(3, kClipAudio, 500, 700);  // where the second audio clip lands
    Sync();
    Drag(video, 50, 550, 0);
    EXPECT_EQ(DragContext().status, 0);
    Drop();
    EXPECT_EQ(InFrame(video), 500);
    EXPECT_EQ(TrackOf(video), 0);
    EXPECT_EQ(TrackOf(a1), 1);  // one audio track up
    EXPECT_EQ(TrackOf(a2), 2);
    EXPECT_EQ(LastUndo(), "Move");

    // Up is blocked too: the audio goes down below its tracks.
    Add(1, kClipAudio, 0, 450);
    Add(3, kClipAudio, 0, 400);
    Sync();
    Drag(video, 550, 250, 0);
    EXPECT_EQ(DragContext().status, 0);
    Drop();
    EXPECT_EQ(InFrame(video), 200);
    EXPECT_EQ(TrackOf(a1), 4);
    EXPECT_EQ(TrackOf(a2), 5);
}

TEST_F(TrioMoves, TheSameDragStartedOnAnAudioClipRescuesNothing) {
    Add(3, kClipAudio, 500, 700);
    Sync();
    Drag(a1, 50, 550, 2);
    EXPECT_EQ(DragContext().status, 2);
    Drop();
    EXPECT_EQ(InFrame(video), 0);
    EXPECT_EQ(TrackOf(a1), 2);
}

class PlainMoves : public Moves {
protected:
    void SetUp() override {
        Moves::SetUp();
        Build({kTrackVideo, kTrackVideo, kTrackVideo, kTrackVideo, kTrackAudio}, 1000);
    }
};

TEST_F(PlainMoves, ARefusedPlacementKeepsTheLastValidOne) {
    const ObjectId clip = Add(1, kClipVideo, 100, 200);
    Add(2, kClipVideo, 300, 400);
    Add(3, kClipVideo, 300, 400);
    Sync();
    Drag(clip, 150, 100, 1);  // 50 frames earlier: fine
    EXPECT_EQ(DragContext().status, 0);
    editor->DragTo(0, 1);  // before frame 0
    EXPECT_EQ(DragContext().status, 2);
    EXPECT_EQ(+MovedClipList().GetAt(0)->header.timelineStart, Ms(-50));
    editor->DragTo(1500, 1);  // past the end
    EXPECT_EQ(DragContext().status, 2);
    // One track down into a clip: back on the start track, same time shift.
    editor->DragTo(400, 2);
    EXPECT_EQ(DragContext().status, 0);
    EXPECT_EQ(GestureStartClipList().GetAt(0)->trackIndex, 1);
    EXPECT_EQ(+GestureStartClipList().GetAt(0)->header.timelineStart, Ms(350));
    // Two tracks down into a clip: refused.
    editor->DragTo(351, 3);
    EXPECT_EQ(DragContext().status, 2);
    Drop();
    EXPECT_EQ(InFrame(clip), 350);
    EXPECT_EQ(TrackOf(clip), 1);
    EXPECT_EQ(editor->SelectionOf(clip), 2);
}

TEST_F(PlainMoves, SnapsTheNearEdgeAndTheHorizontalLockKeepsTheTime) {
    const ObjectId clip = Add(0, kClipVideo, 100, 200);
    Add(1, kClipVideo, 305, 400);
    Sync();
    keys.clear();
    Drag(clip, 110, 310, 0);  // near edge at 300, 5 frames from 305
    EXPECT_EQ(+GestureStartClipList().GetAt(0)->header.timelineStart, Ms(305));
    keys.insert(0x12);  // ALT: time stays, track follows
    editor->DragTo(600, 2);
    EXPECT_EQ(+GestureStartClipList().GetAt(0)->header.timelineStart, Ms(100));
    EXPECT_EQ(GestureStartClipList().GetAt(0)->trackIndex, 2);
    editor->disableHorizontalMove = true;  // ALT now frees the time
    editor->DragTo(601, 2);
    EXPECT_EQ(+GestureStartClipList().GetAt(0)->header.timelineStart, Ms(591));
}

// Each nudge that moves is one undo step of its own; one that would
// collide changes nothing and records nothing.
TEST_F(PlainMoves, ANudgeMovesOneFrameAsOneUndoStepAndStopsAtACollision) {
    const ObjectId clip = Add(0, kClipVideo, 100, 200);
    Add(0, kClipVideo, 201, 300);
    Sync();
    Select(clip, 2);
    editor->MoveClipNextFrame();
    EXPECT_EQ(InFrame(clip), 101);
    EXPECT_EQ(project.UndoCount(), 1);
    EXPECT_EQ(LastUndo(), "Move Clip Next Frame");
    editor->MoveClipNextFrame();
    EXPECT_EQ(InFrame(clip), 101);
    EXPECT_EQ(project.UndoCount(), 1);
    editor->MoveClipPrevFrame();
    EXPECT_EQ(InFrame(clip), 100);
    EXPECT_EQ(project.UndoCount(), 2);
    EXPECT_EQ(LastUndo(), "Move Clip Previous Frame");
    EXPECT_EQ(editor->SelectionOf(clip), 2);
    // The step holds the timeline before the nudge.
    CUndoData entry;
    ASSERT_TRUE(project.PopUndo(&entry));
    project.StoreTimeline(&entry.snapshot);
    EXPECT_EQ(InFrame(clip), 101);
}

TEST_F(PlainMoves, GroupMoveTakesEverythingRightOfTheFrameOnUnlockedTracks) {
    Add(0, kClipVideo, 0, 50);
    const ObjectId right = Add(0, kClipVideo, 120, 150);
    const ObjectId other = Add(1, kClipVideo, 200, 250);
    const ObjectId locked = Add(2, kClipVideo, 300, 350);
    master->tracks.GetAt(2)->header.flags[1] = 1;
    Sync();
    DragContext().cursorFrame = 100;
    editor->EndMoveGroup();
    EXPECT_EQ(LastUndo(), "Move Group");
    EXPECT_EQ(editor->EditState(), kEditMove);
    EXPECT_EQ(SelectedClipList().GetSize(), 2);
    EXPECT_EQ(DragContext().anchorFrame, 120);
    editor->DragTo(130, 0);
    Drop();
    EXPECT_EQ(InFrame(right), 130);
    EXPECT_EQ(InFrame(other), 210);
    EXPECT_EQ(InFrame(locked), 300);
}

TEST_F(PlainMoves, PressAndRubberBandSelection) {
    const ObjectId a = Add(0, kClipVideo, 0, 50);
    const ObjectId b = Add(1, kClipVideo, 0, 50);
    const ObjectId partner = Add(4, kClipAudio, 0, 50, "", b);
    const ObjectId locked = Add(2, kClipVideo, 0, 50);
    master->tracks.GetAt(2)->header.flags[1] = 1;
    Sync();
    editor->PressClip(b, 10, 1, false);
    editor->PressClip(a, 10, 0, false);  // a new clip without Ctrl: b is dropped
    EXPECT_EQ(editor->SelectionOf(b), 0);
    editor->PressClip(b, 10, 1, true);  // Ctrl keeps a
    EXPECT_EQ(editor->SelectionOf(a), 1);
    EXPECT_EQ(editor->SelectionOf(b), 2);
    EXPECT_EQ(editor->SelectionOf(partner), 1);  // link partner follows
    editor->PressClip(a, 10, 0, false);  // a press on a selected clip keeps the selection
    EXPECT_EQ(editor->SelectionOf(b), 1);

    editor->UnselectAllClips();
    editor->SetEditState(kEditRubberBand);
    RepositoryCopyMode() = 8;
    DragContext().status = 2;
    editor->EndMultiSel(40, 20, 2, 1);
    EXPECT_EQ(editor->SelectionOf(b), 1);
    EXPECT_EQ(editor->SelectionOf(partner), 1);
    EXPECT_EQ(editor->SelectionOf(locked), 0);
    EXPECT_EQ(editor->SelectionOf(a), 0);
    EXPECT_EQ(editor->EditState(), kEditIdle);
    EXPECT_EQ(RepositoryCopyMode(), 0);
    EXPECT_EQ(DragContext().status, 0);
}

// ---- insert into a gap

class InsertDrops : public Moves {
protected:
    void SetUp() override {
        Moves::SetUp();
        Build({kTrackVideo, kTrackVideo}, 2000);
        before = Add(0, kClipVideo, 100, 200);
        after = Add(0, kClipVideo, 250, 300);
        otherTrack = Add(1, kClipVideo, 400, 500);
        early = Add(1, kClipVideo, 0, 20);
        moved = Add(1, kClipVideo, 1000, 1100);  // 100 frames into a 50-frame gap
        Sync();
        Select(moved, 2);
        editor->PressClip(moved, 1000, 1, false);
        editor->StartMove();
        editor->DragTo(200, 0);
        DragContext().dropMode = 1;
        DragContext().gapStartFrame = 200;
        DragContext().gapEndFrame = 250;
        DragContext().cursorTrack = 0;
    }
    void DropWith(int mode, InsertChoice* seen = nullptr) {
        editor->hooks.askInsert = [=](InsertChoice& c) {
            if (seen) *seen = c;
            if (mode < 0) return 2;
            c.mode = mode;
            return 1;
        };
        editor->SetEditState(kEditIdle);
        editor->EndMove();
    }
    ObjectId before = 0, after = 0, otherTrack = 0, early = 0, moved = 0;
};

TEST_F(InsertDrops, ARefusedSingleClipOverATooShortGapOffersTheInsert) {
    ResetTrackTimes(master);
    Sync();
    DragContext().dropMode = 0;
    struct Case {
        const char* what;
        int row;
        double frame;
        int status;
        int cursor, mode;
        double gapStart, gapEnd;
    };
    const Case cases[] = {
        {"refused over a 50-frame gap", 0, 220, 2, 1102, 1, 200, 250},
        {"a valid placement stays a move", 0, 220, 0, 104, 0, 0, 0},
        {"over a clip", 0, 150, 2, 104, 0, 0, 0},
        {"a gap long enough for the clip", 0, 600, 2, 104, 0, 0, 0},
        {"the gap next to the clip itself", 1, 1150, 2, 104, 0, 0, 0},
    };
    for (const Case& c : cases) {
        DragContext().status = c.status;
        EXPECT_EQ(editor->UpdateDropMode(c.row, c.frame), c.cursor) << c.what;
        EXPECT_EQ(DragContext().dropMode, c.mode) << c.what;
        EXPECT_EQ(DragContext().gapStartFrame, c.gapStart) << c.what;
        EXPECT_EQ(DragContext().gapEndFrame, c.gapEnd) << c.what;
    }
}

TEST_F(InsertDrops, RippleFollowingShiftsEveryLaterClipByTheMissingRoom) {
    InsertChoice seen;
    DropWith(0, &seen);
    EXPECT_TRUE(seen.available[0]);
    EXPECT_FALSE(seen.available[1]);  // the earliest clip starts less than 50 frames after 0
    EXPECT_TRUE(seen.available[3]);  // the earlier clip of the track starts at 100
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(InFrame(moved), 200);
    EXPECT_EQ(TrackOf(moved), 0);
    EXPECT_EQ(InFrame(after), 300);  // the inserted clip ends where it now starts
    EXPECT_EQ(InFrame(otherTrack), 450);
    EXPECT_EQ(InFrame(before), 100);
    EXPECT_EQ(InFrame(early), 0);
    EXPECT_EQ(LastUndo(), "Move");
}

TEST_F(InsertDrops, TrimModesFitTheClipIntoTheGap) {
    DropWith(6);
    EXPECT_EQ(InFrame(moved), 200);
    EXPECT_EQ(+Master(moved)->header.timelineEnd, Ms(250));
    EXPECT_EQ(+Master(moved)->header.mediaIn, Ms(25));
}

TEST_F(InsertDrops, CancelLeavesEveryClipWhereItWas) {
    DropWith(-1);
    EXPECT_EQ(InFrame(moved), 1000);
    EXPECT_EQ(TrackOf(moved), 1);
    EXPECT_EQ(InFrame(after), 250);
    EXPECT_EQ(editor->EditState(), kEditIdle);
    EXPECT_EQ(LastUndo(), "Move");  // recorded before the dialog
}

TEST_F(InsertDrops, AGapOfNoLengthNeverStoresOverlappingClips) {
    DragContext().gapStartFrame = 200;
    DragContext().gapEndFrame = 200;
    for (int mode : {4, 5, 6}) {
        warnings.clear();
        DropWith(mode);
        EXPECT_EQ(warnings, std::vector<std::string>{kObjectCollision}) << mode;
        EXPECT_EQ(InFrame(moved), 1000) << mode;
        EXPECT_EQ(TrackOf(moved), 1) << mode;
    }
}

// ---- replace the clip under the pointer

class ReplaceDrops : public Moves {
protected:
    void SetUp() override {
        Moves::SetUp();
        Build({kTrackVideo, kTrackVideo, kTrackAudio}, 2000);
        target = Add(0, kClipVideo, 100, 200);
        targetAudio = Add(2, kClipAudio, 100, 200, "", target);
        source = Add(1, kClipVideo, 500, 600);
        Sync();
    }
    void DropOn(ObjectId on) {
        editor->PressClip(source, InFrame(source), TrackOf(source), false);
        editor->StartMove();
        DragContext().dropMode = 2;
        DragContext().replaceTargetId = on;
        editor->SetEditState(kEditIdle);
        editor->EndMove();
    }
    ObjectId target = 0, targetAudio = 0, source = 0;
};

TEST_F(ReplaceDrops, ReplacingALinkedPairRemovesItsAudioWithoutAskingForEqualLengths) {
    int asked = 0;
    editor->hooks.askReplace = [&](ReplaceChoice&) { return ++asked, 1; };
    DropOn(target);
    EXPECT_EQ(asked, 0);
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(Master(target), nullptr);
    EXPECT_EQ(Master(targetAudio), nullptr);
    EXPECT_EQ(InFrame(source), 100);
    EXPECT_EQ(TrackOf(source), 0);
}

TEST_F(ReplaceDrops, DifferentLengthsAskAndTargetDurationFollows) {
    Master(source)->header.timelineEnd = Ms(650);
    Master(source)->header.mediaLength = Ms(150);
    Sync();
    editor->hooks.askReplace = [](ReplaceChoice& c) {
        EXPECT_TRUE(c.targetDurationAllowed);
        c.durationMode = 1;
        return 1;
    };
    DropOn(target);
    EXPECT_EQ(InFrame(source), 100);
    EXPECT_EQ(+Master(source)->header.timelineEnd, Ms(200));
}

// An effect of `kind` whose one channel rises to 100 at `peakMs` of its
// clip's media window [inMs, inMs + lengthMs] and is 0 elsewhere.
CEffect* AddEffect(CComponent& clip, int kind, double inMs, double lengthMs, int64_t peakMs) {
    auto* e = new CEffect();
    e->kind = kind;
    e->duration = static_cast<int64_t>(inMs + lengthMs);
    e->AddChannel("LEVEL", 0, 100, 0, 0);
    CLevelPointList& l = e->keyGroups.GetAt(0)->levels;
    for (auto [t, level] : {std::pair<int64_t, float>{static_cast<int64_t>(inMs), 0.0f},
                            {peakMs, 100.0f},
                            {static_cast<int64_t>(inMs + lengthMs), 0.0f}}) {
        auto p = std::make_unique<CLevelPoint>();
        p->time = t;
        p->level = level;
        l.InsertSorted(std::move(p));
    }
    l.RemoveNearDuplicates();
    clip.effects.Add(e);
    return e;
}

std::vector<int> EffectKinds(CComponent& clip) {
    std::vector<int> out;
    for (const CEffect* e : clip.effects.RawArray()) out.push_back(e->kind);
    return out;
}

// The effects a dropped clip takes over follow its media: a peak halfway
// through the target's window shows halfway through the new clip's window,
// not at the target's old media time. Transitions (kinds 12, 13) of the new
// clip stay and the target's are not copied.
TEST_F(ReplaceDrops, CopiedEffectsAreReTimedToTheClipThatTakesThePlace) {
    AddEffect(*Master(target), 5, 0, 4000, 2000);
    AddEffect(*Master(target), 12, 0, 4000, 2000);
    Master(source)->header.mediaIn = 10000;
    AddEffect(*Master(source), 13, 10000, 4000, 11000);
    AddEffect(*Master(source), 7, 10000, 4000, 11000);
    Sync();
    editor->hooks.askReplace = [](ReplaceChoice& c) {
        c.effectsOption = 0;  // the target's effects
        return 1;
    };
    DropOn(target);
    CComponent* placed = Master(source);
    ASSERT_NE(placed, nullptr);
    EXPECT_EQ(InFrame(source), 100);
    ASSERT_EQ(EffectKinds(*placed), (std::vector<int>{13, 5}));
    CLevelPointList& copied = placed->effects.GetAt(1)->keyGroups.GetAt(0)->levels;
    EXPECT_FLOAT_EQ(copied.LevelAt(12000), 100.0f);
    EXPECT_FLOAT_EQ(copied.LevelAt(10000), 0.0f);
    EXPECT_FLOAT_EQ(copied.LevelAt(2000), 0.0f);

    // The source's own effects onto a shorter duration: the source's window
    // is cut to the new one (a peak at 3/4 of 6 s lands at 3/4 of 4 s).
    const ObjectId other = Add(0, kClipVideo, 300, 400);
    const ObjectId longer = Add(1, kClipVideo, 700, 850);
    Master(longer)->header.mediaIn = 20000;
    AddEffect(*Master(longer), 5, 20000, 6000, 24500);
    Sync();
    editor->hooks.askReplace = [](ReplaceChoice& c) {
        c.durationMode = 1;  // the target's duration
        c.effectsOption = 1;  // the source's effects
        return 1;
    };
    source = longer;
    DropOn(other);
    CComponent* shortened = Master(longer);
    ASSERT_NE(shortened, nullptr);
    EXPECT_DOUBLE_EQ(shortened->header.mediaLength, 4000);
    ASSERT_EQ(EffectKinds(*shortened), std::vector<int>{5});
    CLevelPointList& cut = shortened->effects.GetAt(0)->keyGroups.GetAt(0)->levels;
    EXPECT_FLOAT_EQ(cut.LevelAt(23000), 100.0f);
}

TEST_F(ReplaceDrops, TwoClipsDroppedOnOneCollide) {
    const ObjectId lone = Add(0, kClipVideo, 300, 400);
    const ObjectId second = Add(1, kClipVideo, 700, 800);
    Sync();
    Select(source);
    Select(second);
    DropOn(lone);
    EXPECT_EQ(warnings, std::vector<std::string>{kObjectCollision});
    EXPECT_NE(Master(lone), nullptr);
    EXPECT_EQ(InFrame(source), 500);
    EXPECT_EQ(editor->EditState(), kEditIdle);
}

}  // namespace
}  // namespace hx::tl::test
