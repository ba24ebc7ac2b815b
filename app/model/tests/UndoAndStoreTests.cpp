// Undo and redo stacks; fetch and store by id.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/model/tests/ProjectTestUtil.h"
#include "common/model/tests/ModelTestUtil.h"

using namespace ptest;

namespace {
std::unique_ptr<CTimeline> NewTimeline(int clips) {
    auto t = std::make_unique<CTimeline>();
    std::strcpy(t->header.name, "Timeline1");
    CreateDefaultTracks(t.get());
    FillTimeline(t.get(), clips, 4);
    return t;
}
}  // namespace

TEST(Undo, StackKeepsTheNewest21AndNamesAreCut) {
    CProject p;
    auto t = NewTimeline(1);
    for (int i = 0; i < 25; ++i) p.RecordUndo(t.get(), ("edit " + std::to_string(i)).c_str(), true);
    EXPECT_EQ(p.UndoCount(), 21);
    EXPECT_EQ(p.m_nUnsavedChanges.load(), 50);
    char name[100];
    int tag = -1;
    ASSERT_TRUE(p.PeekUndo(name, &tag));
    EXPECT_STREQ(name, "edit 24");
    EXPECT_EQ(tag, 0);
    for (int i = 24; i >= 4; --i) {
        CUndoData e;
        ASSERT_TRUE(p.PopUndo(&e));
        EXPECT_EQ(std::string(e.name), "edit " + std::to_string(i));
    }
    EXPECT_FALSE(p.PopUndo(nullptr));
    EXPECT_FALSE(p.PeekUndo(name, &tag));

    const std::string longName(120, 'n');
    p.RecordUndo(t.get(), longName.c_str(), true);
    ASSERT_TRUE(p.PeekUndo(name, nullptr));
    EXPECT_EQ(std::string(name), std::string(99, 'n'));
    EXPECT_TRUE(p.PopUndo(nullptr));

    const int before = p.m_nUnsavedChanges.load();
    EXPECT_EQ(p.RecordUndo(nullptr, "x", true), 0);
    EXPECT_EQ(p.m_nUnsavedChanges.load(), before);
    EXPECT_EQ(p.UndoCount(), 0);
}

TEST(Undo, UndoThenRedoRestoresTheExactTimeline) {
    CProject p;
    auto master = NewTimeline(3);
    const ObjectId id = master->header.id;
    p.AddTimeline(master.release());
    auto copy = std::make_unique<CTimeline>();
    copy->header.id = id;
    p.FetchTimeline(copy.get());
    const auto original = TimelineBytes(*copy);

    // An edit as the windows make it: snapshot, change, store.
    p.RecordUndo(copy.get(), "Move", true);
    copy->tracks.GetAt(0)->clips.GetAt(0)->header.timelineStart += 500.0;
    copy->tracks.GetAt(3)->clips.RemoveAt(1);
    p.StoreTimeline(copy.get());
    p.FetchTimeline(copy.get());
    const auto edited = TimelineBytes(*copy);
    ASSERT_NE(edited, original);

    // Undo: record the present state for redo, put the snapshot back.
    CUndoData entry;
    ASSERT_TRUE(p.PopUndo(&entry));
    p.RecordRedo(copy.get(), entry.name);
    p.StoreTimeline(&entry.snapshot);
    p.FetchTimeline(copy.get());
    EXPECT_EQ(TimelineBytes(*copy), original);

    // Redo: the other way round, without clearing the redo stack.
    CUndoData redo;
    ASSERT_TRUE(p.PopRedo(&redo));
    EXPECT_STREQ(redo.name, "Move");
    p.RecordUndo(copy.get(), redo.name, false);
    p.StoreTimeline(&redo.snapshot);
    p.FetchTimeline(copy.get());
    EXPECT_EQ(TimelineBytes(*copy), edited);

    // A new edit with clearRedo empties the redo stack; the redo record
    // itself (clearRedo not set) keeps it.
    p.RecordRedo(copy.get(), "a");
    p.RecordUndo(copy.get(), "b", false);
    EXPECT_EQ(p.RedoCount(), 1);
    p.RecordUndo(copy.get(), "c", true);
    EXPECT_EQ(p.RedoCount(), 0);
}

