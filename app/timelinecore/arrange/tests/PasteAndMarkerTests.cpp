// Paste, the timeline's markers and the clips' mark points.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/timelinecore/arrange/Arranger.h"
#include "app/timelinecore/arrange/MarkerFiles.h"
#include "common/core/MemFileStream.h"
#include "app/timelinecore/edit/tests/EditFixture.h"

namespace hx::tl::test {
namespace {

// The project's timeline as its file holds it.
std::string TimelineBytes(CTimeline& t) {
    CMemFileStream stream;
    CTimeline copy;
    copy.CopyFrom(t);
    copy.Write(&stream);
    std::string bytes(static_cast<size_t>(stream.GetLength()), '\0');
    stream.ReadRange(0, stream.GetLength(), bytes.data());
    return bytes;
}

// One Ctrl+Z: the newest step's timeline goes back into the project.
void UndoOnce(CProject& project) {
    CUndoData entry;
    ASSERT_TRUE(project.PopUndo(&entry));
    project.StoreTimeline(&entry.snapshot);
}

class PasteTest : public EditFixture {
protected:
    void SetUp() override {
        EditFixture::SetUp();
        Build({kTrackVideo, kTrackAudio, kTrackAudio}, 1000);
        arranger = std::make_unique<Arranger>(*editor);
    }
    // Copies a picture with its sound (frames in..out) to the clipboard.
    void CopyPair(double in, double out) {
        const ObjectId v = Add(0, kClipVideo, in, out);
        const ObjectId a = Add(1, kClipAudio, in, out, "", v);
        Sync();
        Select(v, 2);
        Select(a, 1);
        editor->Copy();
        editor->UnselectAllClips();
    }
    void PasteAt(double frame) {
        DragContext().clickFrame = frame;
        DragContext().startTrack = 0;
        arranger->Paste();
    }
    std::vector<const CComponent*> Clips(int track) {
        std::vector<const CComponent*> out;
        for (const CComponent* c : master->tracks.GetAt(track)->clips.RawArray()) out.push_back(c);
        return out;
    }
    std::unique_ptr<Arranger> arranger;
};

TEST_F(PasteTest, PastePastTheEndLengthensByTheWholeSpan) {
    CopyPair(0, 100);
    PasteAt(950);
    EXPECT_DOUBLE_EQ(master->header.length, Ms(1100));
    ASSERT_EQ(Clips(0).size(), 2u);
    EXPECT_DOUBLE_EQ(Clips(0)[1]->header.timelineStart, Ms(950));
    EXPECT_EQ(posted, (std::vector<int>{kCmdZoomChange, kCmdUpdateTimelineList}));
    EXPECT_TRUE(warnings.empty());
}

TEST_F(PasteTest, CollidingSoundStepsDownOneTrackAndIsRefusedWhenNoneIsFree) {
    CopyPair(0, 100);
    Add(1, kClipAudio, 300, 400);  // the first audio track is taken where we paste
    Sync();
    PasteAt(300);
    ASSERT_EQ(Clips(2).size(), 1u);
    EXPECT_DOUBLE_EQ(Clips(2)[0]->header.timelineStart, Ms(300));
    EXPECT_EQ(+Clips(2)[0]->header.linkId, +Clips(0).back()->header.id);
    EXPECT_TRUE(warnings.empty());

    Add(1, kClipAudio, 600, 700);
    Add(2, kClipAudio, 600, 700);
    Sync();
    const int before = ClipCount();
    PasteAt(600);
    EXPECT_EQ(warnings, (std::vector<std::string>{kCollidedRemoved}));
    EXPECT_EQ(ClipCount(), before);
}

// A copy pasted where its original lies (in part or whole) is refused like
// one pasted over any other clip; a track never holds two clips at a time.
TEST_F(PasteTest, ACopyPastedOverItsOriginalIsRefused) {
    const ObjectId a = Add(0, kClipVideo, 200, 300);
    Sync();
    Select(a, 2);
    editor->Copy();
    editor->UnselectAllClips();
    for (double at : {200.0, 250.0, 150.0}) {
        SCOPED_TRACE(at);
        warnings.clear();
        PasteAt(at);
        EXPECT_EQ(Clips(0).size(), 1u);
        EXPECT_EQ(warnings, (std::vector<std::string>{kCollidedRemoved}));
    }
    PasteAt(300);  // end to end is room
    EXPECT_EQ(Clips(0).size(), 2u);
}

// Delete A, copy B, paste it: one Ctrl+Z takes the paste back (and the
// timeline's lengthening with it), A stays deleted.
TEST_F(PasteTest, OneUndoTakesBackThePasteAndNothingBeforeIt) {
    const ObjectId a = Add(0, kClipVideo, 0, 100);
    const ObjectId b = Add(0, kClipVideo, 200, 300);
    Sync();
    Select(a, 2);
    editor->Delete();
    Select(b, 2);
    editor->Copy();
    editor->UnselectAllClips();
    const std::string before = TimelineBytes(*master);
    const int steps = project.UndoCount();
    PasteAt(950);
    ASSERT_EQ(ClipCount(), 2);
    EXPECT_EQ(project.UndoCount(), steps + 1);
    EXPECT_EQ(LastUndo(), "Paste");
    UndoOnce(project);
    EXPECT_EQ(TimelineBytes(*master), before);
    EXPECT_EQ(Master(a), nullptr);
    EXPECT_DOUBLE_EQ(master->header.length, Ms(1000));
}

TEST_F(PasteTest, PastingTwiceGivesNewIdsAndLinks) {
    CopyPair(0, 100);
    PasteAt(200);
    PasteAt(400);
    const auto v = Clips(0), a = Clips(1);
    ASSERT_EQ(v.size(), 3u);
    ASSERT_EQ(a.size(), 3u);
    EXPECT_NE(+v[1]->header.id, +v[2]->header.id);
    EXPECT_EQ(+a[1]->header.linkId, +v[1]->header.id);
    EXPECT_EQ(+a[2]->header.linkId, +v[2]->header.id);
    EXPECT_EQ(ClipClipboard().GetSize(), 2);  // the clipboard stays
}

class MarkerTest : public EditFixture {
protected:
    void SetUp() override {
        EditFixture::SetUp();
        Build({kTrackVideo}, 1000);
        arranger = std::make_unique<Arranger>(*editor);
        editor->hooks.seekKernelFrames = [this](int64_t f) { frames.push_back(f); };
        hasKernel = true;
    }
    std::vector<int> Numbers() {
        std::vector<int> n;
        for (const CMarkerPoint* m : master->marks.RawArray()) n.push_back(m->number);
        return n;
    }
    std::unique_ptr<Arranger> arranger;
    std::vector<int64_t> frames;
};

TEST_F(MarkerTest, ToggleAddsThenRemovesAndNumbersKeepGrowing) {
    playMs = 1000;
    arranger->ToggleMarker();
    EXPECT_EQ(Numbers(), std::vector<int>{1});
    EXPECT_EQ(LastUndo(), "Change Mark Point");
    playMs = 1010;  // the same frame
    arranger->ToggleMarker();
    EXPECT_TRUE(Numbers().empty());
    playMs = 2000;
    arranger->ToggleMarker();
    playMs = 500;
    arranger->AddMarker();
    arranger->AddMarker();  // a marker already lies on that frame
    EXPECT_EQ(Numbers(), (std::vector<int>{2, 1}));
    EXPECT_EQ(posted.back(), kCmdMarkChange);
}

TEST_F(MarkerTest, JumpsFindNextPreviousAndKeyedMarkers) {
    for (double t : {1000.0, 3000.0}) {
        playMs = t;
        arranger->AddMarker();
    }
    editor->Refetch();
    master->marks.GetAt(1)->jumpKey = 2;
    playMs = 2000;
    struct Case {
        int which;
        bool found;
        int64_t frame;
    } cases[] = {{0, true, 75}, {1, true, 25}, {2 + 1, true, 75}, {5 + 1, false, 0}};
    for (const Case& c : cases) {
        frames.clear();
        EXPECT_EQ(arranger->GoToMarker(c.which), c.found) << c.which;
        EXPECT_EQ(frames.empty(), !c.found) << c.which;
        if (c.found && !frames.empty()) {
            EXPECT_EQ(frames[0], c.frame) << c.which;
        }
    }
}

TEST_F(MarkerTest, ClipMarkPointsFollowThePlayPositionInMediaTime) {
    const ObjectId clip = Add(0, kClipVideo, 100, 300);
    Master(clip)->header.mediaIn = 2000;
    Sync();
    Select(clip, 2);
    playMs = Ms(150);  // 2 s into the clip, 4 s into the media
    arranger->SetClipMarker();
    ASSERT_EQ(Master(clip)->marks.GetSize(), 1);
    EXPECT_EQ(Master(clip)->marks.GetAt(0)->time, 4000);
    arranger->SetClipMarker();
    EXPECT_EQ(Master(clip)->marks.GetSize(), 0);

    // Copied to the ruler at media time - media in + timeline in.
    playMs = Ms(150);
    arranger->AddClipMarker();
    arranger->CopyClipMarksToRuler();
    arranger->CopyClipMarksToRuler();  // each frame already holds a marker
    ASSERT_EQ(master->marks.GetSize(), 1);
    EXPECT_EQ(master->marks.GetAt(0)->time, static_cast<int64_t>(Ms(150)));
}

TEST_F(MarkerTest, SplitOnMarkPointsCutsAtEveryMark) {
    const ObjectId clip = Add(0, kClipVideo, 0, 300);
    Sync();
    Select(clip, 2);
    for (double t : {Ms(100), Ms(200)}) {
        playMs = t;
        arranger->AddClipMarker();
    }
    editor->Refetch();
    Select(clip, 2);
    arranger->SplitOnClipMarkers();
    EXPECT_EQ(LastUndo(), "Split on Mark Points");
    EXPECT_EQ(master->tracks.GetAt(0)->clips.GetSize(), 3);
    EXPECT_DOUBLE_EQ(Master(clip)->header.timelineEnd, Ms(100));
}

// Importing a marker file replaces the clip's mark points as one undo step.
TEST_F(MarkerTest, ImportedMarkPointsAreOneUndoStep) {
    const ObjectId clip = Add(0, kClipVideo, 0, 300);
    Sync();
    Select(clip, 2);
    playMs = 1000;
    arranger->AddClipMarker();
    CMarkerPointList file;
    for (int64_t t : {2000, 5000}) {
        auto m = std::make_unique<CMarkerPoint>();
        m->time = t;
        m->number = static_cast<int>(t / 1000);
        file.InsertSorted(std::move(m));
    }
    const char* tmp = std::getenv("HALVEX_TEST_TMP");
    const std::string path = std::string(tmp ? tmp : "/tmp") + "/imported.MRK";
    ASSERT_TRUE(WriteMarkerFile(file, path, false));
    Sync();
    Select(clip, 2);
    const std::string before = TimelineBytes(*master);
    const int steps = project.UndoCount();
    ASSERT_TRUE(arranger->ImportClipMarkers(path));
    ASSERT_EQ(Master(clip)->marks.GetSize(), 2);
    EXPECT_EQ(project.UndoCount(), steps + 1);
    EXPECT_EQ(LastUndo(), "Import Markers");
    UndoOnce(project);
    EXPECT_EQ(TimelineBytes(*master), before);
    ASSERT_EQ(Master(clip)->marks.GetSize(), 1);
    EXPECT_EQ(Master(clip)->marks.GetAt(0)->time, 1000);
}

// A mark set at the play position holds the instant of the media playing
// there, and Split on Mark Points cuts where that instant plays: past a
// trimmed start, at the clip's speed, mirrored on a reversed clip. The
// piece that begins at the cut begins its media at the mark.
TEST_F(MarkerTest, SplitOnMarkPointsCutsWhereTheMarkedInstantPlays) {
    struct Case {
        const char* what;
        double inMs, outMs, mediaIn;
        float speed;
        bool reverse;
        double playMs, markMs;
    } cases[] = {
        {"plain", 0, 12000, 0, 1.0f, false, 4000, 4000},
        {"trimmed by 2 s", 0, 12000, 2000, 1.0f, false, 4000, 6000},
        {"slowed to half", 0, 12000, 0, 0.5f, false, 4000, 2000},
        {"trimmed, slowed, later", 2000, 14000, 3000, 0.5f, false, 6000, 5000},
        {"reversed", 0, 12000, 0, 1.0f, true, 4000, 8000},
        {"reversed, trimmed, fast", 4000, 10000, 2000, 2.0f, true, 5000, 12000},
    };
    for (const Case& c : cases) {
        master->tracks.GetAt(0)->clips.RemoveAll();
        const ObjectId id = Add(0, kClipVideo, c.inMs / 40, c.outMs / 40);
        CComponentData& h = Master(id)->header;
        h.mediaIn = c.mediaIn;
        h.speed = c.speed;
        h.reverse = c.reverse ? 1 : 0;
        h.mediaLength = (c.outMs - c.inMs) * c.speed;
        Sync();
        Select(id, 2);
        playMs = c.playMs;
        arranger->AddClipMarker();
        ASSERT_EQ(Master(id)->marks.GetSize(), 1) << c.what;
        EXPECT_EQ(Master(id)->marks.GetAt(0)->time, static_cast<int64_t>(c.markMs)) << c.what;

        Sync();
        Select(id, 2);
        arranger->SplitOnClipMarkers();
        const auto& pieces = master->tracks.GetAt(0)->clips.RawArray();
        ASSERT_EQ(pieces.size(), 2u) << c.what;
        const CComponent* left = Master(id);
        const CComponent* right = pieces[0] == left ? pieces[1] : pieces[0];
        EXPECT_DOUBLE_EQ(left->header.timelineStart, c.inMs) << c.what;
        EXPECT_DOUBLE_EQ(left->header.timelineEnd, c.playMs) << c.what;
        EXPECT_DOUBLE_EQ(right->header.timelineStart, c.playMs) << c.what;
        EXPECT_DOUBLE_EQ(right->header.timelineEnd, c.outMs) << c.what;
        const CComponent* later = c.reverse ? left : right;
        EXPECT_DOUBLE_EQ(later->header.mediaIn, c.markMs) << c.what;
    }
}

}  // namespace
}  // namespace hx::tl::test
