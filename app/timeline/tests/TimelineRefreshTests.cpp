// The view after an edit, an undo and a plain refresh: its rows show exactly
// the project's clips, laid out as a view built afresh lays them out; the
// clip views of clips an edit left alone are kept with their selection;
// and the shown copies follow every kind of change of a clip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "app/engine/AppPlayKernel.h"
#include "app/timelinecore/edit/ClipCopySync.h"
#include "app/timeline/TimelineCommands.h"
#include "app/timeline/TimelineDialog.h"
#include "app/timeline/TimelineView.h"
#include "app/timeline/TimelineTabsView.h"
#include "app/timeline/tests/TimelineTestSupport.h"
#include "common/core/Timecode.h"
#include "platform/ui/CommandBus.h"
#include "platform/ui/Dialogs.h"

using namespace tltest;

namespace {

class SilentFrame : public hx::CommandTarget {
public:
    SilentFrame() {
        onCommandRange(1, 65535, [](const hx::Command&) {});
    }
};

// One timeline: a video and two audio tracks of four 2-s clips each, every
// third clip of a row linked to the one above it; shown in the tab view.
struct RefreshFixture {
    RefreshFixture() : project({{kTrackVideo, kTrackAudio, kTrackAudio}}) {
        app();
        DefaultFrameRate = 25.0;
        hx::installDialogProvider(&dialogs);
        CTimeline* t = project.Timeline(0);
        for (int row = 0; row < 3; ++row) {
            CTrack* track = t->tracks.GetAt(row);
            const int kind = row == 0 ? kClipVideo : kClipAudio;
            for (int i = 0; i < 4; ++i) {
                char name[16];
                std::snprintf(name, sizeof name, "R%dC%d", row, i);
                track->clips.Add(MakeClip(kind, 3000.0 * i, 3000.0 * i + 2000, name));
            }
        }
        const ObjectId leader = t->tracks.GetAt(0)->clips.GetAt(2)->header.id;
        for (int row = 1; row < 3; ++row)
            t->tracks.GetAt(row)->clips.GetAt(2)->header.linkId = leader;
        tabs = std::make_unique<CTimelineTabsView>(nullptr, &frame, project.Links(&kernel));
        tabs->resize(1000, 400);
        tabs->OnInitialUpdate();
        tabs->show();
        tabs->ActivateTimeline(0);
        Flush();
    }
    ~RefreshFixture() {
        tabs.reset();
        hx::installDialogProvider(nullptr);
    }
    CTimelineView* View() { return tabs->DialogOfTab(0)->View(); }
    CTimeline* Master() { return project.Timeline(0); }
    void Send(int id) { hx::CommandBus::instance().send(View(), id); }
    CComponentBase* ViewOf(int row, int i) { return View()->RowAt(row)->ClipViewAt(i); }

    ProjectFixture project;
    AppPlayKernel kernel;
    hx::ScriptedDialogs dialogs;
    SilentFrame frame;
    std::unique_ptr<CTimelineTabsView> tabs;
};

// Every row of view shows the project's clips of its track, in order, with
// their stored content, placed where a view built now from the project
// places them.
void ExpectRowsShowProject(CTimelineView* view, CTimeline* master) {
    CTimelineView fresh(master, nullptr, nullptr);
    fresh.resize(view->size());
    fresh.OnInitialUpdate();
    fresh.SetScrollX(view->GetScrollX());
    ASSERT_EQ(view->RowCount(), master->tracks.GetSize());
    for (int r = 0; r < view->RowCount(); ++r) {
        CTimelineBaseTrack* row = view->RowAt(r);
        CTimelineBaseTrack* built = fresh.RowAt(r);
        CTrack* track = master->tracks.GetAt(r);
        ASSERT_EQ(row->ClipViewCount(), track->clips.GetSize()) << "row " << r;
        ASSERT_EQ(row->track.clips.GetSize(), track->clips.GetSize()) << "row " << r;
        for (int i = 0; i < row->ClipViewCount(); ++i) {
            const CComponent& shown = row->ClipViewAt(i)->clip;
            const CComponent& stored = *track->clips.GetAt(i);
            EXPECT_EQ(std::memcmp(&shown.header, &stored.header, sizeof shown.header), 0)
                << "row " << r << " clip " << i;
            EXPECT_EQ(std::memcmp(&row->track.clips.GetAt(i)->header, &stored.header,
                                  sizeof stored.header),
                      0)
                << "row " << r << " clip " << i;
            EXPECT_EQ(shown.levels.GetSize(), stored.levels.GetSize());
            const KitRect& a = row->ClipViewAt(i)->Rect();
            const KitRect& b = built->ClipViewAt(i)->Rect();
            EXPECT_TRUE(a.left == b.left && a.right == b.right && a.top == b.top &&
                        a.bottom == b.bottom)
                << "row " << r << " clip " << i;
            EXPECT_EQ(row->ClipViewAt(i)->IsVisible(), built->ClipViewAt(i)->IsVisible());
        }
    }
}

}  // namespace

