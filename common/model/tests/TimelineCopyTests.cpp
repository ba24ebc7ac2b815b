// Whole-timeline copies onto timelines that already hold content, and the
// hand-over of a timeline's content without a copy.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

#include "common/model/ClipCompare.h"
#include "common/model/FixtureKinds.h"
#include "common/model/tests/ModelTestUtil.h"

namespace {

std::vector<uint8_t> Bytes(CTimeline& t) {
    auto s = NewMemoryStream();
    EXPECT_EQ(t.Write(s.get()), 0);
    return StreamBytes(*s);
}

// tracks x clips rich clips (each with every kind of sub-record), told apart
// by their start and name; one mark.
void Fill(CTimeline& t, int tracks, int clips, double start) {
    for (int i = 0; i < tracks; ++i) {
        auto* track = new CTrack();
        track->header.kind = i % 2 ? kTrackAudio : kTrackDmx;
        track->header.height = 30 + i;
        for (int j = 0; j < clips; ++j) {
            auto c = MakeRichClip();
            c->header.timelineStart = start + j * 100;
            std::snprintf(c->header.name, sizeof c->header.name, "clip %d.%d", i, j);
            c->selection = j % 3;
            c->trackIndex = i;
            track->clips.Add(c.release());
        }
        t.tracks.Add(track);
    }
    auto* m = new CMarkerPoint();
    m->time = static_cast<int64_t>(start);
    t.marks.Add(m);
}

}  // namespace

// Whatever the destination held before (nothing, fewer or more tracks and
// clips, clips with other sub-records), the copy is the source to the byte,
// working fields included, and the source is untouched.
TEST(TimelineCopy, OntoExistingContentGivesTheSourceExactly) {
    struct Case {
        const char* what;
        int tracks, clips;
    };
    const Case cases[] = {{"empty", 0, 0}, {"fewer", 1, 2}, {"same shape", 3, 4}, {"more", 5, 7}};
    CTimeline source;
    std::strcpy(source.header.name, "Source");
    Fill(source, 3, 4, 1000);
    source.tracks.GetAt(1)->clips.GetAt(2)->levels.RemoveAll();
    source.tracks.GetAt(2)->clips.GetAt(0)->fixtures.RemoveAll();
    source.workCopied = 5;
    const auto sourceBytes = Bytes(source);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CTimeline dst;
        Fill(dst, c.tracks, c.clips, 50000);
        dst.CopyFrom(source);
        EXPECT_EQ(Bytes(dst), sourceBytes);
        EXPECT_EQ(Bytes(source), sourceBytes);
        EXPECT_EQ(dst.workCopied, 5);
        ASSERT_EQ(dst.tracks.GetSize(), 3);
        for (int i = 0; i < 3; ++i) {
            const CTrack* from = source.tracks.GetAt(i);
            const CTrack* to = dst.tracks.GetAt(i);
            EXPECT_NE(from, to);
            EXPECT_EQ(to->header.id, from->header.id);
            ASSERT_EQ(to->clips.GetSize(), 4);
            for (int j = 0; j < 4; ++j) {
                const CComponent* a = from->clips.GetAt(j);
                const CComponent* b = to->clips.GetAt(j);
                EXPECT_NE(a, b);
                EXPECT_EQ(b->header.id, a->header.id);
                EXPECT_EQ(b->selection, a->selection);
                EXPECT_EQ(b->trackIndex, a->trackIndex);
            }
        }
        // The copy is deep: changing it leaves the source alone.
        dst.tracks.GetAt(0)->clips.GetAt(0)->levels.RemoveAll();
        dst.tracks.GetAt(0)->clips.GetAt(0)->header.timelineStart = 9;
        EXPECT_EQ(Bytes(source), sourceBytes);
    }
}

// A null clip entry stays null in the copy of a clip list; a null track
// entry is left out, as it always was.
TEST(TimelineCopy, NullEntriesAreKeptForClipsAndDroppedForTracks) {
    CTimeline source;
    Fill(source, 2, 2, 0);
    source.tracks.GetAt(0)->clips.RawArray().insert(
        source.tracks.GetAt(0)->clips.RawArray().begin() + 1, nullptr);
    source.tracks.RawArray().push_back(nullptr);
    CTimeline dst;
    Fill(dst, 4, 3, 700);
    dst.CopyFrom(source);
    ASSERT_EQ(dst.tracks.GetSize(), 2);
    const auto& clips = dst.tracks.GetAt(0)->clips.RawArray();
    ASSERT_EQ(clips.size(), 3u);
    EXPECT_NE(clips[0], nullptr);
    EXPECT_EQ(clips[1], nullptr);
    EXPECT_EQ(clips[2]->header.id, source.tracks.GetAt(0)->clips.GetAt(2)->header.id);
}

