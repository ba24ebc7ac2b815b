// Copy, adding clips with new ids, dropping impossible clips, the speed of
// clips copied in from a repository and the clip under the play position.
#include "EditFixture.h"

#include <cstring>
#include <map>

#include "common/core/RegistryAccess.h"

namespace hx::tl::test {
namespace {

class SelectionClipboard : public EditFixture {
protected:
    void SetUp() override {
        EditFixture::SetUp();
        // Video rows are 0, 1 and 3, audio is row 2 and DMX row 4. The video row behind the audio
        // row lets the tests tell track order from order by kind.
        Build({kTrackVideo, kTrackVideo, kTrackAudio, kTrackVideo, kTrackDmx}, 1000);
    }
};

TEST_F(SelectionClipboard, CopyTakesTheSelectionInTrackOrderAndKeepsTheLastClickedClip) {
    const ObjectId a = Add(0, kClipVideo, 0, 10, "a");
    const ObjectId b = Add(1, kClipVideo, 0, 10, "b");
    const ObjectId c = Add(3, kClipVideo, 0, 10, "c");
    const ObjectId rest = Add(0, kClipVideo, 20, 30, "rest");
    Sync();
    // Selected from the last row to the first, so a clipboard in order of selection would read c,
    // b, a instead of the expected a, b, c.
    Select(c, 2);
    Select(b);
    Select(a);
    editor->Copy();
    EXPECT_EQ(+ClipboardClickedClip().header.id, c);
    ASSERT_EQ(ClipClipboard().GetSize(), 3);
    EXPECT_EQ(+ClipClipboard().GetAt(0)->header.id, a);
    EXPECT_EQ(+ClipClipboard().GetAt(2)->header.id, c);
    // Each copy remembers the row it came from.
    EXPECT_EQ(ClipClipboard().GetAt(2)->trackIndex, 3);
    ASSERT_EQ(UnselectedClipList().GetSize(), 1);
    EXPECT_EQ(+UnselectedClipList().GetAt(0)->header.id, rest);
    // The bases are the rows where the audio and DMX tracks begin, 2 and 4 in this layout.
    EXPECT_EQ(ClipboardTrackBase().audio, 2);
    EXPECT_EQ(ClipboardTrackBase().dmx, 4);

    editor->UnselectAllClips();
    // Selected without the clicked mark, so the next Copy has no new clicked clip and c stays on
    // record, although c is no longer in the clipboard.
    Select(rest);
    editor->Copy();
    EXPECT_EQ(+ClipboardClickedClip().header.id, c);
    // A new Copy replaces the three earlier entries.
    ASSERT_EQ(ClipClipboard().GetSize(), 1);

    // The clipboard holds copies: deleting the clip leaves it pasteable.
    editor->Delete();
    EXPECT_EQ(Master(rest), nullptr);
    EXPECT_EQ(ClipClipboard().GetSize(), 1);
}

TEST_F(SelectionClipboard, PastedClipsGetNewIdsAndTheirLinksFollowWhicheverComesFirst) {
    const ObjectId video = Add(0, kClipVideo, 0, 10);
    const ObjectId audio = Add(2, kClipAudio, 0, 10, "", video);
    // A family whose leader lies on a later track than its partner.
    const ObjectId lead = Add(2, kClipAudio, 50, 60);
    // Row 1 is visited before row 2, so this clip is added before its leader has a new id. Its
    // link can only be set right once the whole family has been seen.
    const ObjectId follower = Add(1, kClipVideo, 50, 60, "", lead);
    Sync();
    editor->SelectAll();
    editor->Copy();
    CComponentList paste;
    // The paste works on a copy of the clipboard, so shifting the times below leaves the clipboard
    // entries as they were.
    paste.CopyFrom(ClipClipboard());
    for (CComponent* c : paste.RawArray()) {
        // Moving everything by 100 frames keeps the pasted clips off their originals and lets the
        // loop further down pick them out by start time.
        c->header.timelineStart += Ms(100);
        c->header.timelineEnd += Ms(100);
    }
    // The result is the number of clips added: four pasted plus four originals make eight.
    EXPECT_EQ(editor->AddClipsToTimeline(&paste, true), 4);
    EXPECT_EQ(ClipCount(), 8);
    // Keyed by start time: the families from 0 and 50 end up at 100 and 150 with two clips each.
    std::map<double, std::vector<CComponent*>> pasted;
    for (int t = 0; t < master->tracks.GetSize(); ++t)
        for (CComponent* c : master->tracks.GetAt(t)->clips.RawArray())
            if (c->header.timelineStart >= Ms(100)) pasted[+c->header.timelineStart].push_back(c);
    for (auto& [at, family] : pasted) {
        ASSERT_EQ(family.size(), 2u);
        // Only the partner has a linkId other than 0, which tells the two apart whatever row they
        // lie on.
        CComponent* partner = family[0]->header.linkId ? family[0] : family[1];
        CComponent* leader = partner == family[0] ? family[1] : family[0];
        for (ObjectId old : {video, audio, lead, follower}) EXPECT_NE(+leader->header.id, old);
        // A link still holding the old id would tie the pasted partner to the original leader.
        EXPECT_EQ(+partner->header.linkId, +leader->header.id) << at;
    }
}

TEST_F(SelectionClipboard, ImpossibleClipsAreRemovedWithOneWarning) {
    const ObjectId good = Add(0, kClipVideo, 0, 10);
    // In and out are equal, so the clip has no length.
    const ObjectId empty = Add(0, kClipVideo, 20, 20);
    // It starts inside the timeline but ends at 1200, beyond the length of 1000.
    const ObjectId late = Add(1, kClipVideo, 990, 1200);
    Sync();
    EXPECT_EQ(editor->RemoveInvalidClips(), 2);
    // Two clips went but the user sees a single message; the second call, with nothing left to
    // remove, adds none.
    EXPECT_EQ(warnings, std::vector<std::string>{kInvalidObjects});
    EXPECT_NE(Master(good), nullptr);
    EXPECT_EQ(Master(empty), nullptr);
    EXPECT_EQ(Master(late), nullptr);
    EXPECT_EQ(editor->RemoveInvalidClips(), 0);
    EXPECT_EQ(warnings.size(), 1u);
}

TEST_F(SelectionClipboard, RepositorySpeedIsClampedFromTheDialogAndFromTheStoredDefault) {
    auto listOf = [](int n) {
        auto* list = new CComponentList();
        for (int i = 0; i < n; ++i) {
            auto* c = new CComponent();
            c->header.kind = kClipVideo;
            // The clips overlap on purpose (0 to 100, 10 to 110, 20 to 120), so only chaining can
            // place them end to end.
            c->header.timelineStart = Ms(10 * i);
            c->header.timelineEnd = Ms(10 * i + 100);
            c->header.mediaLength = Ms(100);
            c->header.fileDuration = Ms(1000);
            list->Add(c);
        }
        return std::unique_ptr<CComponentList>(list);
    };
    struct Case {
        double percent;
        float factor;
    };
    // The factor is the percentage divided by 100 and held between 0.01 and 200: 30000 would give
    // 300 and becomes 200, 0 becomes 0.01, and 200 gives 2.
    for (const Case c : {Case{30000, 200.0f}, Case{0, 0.01f}, Case{200, 2.0f}}) {
        editor->hooks.askSpeed = [&](SpeedChoice& s) {
            EXPECT_EQ(s.currentPercent, 100.0);
            s.percent = c.percent;
            return 1;
        };
        auto list = listOf(1);
        editor->CopyFromRepositoryWithSpeed(list.get(), false);
        EXPECT_FLOAT_EQ(+list->GetAt(0)->header.speed, c.factor) << c.percent;
    }
    // Chained: each clip starts at the previous one's new out; audio is dropped.
    editor->hooks.askSpeed = [](SpeedChoice& s) {
        s.percent = 200;
        return 1;
    };
    auto chained = listOf(3);
    auto* audio = new CComponent();
    audio->header.kind = kClipAudio;
    // The audio clip sits between the first two video clips, so its removal must not break the
    // chain or leave a gap.
    chained->InsertAt(1, audio);
    editor->CopyFromRepositoryWithSpeed(chained.get(), true);
    ASSERT_EQ(chained->GetSize(), 3);
    // The dialog opens on the first clip's frame mode, and the chosen mode
    // is the field mode every clip's source plays with.
    editor->hooks.askSpeed = [](SpeedChoice& s) {
        EXPECT_EQ(s.frameMode, 1);
        s.frameMode = 3;
        return 1;
    };
    auto moded = listOf(2);
    // Only the first clip has a mode of its own; the second must receive the chosen 3 as well.
    moded->GetAt(0)->header.fieldMode = 1;
    editor->CopyFromRepositoryWithSpeed(moded.get(), false);
    EXPECT_EQ(+moded->GetAt(0)->header.fieldMode, 3);
    EXPECT_EQ(+moded->GetAt(1)->header.fieldMode, 3);
    // At 200 percent, 100 frames of media take 50 on the timeline, so the chained clips start at
    // 0, 50 and 100.
    EXPECT_EQ(+chained->GetAt(0)->header.timelineEnd, Ms(50));
    EXPECT_EQ(+chained->GetAt(1)->header.timelineStart, Ms(50));
    EXPECT_EQ(+chained->GetAt(2)->header.timelineStart, Ms(100));

    // A stored default of 0 or out of range never stops a clip or divides by 0.
    CRegistryAccess r;
    r.SetBaseKey("Software");
    struct Stored {
        uint32_t value;
        float factor;
        double out;
    };
    // The stored value counts hundredths of a percent, so 20000 is factor 2 and 50000000 would be
    // 5000, held at 200. For 100 frames of media the outs are 100 / 0.01 = 10000, 100 / 2 = 50,
    // and 100 / 200 = half a frame, which comes out as one whole frame.
    for (const Stored s : {Stored{0, 0.01f, Ms(10000)}, Stored{50000000, 200.0f, Ms(1)},
                           Stored{20000, 2.0f, Ms(50)}}) {
        ASSERT_TRUE(
            r.WriteDword("DmxHalvex\\Configuration\\SpeedDialog", "iDefaultSpeedChange", s.value));
        auto list = listOf(1);
        editor->LoadSpeedDialogDefaults(list.get(), false);
        EXPECT_FLOAT_EQ(+list->GetAt(0)->header.speed, s.factor) << s.value;
        EXPECT_EQ(+list->GetAt(0)->header.timelineEnd, s.out) << s.value;
    }
    // The stored mode ends up in the clip's fieldMode, just as the mode chosen in the dialog does.
    ASSERT_TRUE(r.WriteDword("DmxHalvex\\Configuration\\SpeedDialog", "m_VarSpeedMode", 2));
    auto stored = listOf(1);
    editor->LoadSpeedDialogDefaults(stored.get(), false);
    EXPECT_EQ(+stored->GetAt(0)->header.fieldMode, 2);
    // Overwrites the stored 2, so that code reading the setting afterwards does not pick up this
    // test's mode.
    ASSERT_TRUE(r.WriteDword("DmxHalvex\\Configuration\\SpeedDialog", "m_VarSpeedMode", 0));
    // Without a list there is nothing to change, and the call reports -1.
    EXPECT_EQ(editor->LoadSpeedDialogDefaults(nullptr, false), -1);
}

TEST_F(SelectionClipboard, TheClipUnderThePlayPositionStartsThereNotEndsThere) {
    const ObjectId first = Add(0, kClipVideo, 0, 10);
    const ObjectId second = Add(0, kClipVideo, 10, 20);
    Sync();
    EXPECT_EQ(editor->FindClipAtPlayPosition(), 0u);  // no kernel
    hasKernel = true;
    // Frame 10 is the out of the first clip and the in of the second. The in point belongs to a
    // clip and the out point does not, so the second one is found.
    playMs = Ms(10);
    EXPECT_EQ(editor->FindClipAtPlayPosition(), second);
    playMs = Ms(9);
    EXPECT_EQ(editor->FindClipAtPlayPosition(), first);
    EXPECT_EQ(editor->ClipEndAt(Ms(5)), Ms(10));
    // No clip covers frame 30, so the position itself comes back.
    EXPECT_EQ(editor->ClipEndAt(Ms(30)), Ms(30));
}

}  // namespace
}  // namespace hx::tl::test