// Several edits undone one by one and redone again, the way the timeline
// windows do it (each snapshot taken from a fetched copy and handed over):
// every step gives back the exact timeline of that moment, and a snapshot
// never sees an edit made to the live timeline after it was taken.
TEST(Undo, HandedOverSnapshotsRoundTripEveryStep) {
    CProject p;
    auto master = NewTimeline(4);
    const ObjectId id = master->header.id;
    p.AddTimeline(master.release());
    auto fetched = [&] {
        auto t = std::make_unique<CTimeline>();
        t->header.id = id;
        p.FetchTimeline(t.get());
        return t;
    };
    std::vector<std::vector<uint8_t>> states{TimelineBytes(*fetched())};
    const char* names[] = {"Move", "Delete", "Mark"};
    for (int edit = 0; edit < 3; ++edit) {
        auto before = fetched();
        const int counted = p.m_nUnsavedChanges.load();
        EXPECT_EQ(p.RecordUndo(std::move(*before), names[edit], true), 0);
        EXPECT_EQ(p.m_nUnsavedChanges.load() - counted, 2);  // as a copied record counts
        EXPECT_TRUE(before->tracks.IsEmpty());  // taken, not copied
        auto live = fetched();
        if (edit == 0) live->tracks.GetAt(0)->clips.GetAt(0)->header.timelineStart += 500.0;
        if (edit == 1) live->tracks.GetAt(3)->clips.RemoveAt(1);
        if (edit == 2) {
            auto* mark = new CMarkerPoint();
            mark->time = 1234;
            live->marks.Add(mark);
        }
        // The edit reaches the master in place, as the store of clips does.
        p.StoreTimeline(live.get());
        states.push_back(TimelineBytes(*fetched()));
        ASSERT_NE(states.back(), states[states.size() - 2]);
    }

    for (int step = 3; step > 0; --step) {
        CUndoData entry;
        entry.snapshot.CopyFrom(*fetched());  // content the pop must replace
        ASSERT_TRUE(p.PopUndo(&entry));
        EXPECT_STREQ(entry.name, names[step - 1]);
        EXPECT_EQ(TimelineBytes(entry.snapshot), states[static_cast<size_t>(step - 1)]);
        auto now = fetched();
        p.RecordRedo(std::move(*now), entry.name);
        p.StoreTimeline(&entry.snapshot);
        EXPECT_EQ(TimelineBytes(*fetched()), states[static_cast<size_t>(step - 1)]);
    }
    EXPECT_EQ(p.UndoCount(), 0);
    for (int step = 1; step <= 3; ++step) {
        CUndoData entry;
        ASSERT_TRUE(p.PopRedo(&entry));
        EXPECT_STREQ(entry.name, names[step - 1]);
        p.RecordUndo(fetched().get(), entry.name, false);
        p.StoreTimeline(&entry.snapshot);
        EXPECT_EQ(TimelineBytes(*fetched()), states[static_cast<size_t>(step)]);
    }
    EXPECT_EQ(p.UndoCount(), 3);
    EXPECT_EQ(p.RedoCount(), 0);
}

// A snapshot recorded from a window's copy keeps what it copied, whatever
// happens to that copy and to the master afterwards.
TEST(Undo, SnapshotIsNotChangedByLaterEdits) {
    CProject p;
    auto master = NewTimeline(2);
    const ObjectId id = master->header.id;
    CTimeline* live = master.get();
    p.AddTimeline(master.release());
    const auto original = TimelineBytes(*live);
    p.RecordUndo(live, "Move", true);
    live->tracks.GetAt(0)->clips.GetAt(0)->header.timelineStart += 40.0;
    live->tracks.GetAt(1)->clips.RemoveAll();
    live->marks.RemoveAll();
    std::strcpy(live->header.name, "Renamed");
    CUndoData entry;
    ASSERT_TRUE(p.PopUndo(&entry));
    EXPECT_EQ(+entry.snapshot.header.id, id);
    EXPECT_EQ(TimelineBytes(entry.snapshot), original);
}

namespace {
// A project whose timeline has 2 tracks of `clips` rich clips each, plain
// objects as a timeline read from its file or stored holds them.
CTimeline* AddRichTimeline(CProject& p, int clips) {
    auto* t = new CTimeline();
    for (int i = 0; i < 2; ++i) {
        auto* track = new CTrack();
        track->header.kind = kTrackDmx;
        for (int j = 0; j < clips; ++j) {
            CComponent* c = CComponentTraits::Clone(*MakeRichClip());
            c->header.timelineStart = 10000.0 * j;
            c->trackIndex = i;
            track->clips.Add(c);
        }
        t->tracks.Add(track);
    }
    p.AddTimeline(t);
    return t;
}

std::set<const CComponent*> ClipsOf(const CTimeline& t) {
    std::set<const CComponent*> out;
    for (const CTrack* track : t.tracks.RawArray())
        for (const CComponent* c : track->clips.RawArray()) out.insert(c);
    return out;
}

std::unique_ptr<CTimeline> Fetched(CProject& p, ObjectId id) {
    auto t = std::make_unique<CTimeline>();
    t->header.id = id;
    p.FetchTimeline(t.get());
    return t;
}
}  // namespace

