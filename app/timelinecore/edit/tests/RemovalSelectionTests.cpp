// Delete, Cut, Remove Audio and Video, Select All, link partners and Find.
#include "EditFixture.h"

namespace hx::tl::test {
namespace {

class RemovalSelection : public EditFixture {
protected:
    void SetUp() override {
        EditFixture::SetUp();
        // Rows 0 and 1 are video, 2 and 3 are audio; the first argument of Add in the tests below
        // is an index into this list.
        Build({kTrackVideo, kTrackVideo, kTrackAudio, kTrackAudio}, 1000);
    }
};

TEST_F(RemovalSelection, DeleteAndCutRecordTheirUndoAndCutFillsTheClipboard) {
    const ObjectId a = Add(0, kClipVideo, 0, 10);
    const ObjectId b = Add(1, kClipVideo, 0, 10);
    Sync();
    // Delete records its undo entry before it knows whether anything goes, so an empty selection
    // still leaves a "Delete" step while both clips stay.
    editor->Delete();  // nothing selected
    EXPECT_EQ(LastUndo(), "Delete");
    EXPECT_EQ(ClipCount(), 2);
    // A selection value of 2 marks the clicked clip, while 1 means merely selected.
    Select(a, 2);
    editor->Cut();
    EXPECT_EQ(LastUndo(), "Cut");
    EXPECT_EQ(Master(a), nullptr);
    ASSERT_EQ(ClipClipboard().GetSize(), 1);
    EXPECT_EQ(+ClipClipboard().GetAt(0)->header.id, a);
    // Cut also fills the list of clips that were not selected, here the one clip on row 1.
    ASSERT_EQ(UnselectedClipList().GetSize(), 1);
    EXPECT_EQ(+UnselectedClipList().GetAt(0)->header.id, b);
    EXPECT_EQ(master->tracks.GetSize(), 4);  // the emptied track stays
    CUndoData undo;
    // The popped entry is the one Cut pushed last, and its snapshot predates the removal, so row 0
    // still holds its clip there.
    ASSERT_TRUE(project.PopUndo(&undo));
    EXPECT_EQ(undo.snapshot.tracks.GetAt(0)->clips.GetSize(), 1);
}

TEST_F(RemovalSelection, RemoveAudioLeavesTheVideoUnsyncedAndIsRefusedOnKind23) {
    const ObjectId video = Add(0, kClipVideo, 0, 100);
    // The last argument becomes the clip's linkId, which makes the audio a partner of the video;
    // the leader itself keeps linkId 0.
    const ObjectId audio = Add(2, kClipAudio, 0, 100, "", video);
    const ObjectId alone = Add(3, kClipAudio, 200, 300);
    Master(alone)->header.videoStreams = 0;  // sound-only media
    Sync();
    editor->SelectAll();
    // Kind 23 is written to both the master and the working timeline, and both have to be put back
    // to 0 before the second attempt.
    master->header.TimelineKind = 23;
    working.header.TimelineKind = 23;
    editor->RemoveAudio();
    // A refused command must not leave an undo step. The zero also shows that SelectAll records
    // none.
    EXPECT_EQ(project.UndoCount(), 0);
    EXPECT_NE(Master(audio), nullptr);

    master->header.TimelineKind = 0;
    working.header.TimelineKind = 0;
    editor->RemoveAudio();
    EXPECT_EQ(LastUndo(), "Remove Audio");
    EXPECT_EQ(Master(audio), nullptr);
    // The sound-only clip was selected too, but with videoStreams at 0 it is no audio half of a
    // video, so it survives.
    EXPECT_NE(Master(alone), nullptr);
    ASSERT_NE(Master(video), nullptr);
    // Losing its audio sets linked to 1 on the video, the mark for an unsynced clip.
    EXPECT_EQ(+Master(video)->header.linked, 1);
    // The video has to stay selected, because RemoveVideo below works on the selection left over
    // from SelectAll.
    EXPECT_NE(editor->SelectionOf(video), 0);

    editor->RemoveVideo();  // undone under its own name
    EXPECT_EQ(LastUndo(), "Remove Video");
    EXPECT_EQ(Master(video), nullptr);
}

TEST_F(RemovalSelection, SelectAllTakesLockedRowsAndEndsAnyDrag) {
    const ObjectId a = Add(0, kClipVideo, 0, 10);
    const ObjectId b = Add(1, kClipVideo, 0, 10);
    // flags[1] is the row's lock; SelectAll is expected to take the clip on it all the same.
    master->tracks.GetAt(1)->header.flags[1] = 1;
    Sync();
    // Fakes a drag in progress, so that the idle state and status 0 checked below can only come
    // from SelectAll.
    editor->SetEditState(kEditMove);
    DragContext().status = 2;
    editor->SelectAll();
    EXPECT_EQ(editor->SelectionOf(a), 1);
    EXPECT_EQ(editor->SelectionOf(b), 1);
    EXPECT_EQ(editor->EditState(), kEditIdle);
    EXPECT_EQ(DragContext().status, 0);
    EXPECT_EQ(editor->CountSelectedClipsCached(), 2);
}

TEST_F(RemovalSelection, PartnersFollowUnlessOneIsUnsyncedAndOfAnotherKind) {
    const ObjectId video = Add(0, kClipVideo, 0, 10);
    const ObjectId audio = Add(2, kClipAudio, 0, 10, "", video);
    const ObjectId video2 = Add(1, kClipVideo, 0, 10);
    const ObjectId audio2 = Add(3, kClipAudio, 0, 10, "", video2);
    // This pair differs from the first only in the unsynced mark, and its two clips are of
    // different kinds, so selecting video2 must not reach audio2.
    Master(audio2)->header.linked = 1;
    Sync();
    Select(video, 2);
    Select(video2, 1);
    editor->UpdateParentSelection();
    EXPECT_EQ(editor->SelectionOf(audio), 1);
    EXPECT_EQ(editor->SelectionOf(audio2), 0);
    // Passing the selection on gives the partner 1 and must not lower the clicked clip from 2.
    EXPECT_EQ(editor->SelectionOf(video), 2);
}

TEST_F(RemovalSelection, FindMatchesNamesWhateverTheirCase) {
    const ObjectId cam1 = Add(0, kClipVideo, 100, 200, "Cam 1");
    const ObjectId partner = Add(2, kClipAudio, 100, 200, "sound", cam1);
    const ObjectId main = Add(1, kClipVideo, 300, 400, "MAIN CAMERA");
    const ObjectId other = Add(0, kClipVideo, 500, 600, "Stage");
    Sync();
    // Lower case "cam" is found in "Cam 1" and within "MAIN CAMERA", but not in "sound" or
    // "Stage", hence the match count of 2 below.
    FindText() = "cam";
    editor->FindNextClip();  // no kernel
    EXPECT_TRUE(seeks.empty());

    hasKernel = true;
    playMs = Ms(100);  // exactly at Cam 1: find next skips it
    Select(other);
    editor->FindNextClip();
    ASSERT_EQ(seeks.size(), 1u);
    EXPECT_EQ(seeks.back(), Ms(300));
    EXPECT_EQ(editor->SelectionOf(main), 1);
    // A find replaces the earlier selection instead of adding to it.
    EXPECT_EQ(editor->SelectionOf(other), 0);
    EXPECT_EQ(pauses, 1);
    EXPECT_EQ(posted.back(), kCmdCenterTimelineCursor);
    EXPECT_EQ(editor->FindMatchCount(), 2);
    // The index counts from 1 in timeline order: Cam 1 at 100 is match 1 and MAIN CAMERA at 300 is
    // match 2.
    EXPECT_EQ(editor->FindMatchIndex(), 2);

    // Set by hand to where the last find went. Searching back also skips a match that starts
    // exactly here, so it lands on 100.
    playMs = Ms(300);
    editor->FindPrevClip();
    EXPECT_EQ(seeks.back(), Ms(100));
    EXPECT_EQ(editor->SelectionOf(cam1), 1);
    EXPECT_EQ(editor->SelectionOf(partner), 1);  // its link family
    EXPECT_EQ(editor->SelectionOf(main), 0);

    // From 260, MAIN CAMERA at 300 is both the nearest match and the next one, so the seek goes
    // there.
    playMs = Ms(260);
    editor->FindAllClips();
    EXPECT_EQ(editor->SelectionOf(cam1), 1);
    EXPECT_EQ(editor->SelectionOf(main), 1);
    // Find all selects just the clips whose names match, whereas a single find also takes the link
    // family.
    EXPECT_EQ(editor->SelectionOf(partner), 0);
    EXPECT_EQ(seeks.back(), Ms(300));
}

TEST_F(RemovalSelection, TrimWindowCommandOpensWhatTheClickedClipNeeds) {
    const ObjectId video = Add(0, kClipVideo, 0, 10);
    const ObjectId dmx = Add(1, kClipDmx, 0, 10);
    const ObjectId effect = Add(1, kClipGpuEffect, 20, 30);
    Sync();
    std::vector<std::string> opened;
    Hooks& h = editor->hooks;
    h.loadTrimWindow = [&](CComponent& c) {
        opened.push_back("trim " + std::to_string(c.header.kind));
        return true;
    };
    h.setDmxBaseChannels = [&](CComponent&) { opened.push_back("base channels"); };
    h.openFixtureSettings = [&](CComponent&) { opened.push_back("fixtures"); };
    editor->ShowClipTrimWindow();  // nothing clicked
    // The video opens the trim window, the DMX clip its base channels, and the effect nothing, so
    // two entries are expected for three clips.
    for (ObjectId id : {video, dmx, effect}) {
        editor->UnselectAllClips();
        Select(id, 2);
        editor->ShowClipTrimWindow();
        // The clicked clip becomes the current one even when, as for the effect, no window opens.
        EXPECT_EQ(+editor->CurrentClip().header.id, id);
    }
    EXPECT_EQ(opened, (std::vector<std::string>{"trim 1", "base channels"}));

    EXPECT_FALSE(editor->MatchFrameEnabled());  // no kernel
    hasKernel = true;
    // Frame 5 lies in both the video and the DMX clip, and the selected clip is the effect at 20
    // to 30. The match is therefore the video under the play position, not the selection.
    playMs = Ms(5);
    EXPECT_TRUE(editor->MatchFrameEnabled());
    EXPECT_EQ(editor->MatchFrameClip(), video);
}

}  // namespace
}  // namespace hx::tl::test