// Handing a timeline's content over gives what a copy would and leaves the
// giver with no tracks and no marks, its own work fields untouched.
TEST(TimelineCopy, TakeFromHandsOverWithoutCopying) {
    CTimeline source;
    std::strcpy(source.header.name, "Given");
    Fill(source, 2, 3, 0);
    source.workCopied = 3;
    source.workValue = 8;
    const auto bytes = Bytes(source);
    const CComponent* first = source.tracks.GetAt(0)->clips.GetAt(0);

    CTimeline dst;
    Fill(dst, 3, 1, 400);
    dst.workValue = 1;
    dst.TakeFrom(source);
    EXPECT_EQ(Bytes(dst), bytes);
    EXPECT_EQ(dst.tracks.GetAt(0)->clips.GetAt(0), first);  // the same objects
    EXPECT_EQ(dst.workCopied, 3);
    EXPECT_EQ(dst.workValue, 1);
    EXPECT_EQ(source.tracks.GetSize(), 0);
    EXPECT_EQ(source.marks.GetSize(), 0);
    EXPECT_STREQ(source.header.name, "Given");
    dst.TakeFrom(dst);  // onto itself: nothing happens
    EXPECT_EQ(Bytes(dst), bytes);
}

// A fixture list copied onto one that already holds fixtures (none, fewer,
// more, kind classes) gives what a copy into an empty list gives: the
// source's content in plain fixtures, the beat rate clamped.
TEST(TimelineCopy, FixtureListOntoExistingFixtures) {
    const auto fill = [](CFixtureList& list, int count, int salt) {
        for (int i = 0; i < count; ++i) {
            auto f = CreateFixtureOfKind(i % 2 ? 101 : 0);
            if (!f) f = std::make_unique<CFixture>();
            f->CreateChannels(1000 + salt);
            f->AddChannel("PAN", 0, 255, 10.0f + static_cast<float>(i), 20, 0, 255);
            f->tail[i] = static_cast<uint8_t>(salt + i);
            f->effectBpm = i == 1 ? 900.0f : 60.0f;
            f->stateFlag = static_cast<uint8_t>(i);
            list.Add(f.release());
        }
    };
    const auto bytes = [](CFixtureList& list) {
        auto s = NewMemoryStream();
        EXPECT_EQ(list.WriteItems(s.get()), 0);
        return StreamBytes(*s);
    };
    CFixtureList source;
    fill(source, 3, 7);
    CFixtureList fresh;
    fresh.CopyFrom(source);
    const auto expected = bytes(fresh);
    for (const int held : {0, 1, 3, 6}) {
        SCOPED_TRACE(held);
        CFixtureList dst;
        fill(dst, held, 50);
        const int counted = dst.GetModCount();
        dst.CopyFrom(source);
        EXPECT_EQ(bytes(dst), expected);
        EXPECT_EQ(dst.GetModCount(), counted + 2);
        ASSERT_EQ(dst.GetSize(), 3);
        for (int i = 0; i < 3; ++i) {
            const CFixture& f = *dst.GetAt(i);
            EXPECT_EQ(typeid(f), typeid(CFixture));
            EXPECT_EQ(f.stateFlag, i);
            EXPECT_EQ(f.effectBpm, i == 1 ? ClampEffectBpm(900.0f) : 60.0f);
        }
    }
}

// A level list copied onto one that holds points (none, fewer, more) is the
// source exactly, a null entry kept, every byte of every point copied.
TEST(TimelineCopy, LevelPointsOntoExistingPoints) {
    CLevelPointList source;
    for (int i = 0; i < 4; ++i) {
        auto* p = new CLevelPoint();
        p->time = 100 * i;
        p->level = static_cast<float>(i) + 0.5f;
        p->anchorKind = i == 0 ? kAnchorStart : i == 3 ? kAnchorEnd : kAnchorInner;
        p->runtimeByte = static_cast<uint8_t>(i + 1);
        source.Add(p);
    }
    source.RawArray().insert(source.RawArray().begin() + 2, nullptr);
    for (const int held : {0, 2, 5, 9}) {
        SCOPED_TRACE(held);
        CLevelPointList dst;
        for (int i = 0; i < held; ++i) {
            auto* p = new CLevelPoint();
            std::memset(static_cast<void*>(p), 0xEE, sizeof *p);
            dst.Add(p);
        }
        const int counted = dst.GetModCount();
        dst.CopyFrom(source);
        EXPECT_EQ(dst.GetModCount(), counted + 2);
        ASSERT_EQ(dst.RawArray().size(), source.RawArray().size());
        for (size_t i = 0; i < source.RawArray().size(); ++i) {
            const CLevelPoint* a = source.RawArray()[i];
            const CLevelPoint* b = dst.RawArray()[i];
            ASSERT_EQ(a == nullptr, b == nullptr);
            if (a) {
                EXPECT_NE(a, b);
                EXPECT_EQ(std::memcmp(a, b, sizeof *a), 0);
            }
        }
    }
}