// The snapshot of an edit shares the clips of the project's timeline. Every
// kind of clip change, whichever way it reaches the project (the whole
// timeline, one track, one clip, a clip list, a clip list moving the clip to
// another track, the in-place update of a track), leaves the snapshot as it
// was taken and the clips the edit left alone shared; undo gives back the
// exact timeline.
TEST(Undo, SharedSnapshotsSurviveEveryWayOfStoring) {
    struct Way {
        const char* what;
        void (*store)(CProject& p, CTimeline& edited);
        bool moves;
    };
    const Way ways[] = {
        {"timeline", [](CProject& p, CTimeline& e) { p.StoreTimeline(&e); }, false},
        {"track", [](CProject& p, CTimeline& e) { p.StoreTrack(e.tracks.GetAt(0)); }, false},
        {"clip", [](CProject& p, CTimeline& e) { p.StoreClip(e.tracks.GetAt(0)->clips.GetAt(1)); },
         false},
        {"clips",
         [](CProject& p, CTimeline& e) {
             CComponentList l;
             l.Add(CComponentTraits::Clone(*e.tracks.GetAt(0)->clips.GetAt(1)));
             p.StoreClips(&l, true);
         },
         false},
        {"clips moved",
         [](CProject& p, CTimeline& e) {
             CComponentList l;
             l.Add(CComponentTraits::Clone(*e.tracks.GetAt(0)->clips.GetAt(1)));
             l.GetAt(0)->trackIndex = 1;
             p.StoreClips(&l, true);
         },
         true},
        // The project takes the given clips themselves; the list is
        // dropped right after, as an edit drops it.
        {"clips shared",
         [](CProject& p, CTimeline& e) {
             CComponentList l;
             l.Add(CComponentTraits::Clone(*e.tracks.GetAt(0)->clips.GetAt(1)));
             l.Add(CComponentTraits::Clone(*e.tracks.GetAt(1)->clips.GetAt(2)));  // unchanged
             p.StoreClipsShared(&l, true);
         },
         false},
        {"clips shared moved",
         [](CProject& p, CTimeline& e) {
             CComponentList l;
             l.Add(CComponentTraits::Clone(*e.tracks.GetAt(0)->clips.GetAt(1)));
             l.GetAt(0)->trackIndex = 1;
             p.StoreClipsShared(&l, true);
         },
         true},
        {"track update",
         [](CProject& p, CTimeline& e) {
             UpdateTrackClips(FirstTimeline(p)->tracks.GetAt(0), e.tracks.GetAt(0)->clips.GetAt(1));
         },
         false},
    };
    for (const Way& way : ways)
        for (const ClipChange& change : RichClipChanges()) {
            SCOPED_TRACE(std::string(way.what) + ": " + change.what);
            CProject p;
            CTimeline* master = AddRichTimeline(p, 3);
            const ObjectId id = master->header.id;
            CTimeline original;
            original.CopyFrom(*master);
            const auto originalBytes = TimelineBytes(original);

            p.RecordMasterUndo(id, "Edit", true);
            const auto fetched = Fetched(p, id);
            CTimeline& edited = *fetched;
            change.apply(*edited.tracks.GetAt(0)->clips.GetAt(1));
            way.store(p, edited);

            CTimeline& snapshot = p.m_UndoList.back()->snapshot;
            EXPECT_EQ(TimelineBytes(snapshot), originalBytes);
            EXPECT_TRUE(snapshot.tracks.GetAt(0)->clips.GetAt(1)->SameContent(
                *original.tracks.GetAt(0)->clips.GetAt(1)));
            if (!way.moves) {
                EXPECT_EQ(TimelineBytes(*master), TimelineBytes(edited));
                EXPECT_TRUE(master->tracks.GetAt(0)->clips.GetAt(1)->SameContent(
                    *edited.tracks.GetAt(0)->clips.GetAt(1)));
            }
            const auto shared = ClipsOf(snapshot);
            int kept = 0;
            for (const CComponent* c : ClipsOf(*master)) kept += shared.count(c) ? 1 : 0;
            EXPECT_EQ(kept, 5);

            CUndoData entry;
            ASSERT_TRUE(p.PopUndo(&entry));
            p.StoreTimeline(&entry.snapshot);
            EXPECT_EQ(TimelineBytes(*master), originalBytes);
            EXPECT_TRUE(master->tracks.GetAt(0)->clips.GetAt(1)->SameContent(
                *original.tracks.GetAt(0)->clips.GetAt(1)));
        }
}

