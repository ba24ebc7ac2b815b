// Clip lists: sorting, stream expansion, sort records, linked removal, drop
// layout and the viewer device collection.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/model/DmxDevViewer.h"
#include "common/model/FixtureKinds.h"
#include "common/model/Timeline.h"

namespace {

// Builds clip lists in memory, runs list operations on them and compares the outcome clip by clip
// or as a whole. Clip() makes the clips on the heap, and the tests hand them to a list by raw
// pointer while keeping that pointer to look at ids, times and tracks later. Names() and Shape()
// turn a list into plain values that compare with ==. The tests share no state, and the one clip
// deleted by hand is one that DetachAt gave back.
CComponent* Clip(int kind, const char* name = "", double start = 0, double end = 0) {
    auto* c = new CComponent();
    c->header.kind = kind;
    // The count leaves the last byte of the name alone, so a name that fills the field ends
    // correctly only if the constructor zeroed that byte.
    std::strncpy(c->header.name, name, sizeof c->header.name - 1);
    c->header.timelineStart = start;
    c->header.timelineEnd = end;
    return c;
}

std::vector<std::string> Names(CComponentList& list) {
    std::vector<std::string> out;
    for (CComponent* c : list.RawArray()) out.emplace_back(c->header.name);
    return out;
}

// Kind, follower stream / channel and track index of every clip.
std::vector<std::vector<int>> Shape(CComponentList& list) {
    // The link is reduced to 0 or 1 because ids are handed out at run time; expected rows can then
    // be written as constants.
    std::vector<std::vector<int>> out;
    for (CComponent* c : list.RawArray())
        out.push_back({c->header.kind, c->header.linkId != 0, c->header.videoStreamIndex,
                       c->header.audioChannelIndex, c->trackIndex});
    return out;
}

}  // namespace

TEST(ClipListSort, StableInBothDirections) {
    CComponentList list;
    list.Add(Clip(1, "b"));
    list.Add(Clip(1, "A"));
    list.Add(Clip(1, "a"));
    // "A" was added before "a", so the expected order is the same whether or not letter case
    // counts.
    list.SortBy(1, 0);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"A", "a", "b"}));

    CComponentList times;
    const double starts[] = {5, 9, 9, 1};
    const char* names[] = {"s5", "s9first", "s9second", "s1"};
    for (int i = 0; i < 4; ++i) times.Add(Clip(1, names[i], starts[i], starts[i] + 1));
    // Descending by start time. The two clips at 9 must keep the order they were added in, which
    // reversing an ascending result would break.
    times.SortBy(10, 1);
    EXPECT_EQ(Names(times), (std::vector<std::string>{"s9first", "s9second", "s5", "s1"}));

    // This sort moves nothing, yet the list must still record the new column.
    times.SortBy(8, 0);
    EXPECT_EQ(Names(times), (std::vector<std::string>{"s9first", "s9second", "s5", "s1"}));
    EXPECT_EQ(times.sortColumn, 8);
}