TEST(TimelineRefresh, RippleDeleteAndItsUndoLeaveRowsShowingTheProject) {
    RefreshFixture fx;
    CTimelineView* view = fx.View();
    ASSERT_NE(view, nullptr);
    ExpectRowsShowProject(view, fx.Master());
    CComponentBase* before = fx.ViewOf(0, 0);
    const ObjectId gone = fx.ViewOf(0, 2)->GetObjectId();
    view->RowAt(0)->SetSelectStateById(gone, 2);

    fx.Send(33618);  // ripple delete of the linked family: every row closes the gap
    ASSERT_EQ(fx.Master()->tracks.GetAt(0)->clips.GetSize(), 3);
    EXPECT_EQ(+fx.Master()->tracks.GetAt(2)->clips.GetAt(2)->header.timelineStart, 7000.0);
    ExpectRowsShowProject(view, fx.Master());
    // The clip before the gap kept its view; the moved ones show their new place.
    EXPECT_EQ(fx.ViewOf(0, 0), before);

    // Two entries: the gap closed, then the clips removed.
    hx::CommandBus::instance().send(fx.tabs.get(), 57643);
    view = fx.View();
    ASSERT_EQ(fx.Master()->tracks.GetAt(0)->clips.GetSize(), 3);
    EXPECT_EQ(+fx.Master()->tracks.GetAt(2)->clips.GetAt(2)->header.timelineStart, 9000.0);
    ExpectRowsShowProject(view, fx.Master());
    hx::CommandBus::instance().send(fx.tabs.get(), 57643);
    view = fx.View();
    ASSERT_EQ(fx.Master()->tracks.GetAt(0)->clips.GetSize(), 4);
    ExpectRowsShowProject(view, fx.Master());
    EXPECT_EQ(view->RowAt(0)->ClipViewAt(2)->GetObjectId(), gone);
}

// Two ripple deletes, the second closing its gap over clips the first moved:
// undone step by step, redone and undone again, every step gives back each
// clip's time, track and link exactly, and the rows show the project.
TEST(TimelineRefresh, TwoRippleDeletesUndoAndRedoStepByStep) {
    RefreshFixture fx;
    struct Placed {
        ObjectId id, link;
        int track;
        double start, end;
        bool operator==(const Placed&) const = default;
    };
    const auto placed = [&fx] {
        std::vector<Placed> out;
        for (int t = 0; t < fx.Master()->tracks.GetSize(); ++t)
            for (const CComponent* c : fx.Master()->tracks.GetAt(t)->clips.RawArray())
                out.push_back({c->header.id, c->header.linkId, t, c->header.timelineStart,
                               c->header.timelineEnd});
        return out;
    };
    const auto undoOrRedo = [&fx](bool redo) {
        hx::CommandBus::instance().send(fx.tabs.get(), redo ? 57644 : 57643);
        ExpectRowsShowProject(fx.View(), fx.Master());
    };
    const std::vector<Placed> start = placed();
    fx.View()->RowAt(0)->SetSelectStateById(fx.ViewOf(0, 2)->GetObjectId(), 2);
    fx.Send(33618);  // the linked family at 6 s: the last clips move to 7 s
    const std::vector<Placed> afterFirst = placed();
    fx.View()->UnselectAll();
    fx.View()->RowAt(1)->SetSelectStateById(fx.ViewOf(1, 2)->GetObjectId(), 2);
    fx.Send(33618);  // the last clip of the middle row: the others move on to 5 s
    const std::vector<Placed> afterSecond = placed();
    ASSERT_EQ(+fx.Master()->tracks.GetAt(0)->clips.GetAt(2)->header.timelineStart, 5000.0);
    ExpectRowsShowProject(fx.View(), fx.Master());

    std::vector<std::vector<Placed>> down;
    for (int i = 0; i < 4; ++i) {
        undoOrRedo(false);
        down.push_back(placed());
    }
    EXPECT_TRUE(down[1] == afterFirst);
    EXPECT_TRUE(down[3] == start);
    EXPECT_EQ(+fx.Master()->tracks.GetAt(0)->clips.GetAt(3)->header.timelineStart, 9000.0);
    for (int i = 0; i < 4; ++i) {
        undoOrRedo(true);
        EXPECT_TRUE(placed() == (i < 3 ? down[static_cast<size_t>(2 - i)] : afterSecond))
            << "redo " << i;
    }
    for (int i = 0; i < 4; ++i) {
        undoOrRedo(false);
        EXPECT_TRUE(placed() == down[static_cast<size_t>(i)]) << "undo again " << i;
    }
}