// 25 edits of one clip each, every one recorded from the project's timeline:
// the 21 snapshots kept hold between them only the clips the edits replaced,
// and undoing them one by one gives back every state exactly, then redo
// runs forward again.
TEST(Undo, TwentyOneSharedSnapshotsHoldOnlyWhatTheEditsReplaced) {
    CProject p;
    CTimeline* master = AddRichTimeline(p, 20);
    const ObjectId id = master->header.id;
    std::vector<std::vector<uint8_t>> states{TimelineBytes(*master)};
    for (int e = 0; e < 25; ++e) {
        p.RecordMasterUndo(id, ("edit " + std::to_string(e)).c_str(), true);
        auto live = Fetched(p, id);
        live->tracks.GetAt(e % 2)->clips.GetAt(e % 20)->header.timelineStart += 40.0;
        p.StoreTimeline(live.get());
        states.push_back(TimelineBytes(*master));
    }
    ASSERT_EQ(p.UndoCount(), 21);
    std::set<const CComponent*> held = ClipsOf(*master);
    for (const CUndoData* u : p.m_UndoList) {
        const auto clips = ClipsOf(u->snapshot);
        held.insert(clips.begin(), clips.end());
    }
    EXPECT_EQ(held.size(), 40u + 21u);

    for (int step = 25; step > 4; --step) {
        CUndoData entry;
        ASSERT_TRUE(p.PopUndo(&entry));
        p.RecordRedo(master, entry.name);
        p.StoreTimeline(&entry.snapshot);
        ASSERT_EQ(TimelineBytes(*master), states[static_cast<size_t>(step - 1)]) << step;
    }
    EXPECT_FALSE(p.PopUndo(nullptr));
    for (int step = 5; step <= 25; ++step) {
        CUndoData entry;
        ASSERT_TRUE(p.PopRedo(&entry));
        p.RecordMasterUndo(id, entry.name, false);
        p.StoreTimeline(&entry.snapshot);
        ASSERT_EQ(TimelineBytes(*master), states[static_cast<size_t>(step)]) << step;
    }
}

// Giving the project's clips new ids changes them in place: the snapshot
// that shares them keeps the old ids.
TEST(Undo, NewIdsOnTheProjectsTimelineLeaveTheSnapshotAlone) {
    CProject p;
    CTimeline* master = AddRichTimeline(p, 2);
    const auto originalBytes = TimelineBytes(*master);
    p.RecordMasterUndo(master->header.id, "Ids", true);
    AssignNewTrackIds(&master->tracks);
    EXPECT_NE(TimelineBytes(*master), originalBytes);
    EXPECT_EQ(TimelineBytes(p.m_UndoList.back()->snapshot), originalBytes);
}

// A timeline saved after edits and their undo, with snapshots sharing its
// clips, is the same file as before the edits.
TEST(Undo, SavedFileIsTheSameWithSharedSnapshots) {
    CProject p;
    const std::string base = FreshFolder();
    const std::string projectPath = MakeSavedProject(p, base, 3);
    CTimeline* master = FirstTimeline(p);
    ASSERT_NE(master, nullptr);
    const std::string file = p.TimelineFolder() + master->header.name + ".Hxt";
    ASSERT_TRUE(FileExists(file));
    const auto saved = ReadBytes(file);
    for (int e = 0; e < 3; ++e) {
        p.RecordMasterUndo(master->header.id, "Move", true);
        auto live = Fetched(p, master->header.id);
        live->tracks.GetAt(0)->clips.GetAt(e)->header.timelineStart += 40.0;
        p.StoreTimeline(live.get());
    }
    CUndoData entry;
    while (p.PopUndo(&entry)) p.StoreTimeline(&entry.snapshot);
    for (int e = 0; e < 2; ++e) p.RecordMasterUndo(master->header.id, "Again", true);
    ASSERT_EQ(p.Save(projectPath.c_str()), 0) << p.GetLastError();
    EXPECT_EQ(ReadBytes(file), saved);
}

namespace {
// Every clip of a equals the clip at the same place of b, working fields too.
void ExpectSameClips(const CTimeline& a, const CTimeline& b) {
    ASSERT_EQ(a.tracks.GetSize(), b.tracks.GetSize());
    for (int t = 0; t < a.tracks.GetSize(); ++t) {
        const CComponentList& x = a.tracks.RawArray()[static_cast<size_t>(t)]->clips;
        const CComponentList& y = b.tracks.RawArray()[static_cast<size_t>(t)]->clips;
        ASSERT_EQ(x.GetSize(), y.GetSize()) << "track " << t;
        for (int i = 0; i < x.GetSize(); ++i)
            EXPECT_TRUE(x.RawArray()[static_cast<size_t>(i)]->SameContent(
                *y.RawArray()[static_cast<size_t>(i)]))
                << "track " << t << " clip " << i;
    }
}

// The clips of a fetched copy from index `from` of every track shifted by ms,
// annotated as an edit annotates them (track, selection, a working value).
std::vector<const CComponent*> Shifted(CTimeline& copy, int from, double ms) {
    std::vector<const CComponent*> out;
    for (int t = 0; t < copy.tracks.GetSize(); ++t)
        for (int i = from; i < copy.tracks.GetAt(t)->clips.GetSize(); ++i) {
            CComponent* c = copy.tracks.GetAt(t)->clips.GetAt(i);
            c->header.timelineStart += ms;
            c->header.timelineEnd += ms;
            c->trackIndex = t;
            c->selection = 1;
            c->rowValueA = 7;
            out.push_back(c);
        }
    return out;
}
}  // namespace

