// Level handle commands and fades on the selected clips.
#include <cmath>

#include "LevelsFixture.h"
#include "app/timelinecore/edit/ClipFields.h"

namespace hx::lv::test {
namespace {

using Handles = LevelsFixture;

// Returns the levels in list order with the start and end anchors included, so a list without
// inner points gives two values.
std::vector<float> Levels(CLevelPointList& l) {
    std::vector<float> out;
    for (CLevelPoint* p : l.RawArray()) out.push_back(p->level);
    return out;
}

// The inner points go whether they are selected or not, and the anchors return to the rest level
// of the kind: 80 for audio, 0 for DMX. Both clips share one undo entry.
TEST_F(Handles, ClearAllLeavesTheTwoAnchorsAtTheKindsRestLevel) {
    const ObjectId a = Add(kA1, kClipAudio, 0, 4000);
    const ObjectId d = Add(kD1, kClipDmx, 0, 4000);
    for (ObjectId id : {a, d}) {
        AddPoint(Master(id)->levels, 1000, 30, true);
        AddPoint(Master(id)->levels, 2000, 90, false);
        // Moves the start anchor off its rest level, so that the test also sees the anchors being
        // reset.
        Master(id)->levels.RawArray()[0]->level = 60;
    }
    editor->Refetch();
    Select(a);
    Select(d);
    cmds->Handle(kCmdClearAllHandles);
    EXPECT_EQ(Levels(Master(a)->levels), (std::vector<float>{80, 80}));
    EXPECT_EQ(Levels(Master(d)->levels), (std::vector<float>{0, 0}));
    EXPECT_EQ(TakeUndos(), std::vector<std::string>{"Clear All Levels"});
}

// Audio takes dB on the scale its views read: 0 dB is 80 exactly, -46 dB
// mute (0), +11 dB the maximum (100); nothing leaves 0..100.
TEST_F(Handles, SetValuesTakesDecibelsOnAudioAndTheListRangeOnDmx) {
    struct Case {
        int kind;
        float typed, expected;
    } cases[] = {
        {kClipAudio, 0, 80},   {kClipAudio, 11, 100},       {kClipAudio, 20, 100},
        {kClipAudio, -23, 40}, {kClipAudio, -6, 69.56522f}, {kClipAudio, -46, 0},
        {kClipAudio, -60, 0},  {kClipAudio, 5.5f, 90},      {kClipDmx, 300, 255},
        {kClipDmx, -4, 0},
    };
    for (const Case& c : cases) {
        const ObjectId id = Add(c.kind == kClipAudio ? kA1 : kD1, c.kind, 0, 1000);
        // Just the end anchor is selected, so the start anchor has to keep its rest level, which
        // is checked below.
        Selected(*Master(id)->levels.RawArray()[1]) = 1;
        editor->Refetch();
        Select(id);
        float typed = c.typed;
        cmds->prompts.askValue = [&](float& v) {
            v = typed;
            return 1;
        };
        cmds->SetHandlesValue();
        EXPECT_NEAR(Master(id)->levels.RawArray()[1]->level, c.expected, 1e-4) << c.typed;
        EXPECT_EQ(Master(id)->levels.RawArray()[0]->level, c.kind == kClipAudio ? 80 : 0);
        master->tracks.GetAt(c.kind == kClipAudio ? kA1 : kD1)->clips.RemoveAll();
        editor->Refetch();
    }
}

// Each clip takes the value asked within its own range: a main channel
// (0..100) lowers it for itself only, a plain DMX clip after it takes 255.
TEST_F(Handles, FixedValueIsBoundByEachClipsOwnRange) {
    const ObjectId withMain = Add(kD1, kClipDmx, 0, 1000);
    AddMainFixture(*Master(withMain));
    const ObjectId plain = Add(kD2, kClipDmx, 0, 1000);
    // An inner point, to show that a fixed value also removes everything between the anchors: two
    // levels are left afterwards.
    AddPoint(Master(plain)->levels, 500, 10, false);
    const ObjectId video = Add(kV, kClipVideo, 0, 1000);
    editor->Refetch();
    for (ObjectId id : {withMain, plain, video}) Select(id);
    cmds->prompts.askValue = [](float& v) {
        v = 300;
        return 1;
    };
    cmds->SetAllHandlesFixed();
    float mx = 0, mn = 0;
    // A clip with a main channel keeps the levels to edit in that channel's list, so they are read
    // from there and not from the clip's own list.
    CLevelPointList* main = Master(withMain)->GetMainLevelList(&mx, &mn, true);
    EXPECT_EQ(Levels(*main), (std::vector<float>{100, 100}));
    EXPECT_EQ(Levels(Master(plain)->levels), (std::vector<float>{255, 255}));
    // The video clip is selected as well, but its levels must not change.
    EXPECT_EQ(Levels(Master(video)->levels), (std::vector<float>{0, 0}));
    EXPECT_EQ(TakeUndos(), std::vector<std::string>{"Change Value"});

    // A value inside both ranges reaches both clips unchanged.
    cmds->prompts.askValue = [](float& v) {
        v = 42;
        return 1;
    };
    cmds->SetAllHandlesFixed();
    EXPECT_EQ(Levels(*Master(withMain)->GetMainLevelList(&mx, &mn, true)),
              (std::vector<float>{42, 42}));
    EXPECT_EQ(Levels(Master(plain)->levels), (std::vector<float>{42, 42}));
}

// Inverting mirrors a level within the range of its clip: audio 100 becomes 0, and DMX 55 becomes
// 255 - 55 = 200. The anchors are not selected and stay at 80 and 0.
TEST_F(Handles, InvertNudgeDeleteAndPasteWorkOnSelectedPointsOnly) {
    const ObjectId a = Add(kA1, kClipAudio, 0, 4000);
    const ObjectId d = Add(kD1, kClipDmx, 0, 4000);
    AddPoint(Master(a)->levels, 1000, 100, true);
    AddPoint(Master(d)->levels, 1000, 55, true);
    editor->Refetch();
    Select(a);
    Select(d);
    cmds->Handle(kCmdInvertHandles);
    EXPECT_EQ(Levels(Master(a)->levels), (std::vector<float>{80, 0, 80}));
    EXPECT_EQ(Levels(Master(d)->levels), (std::vector<float>{0, 200, 0}));

    // Paste before any copy writes 0, as one undo step of its own.
    TakeUndos();
    cmds->Handle(kCmdPasteHandleValue);
    EXPECT_EQ(Master(d)->levels.RawArray()[1]->level, 0);
    EXPECT_EQ(TakeUndos(), std::vector<std::string>{"Paste Handle Value"});
    EXPECT_EQ(KeepLevelSelection(), 1);

    // Written to the working clips but checked on the master, so the commands have to start from
    // the working levels and store the result. These values lie half a unit from the limits and
    // show that a step stops at 255 and at 0.
    Working(d)->levels.RawArray()[1]->level = 254.5f;
    Working(a)->levels.RawArray()[1]->level = 0.5f;
    cmds->Handle(kCmdHandleUp);
    EXPECT_EQ(Master(d)->levels.RawArray()[1]->level, 255);
    cmds->Handle(kCmdHandleDown);
    // The earlier step up raised the audio point as well, so a second step down is needed to bring
    // it to its lower limit.
    cmds->Handle(kCmdHandleDown);
    EXPECT_EQ(Master(a)->levels.RawArray()[1]->level, 0);

    // Anchors stay even when selected.
    cmds->Handle(kCmdSelectAllHandles);
    cmds->Handle(kCmdDeleteSelectedHandles);
    EXPECT_EQ(Master(a)->levels.GetSize(), 2);
    EXPECT_EQ(Master(d)->levels.GetSize(), 2);
}

using Fades = LevelsFixture;

// Points are placed in media time, so a clip trimmed to start at 2000 fades from 0 at 2000 to 80
// at 3000 and passes 40 halfway. The earlier point with level 10 at 2500 would break that line and
// has to be removed.
TEST_F(Fades, AudioFadeInStartsAtTheTrimInAndReplacesEarlierPoints) {
    const ObjectId a = Add(kA1, kClipAudio, 0, 6000, 2000, 10000);
    AddPoint(Master(a)->levels, 2500, 10, false);
    editor->Refetch();
    Select(a);
    cmds->prompts.askFade = [](FadeChoice& f) {
        f.inMs = 1000;
        f.outMs = 0;
        return 1;
    };
    cmds->Handle(kCmdAudioFade);
    CLevelPointList& l = Master(a)->levels;
    EXPECT_FLOAT_EQ(l.LevelAt(2000), 0.0f);
    EXPECT_FLOAT_EQ(l.LevelAt(2500), 40.0f);
    EXPECT_FLOAT_EQ(l.LevelAt(3000), 80.0f);
    EXPECT_FLOAT_EQ(l.LevelAt(5000), 80.0f);
    EXPECT_EQ(TakeUndos(), std::vector<std::string>{"Fade change"});
}

// On DMX the fade reaches 0 one 40 ms frame early, at 4000 - 40 = 3960, and is still above 0 at
// 3900. The audio fade of the same length reaches 0 at 4000 exactly.
TEST_F(Fades, DmxFadeOutEndsOneFrameBeforeTheEndAndAudioExactlyAtIt) {
    const ObjectId d = Add(kD1, kClipDmx, 0, 4000);
    const ObjectId a = Add(kA1, kClipAudio, 0, 4000);
    // DMX levels rest at 0, where a fade out could not be seen, so they are raised first.
    for (CLevelPoint* p : Master(d)->levels.RawArray()) p->level = 200;
    editor->Refetch();
    Select(d);
    cmds->prompts.askFade = [](FadeChoice& f) {
        f.inMs = 0;
        f.outMs = 1000;
        return 1;
    };
    cmds->Handle(kCmdDmxFade);
    EXPECT_FLOAT_EQ(Master(d)->levels.LevelAt(3960), 0.0f);
    EXPECT_GT(Master(d)->levels.LevelAt(3900), 0.0f);
    editor->UnselectAllClips();
    Select(a);
    cmds->Handle(kCmdAudioFade);
    EXPECT_GT(Master(a)->levels.LevelAt(3960), 0.0f);
    EXPECT_FLOAT_EQ(Master(a)->levels.LevelAt(4000), 0.0f);
}

// A new fade replaces the earlier dissolve instead of adding a second effect. The fade-out alone
// therefore has to leave the start of the clip at 100.
TEST_F(Fades, ASecondVideoFadeLeavesOneDissolve) {
    const ObjectId v = Add(kV, kClipVideo, 0, 4000);
    Select(v);
    cmds->prompts.askFade = [](FadeChoice&) { return 1; };
    cmds->Handle(kCmdVideoFade);
    cmds->prompts.fadeDefaults = [](int) { return FadeChoice{2, 0, 500}; };
    cmds->Handle(kCmdVideoFadeOutOnly);
    // Has to stop the test if it fails, because the lines below use the first effect without
    // looking again.
    ASSERT_EQ(Master(v)->effects.GetSize(), 1);
    CEffect* e = Master(v)->effects.GetAt(0);
    EXPECT_EQ(e->kind, 1);
    CLevelPointList& l = e->keyGroups.GetAt(0)->levels;
    EXPECT_FLOAT_EQ(l.LevelAt(0), 100.0f);  // the earlier fade-in is gone
    EXPECT_FLOAT_EQ(l.LevelAt(4000), 0.0f);
}

// The clips overlap from 8000 to 10000 on the timeline. On different tracks the first falls from
// 80 to 0 over that span while the second rises over its own media time 0 to 2000. On the same
// track the levels stay at 80.
TEST_F(Fades, AutoFadeCrossesOverlapsOnDifferentTracksOnly) {
    for (bool sameTrack : {false, true}) {
        const ObjectId first = Add(kA1, kClipAudio, 0, 10000);
        const ObjectId second = Add(sameTrack ? kA1 : kA2, kClipAudio, 8000, 18000);
        Select(first);
        Select(second);
        cmds->Handle(kCmdAudioAutoFade);
        CLevelPointList& f = Master(first)->levels;
        CLevelPointList& s = Master(second)->levels;
        if (sameTrack) {
            EXPECT_FLOAT_EQ(f.LevelAt(10000), 80.0f);
            EXPECT_FLOAT_EQ(s.LevelAt(0), 80.0f);
        } else {
            EXPECT_FLOAT_EQ(f.LevelAt(8000), 80.0f);
            EXPECT_FLOAT_EQ(f.LevelAt(9000), 40.0f);
            EXPECT_FLOAT_EQ(f.LevelAt(10000), 0.0f);
            EXPECT_FLOAT_EQ(s.LevelAt(0), 0.0f);
            EXPECT_FLOAT_EQ(s.LevelAt(2000), 80.0f);
            EXPECT_FLOAT_EQ(s.LevelAt(10000), 80.0f);
        }
        // The entry is expected in both rounds, also when the clips share a track and their levels
        // stay the same.
        EXPECT_EQ(TakeUndos(), std::vector<std::string>{"Auto Fade change"});
        master->tracks.GetAt(kA1)->clips.RemoveAll();
        master->tracks.GetAt(kA2)->clips.RemoveAll();
        editor->Refetch();
    }
}

}  // namespace
}  // namespace hx::lv::test
