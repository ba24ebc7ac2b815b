// DMX channels, the fixture editor, main levels, and the audio settings.
#include "LevelsFixture.h"
#include "app/timelinecore/edit/ClipFields.h"

namespace hx::lv::test {
namespace {

using Dmx = LevelsFixture;

// Channel text is one-based and the stored channels are zero-based, so "1,11,21" becomes base 0
// with group 10 and 20. The first usable number is the base and the later ones form the group.
// Numbers outside 1 to 512 are dropped before that choice is made: in "0,600,5" the 5 becomes the
// base, stored as 4.
TEST_F(Dmx, ChannelTextsParseWithinTheUniverseAndReadBack) {
    struct Case {
        const char* text;
        int base;
        std::vector<int> group;
        const char* readBack;
    } cases[] = {
        {"1,11,21", 0, {10, 20}, "1,11,21"},
        {"0,600,5", 4, {}, "5"},
        {"no digits", 6, {}, "7"},
        {"512 1\r3", 511, {0, 2}, "512,1,3"},
    };
    for (const Case& c : cases) {
        CComponent clip;
        // The clip starts with a base and a group channel that no case expects together, so
        // leftovers show up. For "no digits" the base 6 has to survive and read back as "7", while
        // the old group entry 99 has to go.
        clip.header.dmxBaseChannel = 6;
        clip.dmx.groupCount = 1;
        clip.dmx.groupChannels[0] = 99;
        ParseDmxChannels(clip, c.text);
        const int base = clip.header.dmxBaseChannel;
        EXPECT_EQ(base, c.base) << c.text;
        const int groups = clip.dmx.groupCount;
        // This has to stop the test on a mismatch, because the loop below indexes the stored group
        // by the expected size.
        ASSERT_EQ(groups, static_cast<int>(c.group.size())) << c.text;
        for (size_t i = 0; i < c.group.size(); ++i)
            EXPECT_EQ(+clip.dmx.groupChannels[i], c.group[i]);
        EXPECT_EQ(DmxChannelText(clip), c.readBack);
    }
}

// The dialog text comes from the clicked clip, here b with stored base 41 and so shown as "42".
// The answer goes to both selected clips and makes a single undo entry.
TEST_F(Dmx, BaseChannelCommandPresetsTheClickedClipAndSetsEverySelectedClip) {
    const ObjectId a = Add(kD1, kClipDmx, 0, 1000);
    const ObjectId b = Add(kD2, kClipDmx, 0, 1000);
    Master(b)->header.dmxBaseChannel = 41;
    // The test writes to the master clip directly, so the editor has to fetch again before a
    // command works from its own copy.
    editor->Refetch();
    Select(a);
    // State 2 marks the clicked clip, while a plain Select just adds a clip to the selection.
    Select(b, 2);
    std::string shown;
    cmds->prompts.askChannels = [&](std::string& t) {
        shown = t;
        t = "1,11,21";
        // Prompts answer 1 for OK. The cancel cases in these tests return 2.
        return 1;
    };
    cmds->Handle(kCmdDmxBaseChannels);
    EXPECT_EQ(shown, "42");
    for (ObjectId id : {a, b}) EXPECT_EQ(DmxChannelText(*Master(id)), "1,11,21");
    EXPECT_EQ(TakeUndos(), std::vector<std::string>{"Set DMX Channel"});
}

// Clips on successive tracks get successive channels, counted from the typed one: "10" gives 9 on
// the upper track and 10 on the one below. The result is held within 0 to 511, so "1000" puts both
// clips on 511, and "0" or text without a number starts at 0.
TEST_F(Dmx, GroupChannelStaysInsideTheUniverse) {
    struct Case {
        const char* typed;
        int top, below;
    } cases[] = {{"10", 9, 10}, {"1000", 511, 511}, {"0", 0, 1}, {"x", 0, 1}};
    for (const Case& c : cases) {
        const ObjectId a = Add(kD1, kClipDmx, 0, 1000);
        const ObjectId b = Add(kD2, kClipDmx, 0, 1000);
        Select(a);
        Select(b);
        cmds->prompts.askChannels = [&](std::string& t) {
            t = c.typed;
            return 1;
        };
        cmds->Handle(kCmdGroupDmxChannel);
        EXPECT_EQ(+Master(a)->header.dmxBaseChannel, c.top) << c.typed;
        EXPECT_EQ(+Master(b)->header.dmxBaseChannel, c.below) << c.typed;
        // The next case adds clips at the same times on the same tracks, so both tracks are
        // emptied first.
        master->tracks.GetAt(kD1)->clips.RemoveAll();
        master->tracks.GetAt(kD2)->clips.RemoveAll();
        editor->Refetch();
    }
}

// Cancel has to bring back the state from before the dialog opened, because an open editor may
// already have stored changes in the project. Accepting keeps the edit and records one "Fixture
// Change".
TEST_F(Dmx, CancelledFixtureEditorLeavesClipAndUndoListUntouched) {
    const ObjectId d = Add(kD1, kClipDmx, 0, 1000);
    AddMainFixture(*Master(d));
    editor->Refetch();
    Select(d, 2);
    cmds->prompts.runFixtureEditor = [&](CComponent& clip) {
        // The editor writes its changes through while it is open.
        clip.fixtures.GetAt(0)->keyGroups.GetAt(0)->levels.RawArray()[0]->level = 99;
        // After this call the project holds level 99, so skipping the final store on cancel would
        // not be enough to get back to 50.
        project.StoreClip(&clip);
        return 2;
    };
    cmds->Handle(kCmdFixtureSettings);
    EXPECT_EQ(Master(d)->fixtures.GetAt(0)->keyGroups.GetAt(0)->levels.RawArray()[0]->level, 50);
    EXPECT_TRUE(TakeUndos().empty());

    // This time the edit is made on the passed clip without storing it, so the command itself has
    // to write it to the master.
    cmds->prompts.runFixtureEditor = [&](CComponent& clip) {
        clip.fixtures.GetAt(0)->keyGroups.GetAt(0)->levels.RawArray()[0]->level = 70;
        return 1;
    };
    cmds->Handle(kCmdFixtureSettings);
    EXPECT_EQ(Master(d)->fixtures.GetAt(0)->keyGroups.GetAt(0)->levels.RawArray()[0]->level, 70);
    EXPECT_EQ(TakeUndos(), std::vector<std::string>{"Fixture Change"});
}

// The slider percentage is applied to the levels as they were when the session opened, not to the
// last result. From 100, +100 gives 200 however often it is repeated, +50 gives 150, and -100
// gives 0 without spoiling the following +100.
TEST_F(Dmx, MainLevelsFollowTheSliderLiveWithoutCompoundingAndCancelRestores) {
    const ObjectId d = Add(kD1, kClipDmx, 0, 1000);
    for (CLevelPoint* p : Master(d)->levels.RawArray()) p->level = 100;
    editor->Refetch();
    Select(d);
    // The two rounds accept with 1 and cancel with 2. The live values have to be the same in both,
    // and just the final levels differ.
    for (int ok : {1, 2}) {
        std::vector<float> seen;
        int repaintsWhileOpen = 0;
        cmds->prompts.runMainLevels = [&](MainLevelSession& s) {
            const int before = repaints;
            for (double percent : {100.0, 100.0, 50.0, -100.0, 100.0}) {
                s.apply(percent);
                seen.push_back(Master(d)->levels.RawArray()[0]->level);
            }
            // Repaints are counted inside the callback so that any the command makes after the
            // dialog closes are left out. Five are expected for five apply calls, although the
            // second one repeats the same value.
            repaintsWhileOpen = repaints - before;
            return ok;
        };
        cmds->Handle(kCmdChangeMainLevels);
        EXPECT_EQ(seen, (std::vector<float>{200, 200, 150, 0, 200}));
        EXPECT_EQ(repaintsWhileOpen, 5);
        EXPECT_EQ(Master(d)->levels.RawArray()[0]->level, ok == 1 ? 200 : 100);
        // The editor's working clip has to agree with the master after either answer, or the views
        // would go on showing the last slider position.
        EXPECT_EQ(Working(d)->levels.RawArray()[0]->level, ok == 1 ? 200 : 100);
        // The accepted round leaves 200 behind, so the levels go back to 100 for the cancelled
        // round.
        for (CLevelPoint* p : Master(d)->levels.RawArray()) p->level = 100;
        editor->Refetch();
    }
    // Two entries are expected over the two rounds, one accepted and one cancelled.
    EXPECT_EQ(TakeUndos(), (std::vector<std::string>{"Main Levels Change", "Main Levels Change"}));
    editor->UnselectAllClips();
    cmds->Handle(kCmdChangeMainLevels);
    EXPECT_EQ(warnings, std::vector<std::string>{kFixtureSettingsNotFound});
}

TEST_F(Dmx, PointCommandsChangeOrVisitTheTargetsPointsAtThePlayPosition) {
    // A clip at 10 s on the timeline, 2 s into its media: media time = P - 8000.
    const ObjectId d = Add(kD1, kClipDmx, 10000, 14000, 2000, 6000);
    AddPoint(Master(d)->levels, 3000, 100, false);
    AddPoint(Master(d)->levels, 4000, 5, false);
    AddPoint(Master(d)->levels, 5000, 120, false);
    editor->Refetch();
    double play = 0;
    std::vector<double> seeks;
    // The command reads the play position through this hook, so changing the local variable play
    // moves the position for the next command.
    editor->hooks.playPositionMs = [&](double* ms) {
        *ms = play;
        return true;
    };
    editor->hooks.seekKernelMs = [&](double ms) { seeks.push_back(ms); };
    auto levels = [&] {
        std::vector<float> out;
        for (CLevelPoint* p : Master(d)->levels.RawArray()) out.push_back(p->level);
        return out;
    };
    // With no target clip set, the command has to do nothing and leave no undo entry.
    cmds->Handle(kCmdChangeNearPoint);  // no target yet
    EXPECT_TRUE(TakeUndos().empty());
    DmxLevelTargetClip() = d;
    // The target value is added to the level and the sum is held to 0 to 255: 5 + 300 ends at 255.
    DmxLevelTargetValue() = 300;
    play = 12005;  // media 4005: within half a frame of the point at 4000
    cmds->Handle(kCmdChangeNearPoint);
    EXPECT_EQ(levels(), (std::vector<float>{0, 100, 255, 120, 0}));
    DmxLevelTargetValue() = -10;
    play = 11500;  // between the points at 3000 and 4000
    // At 11500 the media time is 3500, so the points on both sides change by -10: 100 becomes 90
    // and 255 becomes 245. The point at 5000 and the anchors stay as they were.
    cmds->Handle(kCmdChangeLinearValue);
    EXPECT_EQ(levels(), (std::vector<float>{0, 90, 245, 120, 0}));
    EXPECT_EQ(TakeUndos(), (std::vector<std::string>{"Change DMX Levels", "Change DMX Levels"}));
    // The test does not select the clip itself, so this shows that the commands made the target
    // the clicked clip.
    EXPECT_EQ(editor->SelectionOf(d), 2);
    play = 13500;  // after the last inner point: the next is the end anchor
    cmds->Handle(kCmdGoNextPoint);
    cmds->Handle(kCmdGoPrevPoint);
    // The end anchor at media 6000 lies at 14000 on the timeline, and the seek stops 25 ms before
    // it at 13975. The seek hook just records, so the play position is still 13500 for the second
    // command, which goes back to the point at 5000, timeline 13000.
    EXPECT_EQ(seeks, (std::vector<double>{10000 - 2000 + 6000 - 25, 10000 - 2000 + 5000}));
    EXPECT_TRUE(TakeUndos().empty());
    // The target outlives this test, so it is cleared to keep later tests from inheriting a clip
    // id that no longer fits.
    DmxLevelTargetClip() = 0;
}

using Audio = LevelsFixture;

// The dialog counts outputs from 0 and uses -1 for none, while the clip stores them from 1 and
// uses 0 for none. Choosing 3 is therefore stored as 4, and the untouched second entry -1 is
// stored as 0.
TEST_F(Audio, RoutingShowsTheOwnChannelAndStoresTheChosenOutputOneBased) {
    const ObjectId a = Add(kA1, kClipAudio, 0, 1000);
    Select(a, 2);
    cmds->prompts.outputChannels = [] { return 8; };
    RoutingChoice shown;
    cmds->prompts.askRouting = [&](RoutingChoice& r) {
        shown = r;
        r.routing[0] = 3;
        return 1;
    };
    cmds->Handle(kCmdAudioRouting);
    EXPECT_EQ(shown.routing[0], 0);
    EXPECT_EQ(shown.routing[1], -1);
    EXPECT_EQ(shown.inputs, 1);
    EXPECT_EQ(shown.outputs, 8);
    EXPECT_EQ(AudioRoute(*Master(a)), 4);
    EXPECT_EQ(AudioRoute2(*Master(a)), 0);
    EXPECT_EQ(TakeUndos(), std::vector<std::string>{"Audio Routing change"});
}

// A split clip and an unsplit one cannot share a routing choice, so the command has to warn before
// it opens the dialog and leave no undo entry.
TEST_F(Audio, RoutingRefusesSplitAndUnsplitClipsTogether) {
    const ObjectId split = Add(kA1, kClipAudio, 0, 1000);
    SetSplitAudio(*Master(split), 1);
    const ObjectId whole = Add(kA2, kClipAudio, 0, 1000);
    editor->Refetch();
    Select(split, 2);
    Select(whole);
    bool asked = false;
    cmds->prompts.askRouting = [&](RoutingChoice&) {
        asked = true;
        return 1;
    };
    cmds->Handle(kCmdAudioRouting);
    EXPECT_FALSE(asked);
    EXPECT_EQ(warnings, std::vector<std::string>{kInvalidSelection});
    EXPECT_TRUE(TakeUndos().empty());
}

// Three of the four selected clips use a.wav, yet its waveform is removed once. The paths come out
// in the order they are first met, and the clips do not change, so nothing is recorded for undo.
TEST_F(Audio, RefreshWaveformDropsEachFileOnce) {
    std::vector<ObjectId> ids = {Add(kA1, kClipAudio, 0, 1000), Add(kA2, kClipAudio, 0, 1000),
                                 Add(kA1, kClipAudio, 2000, 3000), Add(kV, kClipVideo, 0, 1000)};
    const char* paths[] = {"/m/a.wav", "/m/a.wav", "/m/b.wav", "/m/a.wav"};
    for (size_t i = 0; i < ids.size(); ++i)
        CopyFixedText(Master(ids[i])->header.mediaPath, 260, paths[i]);
    editor->Refetch();
    for (ObjectId id : ids) Select(id);
    std::vector<std::string> removed;
    cmds->prompts.removeWaveform = [&](const std::string& p) { removed.push_back(p); };
    cmds->Handle(kCmdRefreshWaveform);
    EXPECT_EQ(removed, (std::vector<std::string>{"/m/a.wav", "/m/b.wav"}));
    EXPECT_TRUE(TakeUndos().empty());
}

// A clip without its own pan takes the preset from its audio channel, and channel index 3 opens
// the dialog at 100. The answer goes to the clicked clip, while the other selected clip, which is
// not split, keeps its pan unset.
TEST_F(Audio, PanningPresetsFromTheChannelAndChangesOnlyTheClickedOrSplitClips) {
    const ObjectId right = Add(kA1, kClipAudio, 0, 1000);
    Master(right)->header.audioChannelIndex = 3;
    const ObjectId other = Add(kA2, kClipAudio, 0, 1000);
    editor->Refetch();
    Select(right, 2);
    Select(other);
    // Starts at a value that is not expected, so a prompt that does not run makes the check fail.
    float shown = -1;
    cmds->prompts.askPanning = [&](PanChoice& p) {
        shown = p.pan;
        p.pan = 30;
        return 1;
    };
    cmds->Handle(kCmdAudioPanning);
    EXPECT_EQ(shown, 100);
    EXPECT_EQ(+Master(right)->header.pan, 30);
    EXPECT_EQ(PanSet(*Master(right)), 1);
    EXPECT_EQ(PanSet(*Master(other)), 0);
}

}  // namespace
}  // namespace hx::lv::test