// Clips shifted in time are stored into the project's own clips: the undo
// and redo snapshots that share them keep the times they had, through a
// second shift too, whether handed out, copied or pushed again. A clip held
// by anything else, or changed in more than its times, is replaced by a copy.
TEST(Undo, RetimedClipsChangeInPlaceAndEverySnapshotKeepsItsTimes) {
    CProject p;
    CTimeline* master = AddRichTimeline(p, 4);
    const ObjectId id = master->header.id;
    CTimeline original;
    original.CopyFrom(*master);
    const std::set<const CComponent*> before = ClipsOf(*master);

    p.RecordMasterUndo(id, "First", true);
    auto first = Fetched(p, id);
    const int unsaved = p.m_nUnsavedChanges.load();
    p.StoreRetimedClips(Shifted(*first, 1, 500));
    EXPECT_EQ(p.m_nUnsavedChanges.load(), unsaved + 6);  // one per clip, as a store counts
    EXPECT_EQ(ClipsOf(*master), before);  // nothing copied
    first->tracks.GetAt(0)->clips.GetAt(1)->selection = 0;
    EXPECT_TRUE(master->tracks.GetAt(0)->clips.GetAt(1)->SameContent(
        *first->tracks.GetAt(0)->clips.GetAt(1)));
    EXPECT_EQ(master->tracks.GetAt(1)->clips.GetAt(3)->rowValueA, 7);
    EXPECT_EQ(+master->tracks.GetAt(1)->clips.GetAt(3)->header.timelineStart, 30500.0);

    // A second shift of the same clips over both entries, one clip also held
    // by a list of its own, one also renamed.
    p.RecordMasterUndo(id, "Second", true);
    CTimeline afterFirst;
    afterFirst.CopyFrom(*master);
    auto second = Fetched(p, id);
    const CComponent* inPlace = master->tracks.GetAt(0)->clips.GetAt(3);
    CComponent* held = CComponent::Share(master->tracks.GetAt(0)->clips.GetAt(2));
    std::strcpy(second->tracks.GetAt(1)->clips.GetAt(2)->header.name, "renamed");
    p.StoreRetimedClips(Shifted(*second, 2, 300));
    EXPECT_NE(master->tracks.GetAt(0)->clips.GetAt(2), held);
    EXPECT_EQ(+held->header.timelineStart, 20500.0);
    CComponent::Release(held);
    EXPECT_STREQ(master->tracks.GetAt(1)->clips.GetAt(2)->header.name, "renamed");
    EXPECT_EQ(master->tracks.GetAt(0)->clips.GetAt(3), inPlace);
    EXPECT_EQ(+master->tracks.GetAt(0)->clips.GetAt(3)->header.timelineStart, 30800.0);

    // The older entry copied, and pushed again as a copy, holds the first state.
    {
        CUndoData copy;
        copy.CopyFrom(*p.m_UndoList.front());
        ExpectSameClips(copy.snapshot, original);
    }
    CUndoData entry;
    ASSERT_TRUE(p.PopUndo(&entry));
    EXPECT_STREQ(entry.name, "Second");
    ExpectSameClips(entry.snapshot, afterFirst);
    // Undone as the program undoes: the project's timeline goes on the redo
    // stack, sharing its clips, and takes the snapshot.
    p.RecordRedo(master, entry.name);
    p.StoreTimeline(&entry.snapshot);
    ExpectSameClips(*master, afterFirst);
    ASSERT_TRUE(p.PopUndo(&entry));
    ExpectSameClips(entry.snapshot, original);
    p.PushUndo(&entry, false);
    ASSERT_TRUE(p.PopUndo(&entry));
    ExpectSameClips(entry.snapshot, original);
    p.StoreTimeline(&entry.snapshot);
    ExpectSameClips(*master, original);

    // Redone; then one clip shifted onto the other track moves there, as a
    // store moves it, and the snapshot taken before keeps it where it was.
    ASSERT_TRUE(p.PopRedo(&entry));
    EXPECT_STREQ(entry.name, "Second");
    p.StoreTimeline(&entry.snapshot);
    EXPECT_EQ(+master->tracks.GetAt(0)->clips.GetAt(3)->header.timelineStart, 30800.0);
    p.RecordMasterUndo(id, "Third", true);
    CTimeline beforeThird;
    beforeThird.CopyFrom(*master);
    auto third = Fetched(p, id);
    std::vector<const CComponent*> moved = Shifted(*third, 3, 100);
    third->tracks.GetAt(0)->clips.GetAt(3)->trackIndex = 1;
    const ObjectId movedId = third->tracks.GetAt(0)->clips.GetAt(3)->header.id;
    p.StoreRetimedClips(moved);
    ASSERT_EQ(master->tracks.GetAt(0)->clips.GetSize(), 3);
    ASSERT_EQ(master->tracks.GetAt(1)->clips.GetSize(), 5);
    EXPECT_EQ(+master->tracks.GetAt(1)->clips.GetAt(4)->header.id, +movedId);
    EXPECT_EQ(+master->tracks.GetAt(1)->clips.GetAt(4)->header.timelineStart, 30900.0);
    ASSERT_TRUE(p.PopUndo(&entry));
    ExpectSameClips(entry.snapshot, beforeThird);
}

