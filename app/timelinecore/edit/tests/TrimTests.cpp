// Plain and variable in and out edits, and trims from the trim window.
#include "EditFixture.h"

namespace hx::tl::test {
namespace {

class Trims : public EditFixture {
protected:
    void SetUp() override {
        EditFixture::SetUp();
        Build({kTrackVideo, kTrackVideo, kTrackAudio}, 2000);
    }
    // Presses an edge of the selection at anchor and drags it to cursor.
    void Drag(bool out, double anchor, double cursor, bool variable = false) {
        TimelineDragContext& ctx = DragContext();
        // Clears what an earlier drag left in the shared context. The anchor must be in place
        // before the Start call and the cursor before the Update call.
        ctx = TimelineDragContext{};
        ctx.anchorFrame = anchor;
        out ? (variable ? editor->StartSetVarOut() : editor->StartSetOut())
            : (variable ? editor->StartSetVarIn() : editor->StartSetIn());
        // Update may correct this value, so the tests read cursorFrame back to see where the edge
        // really went.
        ctx.cursorFrame = cursor;
        out ? (variable ? editor->UpdateSetVarOut() : editor->UpdateSetOut())
            : (variable ? editor->UpdateSetVarIn() : editor->UpdateSetIn());
    }
    // Kept apart from Drag so that a test can look at the context, or move the cursor again,
    // before the edit is committed.
    void End(bool out, bool variable = false) {
        out ? (variable ? editor->EndSetVarOut() : editor->EndSetOut())
            : (variable ? editor->EndSetVarIn() : editor->EndSetIn());
    }
};

TEST_F(Trims, AnEdgeDraggedPastTheOtherStopsOneFrameBeforeIt) {
    const ObjectId clip = Add(0, kClipVideo, 100, 200);
    Master(clip)->header.mediaIn = Ms(500);  // media before the in point
    Sync();
    Select(clip, 2);
    Drag(false, 100, 400);
    EXPECT_EQ(editor->EditState(), kEditTrimIn);
    // Status 1 reports that the edge was held at its limit; a free move gives 0 and a collision 2.
    EXPECT_EQ(DragContext().status, 1);
    // The out is at 200, so 199 is the last in that leaves one frame.
    EXPECT_EQ(DragContext().cursorFrame, 199);
    End(false);
    EXPECT_EQ(InFrame(clip), 199);
    EXPECT_EQ(+Master(clip)->header.timelineEnd, Ms(200));
    EXPECT_EQ(LastUndo(), "Trim In");
    EXPECT_EQ(editor->EditState(), kEditIdle);

    const ObjectId other = Add(1, kClipVideo, 100, 200);
    Sync();
    editor->UnselectAllClips();
    Select(other, 2);
    // The mirror case: an out dragged to 0 stops at 101, one frame after the in at 100.
    Drag(true, 200, 0);
    End(true);
    EXPECT_EQ(+Master(other)->header.timelineEnd, Ms(101));
    EXPECT_EQ(LastUndo(), "Trim Out");
}

TEST_F(Trims, SnapsToNeighboursUnlessCtrlIsDown) {
    const ObjectId clip = Add(0, kClipVideo, 100, 200);
    Add(1, kClipVideo, 303, 400);
    Sync();
    Select(clip, 2);
    Drag(true, 200, 300);
    // The cursor at 300 is pulled to the start of the clip on the other row, three frames away.
    EXPECT_EQ(DragContext().cursorFrame, 303);
    End(true);
    EXPECT_EQ(+Master(clip)->header.timelineEnd, Ms(303));
    keys.insert(kCtrl);
    Drag(true, 303, 310);
    EXPECT_EQ(DragContext().cursorFrame, 310);
}

TEST_F(Trims, ACollidingTrimKeepsTheLastValidOne) {
    const ObjectId clip = Add(0, kClipVideo, 100, 200);
    Add(0, kClipVideo, 250, 300);
    Sync();
    Select(clip, 2);
    // Ctrl turns snapping off; otherwise 240 could be pulled to the neighbour's start at 250.
    keys.insert(kCtrl);
    Drag(true, 200, 240);
    EXPECT_EQ(DragContext().status, 0);
    // Moves on within the same drag, without a new Start, so the valid position 240 is still
    // remembered when 270 runs into the neighbour.
    DragContext().cursorFrame = 270;
    editor->UpdateSetOut();
    EXPECT_EQ(DragContext().status, 2);
    End(true);
    // Ending on a collision commits the remembered 240, neither 270 nor the original 200.
    EXPECT_EQ(+Master(clip)->header.timelineEnd, Ms(240));
    // Undo brings back the clip as it was before the trim.
    CUndoData undo;
    ASSERT_TRUE(project.PopUndo(&undo));
    EXPECT_EQ(+undo.snapshot.tracks.GetAt(0)->clips.GetAt(0)->header.timelineEnd, Ms(200));
}

TEST_F(Trims, AVariableOutEditChangesSpeedAndKeepsTheMediaPart) {
    const ObjectId video = Add(0, kClipVideo, 0, 100);
    const ObjectId image = Add(1, kClipImage, 0, 100);
    Master(image)->header.mediaIn = Ms(20);
    Sync();
    keys.insert(kCtrl);
    Select(video, 2);
    // Ending the variable edit must put this mode back to 0, as checked below.
    editor->VarTrimMode() = 1;
    Drag(true, 100, 50, true);
    End(true, true);
    EXPECT_EQ(editor->VarTrimMode().load(), 0);
    // The same 100 frames of media now fill 50 on the timeline: 100 / 50 = 2.
    EXPECT_FLOAT_EQ(+Master(video)->header.speed, 2.0f);
    EXPECT_EQ(+Master(video)->header.mediaLength, Ms(100));
    EXPECT_EQ(+Master(video)->header.timelineEnd, Ms(50));
    // An image behaves as a plain trim: its length follows, trim in 0.
    editor->UnselectAllClips();
    Select(image, 2);
    Drag(true, 100, 50, true);
    End(true, true);
    EXPECT_EQ(+Master(image)->header.mediaLength, Ms(50));
    // The image started with a trim in of 20, so the 0 is set by the edit itself.
    EXPECT_EQ(+Master(image)->header.mediaIn, 0);
}

TEST_F(Trims, TrimWindowTrimFollowsThePreserveSettingAndRefusesCollisions) {
    const ObjectId clip = Add(0, kClipVideo, 100, 200);
    Master(clip)->header.mediaIn = Ms(10);
    const ObjectId audio = Add(2, kClipAudio, 100, 200, "", clip);
    Master(audio)->header.mediaIn = Ms(10);
    // Lies directly behind the clip, so any later out collides.
    Add(0, kClipVideo, 200, 300);
    Sync();
    // The clip as the trim window received it. The edit is worked out from the difference between
    // this and the returned clip, so the two must be separate copies.
    CComponent loaded;
    loaded.CopyFrom(*Master(clip));
    CComponent trimmed;
    trimmed.CopyFrom(loaded);
    trimmed.header.mediaIn = Ms(20);  // head shortened by 10 frames
    trimmed.header.mediaLength = Ms(90);
    editor->UpdateFromTrimClip(trimmed, loaded);
    // The trim in grew from 10 to 20, so the in moves from 100 to 110 while the out stays at 200.
    EXPECT_EQ(InFrame(clip), 110);
    // The linked audio takes the same trim, which keeps the pair in sync.
    EXPECT_EQ(InFrame(audio), 110);
    EXPECT_EQ(+Master(clip)->header.timelineEnd, Ms(200));
    EXPECT_EQ(LastUndo(), "Trim Clip");

    editor->preservePositionOnTrim = true;
    CComponent longer;
    longer.CopyFrom(loaded);
    longer.header.mediaLength = Ms(150);  // would run into the next clip
    editor->UpdateFromTrimClip(longer, loaded);
    // The refused trim warns once and leaves the clip's out alone; the single entry also shows
    // that the first trim gave no warning.
    EXPECT_EQ(warnings, std::vector<std::string>{kObjectCollision});
    EXPECT_EQ(+Master(clip)->header.timelineEnd, Ms(200));
}

}  // namespace
}  // namespace hx::tl::test