TEST(ClipListExpand, StreamsBecomeFollowersAndRepeatingChangesNothing) {
    CComponentList list;
    CComponent* video = Clip(kClipVideo, "movie");
    // The leader itself stands for the first video stream, so one stream and two channels give 1 +
    // 0 + 2 = 3 clips.
    video->header.videoStreams = 1;
    video->header.audioChannels = 2;
    list.Add(video);
    list.ExpandStreams(0);
    const auto once = Shape(list);
    ASSERT_EQ(once.size(), 3u);
    EXPECT_EQ(once[1], (std::vector<int>{kClipAudio, 1, 0, 0, 1}));
    EXPECT_EQ(once[2], (std::vector<int>{kClipAudio, 1, 0, 1, 2}));
    EXPECT_EQ(list.GetAt(1)->header.linkId, video->header.id);
    EXPECT_EQ(list.GetAt(1)->levels.GetSize(), 2);  // default envelope
    // A second pass must not pile up followers: the list stays at 3 clips instead of growing to 5.
    list.ExpandStreams(0);
    EXPECT_EQ(Shape(list), once);

    CComponentList audio;
    CComponent* wide = Clip(kClipAudio, "stems");
    // Channels are capped at 16 and the leader carries channel 0, so 15 followers are added and
    // the last has index 15.
    wide->header.audioChannels = 20;
    audio.Add(wide);
    audio.ExpandStreams(0);
    EXPECT_EQ(audio.GetSize(), 16);
    EXPECT_EQ(audio.GetAt(15)->header.audioChannelIndex, 15);

    CComponentList follower;
    CComponent* f = Clip(kClipVideo);
    // A clip marked as linked is left alone by mode 0, while mode 1 expands it: two video streams
    // give the clip and one follower.
    f->header.linked = 1;
    f->header.videoStreams = 2;
    follower.Add(f);
    follower.ExpandStreams(0);
    EXPECT_EQ(follower.GetSize(), 1);
    follower.ExpandStreams(1);
    EXPECT_EQ(follower.GetSize(), 2);
    follower.ExpandStreams(5);  // removes the followers, adds none
    EXPECT_EQ(follower.GetSize(), 1);

    CComponentList noPicture;
    CComponent* n = Clip(kClipVideo);
    // Without a video stream the leader takes no track from the audio, so the channels start at
    // track 0 instead of 1.
    n->header.audioChannels = 2;
    noPicture.Add(n);
    noPicture.ExpandStreams(0);
    ASSERT_EQ(noPicture.GetSize(), 3);
    EXPECT_EQ(noPicture.GetAt(1)->trackIndex, 0);
    EXPECT_EQ(noPicture.GetAt(2)->trackIndex, 1);

    // Damaged stream counts do not flood the list.
    CComponentList damaged;
    CComponent* d = Clip(kClipVideo);
    d->header.videoStreams = 0x7fffffff;
    d->header.audioChannels = 0x7fffffff;
    damaged.Add(d);
    damaged.ExpandStreams(0);
    // The leader counts as the first of 16 video streams, so 15 video followers and 16 audio
    // followers join it.
    EXPECT_EQ(damaged.GetSize(), 1 + 15 + 16);
}

TEST(ClipListSort, SortRecordsPerTrack) {
    CComponentList clips;
    const int tracks[] = {2, 0, 2};
    const double starts[] = {500, 100, 200};
    for (int i = 0; i < 3; ++i) {
        CComponent* c = Clip(kClipVideo, "", starts[i], starts[i] + 100);
        c->trackIndex = tracks[i];
        clips.Add(c);
    }
    CSortDataListArray out;
    ASSERT_EQ(SortComponentsByTime(&out, &clips), 0);
    ASSERT_EQ(out.GetSize(), 2);
    CSortDataList* first = out.GetAt(0);
    // The lists come in the order in which their tracks first appear among the clips, here 2
    // before 0, not in track order.
    EXPECT_EQ(first->trackIndex, 2);
    ASSERT_EQ(first->GetSize(), 2);
    // A record's position is the clip's index in the source list, so sorting the records leaves
    // the clips where they are.
    EXPECT_EQ(first->GetAt(0)->position, 2);  // start 200 before 500
    EXPECT_EQ(first->GetAt(1)->position, 0);
    EXPECT_EQ(first->sortColumn, 8);
    EXPECT_EQ(out.GetAt(1)->trackIndex, 0);
    EXPECT_EQ(SortComponentsByTime(&out, nullptr), -1);
}