// A shift stored from the copy fetched just before it reads only the clips
// that may differ beside their times: one changed in the copy (touched) and
// one whose project clip changed since the fetch are compared and copied,
// the copy's content winning as in any store; the others change in place.
// From a copy not known to be the latest, even a change nobody touched is
// found.
TEST(Store, RetimedClipsFromTheLatestCopyCompareOnlyWhatMayDiffer) {
    CProject p;
    CTimeline* master = AddRichTimeline(p, 4);
    const ObjectId id = master->header.id;
    const auto shiftRetimed = [](CTimeline& copy, double ms) {
        std::vector<const CComponent*> moved = Shifted(copy, 1, ms);
        for (const CComponent* c : moved) const_cast<CComponent*>(c)->Retime();
        return moved;
    };

    auto copy = Fetched(p, id);
    CComponent* touched = copy->tracks.GetAt(0)->clips.GetAt(2);
    std::strcpy(touched->header.name, "in the copy");
    touched->Touch();
    {
        CComponentList changed;
        CComponent* c = CComponentTraits::Clone(*master->tracks.GetAt(1)->clips.GetAt(3));
        std::strcpy(c->header.name, "in the project");
        changed.Add(c);
        p.StoreClips(&changed, false);
    }
    const std::string copyName = copy->tracks.GetAt(1)->clips.GetAt(3)->header.name;
    const CComponent* inPlace = master->tracks.GetAt(0)->clips.GetAt(3);
    p.StoreRetimedClips(shiftRetimed(*copy, 500), true);
    EXPECT_STREQ(master->tracks.GetAt(0)->clips.GetAt(2)->header.name, "in the copy");
    EXPECT_EQ(master->tracks.GetAt(1)->clips.GetAt(3)->header.name, copyName);
    EXPECT_EQ(master->tracks.GetAt(0)->clips.GetAt(3), inPlace);
    for (int t = 0; t < 2; ++t)
        for (int i = 1; i < 4; ++i) {
            CComponent* shown = copy->tracks.GetAt(t)->clips.GetAt(i);
            shown->selection = 0;
            EXPECT_TRUE(master->tracks.GetAt(t)->clips.GetAt(i)->SameContent(*shown))
                << t << "." << i;
        }

    auto again = Fetched(p, id);
    std::strcpy(again->tracks.GetAt(1)->clips.GetAt(1)->header.name, "untouched");
    p.StoreRetimedClips(shiftRetimed(*again, 300), false);
    EXPECT_STREQ(master->tracks.GetAt(1)->clips.GetAt(1)->header.name, "untouched");
    EXPECT_EQ(+master->tracks.GetAt(1)->clips.GetAt(1)->header.timelineStart, 10800.0);
}

TEST(Store, CountersAndUnknownIds) {
    CProject p;
    auto master = NewTimeline(2);
    const ObjectId id = master->header.id;
    p.AddTimeline(master.release());
    p.m_nUnsavedChanges = 0;
    p.m_nEditGeneration = 0;

    CTimeline stranger;
    EXPECT_EQ(p.StoreTimeline(&stranger), 0);
    EXPECT_EQ(p.m_nEditGeneration.load(), 0);

    auto copy = std::make_unique<CTimeline>();
    copy->header.id = id;
    p.FetchTimeline(copy.get());
    CComponent* first = copy->tracks.GetAt(1)->clips.GetAt(0);
    auto fetched = std::make_unique<CComponent>();
    fetched->header.id = first->header.id;
    p.FetchClip(fetched.get());
    EXPECT_STREQ(fetched->header.name, first->header.name);
    EXPECT_EQ(p.m_nEditGeneration.load(), 0) << "a fetch is no edit";

    // The working clip wins over a master with the same id.
    p.m_WorkingClip.CopyFrom(*first);
    std::strcpy(p.m_WorkingClip.header.name, "dragged");
    p.FetchClip(fetched.get());
    EXPECT_STREQ(fetched->header.name, "dragged");

    std::strcpy(fetched->header.name, "stored");
    p.StoreClip(fetched.get());
    EXPECT_EQ(p.m_nUnsavedChanges.load(), 1);
    EXPECT_EQ(p.m_nEditGeneration.load(), 1);
    EXPECT_EQ(p.StoreClip(nullptr), -1);
}

