// Conflict tests, paste filtering, track offsets, re-linking and snapping.
#include "EditFixture.h"

namespace hx::tl::test {
namespace {

class ClipListOps : public EditFixture {
protected:
    void SetUp() override {
        EditFixture::SetUp();
        Build({kTrackVideo, kTrackVideo, kTrackAudio, kTrackVideo}, 1000);
    }
    // A free copy of a clip placed on a track, for the tests.
    static CComponent* Copy(int track, double in, double out, ObjectId id = 0) {
        auto* c = new CComponent();
        if (id) c->header.id = id;
        c->header.kind = kClipVideo;
        c->header.timelineStart = Ms(in);
        c->header.timelineEnd = Ms(out);
        c->header.mediaLength = Ms(out - in);
        c->trackIndex = track;
        return c;
    }
};

TEST_F(ClipListOps, ConflictRuleOfOneClipAgainstAList) {
    CComponentList list;
    list.Add(Copy(0, 0, 100));
    struct Case {
        const char* what;
        int track;
        double in, out;
        bool conflict;
        int state;
    };
    const Case cases[] = {
        {"touching at frame 100", 0, 100, 150, false, 0},
        {"starting at frame 99", 0, 99, 150, true, 1},
        {"overlap on another track", 1, 50, 80, false, 0},
        {"before frame 0", 1, -1, 20, true, 2},
        {"past the timeline's end", 1, 990, 1001, true, 2},
    };
    for (const Case& c : cases) {
        std::unique_ptr<CComponent> clip(Copy(c.track, c.in, c.out));
        EXPECT_EQ(editor->TestClipConflict(list, *clip, 0, 1000, false, nullptr, false), c.conflict)
            << c.what;
        EXPECT_EQ(ConflictOf(*clip), c.state) << c.what;
    }
    // With room to grow asked for, the overshoot plus ten seconds.
    std::unique_ptr<CComponent> late(Copy(1, 990, 1001));
    int64_t extend = 0;
    EXPECT_FALSE(editor->TestClipConflict(list, *late, 0, 1000, false, &extend, false));
    EXPECT_EQ(extend, 40 + 10000);
    // The clip itself is no obstacle unless same ids count.
    std::unique_ptr<CComponent> self(Copy(0, 10, 90, list.GetAt(0)->header.id));
    EXPECT_FALSE(editor->TestClipConflict(list, *self, 0, 1000, false, nullptr, false));
    EXPECT_TRUE(editor->TestClipConflict(list, *self, 0, 1000, false, nullptr, true));
}

TEST_F(ClipListOps, MovedClipsAreNotTestedAgainstEachOtherButTheirBoundsAre) {
    CComponentList edited;
    edited.Add(Copy(0, 0, 100));
    edited.Add(Copy(0, 50, 150));
    EXPECT_EQ(editor->CheckOverlaps(&edited, nullptr, nullptr, false), 2);
    editor->SetEditState(kEditMove);
    EXPECT_EQ(editor->CheckOverlaps(&edited, nullptr, nullptr, false), 0);
    edited.Add(Copy(0, 950, 1010));
    EXPECT_EQ(editor->CheckOverlaps(&edited, nullptr, nullptr, false), 2);
    EXPECT_EQ(editor->CheckOverlaps(nullptr, nullptr, nullptr, false), 0);
}

TEST_F(ClipListOps, PasteDropsAClipPastTheEndWithItsPartnerAndClipsThatHitExistingOnes) {
    CComponentList pasted, existing;
    CComponent* video = Copy(0, 950, 1050);
    CComponent* audio = Copy(2, 950, 1050);
    audio->header.kind = kClipAudio;
    audio->header.linkId = video->header.id;
    pasted.Add(video);
    pasted.Add(audio);
    pasted.Add(Copy(1, 0, 100));  // hits the existing clip
    pasted.Add(Copy(3, 0, 100));  // fits
    existing.Add(Copy(1, 50, 70));
    EXPECT_EQ(editor->RetimeClipsForPaste(&pasted, &existing, false), 3);
    ASSERT_EQ(pasted.GetSize(), 1);
    EXPECT_EQ(pasted.GetAt(0)->trackIndex, 3);
}

TEST_F(ClipListOps, TrackOffsetStepsTowardZeroPastLockedAndWrongTracks) {
    // Tracks: 0 video, 1 video, 2 audio, 3 video (locked in some cases).
    struct Case {
        const char* what;
        bool lock3, lock1;
        int requested;
        int result, offset;
    };
    const Case cases[] = {
        {"three down onto a locked track: two is audio, one fits", true, false, 3, 1, 1},
        {"three down, free", false, false, 3, 0, 3},
        {"zero is one attempt", false, false, 0, 0, 0},
        {"nothing fits", true, true, 3, 1, 0},
        {"more attempts than tracks", false, false, 9, 2, 0},
    };
    for (const Case& c : cases) {
        working.tracks.GetAt(3)->header.flags[1] = c.lock3 ? 1 : 0;
        working.tracks.GetAt(1)->header.flags[1] = c.lock1 ? 1 : 0;
        CComponentList list;
        list.Add(Copy(0, 0, 10));
        int offset = c.requested;
        EXPECT_EQ(editor->FindTrackForClip(&list, &offset, 0), c.result) << c.what;
        EXPECT_EQ(offset, c.offset) << c.what;
    }
    // Locked at the start row too: no offset fits at all.
    for (int t : {0, 1, 3}) working.tracks.GetAt(t)->header.flags[1] = 1;
    CComponentList list;
    list.Add(Copy(0, 0, 10));
    int offset = 2;
    EXPECT_EQ(editor->FindTrackForClip(&list, &offset, 0), 2);
    EXPECT_EQ(offset, 0);
    CTimeline empty;
    ClipEditor none(empty);
    offset = 1;
    EXPECT_EQ(none.FindTrackForClip(&list, &offset, 0), 2);
}

TEST_F(ClipListOps, PastedUnsyncedFamiliesShareOneFreshLink) {
    CComponentList list;
    const ObjectId oldLink = 4242;
    for (int i = 0; i < 2; ++i) {
        CComponent* c = Copy(2 + i, 10, 20);
        c->header.kind = kClipAudio;
        c->header.linkId = oldLink;
        c->header.linked = 1;
        list.Add(c);
    }
    list.Add(Copy(1, 5, 20));
    int first = -1, last = -1, kind = 0;
    int64_t start = -1;
    // The clip without link counts once; the family twice, once for each of
    // its members met in the walk, and ends with the id of the second visit.
    EXPECT_EQ(editor->RenewPastedClipIds(&list, &first, &last, &start, &kind), 5);
    const ObjectId fresh = list.GetAt(0)->header.linkId;
    EXPECT_NE(fresh, oldLink);
    EXPECT_EQ(+list.GetAt(1)->header.linkId, fresh);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(last, 3);
    EXPECT_EQ(start, 5);
    EXPECT_EQ(kind, kClipAudio);
}

// The families of many clips at once are the families of each in turn, in
// the same order, each clip once: partners that link to the clip, the clip
// it links to, and an unsynced partner only when its kind fits.
TEST_F(ClipListOps, FamiliesOfManyClipsMatchTheirFamiliesOneByOne) {
    const ObjectId a = Add(0, kClipVideo, 0, 100);
    const ObjectId aSound = Add(2, kClipAudio, 0, 100, "", a);
    const ObjectId b = Add(1, kClipVideo, 0, 100);
    const ObjectId bSound = Add(2, kClipAudio, 200, 300, "", b);
    const ObjectId bUnsynced = Add(3, kClipVideo, 400, 500, "", b);
    Master(bSound)->header.linked = 1;  // unsynced audio of b
    const ObjectId lone = Add(3, kClipVideo, 0, 100);
    Sync();
    auto seedsOf = [&](std::initializer_list<ObjectId> ids) {
        auto seeds = std::make_unique<CComponentList>();
        for (ObjectId id : ids) {
            CComponentList one;
            editor->CollectClipsById(id, &one);
            for (const CComponent* c : one.RawArray())
                if (c->header.id == id) {
                    auto* copy = new CComponent();
                    copy->CopyFrom(*c);
                    seeds->Add(copy);
                }
        }
        return seeds;
    };
    auto ids = [](const CComponentList& l) {
        std::vector<ObjectId> out;
        for (const CComponent* c : l.RawArray()) out.push_back(+c->header.id);
        return out;
    };
    const std::initializer_list<ObjectId> orders[] = {
        {aSound, b, lone}, {b, a, aSound}, {bSound, bUnsynced}, {lone}, {}};
    for (const auto& order : orders) {
        auto seeds = seedsOf(order);
        CComponentList expected, family;
        std::set<ObjectId> seen;
        for (const CComponent* s : seeds->RawArray()) {
            editor->CollectLinkedClips(s->header.id, s->header.linkId, s->header.kind, &family,
                                       false);
            for (const CComponent* f : family.RawArray()) {
                if (!seen.insert(+f->header.id).second) continue;
                auto* copy = new CComponent();
                copy->CopyFrom(*f);
                expected.Add(copy);
            }
        }
        CComponentList got;
        const int n = editor->CollectLinkedFamilies(*seeds, &got);
        EXPECT_EQ(n, got.GetSize());
        EXPECT_EQ(ids(got), ids(expected));
        for (int i = 0; i < got.GetSize() && i < expected.GetSize(); ++i) {
            EXPECT_EQ(got.GetAt(i)->trackIndex, expected.GetAt(i)->trackIndex);
            EXPECT_EQ(TrackKindOf(*got.GetAt(i)), TrackKindOf(*expected.GetAt(i)));
        }
    }
    // The unsynced audio follows a video seed only when the kind fits.
    auto videoOfB = seedsOf({b});
    CComponentList got;
    editor->CollectLinkedFamilies(*videoOfB, &got);
    EXPECT_EQ(ids(got), (std::vector<ObjectId>{b, bUnsynced}));
    EXPECT_EQ(editor->CollectLinkedFamilies(*videoOfB, nullptr), -1);
}

TEST_F(ClipListOps, SnapPrefersTheNearestCandidateAndKeepsTheFirstOnATie) {
    auto mark = std::make_unique<CMarkerPoint>();
    mark->time = static_cast<int64_t>(Ms(105));
    working.marks.InsertSorted(std::move(mark));
    CComponentList clips;
    clips.Add(Copy(0, 106, 200));  // start 6 px away
    EXPECT_EQ(editor->FindSnapFrame(100, &clips), 105);
    clips.Add(Copy(0, 94, 95));  // 5 px on the other side: the marker was first
    EXPECT_EQ(editor->FindSnapFrame(100, &clips), 105);
    EXPECT_EQ(editor->FindSnapFrame(500, &clips), -1);
    editor->pixelsPerFrame = 0.5;  // 14 frames of tolerance
    EXPECT_EQ(editor->FindSnapFrame(119, &clips), 106);
}

}  // namespace
}  // namespace hx::tl::test