TEST(ClipListEdit, LinkedRemovalAndDropLayout) {
    CComponentList list;
    CComponent* a = Clip(1, "A");
    CComponent* b = Clip(2, "B");
    CComponent* c = Clip(2, "C");
    list.Add(a);
    list.Add(b);
    list.Add(c);
    list.Add(Clip(1, "D"));
    // A link is stored in the follower alone and holds the leader's id; nothing is set on A.
    b->header.linkId = a->header.id;
    c->header.linkId = a->header.id;
    list.RemoveLinkedClips();
    EXPECT_EQ(Names(list), (std::vector<std::string>{"A", "D"}));

    CComponentList av;
    CComponent* v = Clip(kClipVideo, "V");
    CComponent* s = Clip(kClipAudio, "S");
    s->header.linkId = v->header.id;
    av.Add(v);
    av.Add(s);
    av.Add(Clip(1, "other"));
    // The call names the follower, so the leader has to be reached through linkId. "other" has no
    // link and stays.
    av.RemoveById(s->header.id, true);  // the audio and its video leader
    EXPECT_EQ(Names(av), (std::vector<std::string>{"other"}));
    // Index 1 is one past the single clip left, which is reported as -1. The out pointer may be
    // omitted.
    EXPECT_EQ(av.DetachAt(1), -1);
    CComponent* detached = nullptr;
    EXPECT_EQ(av.DetachAt(0, &detached), 0);
    EXPECT_EQ(av.GetSize(), 0);
    delete detached;

    // Two video clips of 10 s and 5 s dropped at 60 s follow one another;
    // their linked audio keeps the leaders' times on the tracks below.
    CComponentList drop;
    CComponent* v1 = Clip(kClipVideo, "v1", 0, 10000);
    CComponent* v2 = Clip(kClipVideo, "v2", 0, 5000);
    CComponent* a1 = Clip(kClipAudio, "a1", 0, 10000);
    a1->header.linkId = v1->header.id;
    a1->header.trackOffset = 1;
    drop.Add(v1);
    drop.Add(v2);
    drop.Add(a1);
    ASSERT_EQ(drop.LayoutForDrop(60000), 0);
    EXPECT_EQ(v1->header.timelineStart, 60000.0);
    EXPECT_EQ(v1->header.timelineEnd, 70000.0);
    EXPECT_EQ(v2->header.timelineStart, 70000.0);
    EXPECT_EQ(v2->header.timelineEnd, 75000.0);
    // a1 was added last, but it takes its start from v1 through the link; laid out in list order
    // it would start at 75000.
    EXPECT_EQ(a1->header.timelineStart, 60000.0);
    EXPECT_EQ(a1->trackIndex, 2);

    int64_t range[2] = {0, 0};
    // The given limits already enclose the clips' 60000 to 75000 and come back unchanged. The
    // zeros put in the array beforehand do not count as a start.
    drop.GetTimeRangeWith(range, 1000, 90000);
    EXPECT_EQ(range[0], 1000);
    EXPECT_EQ(range[1], 90000);
    int64_t first = 0, last = 0;
    drop.GetTimeRange(&first, &last);
    EXPECT_EQ(first, 60000);
    EXPECT_EQ(last, 75000);
}

TEST(ClipListViewer, EqualDmxClipsShareDevices) {
    CComponentList list;
    for (int i = 0; i < 2; ++i) {
        CComponent* c = Clip(kClipDmx, "cue");
        c->header.dmxBaseChannel = 4;
        c->header.dmxUniverse = 1;
        c->header.reserved988 = 77;
        // The device name drops the folder and the last extension only, so the dot inside
        // "stage.left" survives.
        std::strcpy(c->header.mediaPath, "C:\\shows\\stage.left.hdmx");
        c->dmx.groupCount = 1;
        c->dmx.groupChannels[0] = 40;
        auto f = CreateFixtureOfKind(101);
        std::strcpy(f->profileName, "par");
        c->fixtures.Add(f.release());
        list.Add(c);
    }
    DmxDevViewerList devices;
    ASSERT_EQ(list.CollectDmxDevices(&devices), 0);
    // Each clip has its base channel 4 and one group copy at 40, which makes four positions; equal
    // ones are shared, leaving two.
    ASSERT_EQ(devices.entries.size(), 2u);
    const DMX_DevViewer* d = devices.entries[0];
    EXPECT_EQ(d->data.baseChannel, 4);
    EXPECT_EQ(devices.entries[1]->data.baseChannel, 40);
    EXPECT_EQ(d->data.universe, 1);
    EXPECT_EQ(d->data.clipValue, 77);
    EXPECT_STREQ(d->data.deviceName, "stage.left");
    EXPECT_STREQ(d->data.clipName, "cue");
    ASSERT_EQ(d->fixtures.size(), 1u);
    EXPECT_EQ(d->fixtures[0]->kind, 101);

    // A different profile no longer matches.
    std::strcpy(list.GetAt(1)->fixtures.GetAt(0)->profileName, "spot");
    // The same output list is passed again without being emptied. Two positions times two profiles
    // give 4 entries.
    list.CollectDmxDevices(&devices);
    EXPECT_EQ(devices.entries.size(), 4u);
    FreeDmxDevViewerList(&devices);
    EXPECT_TRUE(devices.entries.empty());
    EXPECT_EQ(devices.changeCounter, 1);
}