// ---------------------------------------------------------------- sharing

// A deep copy holds the same content as its source, and every kind of change
// made to a clip is seen. The source itself, holding kind classes (a
// dissolve effect, an RGB fixture) and a beat rate the copy clamps, is not
// what a copy of the copy would make.
TEST(ClipShare, SameContentSeesEveryKindOfChange) {
    auto rich = MakeRichClip();
    rich->fixtures.GetAt(0)->effectBpm = 900.0f;
    CComponent copy;
    copy.CopyFrom(*rich);
    EXPECT_TRUE(copy.SameContent(*rich));
    EXPECT_FALSE(rich->SameContent(copy));
    for (const ClipChange& change : RichClipChanges()) {
        SCOPED_TRACE(change.what);
        CComponent changed;
        changed.CopyFrom(*rich);
        change.apply(changed);
        EXPECT_FALSE(copy.SameContent(changed));
        EXPECT_FALSE(changed.SameContent(copy));
        CComponent again;
        again.CopyFrom(changed);
        EXPECT_TRUE(again.SameContent(changed));
    }
}

// Leaving out the times and working fields (what a shift changes) sees
// every other change, down to the header bytes that border the times.
TEST(ClipShare, SameContentBesidesTimesSeesAllButTimesAndWorkingFields) {
    auto rich = MakeRichClip();
    CComponent copy;
    copy.CopyFrom(*rich);
    std::vector<ClipChange> changes = RichClipChanges();
    changes.push_back({"end time", [](CComponent& c) { c.header.timelineEnd -= 40.0; }});
    changes.push_back({"row values", [](CComponent& c) { c.rowValueB = 7; }});
    changes.push_back({"byte before the times", [](CComponent& c) {
                           auto* bytes = reinterpret_cast<unsigned char*>(&c.header);
                           bytes[offsetof(CComponentData, timelineStart) - 1] ^= 1;
                       }});
    changes.push_back({"byte after the times", [](CComponent& c) {
                           auto* bytes = reinterpret_cast<unsigned char*>(&c.header);
                           bytes[offsetof(CComponentData, timelineEnd) + sizeof(double)] ^= 1;
                       }});
    const std::set<std::string> timesOnly = {"header time", "end time", "working field",
                                             "selection", "row values"};
    for (const ClipChange& change : changes) {
        SCOPED_TRACE(change.what);
        CComponent changed;
        changed.CopyFrom(*rich);
        change.apply(changed);
        const bool expected = timesOnly.count(change.what) > 0;
        EXPECT_EQ(SameContentBesidesTimes(copy, changed), expected);
        EXPECT_EQ(SameContentBesidesTimes(changed, copy), expected);
    }
}

namespace {
std::set<const CComponent*> ClipsOf(const CTimeline& t) {
    std::set<const CComponent*> out;
    for (const CTrack* track : t.tracks.RawArray())
        for (const CComponent* c : track->clips.RawArray()) out.insert(c);
    return out;
}
}  // namespace

