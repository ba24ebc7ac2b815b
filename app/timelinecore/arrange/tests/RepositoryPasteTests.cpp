// Clips handed to the timeline from a repository or the trim window: the
// drag's start, the drop on a track and the send to the play position.
#include <memory>
#include <vector>

#include "app/timelinecore/arrange/RepositoryPaste.h"
#include "app/timelinecore/edit/tests/EditFixture.h"

namespace hx::tl::test {
namespace {

// Tracks: V1 V2 A1 A2; frames at 25 fps.
class RepositoryPasteTest : public EditFixture {
protected:
    void SetUp() override {
        EditFixture::SetUp();
        Build({kTrackVideo, kTrackVideo, kTrackAudio, kTrackAudio}, 1000);
        hasKernel = true;
        // The player follows every seek.
        editor->hooks.seekKernelMs = [this](double ms) {
            seeks.push_back(ms);
            playMs = ms;
        };
        paste = std::make_unique<RepositoryPaste>(*editor);
        paste->setPlayRange = [this](double ms) { playRanges.push_back(ms); };
    }
    // Hands clips over as a repository browser does: each repository clip
    // of the given length (frames) with its sound expanded, end to end.
    void HandOver(const std::vector<std::pair<int, double>>& clips) {
        CComponentList l;
        for (auto [kind, frames] : clips) {
            auto* c = new CComponent();
            c->header.kind = kind;
            c->header.mediaLength = Ms(frames);
            c->header.timelineEnd = Ms(frames);
            c->header.speed = 1.0f;
            c->header.videoStreams = kind == kClipVideo ? 1 : 0;
            c->header.audioChannels = kind == kClipVideo || kind == kClipAudio ? 1 : 0;
            l.Add(c);
        }
        l.ExpandStreams(0);
        l.LayoutForDrop(0);
        SelectedClipList().CopyFrom(l);
        DragContext().externalSource = 1;
    }
    std::vector<const CComponent*> Clips(int track) {
        std::vector<const CComponent*> out;
        for (const CComponent* c : master->tracks.GetAt(track)->clips.RawArray()) out.push_back(c);
        return out;
    }
    // The first clip of a track that starts at frame, null without.
    const CComponent* At(int track, double frame) {
        for (const CComponent* c : Clips(track))
            if (c->header.timelineStart == Ms(frame)) return c;
        return nullptr;
    }
    std::unique_ptr<RepositoryPaste> paste;
    std::vector<double> playRanges;
};

TEST_F(RepositoryPasteTest, SentClipsGoToThePlayPositionWithTheirSoundAndThePlayerEndsAfterThem) {
    playMs = Ms(200);
    HandOver({{kClipVideo, 50}, {kClipVideo, 30}});
    ASSERT_TRUE(paste->CopyFromRepository());
    ASSERT_EQ(Clips(0).size(), 2u);
    const CComponent* first = At(0, 200);
    const CComponent* second = At(0, 250);
    ASSERT_TRUE(first && second);
    EXPECT_DOUBLE_EQ(second->header.timelineEnd, Ms(280));
    // The sounds lie under their pictures on A1, linked to the new ids.
    ASSERT_EQ(Clips(2).size(), 2u);
    EXPECT_EQ(+At(2, 200)->header.linkId, +first->header.id);
    EXPECT_EQ(+At(2, 250)->header.linkId, +second->header.id);
    EXPECT_NE(+first->header.id, +SelectedClipList().GetAt(0)->header.id);
    EXPECT_EQ(LastUndo(), "Paste");
    EXPECT_EQ(project.UndoCount(), 1);
    ASSERT_FALSE(seeks.empty());
    EXPECT_DOUBLE_EQ(seeks.back(), Ms(280));  // mode 0: at their end
    EXPECT_EQ(posted.back(), kCmdCenterTimelineCursor);
    EXPECT_TRUE(warnings.empty());
    // Sent again, the same clips land again, after the first ones.
    ASSERT_TRUE(paste->CopyFromRepository());
    EXPECT_EQ(Clips(0).size(), 4u);
    EXPECT_TRUE(At(0, 280) && At(0, 330));
}

// A drop lands the earliest clip on the pointer's frame, however far the
// play position is; one that collides is refused and the operator is told.
TEST_F(RepositoryPasteTest, DropsLandAtThePointerAndACollidingOneIsRefusedWithAWarning) {
    playMs = Ms(900);
    Add(0, kClipVideo, 80, 160);
    Sync();
    struct Case {
        double pointer;
        bool lands;
    };
    for (const Case c : {Case{300, true}, Case{100, false}}) {
        SCOPED_TRACE(c.pointer);
        warnings.clear();
        const int before = ClipCount();
        HandOver({{kClipVideo, 50}});
        TimelineDragContext& dc = DragContext();
        dc.anchorFrame = 0;
        dc.cursorFrame = c.pointer;
        dc.startTrack = dc.cursorTrack = 0;
        dc.dropMode = 0;
        paste->PasteDropped();
        if (c.lands) {
            EXPECT_TRUE(At(0, c.pointer));
            EXPECT_TRUE(warnings.empty());
        } else {
            EXPECT_EQ(ClipCount(), before);
            EXPECT_EQ(warnings, std::vector<std::string>{kCollidedRemoved});
            EXPECT_EQ(DragContext().status, 1);
        }
    }
}

// Where the sent clips land when the play position is taken.
TEST_F(RepositoryPasteTest, APlayPositionInsideACollidingClipPlacesThemAtItsEnd) {
    struct Case {
        const char* what;
        std::vector<std::pair<double, double>> onV1;  // clips already there
        double play;
        double expectedAt;  // -1: not placed
    };
    const Case cases[] = {
        {"free", {}, 100, 100},
        {"inside a clip", {{80, 160}}, 100, 160},
        {"the clip's end is taken too", {{80, 160}, {160, 300}}, 100, -1},
        {"the clips would run into the next one", {{150, 300}}, 100, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (CTrack* t : master->tracks.RawArray()) t->clips.RemoveAll();
        for (auto [in, out] : c.onV1) Add(0, kClipVideo, in, out);
        Sync();
        warnings.clear();
        seeks.clear();
        playMs = Ms(c.play);
        const int before = ClipCount();
        HandOver({{kClipVideo, 100}});
        EXPECT_EQ(paste->CopyFromRepository(), c.expectedAt >= 0);
        if (c.expectedAt >= 0) {
            EXPECT_TRUE(At(0, c.expectedAt) && At(2, c.expectedAt));
            EXPECT_TRUE(warnings.empty());
            EXPECT_DOUBLE_EQ(seeks.back(), Ms(c.expectedAt + 100));
        } else {
            EXPECT_EQ(ClipCount(), before);
            EXPECT_EQ(warnings, std::vector<std::string>{kCollidedRemoved});
            EXPECT_EQ(DragContext().status, 1);
            EXPECT_TRUE(seeks.empty());  // the player stays
        }
    }
}

TEST_F(RepositoryPasteTest, SendingPastTheEndLengthensTheTimelineByTheWholeSpan) {
    playMs = Ms(950);
    HandOver({{kClipVideo, 100}, {kClipAudio, 20}});
    ASSERT_TRUE(paste->CopyFromRepository());
    EXPECT_DOUBLE_EQ(master->header.length, Ms(1120));
    EXPECT_EQ(playRanges, std::vector<double>{Ms(1120)});
    EXPECT_TRUE(At(0, 950) && At(2, 950) && At(2, 1050));
    EXPECT_EQ(posted.back(), kCmdUpdateTimelineList);  // no centring after a lengthening
}

// The repository's copy modes: where the clips go and the player ends, and
// whether the transitions follow.
TEST_F(RepositoryPasteTest, CopyModesChooseTheEndOfTheTimelineThePlayerAndTheTransitions) {
    struct Case {
        int mode;
        double expectedAt, playerAt;
        bool transitions;
    };
    const Case cases[] = {
        {0, 100, 150, false},
        {2, 100, 150, true},
        {16, 400, 400, false},  // at the timeline's end, player at their start
        {32, 100, 100, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        for (CTrack* t : master->tracks.RawArray()) t->clips.RemoveAll();
        Add(0, kClipVideo, 300, 400);
        Sync();
        posted.clear();
        playMs = Ms(100);
        HandOver({{kClipVideo, 50}});
        RepositoryCopyMode() = c.mode;
        ASSERT_TRUE(paste->CopyFromRepository());
        EXPECT_TRUE(At(0, c.expectedAt));
        EXPECT_DOUBLE_EQ(playMs, Ms(c.playerAt));
        const bool asked =
            std::find(posted.begin(), posted.end(), kCmdMoveClipsApplyTransitions) != posted.end();
        EXPECT_EQ(asked, c.transitions);
    }
}

TEST_F(RepositoryPasteTest, ACancelledSpeedDialogPlacesNothing) {
    int asked = 0;
    editor->hooks.askSpeed = [&asked](SpeedChoice&) {
        ++asked;
        return 2;
    };
    HandOver({{kClipVideo, 50}});
    RepositoryCopyMode() = 1;
    EXPECT_FALSE(paste->CopyFromRepository());
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(ClipCount(), 0);
    EXPECT_EQ(project.UndoCount(), 0);
    EXPECT_TRUE(editor->hooks.askSpeed);  // the view's dialog is still there
}

TEST_F(RepositoryPasteTest, ADragStartPutsTheClipsOnTheirFamiliesTracksAndRunsAsAMove) {
    const ObjectId there = Add(0, kClipVideo, 0, 50);
    Sync();
    Select(there, 2);
    HandOver({{kClipVideo, 40}});
    paste->StartMoveBegin();
    EXPECT_EQ(editor->EditState(), kEditMove);
    EXPECT_EQ(DragContext().startTrack, 0);
    EXPECT_EQ(editor->SelectionOf(there), 0);
    ASSERT_EQ(SelectedClipList().GetSize(), 2);
    EXPECT_EQ(SelectedClipList().GetAt(0)->trackIndex, 0);
    EXPECT_EQ(SelectedClipList().GetAt(1)->trackIndex, 2);  // the sound on A1
    ASSERT_EQ(UnselectedClipList().GetSize(), 1);
    EXPECT_FALSE(DragObstacles().IsEmpty());
}

TEST_F(RepositoryPasteTest, ADropPlacesTheClipsAtThePointerOnTheTrackUnderIt) {
    HandOver({{kClipVideo, 40}, {kClipVideo, 10}});
    paste->StartMoveBegin();
    DragContext().clickFrame = 300;
    DragContext().cursorTrack = 1;  // released on V2
    EXPECT_EQ(paste->PasteDraggedClips(false), 0);
    EXPECT_EQ(editor->EditState(), kEditIdle);
    EXPECT_TRUE(At(1, 300) && At(1, 340));
    EXPECT_TRUE(At(2, 300) && At(2, 340));
    EXPECT_TRUE(Clips(0).empty());
    EXPECT_EQ(LastUndo(), "Paste");
    // The placed clips are the selection.
    editor->Refetch();
    EXPECT_EQ(editor->SelectionOf(At(1, 300)->header.id), 1);
}

TEST_F(RepositoryPasteTest, ADropLeavesOutWhatCollidesOrHasNoTrackAndTrialPlacesNothing) {
    Add(0, kClipVideo, 280, 320);
    Sync();
    // Laid out end to end: a picture (and sound) 0-40, the DMX clip 40-50
    // and a picture (and sound) 50-60.
    HandOver({{kClipVideo, 40}, {kClipDmx, 10}, {kClipVideo, 10}});
    DragContext().clickFrame = 300;
    DragContext().cursorTrack = 0;
    // Trial: the DMX clip (no DMX track) and the first picture collide.
    EXPECT_GT(paste->PasteDraggedClips(true), 0);
    EXPECT_EQ(ClipCount(), 1);
    EXPECT_EQ(project.UndoCount(), 1);  // each attempt records its entry
    const int removed = paste->PasteDraggedClips(false);
    EXPECT_EQ(removed, 3);  // the first picture and its sound, the DMX clip
    EXPECT_EQ(DragContext().status, 1);
    EXPECT_TRUE(At(0, 350) && At(2, 350));
    for (int t = 0; t < 4; ++t)
        for (const CComponent* c : Clips(t)) EXPECT_NE(c->header.kind, kClipDmx);
    // No sound is left without its picture.
    for (int t = 2; t < 4; ++t)
        for (const CComponent* c : Clips(t)) EXPECT_NE(Master(c->header.linkId), nullptr);
}

TEST_F(RepositoryPasteTest, ASoundThatFindsNoFreeAudioTrackRefusesThePair) {
    Add(2, kClipAudio, 300, 400);
    Add(3, kClipAudio, 300, 400);
    Sync();
    HandOver({{kClipVideo, 40}});
    DragContext().clickFrame = 300;
    EXPECT_EQ(paste->PasteDraggedClips(false), 2);
    EXPECT_EQ(ClipCount(), 2);
    EXPECT_EQ(DragContext().status, 1);
}

}  // namespace
}  // namespace hx::tl::test