// A command after a command does not fetch the working copy again when
// the project is unchanged; a change the project took meanwhile by another
// way (another window's store, a copy of the timeline stored whole, a write
// through the project's own timeline that says so) must still reach the next
// command: it is neither stored over with what the working copy held nor
// missing from the rows.
TEST(TimelineRefresh, ChangeMadeElsewhereBetweenTwoCommandsReachesTheNextOne) {
    struct Case {
        const char* name;
        // Changes the project's timeline; gives the id of the clip changed,
        // which the second delete moves 2 s back to movedTo.
        std::function<ObjectId(RefreshFixture&)> change;
        double movedTo;
    };
    const auto rename = [](CComponent& c) { std::strcpy(c.header.name, "Renamed"); };
    const Case cases[] = {
        {"a clip stored by id",
         [&rename](RefreshFixture& fx) {
             CComponent c;
             c.CopyFrom(*fx.Master()->tracks.GetAt(0)->clips.GetAt(2));
             rename(c);
             fx.project.project->StoreClip(&c);
             return c.header.id;
         },
         5000.0},
        {"the timeline stored whole with a clip more",
         [&rename](RefreshFixture& fx) {
             CTimeline copy;
             copy.header.id = fx.Master()->header.id;
             fx.project.project->FetchTimeline(&copy);
             CComponent* added = MakeClip(kClipAudio, 10000.0, 10500.0, "Added");
             rename(*added);
             copy.tracks.GetAt(2)->clips.Add(added);
             fx.project.project->StoreTimeline(&copy);
             return added->header.id;
         },
         8000.0},
        {"a write through the project's timeline",
         [&rename](RefreshFixture& fx) {
             CComponent* c = fx.Master()->tracks.GetAt(2)->clips.GetAt(2);
             rename(*c);
             c->Touch();
             fx.project.project->TimelinesChanged();
             return c->header.id;
         },
         5000.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RefreshFixture fx;
        fx.View()->RowAt(0)->SetSelectStateById(fx.ViewOf(0, 2)->GetObjectId(), 2);
        fx.Send(33618);  // the linked family at 6 s: the last clips move to 7 s
        const ObjectId changed = c.change(fx);
        fx.View()->UnselectAll();
        fx.View()->RowAt(1)->SetSelectStateById(fx.ViewOf(1, 2)->GetObjectId(), 2);
        fx.Send(33618);  // the middle row's last clip: the others after 7 s move 2 s back

        const CComponent* found = nullptr;
        for (const CTrack* t : fx.Master()->tracks.RawArray())
            for (const CComponent* k : t->clips.RawArray())
                if (k->header.id == changed) found = k;
        ASSERT_NE(found, nullptr);
        EXPECT_STREQ(found->header.name, "Renamed");
        EXPECT_EQ(+found->header.timelineStart, c.movedTo);
        ExpectRowsShowProject(fx.View(), fx.Master());
    }
}

TEST(TimelineRefresh, SelectionAndViewsOfUntouchedClipsSurviveARefresh) {
    RefreshFixture fx;
    CTimelineView* view = fx.View();
    const ObjectId clicked = fx.ViewOf(1, 1)->GetObjectId();
    const ObjectId other = fx.ViewOf(2, 3)->GetObjectId();
    view->RowAt(1)->SetSelectStateById(clicked, 2);
    view->RowAt(2)->SetSelectStateById(other, 1);
    CComponentBase* kept = fx.ViewOf(2, 3);

    // An edit made elsewhere: one clip of the first row grows in the project.
    CComponentList changed;
    auto* c = new CComponent();
    c->CopyFrom(*fx.Master()->tracks.GetAt(0)->clips.GetAt(1));
    c->header.timelineEnd += 500;
    c->trackIndex = 0;
    changed.Add(c);
    fx.project.project->StoreClips(&changed, false);
    view->Refresh(true);

    ExpectRowsShowProject(view, fx.Master());
    EXPECT_EQ(fx.ViewOf(1, 1)->GetSelectState(), 2);
    EXPECT_EQ(fx.ViewOf(2, 3)->GetSelectState(), 1);
    EXPECT_EQ(fx.ViewOf(2, 3), kept);
    EXPECT_EQ(view->CountSelectedClips(), 2);
    EXPECT_EQ(+fx.ViewOf(0, 1)->clip.header.timelineEnd, 5500.0);
}

// The missing-media check marks the working copy's clips where they stand
// and stores them; the next refresh must redraw them although no edit went
// through the editor and the project's clip content was stored unchanged
// since the fetch.
TEST(TimelineRefresh, ClipChangedInPlaceOutsideTheEditorIsRedrawn) {
    RefreshFixture fx;
    CTimelineView* view = fx.View();
    CComponent* stored = fx.Master()->tracks.GetAt(0)->clips.GetAt(1);
    std::snprintf(stored->header.mediaPath, sizeof stored->header.mediaPath, "%s",
                  "/nonexistent/folder/take 7.mov");
    view->Refresh(true);
    ASSERT_EQ(+fx.ViewOf(0, 1)->clip.header.mediaMissing, 0);

    view->RefreshClipStates();
    view->Refresh(true);

    EXPECT_EQ(+fx.Master()->tracks.GetAt(0)->clips.GetAt(1)->header.mediaMissing, 1);
    EXPECT_EQ(+fx.ViewOf(0, 1)->clip.header.mediaMissing, 1);
    ExpectRowsShowProject(view, fx.Master());
}

// A shown copy skips the comparison only while neither it nor its source
// changed: a change in place is seen after Touch(), a change of the times,
// selection or working fields even without it, in the source as in the copy.
TEST(ClipCopySync, ClipChangedInPlaceIsCopiedAgain) {
    struct Case {
        const char* what;
        bool touched;
        void (*change)(CComponent&);
    };
    const Case cases[] = {
        {"name", true, [](CComponent& c) { c.header.name[0] = 'Q'; }},
        {"level point", true, [](CComponent& c) { c.levels.GetAt(1)->level = 21; }},
        {"mark", true, [](CComponent& c) { c.marks.Add(new CMarkerPoint()); }},
        {"start", false, [](CComponent& c) { c.header.timelineStart += 40; }},
        {"end", false, [](CComponent& c) { c.header.timelineEnd -= 40; }},
        {"selection", false, [](CComponent& c) { c.selection = 2; }},
        {"working field", false, [](CComponent& c) { c.work8[3] = 7; }},
        {"copied onto", false,
         [](CComponent& c) {
             CComponent other;
             other.CopyFrom(c);
             other.header.soundMute = 1;
             c.CopyFrom(other);
         }},
    };
    for (const Case& k : cases)
        for (const bool inSource : {true, false}) {
            CTrack shown, source;
            CComponent* clip = MakeClip(kClipAudio, 1000, 5000);
            SetEnvelope(clip->levels, 4000, 50, {{1000, 20}});
            source.clips.Add(clip);
            hx::tl::SyncTrackCopy(shown, source);
            CComponent* copy = shown.clips.GetAt(0);
            ASSERT_EQ(copy->Revision(), clip->Revision()) << k.what;
            CComponent& changed = inSource ? *clip : *copy;
            k.change(changed);
            if (k.touched) changed.Touch();
            ASSERT_FALSE(copy->SameContent(*clip)) << k.what;
            hx::tl::SyncTrackCopy(shown, source);
            EXPECT_TRUE(shown.clips.GetAt(0)->SameContent(*clip))
                << k.what << (inSource ? " in the source" : " in the copy");
        }
}

// A clip only shifted in time hands a copy at its old revision the new
// times alone; any other change since, in the source or in the copy, and a
// copy that was not at that revision, get the full comparison and copy.
TEST(ClipCopySync, RetimedClipHandsItsTimesOnlyToACopyOfWhatItWas) {
    struct Case {
        const char* what;
        void (*after)(CComponent& source, CComponent& copy);
    };
    const Case cases[] = {
        {"only shifted", [](CComponent&, CComponent&) {}},
        {"renamed in the source",
         [](CComponent& s, CComponent&) {
             s.header.name[0] = 'Q';
             s.Touch();
         }},
        {"level changed in the copy",
         [](CComponent&, CComponent& c) {
             c.levels.GetAt(1)->level = 21;
             c.Touch();
         }},
        {"source copied onto",
         [](CComponent& s, CComponent&) {
             CComponent other;
             other.CopyFrom(s);
             other.header.soundMute = 1;
             s.CopyFrom(other);
         }},
        {"shifted twice",
         [](CComponent& s, CComponent&) {
             s.header.name[1] = 'Z';
             s.Touch();
             s.header.timelineStart += 40;
             s.Retime();
         }},
    };
    for (const Case& k : cases) {
        CTrack shown, source;
        CComponent* clip = MakeClip(kClipAudio, 1000, 5000, "Take");
        SetEnvelope(clip->levels, 4000, 50, {{1000, 20}});
        source.clips.Add(clip);
        hx::tl::SyncTrackCopy(shown, source);
        CComponent* copy = shown.clips.GetAt(0);
        clip->header.timelineStart += 400;
        clip->header.timelineEnd += 400;
        clip->work8[2] = 5;
        clip->Retime();
        k.after(*clip, *copy);
        hx::tl::SyncTrackCopy(shown, source);
        ASSERT_EQ(shown.clips.GetAt(0), copy) << k.what;  // kept, not made anew
        EXPECT_TRUE(copy->SameContent(*clip)) << k.what;
        // A copy of the copy (a clip view) follows the same way.
        CComponent view;
        view.CopyFrom(*copy);
        view.AdoptRevision(*copy);
        clip->header.timelineStart -= 80;
        clip->Retime();
        hx::tl::SyncTrackCopy(shown, source);
        EXPECT_TRUE(hx::tl::SyncedClipContent(view, *copy) && view.SameContent(*clip)) << k.what;
    }
}

TEST(ClipCopySync, EveryKindOfChangeIsSeen) {
    CComponent base;
    base.header.kind = kClipAudio;
    base.header.timelineEnd = 4000;
    SetEnvelope(base.levels, 4000, 50, {{1000, 20}});
    struct Case {
        const char* what;
        void (*change)(CComponent&);
    };
    const Case cases[] = {
        {"header", [](CComponent& c) { c.header.timelineStart = 40; }},
        {"name", [](CComponent& c) { c.header.name[3] = 'x'; }},
        {"level point", [](CComponent& c) { c.levels.GetAt(1)->level = 21; }},
        {"level count", [](CComponent& c) { c.levels.RemoveAt(1); }},
        {"mark", [](CComponent& c) { c.marks.Add(new CMarkerPoint()); }},
        {"selection", [](CComponent& c) { c.selection = 2; }},
        {"working flag", [](CComponent& c) { c.work[1] = 0; }},
        {"dmx block", [](CComponent& c) { c.dmx.groupCount = 1; }},
        {"fixture", [](CComponent& c) { c.fixtures.Add(new CFixture()); }},
        {"firework", [](CComponent& c) { c.firework.stateValue = 3; }},
    };
    for (const Case& k : cases) {
        CComponent copy;
        copy.CopyFrom(base);
        EXPECT_TRUE(hx::tl::SameClipContent(copy, base)) << k.what;
        k.change(copy);
        EXPECT_FALSE(hx::tl::SameClipContent(copy, base)) << k.what;
        EXPECT_FALSE(hx::tl::SameClipContent(base, copy)) << k.what;
    }
    // Nested content is compared too: a clip with a fixture is kept when it
    // holds the same fixture and copied again when the fixture changed.
    CComponent a, b;
    a.fixtures.Add(new CFixture());
    b.CopyFrom(a);
    EXPECT_TRUE(hx::tl::SameClipContent(b, a));
    a.fixtures.GetAt(0)->effectPhase += 1;
    EXPECT_FALSE(hx::tl::SameClipContent(b, a));
}

TEST(ClipCopySync, TrackCopyKeepsUnchangedClipsAndFollowsTheSource) {
    CTrack shown, source;
    for (int i = 0; i < 4; ++i)
        source.clips.Add(MakeClip(kClipVideo, i * 1000.0, i * 1000.0 + 900));
    hx::tl::SyncTrackCopy(shown, source);
    ASSERT_EQ(shown.clips.GetSize(), 4);
    CComponent* keep0 = shown.clips.GetAt(0);
    CComponent* keep3 = shown.clips.GetAt(3);
    const int mods = shown.clips.GetModCount();

    hx::tl::SyncTrackCopy(shown, source);  // nothing changed: nothing moves
    EXPECT_EQ(shown.clips.GetModCount(), mods);
    EXPECT_EQ(shown.clips.GetAt(0), keep0);

    // Clip 1 removed, clip 2 changed, clip 3 put first, a new one and a null
    // added, the header renamed.
    source.clips.RemoveAt(1);
    source.clips.GetAt(1)->header.timelineEnd += 50;
    CComponent* last = nullptr;
    source.clips.DetachAt(2, &last);
    source.clips.InsertAt(0, last);
    source.clips.Add(MakeClip(kClipImage, 9000, 9500, "New"));
    source.clips.Add(nullptr);
    source.header.height = 44;
    hx::tl::SyncTrackCopy(shown, source);
    EXPECT_NE(shown.clips.GetModCount(), mods);
    EXPECT_EQ(+shown.header.height, 44);
    ASSERT_EQ(shown.clips.GetSize(), source.clips.GetSize());
    for (int i = 0; i < source.clips.GetSize(); ++i) {
        const CComponent* s = source.clips.GetAt(i);
        const CComponent* d = shown.clips.GetAt(i);
        if (!s) {
            EXPECT_EQ(d, nullptr);
            continue;
        }
        ASSERT_NE(d, nullptr);
        EXPECT_NE(d, s);  // a copy, never the source's clip
        EXPECT_TRUE(hx::tl::SameClipContent(*d, *s)) << i;
    }
    EXPECT_EQ(shown.clips.GetAt(0), keep3);
    EXPECT_EQ(shown.clips.GetAt(1), keep0);
}

TEST(ClipCopySync, IdIndexGivesTheFirstAndLastPositionOfAnId) {
    hx::tl::IdIndex index;
    const std::pair<ObjectId, size_t> added[] = {{7, 0}, {3, 1}, {7, 2}, {-5, 3}, {7, 4}};
    for (auto [id, at] : added) index.Add(id, at);
    index.Sort();
    constexpr size_t none = hx::tl::IdIndex::npos;
    struct Case {
        ObjectId id;
        size_t first, last;
    };
    std::vector<Case> cases = {Case{7, 0, 4},       Case{3, 1, 1},         Case{-5, 3, 3},
                               Case{4, none, none}, Case{100, none, none}, Case{-100, none, none}};
    // A lookup starts where the one before ended: the answers must not
    // depend on the order of the questions (given, ascending as a second
    // walk asks, descending), nor on First and Last being mixed.
    const auto ask = [&](const char* order) {
        for (const Case& c : cases) {
            EXPECT_EQ(index.First(c.id), c.first) << order << " " << c.id;
            EXPECT_EQ(index.Last(c.id), c.last) << order << " " << c.id;
        }
        for (const Case& c : cases) EXPECT_EQ(index.Last(c.id), c.last) << order << " " << c.id;
        for (const Case& c : cases) EXPECT_EQ(index.First(c.id), c.first) << order << " " << c.id;
    };
    ask("given");
    std::sort(cases.begin(), cases.end(), [](const Case& a, const Case& b) { return a.id < b.id; });
    ask("ascending");
    std::reverse(cases.begin(), cases.end());
    ask("descending");
    EXPECT_EQ(hx::tl::IdIndex().First(1), none);
    EXPECT_EQ(hx::tl::IdIndex().Last(1), none);
}