// A timeline whose clips a snapshot shares takes an edited copy of itself:
// the clips the edit left alone stay shared (also those the edit moved up a
// place), the changed ones are replaced by copies, and the snapshot keeps
// every byte. Once the snapshot is gone the timeline owns its clips alone.
TEST(ClipShare, CopyOntoSharedClipsReplacesOnlyTheChangedOnes) {
    // Plain objects, as a timeline read from its file or stored holds them.
    CTimeline built, master;
    Fill(built, 2, 5, 0);
    master.CopyFrom(built);
    auto snapshot = std::make_unique<CTimeline>();
    snapshot->CopyFromSharing(master, master);
    const auto taken = Bytes(*snapshot);
    EXPECT_EQ(Bytes(master), taken);
    EXPECT_EQ(ClipsOf(*snapshot), ClipsOf(master));
    EXPECT_TRUE(master.tracks.GetAt(0)->clips.GetAt(0)->IsShared());

    CTimeline edit;
    edit.CopyFrom(master);
    for (const ClipChange& change : RichClipChanges())
        change.apply(*edit.tracks.GetAt(0)->clips.GetAt(1));
    edit.tracks.GetAt(0)->clips.GetAt(3)->header.timelineStart += 1.0;
    edit.tracks.GetAt(1)->clips.RemoveAt(0);
    const CComponent* moved = master.tracks.GetAt(1)->clips.GetAt(1);
    master.CopyFrom(edit);

    EXPECT_EQ(Bytes(master), Bytes(edit));
    EXPECT_EQ(Bytes(*snapshot), taken);
    EXPECT_TRUE(
        master.tracks.GetAt(0)->clips.GetAt(1)->SameContent(*edit.tracks.GetAt(0)->clips.GetAt(1)));
    const auto shared = ClipsOf(*snapshot);
    int kept = 0;
    for (const CComponent* c : ClipsOf(master)) kept += shared.count(c) ? 1 : 0;
    EXPECT_EQ(kept, 10 - 1 - 2);  // one removed, two changed
    EXPECT_EQ(master.tracks.GetAt(1)->clips.GetAt(0), moved);

    snapshot.reset();
    EXPECT_FALSE(master.tracks.GetAt(1)->clips.GetAt(0)->IsShared());
    EXPECT_EQ(Bytes(master), Bytes(edit));
    UnshareClips(&master);  // nothing shared: nothing replaced
    EXPECT_EQ(master.tracks.GetAt(1)->clips.GetAt(0), moved);
}

// A copy of a timeline, whether its clips were copied, found equal or new,
// holds each one at its source's revision: shifted in time alone it still
// tells its source so. A clip changed since on either side (Touch), or
// shifted twice, no longer does.
TEST(ClipShare, CopiedClipsTellTheirSourceTheyWereOnlyShifted) {
    CTimeline source, copy;
    Fill(source, 2, 4, 0);
    Fill(copy, 1, 2, 500);  // other clips where the copy goes: copied onto
    for (int round = 0; round < 2; ++round) {  // the second copy finds them equal
        copy.CopyFrom(source);
        for (int t = 0; t < 2; ++t)
            for (int i = 0; i < 4; ++i) {
                CComponent& c = *copy.tracks.GetAt(t)->clips.GetAt(i);
                const CComponent& s = *source.tracks.GetAt(t)->clips.GetAt(i);
                EXPECT_FALSE(c.RetimedFromRevisionOf(s)) << round << " not shifted yet";
                c.header.timelineStart += 40;
                c.Retime();
                EXPECT_TRUE(c.RetimedFromRevisionOf(s)) << round << " " << t << "." << i;
                c.header.timelineStart -= 40;
                c.Retime();  // back where it was, but as a second shift
            }
    }
    copy.CopyFrom(source);
    CComponent& touched = *copy.tracks.GetAt(0)->clips.GetAt(1);
    std::strcpy(touched.header.name, "renamed");
    touched.Touch();
    touched.Retime();
    EXPECT_FALSE(touched.RetimedFromRevisionOf(*source.tracks.GetAt(0)->clips.GetAt(1)));
    CComponent& kept = *copy.tracks.GetAt(1)->clips.GetAt(2);
    CComponent& changedSource = *source.tracks.GetAt(1)->clips.GetAt(2);
    kept.Retime();
    changedSource.Touch();
    EXPECT_FALSE(kept.RetimedFromRevisionOf(changedSource));
}

// Clips made by the thousand (more than many slabs hold) each get a block of
// their own; dropped, their memory serves the next clips made, and the slabs
// they emptied are given back but for the few kept.
TEST(ClipMemory, OwnBlocksReusedAndEmptiedSlabsGivenBack) {
    constexpr int kClips = 20000;  // about 26 slabs of 2 MB
    std::vector<CComponent*> clips;
    clips.reserve(kClips);
    for (int i = 0; i < kClips; ++i) {
        auto* c = new CComponent();
        c->header.timelineStart = i;
        clips.push_back(c);
    }
    int overwritten = 0;
    for (int i = 0; i < kClips; ++i)
        if (clips[static_cast<size_t>(i)]->header.timelineStart != i) ++overwritten;
    EXPECT_EQ(overwritten, 0);
    const std::set<CComponent*> held(clips.begin(), clips.end());
    EXPECT_EQ(held.size(), clips.size());
    for (CComponent* c : clips) delete c;
    EXPECT_LE(CComponent::IdleClipBytes(), int64_t{10} * (2 << 20));
    EXPECT_LE(CComponent::ClipSlabBytes(), int64_t{10} * (2 << 20));
    auto* again = new CComponent();
    EXPECT_EQ(held.count(again), 1u);
    EXPECT_EQ(again->header.timelineStart, 0);  // a fresh clip, whatever the block held
    delete again;
}
