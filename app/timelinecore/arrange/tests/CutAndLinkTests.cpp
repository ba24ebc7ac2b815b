// Scissor, slice, trims on the playhead, extend, split audio, groups and
// link families.
#include "app/timelinecore/arrange/Arranger.h"
#include "app/timelinecore/edit/tests/EditFixture.h"

namespace hx::tl::test {
namespace {

// Tests of Arranger on a small timeline. Each one adds clips to master, calls Sync so that the
// editor's working copy has them, sets a selection, calls one command, then reads the result back
// from master and the undo names. Clip positions are given in frames of 40 ms, while the header
// times are in milliseconds, so Ms(100) is 4000.
class Cuts : public EditFixture {
protected:
    void SetUp() override {
        EditFixture::SetUp();
        // Tracks 0 and 1 are video, 2 and 3 audio; the tests use these indexes directly. The base
        // SetUp has to run first, because the arranger is built on its editor.
        Build({kTrackVideo, kTrackVideo, kTrackAudio, kTrackAudio}, 5000);
        arranger = std::make_unique<Arranger>(*editor);
    }
    // Every clip of a track, by start.
    std::vector<const CComponent*> TrackClips(int track) {
        // The pointers still belong to master's clips, so a fresh list is taken after each edit
        // rather than kept across one.
        std::vector<const CComponent*> out;
        for (const CComponent* c : master->tracks.GetAt(track)->clips.RawArray()) out.push_back(c);
        // Sorting lets the tests index pieces from left to right, wherever a cut put them in the
        // track's own list.
        std::sort(out.begin(), out.end(), [](auto* a, auto* b) {
            return a->header.timelineStart < b->header.timelineStart;
        });
        return out;
    }
    std::unique_ptr<Arranger> arranger;
};

TEST_F(Cuts, TwoScissorCutsOnALinkedPairMakeOneNewIdEach) {
    const ObjectId video = Add(0, kClipVideo, 0, 300);
    const ObjectId audio = Add(2, kClipAudio, 0, 300, "", video);
    Sync();
    for (double frame : {100.0, 200.0}) {
        // The right-hand pieces of the first cut are clicked for the second.
        const std::vector<const CComponent*> v = TrackClips(0);
        // Selection 2 marks the clicked clip, 1 a merely selected one. Only the video is clicked;
        // its audio is cut through the link.
        Select(v.back()->header.id, 2);
        DragContext().cursorFrame = frame;
        arranger->EndScissor();
    }
    EXPECT_EQ(LastUndo(), "Scissor");
    const auto v = TrackClips(0), a = TrackClips(2);
    ASSERT_EQ(v.size(), 3u);
    ASSERT_EQ(a.size(), 3u);
    // The leftmost piece keeps the old id, so ids held from before a cut still name the left part.
    EXPECT_EQ(+v[0]->header.id, video);
    EXPECT_EQ(+a[0]->header.id, audio);
    for (int i = 1; i < 3; ++i) {
        EXPECT_DOUBLE_EQ(v[i]->header.timelineStart, Ms(100.0 * i)) << i;
        EXPECT_EQ(+v[i]->header.linkId, 0);  // the right video bears the new id
        // Each new audio piece links to the new video piece beside it, not to the original video;
        // otherwise all three pieces would form one family.
        EXPECT_EQ(+a[i]->header.linkId, +v[i]->header.id) << i;
    }
    EXPECT_NE(+v[1]->header.id, +v[2]->header.id);
    EXPECT_DOUBLE_EQ(v[0]->header.timelineEnd, Ms(100));
    EXPECT_DOUBLE_EQ(a[2]->header.timelineEnd, Ms(300));
}

TEST_F(Cuts, ScissorSkipsAClipThatDoesNotHoldTheTime) {
    const ObjectId video = Add(0, kClipVideo, 0, 100);
    Add(2, kClipAudio, 0, 300, "", video);
    Sync();
    Select(video, 2);
    // Frame 200 lies past the video's end at 100 but inside the audio's 0 to 300, so each family
    // member is checked against the time on its own.
    DragContext().cursorFrame = 200;
    arranger->EndScissor();
    EXPECT_EQ(TrackClips(0).size(), 1u);
    EXPECT_EQ(TrackClips(2).size(), 2u);  // the linked audio spans the time
}

// The razor on a clip's first or last frame edge, or on a clip one frame
// long, cuts nothing: no piece without length, no copy beside the clip.
TEST_F(Cuts, ScissorOnAClipsEdgeCutsNothing) {
    const ObjectId a = Add(0, kClipVideo, 100, 200);
    const ObjectId one = Add(0, kClipVideo, 300, 301);
    Sync();
    struct Case {
        ObjectId clip;
        double frame;
    } cases[] = {{a, 100}, {a, 200}, {one, 300}, {one, 301}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        // The cases share one timeline, so the previous click is cleared to leave just this case's
        // clip selected.
        editor->UnselectAllClips();
        Select(c.clip, 2);
        DragContext().cursorFrame = c.frame;
        arranger->EndScissor();
        const auto v = TrackClips(0);
        ASSERT_EQ(v.size(), 2u);
        EXPECT_DOUBLE_EQ(v[0]->header.timelineStart, Ms(100));
        EXPECT_DOUBLE_EQ(v[0]->header.timelineEnd, Ms(200));
        EXPECT_DOUBLE_EQ(v[1]->header.timelineEnd, Ms(301));
    }
}

TEST_F(Cuts, SliceCutsAtThePlayheadButNotWithinHalfAFrameOfAnEdge) {
    const ObjectId a = Add(0, kClipVideo, 0, 100);
    const ObjectId b = Add(1, kClipVideo, 50, 200);
    Sync();
    hasKernel = true;
    struct Case {
        // The cases build on each other: b has two pieces after the first slice, and the second
        // cuts its left piece again, which gives three.
        double playMs;
        size_t trackZero, trackOne;
    } cases[] = {
        {Ms(100) - 15, 1, 2},  // 15 ms before a's end (half a frame is 20): only b cut
        {Ms(75), 2, 3},  // inside a and b's left piece: both cut
    };
    for (const Case& c : cases) {
        playMs = c.playMs;
        editor->UnselectAllClips();  // no selection: every clip is a candidate
        arranger->Slice();
        EXPECT_EQ(TrackClips(0).size(), c.trackZero) << c.playMs;
        EXPECT_EQ(TrackClips(1).size(), c.trackOne) << c.playMs;
    }
    EXPECT_EQ(LastUndo(), "Slice");
    // Both original ids now end at 3000 ms, since the left piece keeps its id through each cut.
    EXPECT_DOUBLE_EQ(Master(a)->header.timelineEnd, Ms(75));
    EXPECT_DOUBLE_EQ(Master(b)->header.timelineEnd, Ms(75));
}

// Without a selection a slice records its undo entry whenever the timeline
// has clips, even when none lies under the playhead; an empty timeline
// records nothing.
TEST_F(Cuts, SliceRecordsItsUndoEntryOnlyWhenTheTimelineHasClips) {
    hasKernel = true;
    playMs = Ms(50);
    arranger->Slice();
    EXPECT_EQ(project.UndoCount(), 0);
    Add(0, kClipVideo, 0, 100);
    Sync();
    playMs = Ms(400);  // past the only clip
    arranger->Slice();
    EXPECT_EQ(project.UndoCount(), 1);
    EXPECT_EQ(LastUndo(), "Slice");
    EXPECT_EQ(TrackClips(0).size(), 1u);
}

// The common target is the later of the two preceding ends, 9000 rather than 8000, so a keeps a
// gap of one second after its own neighbour.
TEST_F(Cuts, ExtendLeftMovesEveryTakingPartInPointToTheSameTarget) {
    Add(0, kClipVideo, 0, 200);  // ends at 8 s
    Add(1, kClipVideo, 0, 225);  // ends at 9 s
    const ObjectId a = Add(0, kClipVideo, 250, 300);
    const ObjectId b = Add(1, kClipVideo, 250, 300);
    // Media before the in point gives the clips room to grow leftwards: they start at 10000 ms and
    // move by 1000, well within these 5000.
    Master(a)->header.mediaIn = 5000;
    Master(b)->header.mediaIn = 5000;
    Sync();
    Select(a);
    Select(b);
    arranger->ExtendLeft();
    EXPECT_EQ(LastUndo(), "Extend Left");
    EXPECT_DOUBLE_EQ(Master(a)->header.timelineStart, 9000);
    EXPECT_DOUBLE_EQ(Master(b)->header.timelineStart, 9000);
    EXPECT_DOUBLE_EQ(Master(a)->header.timelineEnd, Ms(300));
}

TEST_F(Cuts, ExtendRightLeavesAOneFrameGapButFillsTwo) {
    struct Case {
        // With a gap of 1 the next clip starts at 101 and x still ends at 100; with a gap of 2 it
        // starts at 102 and x grows to meet it.
        double gapFrames, expectedOut;
    } cases[] = {{1, 100}, {2, 102}};
    for (const Case& c : cases) {
        // Both cases use track 0, so the clips of the previous one must go first.
        master->tracks.GetAt(0)->clips.RemoveAll();
        const ObjectId x = Add(0, kClipVideo, 0, 100);
        Master(x)->header.mediaLength = Ms(100);
        Add(0, kClipVideo, 100 + c.gapFrames, 400);
        Sync();
        Select(x);
        arranger->ExtendRight();
        EXPECT_DOUBLE_EQ(Master(x)->header.timelineEnd, Ms(c.expectedOut)) << c.gapFrames;
    }
}

TEST_F(Cuts, TrimOnPlayheadTrimsTheFamilyThroughItsHead) {
    const ObjectId video = Add(0, kClipVideo, 0, 200);
    const ObjectId audio = Add(2, kClipAudio, 0, 200, "", video);
    Master(video)->header.mediaIn = 0;
    Sync();
    Select(video);
    Select(audio);
    hasKernel = true;
    playMs = Ms(50);
    // Passing true trims the out point: both clips lose what lies after frame 50 and end at 2000
    // ms.
    arranger->TrimOnPlayhead(true);
    EXPECT_EQ(LastUndo(), "TrimOut");
    EXPECT_DOUBLE_EQ(Master(video)->header.timelineEnd, Ms(50));
    EXPECT_DOUBLE_EQ(Master(audio)->header.timelineEnd, Ms(50));
}

TEST_F(Cuts, SplitAudioUnlinksThePairForGood) {
    const ObjectId video = Add(0, kClipVideo, 0, 100);
    const ObjectId audio = Add(2, kClipAudio, 0, 100, "", video);
    Sync();
    Select(video);
    Select(audio);
    arranger->SplitAudio();
    EXPECT_EQ(LastUndo(), "Split Audio");
    const CComponentData& v = Master(video)->header;
    const CComponentData& a = Master(audio)->header;
    EXPECT_EQ(+v.audioChannels, 0);
    EXPECT_EQ(+v.splitChannel, 1);
    // The link id is cleared as well as the channels, so the audio no longer names the video as
    // its leader.
    EXPECT_EQ(+a.linkId, 0);
    EXPECT_EQ(+a.linked, 1);
    EXPECT_EQ(+a.videoStreams, 0);
    EXPECT_EQ(+a.splitChannel, 1);
}

TEST_F(Cuts, GroupsAreMadeSelectedAndDissolved) {
    const ObjectId video = Add(0, kClipVideo, 0, 100);
    const ObjectId audio = Add(2, kClipAudio, 0, 100, "", video);
    const ObjectId far = Add(1, kClipVideo, 300, 400);
    const ObjectId alone = Add(1, kClipVideo, 500, 600);
    Sync();
    Select(video);
    Select(far);
    arranger->Link();
    EXPECT_EQ(LastUndo(), "Link");
    const int group = Master(video)->header.linkGroup;
    EXPECT_GT(group, 0);
    EXPECT_EQ(+Master(far)->header.linkGroup, group);

    editor->UnselectAllClips();
    // The clicked clip decides which group is selected. The clip called alone is outside that
    // group and loses its selection.
    Select(far, 2);
    Select(alone, 1);
    arranger->SelectGroup();
    EXPECT_NE(editor->SelectionOf(video), 0);
    EXPECT_EQ(editor->SelectionOf(far), 2);
    EXPECT_EQ(editor->SelectionOf(alone), 0);
    // Being linked to a group member is not enough: the audio was not selected when Link ran, so
    // it has no part in the group.
    EXPECT_EQ(editor->SelectionOf(audio), 0);

    // Unlink works on the selection SelectGroup has just made, which is how it reaches video.
    arranger->Unlink();
    EXPECT_EQ(+Master(video)->header.linkGroup, 0);
    EXPECT_EQ(+Master(audio)->header.linkId, video);  // link ids are kept
}

TEST_F(Cuts, ResyncRealignsAFamilyOfThreeToTheFirstSelected) {
    const ObjectId video = Add(0, kClipVideo, 0, 100);
    const ObjectId a1 = Add(2, kClipAudio, 10, 110, "", video);
    const ObjectId a2 = Add(3, kClipAudio, 20, 120, "", video);
    for (ObjectId id : {video, a1, a2}) Master(id)->header.linked = 1;
    Sync();
    // Only the video is selected; the two audio clips, 10 and 20 frames late, are found through
    // their link ids.
    Select(video);
    arranger->Resync();
    EXPECT_EQ(LastUndo(), "ReSink");
    for (ObjectId id : {a1, a2}) {
        EXPECT_DOUBLE_EQ(InFrame(id), 0);
        EXPECT_EQ(+Master(id)->header.linked, 0);
    }

    // Two clips only: nothing happens.
    project.ClearUndo();
    // Taking a2 out leaves a family of two. The linked flags are set again so that a cleared flag
    // cannot be why nothing happens.
    Master(a2)->header.linkId = 0;
    Master(a1)->header.linked = 1;
    Master(video)->header.linked = 1;
    Sync();
    arranger->Resync();
    EXPECT_EQ(project.UndoCount(), 0);
}

TEST_F(Cuts, UnsyncMarksOnlyClipsWithPictureAndSound) {
    const ObjectId video = Add(0, kClipVideo, 0, 100);
    const ObjectId mute = Add(1, kClipVideo, 0, 100);
    // Both clips are selected and differ in sound only, so the missing audio channels alone keep
    // this one unmarked.
    Master(mute)->header.audioChannels = 0;
    Sync();
    Select(video);
    Select(mute);
    arranger->Unsync();
    EXPECT_EQ(LastUndo(), "Unsink");
    EXPECT_EQ(+Master(video)->header.linked, 1);
    EXPECT_EQ(+Master(mute)->header.linked, 0);
}

}  // namespace
}  // namespace hx::tl::test