// Every call that changes a project's timeline raises the revision exactly
// once, so that a copy fetched before is no longer taken for the project's
// timeline; a fetch raises nothing and stamps its own copy.
TEST(Store, EveryChangeOfATimelineLeavesCopiesFetchedBeforeBehind) {
    using Change = std::function<void(CProject&, CTimeline & fresh)>;
    const auto clip = [](CTimeline& t) { return t.tracks.GetAt(1)->clips.GetAt(0); };
    const auto listOf = [&clip](CTimeline& t, CComponentList* out) {
        out->Add(CComponentTraits::Clone(*clip(t)));
        out->GetAt(0)->trackIndex = 1;
        std::strcpy(out->GetAt(0)->header.name, "stored");
    };
    struct Case {
        const char* name;
        Change change;
    };
    const Case cases[] = {
        {"StoreTimeline", [](CProject& p, CTimeline& t) { p.StoreTimeline(&t); }},
        {"StoreTimelineHeader", [](CProject& p, CTimeline& t) { p.StoreTimelineHeader(&t); }},
        {"StoreTimelineMarks", [](CProject& p, CTimeline& t) { p.StoreTimelineMarks(&t); }},
        {"StoreTrackLayout", [](CProject& p, CTimeline& t) { p.StoreTrackLayout(&t); }},
        {"SetTimelinePlayPosition",
         [](CProject& p, CTimeline& t) { p.SetTimelinePlayPosition(&t, 250); }},
        {"StoreTrack", [](CProject& p, CTimeline& t) { p.StoreTrack(t.tracks.GetAt(1)); }},
        {"StoreClip", [&clip](CProject& p, CTimeline& t) { p.StoreClip(clip(t)); }},
        {"StoreClips",
         [&listOf](CProject& p, CTimeline& t) {
             CComponentList l;
             listOf(t, &l);
             p.StoreClips(&l, false);
         }},
        {"StoreClipsShared",
         [&listOf](CProject& p, CTimeline& t) {
             CComponentList l;
             listOf(t, &l);
             p.StoreClipsShared(&l, true);
         }},
        {"StoreRetimedClips",
         [&clip](CProject& p, CTimeline& t) {
             clip(t)->header.timelineStart += 40;
             clip(t)->header.timelineEnd += 40;
             clip(t)->trackIndex = 1;
             p.StoreRetimedClips({clip(t)}, true);
         }},
        {"RemoveTimelineClips",
         [&clip](CProject& p, CTimeline& t) {
             p.RemoveTimelineClips(t.header.id, {+clip(t)->header.id});
         }},
        {"AddTimeline", [](CProject& p, CTimeline&) { p.AddTimeline(new CTimeline()); }},
        {"RemoveTimeline",
         [](CProject& p, CTimeline&) { p.RemoveTimeline(FirstTimeline(p), false); }},
        {"Clear", [](CProject& p, CTimeline&) { p.Clear(); }},
        {"TimelinesChanged", [](CProject& p, CTimeline&) { p.TimelinesChanged(); }},
    };
    for (const Case& c : cases) {
        CProject p;
        auto master = NewTimeline(2);
        CTimeline before, fresh;
        before.header.id = fresh.header.id = master->header.id;
        p.AddTimeline(master.release());
        p.FetchTimeline(&before);
        const uint64_t revision = p.TimelineRevision();
        p.FetchTimeline(&fresh);
        EXPECT_EQ(p.TimelineRevision(), revision) << c.name << ": a fetch is no change";
        ASSERT_TRUE(p.HoldsLatest(before)) << c.name;

        c.change(p, fresh);
        EXPECT_EQ(p.TimelineRevision(), revision + 1) << c.name;
        EXPECT_FALSE(p.HoldsLatest(before)) << c.name;
    }
}

// Unlike the edit generation, the revision never goes back: a save keeps it
// (a copy fetched before still holds what the project holds) and an open
// raises it. A copy made by hand onto a fetched one forgets the fetch.
TEST(Store, RevisionSurvivesASaveAndAnOpenLeavesFetchedCopiesBehind) {
    CProject p;
    const std::string path = MakeSavedProject(p, FreshFolder());
    CTimeline copy;
    copy.header.id = FirstTimeline(p)->header.id;
    p.FetchTimeline(&copy);
    const uint64_t fetched = p.TimelineRevision();
    CComponentList edit;
    edit.Add(CComponentTraits::Clone(*copy.tracks.GetAt(1)->clips.GetAt(0)));
    edit.GetAt(0)->trackIndex = 1;
    p.StoreClips(&edit, false);
    ASSERT_EQ(p.Save(path.c_str()), 0);
    EXPECT_EQ(p.m_nEditGeneration.load(), 0);
    EXPECT_EQ(p.TimelineRevision(), fetched + 1);
    EXPECT_FALSE(p.HoldsLatest(copy));

    p.FetchTimeline(&copy);
    ASSERT_TRUE(p.HoldsLatest(copy));
    ASSERT_EQ(p.Save(path.c_str()), 0);
    EXPECT_TRUE(p.HoldsLatest(copy)) << "a save changes no timeline";
    ASSERT_EQ(p.Open(path.c_str()), 0);
    EXPECT_FALSE(p.HoldsLatest(copy));

    p.FetchTimeline(&copy);
    ASSERT_TRUE(p.HoldsLatest(copy));
    copy.CopyFrom(*FirstTimeline(p));
    EXPECT_FALSE(p.HoldsLatest(copy)) << "a copy made by hand is not a fetch";
}