namespace hx::tl::test {
namespace {

TEST(FixturePaste, LevelsGoToKeyGroupsOfTheSameSettingsOnly) {
    // This test does not use EditFixture, so it clears the shared clip lists itself, here and
    // again at the end.
    ResetClipLists();
    CTimeline t;
    ClipEditor editor(t);
    // Builds a group with a start point and an end point at 1000, both at the same level, so
    // reading the first point is enough to see whether a paste arrived.
    auto group = [](const char* sub, float level) {
        auto* k = new CKeyGroup();
        std::strncpy(k->subName, sub, sizeof k->subName - 1);
        auto start = std::make_unique<CLevelPoint>();
        start->anchorKind = 1;
        start->level = level;
        auto end = std::make_unique<CLevelPoint>();
        end->anchorKind = 2;
        end->time = 1000;
        end->level = level;
        // The points are handed over to the list, so the unique_ptrs must let go of them.
        k->levels.Add(start.release());
        k->levels.Add(end.release());
        return k;
    };
    CComponentList targets;
    auto* dmx = new CComponent();
    dmx->header.kind = kClipDmx;
    dmx->header.mediaLength = 1000;
    dmx->header.fileDuration = 1000;
    auto* fixture = new CFixture();
    fixture->keyGroups.Add(group("Dimmer", 0));
    fixture->keyGroups.Add(group("Pan", 0));
    CKeyGroup* off = group("Dimmer", 0);
    // Same name as the source group but disabled. Matching by name alone would overwrite it, so
    // its level must still be 0 after the paste.
    off->disabled = 1;
    fixture->keyGroups.Add(off);
    dmx->fixtures.Add(fixture);
    targets.Add(dmx);
    auto* video = new CComponent();
    video->header.kind = kClipVideo;
    // A clip that is not DMX may be among the targets; the paste still succeeds for the rest.
    targets.Add(video);
    // Same length as the target clip, so the points of source and target span the same 0 to 1000.
    FixtureSettingsSourceClip().header.mediaLength = 1000;

    CKeyGroupList source;
    source.Add(group("Dimmer", 200));
    // Without source groups the paste reports false.
    EXPECT_FALSE(editor.PasteFixtureSettings(&targets, nullptr));
    EXPECT_TRUE(editor.PasteFixtureSettings(&targets, &source));
    auto levelOf = [&](int i) { return +fixture->keyGroups.GetAt(i)->levels.GetAt(0)->level; };
    EXPECT_EQ(levelOf(0), 200.0f);
    EXPECT_EQ(levelOf(1), 0.0f);
    EXPECT_EQ(levelOf(2), 0.0f);

    CKeyGroupList copy;
    copy.Add(group("Old", 1));
    const int before = copy.GetModCount();
    EXPECT_EQ(ClipEditor::CopyKeyGroups(&copy, &source), &copy);
    ASSERT_EQ(copy.GetSize(), 1);
    // The groups are duplicated, not shared, and "Old" is gone because the copy replaces what the
    // target held.
    EXPECT_NE(copy.GetAt(0), source.GetAt(0));
    // The count must rise so that anyone comparing it can notice the new contents.
    EXPECT_GT(copy.GetModCount(), before);
    ResetClipLists();
}

}  // namespace
}  // namespace hx::tl::test