namespace {

// The first clip with the id, found the plain way.
CComponent* FirstWithId(CComponentList& list, ObjectId id) {
    for (CComponent* c : list.RawArray())
        if (c && c->header.id == id) return c;
    return nullptr;
}

}  // namespace

// The id index of a long list answers like a walk over the list after every
// kind of edit, announced or not: inserts, removals, detaching, sorting,
// swapping in place, ids given anew and equal ids (the first one wins).
TEST(ClipListFind, IdIndexFollowsEveryEdit) {
    CComponentList list;
    std::vector<ObjectId> asked;
    for (int i = 0; i < 200; ++i) {
        // Starts run down from 200 to 1, so a later ascending sort moves nearly every clip.
        CComponent* c = Clip(kClipVideo, ("c" + std::to_string(i)).c_str(), 200.0 - i, 300.0 - i);
        list.Add(c);
        // Ids stay in this list after their clips are gone, so each check also asks for ids that
        // must give null.
        asked.push_back(c->header.id);
    }
    // A failed ASSERT leaves just this lambda, so the later steps of the test still run.
    auto check = [&](const char* step) {
        for (ObjectId id : asked) {
            CComponent* want = FirstWithId(list, id);
            ASSERT_EQ(list.FindById(id), want) << step << " id " << id;
        }
        ASSERT_EQ(list.FindById(-12345), nullptr) << step;
    };
    check("built");

    CComponent* front = Clip(kClipAudio, "front");
    // Every other clip moves up by one, so positions remembered from the last check are all off by
    // one.
    list.InsertAt(0, front);
    asked.push_back(front->header.id);
    check("inserted at the front");

    list.RemoveAt(50);
    CComponent* detached = nullptr;
    ASSERT_EQ(list.DetachAt(10, &detached), 0);
    check("removed and detached");

    // The list holds the clip again under its old id, so an id that had just been answered with
    // null must be found once more.
    list.Add(detached);  // the same clip again, at the end
    check("added back");

    list.SortBy(10, 0);  // by start time: reverses the order
    check("sorted");

    // The swap goes through the raw array, so the list gets no call that could tell it to rebuild
    // its index.
    std::swap(list.RawArray()[3], list.RawArray()[150]);
    check("swapped in place");

    // New ids in place, as a copied timeline gets them: the old ids are gone.
    for (int i = 0; i < 20; ++i) list.RawArray()[i]->header.id = NewObjectId(kObjectKindClip);
    // The new ids join the old ones, so the next check covers both the ids that appeared and those
    // that vanished.
    for (int i = 0; i < 20; ++i) asked.push_back(list.RawArray()[i]->header.id);
    check("renumbered");

    // Two clips given the same id: the earlier one is found.
    list.RawArray()[120]->header.id = list.RawArray()[40]->header.id;
    // An index that lets later entries overwrite earlier ones would return clip 120 here instead
    // of clip 40.
    check("equal ids");
    EXPECT_EQ(list.FindById(list.RawArray()[40]->header.id), list.RawArray()[40]);

    list.RemoveAll();
    check("emptied");
}