// A copy fetched from a project that has gone is not taken as current by a
// new project made in the same place with as many changes behind it.
TEST(Store, ACopyOfAProjectThatWentIsNotCurrentForOneMadeInItsPlace) {
    alignas(CProject) unsigned char room[sizeof(CProject)];
    CTimeline copy;
    auto make = [&] {
        auto* p = new (room) CProject;
        auto master = NewTimeline(1);
        copy.header.id = master->header.id;
        p->AddTimeline(master.release());
        return p;
    };
    CProject* first = make();
    first->FetchTimeline(&copy);
    ASSERT_TRUE(first->HoldsLatest(copy));
    first->~CProject();
    CProject* second = make();
    EXPECT_FALSE(second->HoldsLatest(copy));
    second->~CProject();
}

TEST(Store, StoreClipsMovesToAnotherTrack) {
    CProject p;
    auto master = NewTimeline(1);
    const ObjectId id = master->header.id;
    p.AddTimeline(master.release());
    p.m_nUnsavedChanges = 0;
    CTimeline* m = FirstTimeline(p);
    CComponentList edits;
    auto* c = new CComponent();
    c->CopyFrom(*m->tracks.GetAt(3)->clips.GetAt(0));
    c->trackIndex = 5;
    edits.Add(c);
    ASSERT_EQ(p.StoreClips(&edits, true), 0);
    EXPECT_EQ(m->tracks.GetAt(3)->clips.GetSize(), 0);
    ASSERT_EQ(m->tracks.GetAt(5)->clips.GetSize(), 2);
    EXPECT_EQ(+m->tracks.GetAt(5)->clips.GetAt(1)->header.id, +c->header.id);
    EXPECT_EQ(p.m_nUnsavedChanges.load(), 2);

    for (int bad : {-1, 13}) {
        edits.GetAt(0)->trackIndex = bad;
        p.StoreClips(&edits, true);
        EXPECT_EQ(m->tracks.GetAt(5)->clips.GetSize(), 2);
    }
    (void)id;
}

TEST(Queries, AnswersOverTheMasters) {
    CProject p;
    auto master = NewTimeline(2);
    CTimeline* m = master.get();
    p.AddTimeline(master.release());
    CComponent* c = m->tracks.GetAt(4)->clips.GetAt(1);
    c->header.linkGroup = 7;
    c->header.mediaMissing = 1;
    EXPECT_EQ(p.TrackIndexOfClip(c), 4);
    EXPECT_EQ(p.TrackIndexById(m->tracks.GetAt(6)), 6);
    EXPECT_EQ(p.MaxClipGroup(), 7);
    EXPECT_EQ(p.CountVirtualClips(), 1);
    EXPECT_TRUE(p.IsTimelineOpen("/somewhere/TIMELINE1.hxt"));
    EXPECT_FALSE(p.IsTimelineOpen("/somewhere/Timeline2.Hxt"));

    // Both bounds of a clip's time range count.
    CComponentList at;
    p.CollectClipsByKey(m->header.id, &at, 1800);
    EXPECT_EQ(at.GetSize(), 13);
    p.CollectClipsByKey(m->header.id, &at, 1900);
    EXPECT_EQ(at.GetSize(), 0);

    CRepository repo;
    auto* used = new CComponent();
    std::strcpy(used->header.mediaPath, c->header.mediaPath);
    for (char* q = used->header.mediaPath; *q; ++q)
        *q = static_cast<char>(std::toupper(static_cast<unsigned char>(*q)));
    auto* unused = new CComponent();
    std::strcpy(unused->header.mediaPath, "/media/none.mov");
    repo.clips.Add(used);
    repo.clips.Add(unused);
    ASSERT_EQ(p.MarkRepositoryClipsUsed(&repo), 0);
    EXPECT_EQ(+used->header.used, 1);
    EXPECT_EQ(+unused->header.used, 0);

    // Track layout travels only between timelines of the same shape.
    auto copy = std::make_unique<CTimeline>();
    copy->CopyFrom(*m);
    copy->tracks.GetAt(2)->header.volume = 3.5f;
    p.StoreTrackLayout(copy.get());
    EXPECT_EQ(+m->tracks.GetAt(2)->header.volume, 3.5f);
    copy->tracks.RemoveAt(0);
    copy->tracks.GetAt(1)->header.volume = 9.0f;
    p.StoreTrackLayout(copy.get());
    EXPECT_EQ(+m->tracks.GetAt(2)->header.volume, 3.5f);
}
