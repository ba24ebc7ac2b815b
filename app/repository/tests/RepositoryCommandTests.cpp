// The browser's clip commands on clip lists: generated clips, relinking,
// clipboard layout, drag filters and drop order, dialog texts, the desktop
// hand-off, the search, the clip use listing and the manual control filter.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "RepositoryCmdTestSupport.h"
#include "app/devicemanager/DeviceManager.h"
#include "app/repository/GeneratedClips.h"
#include "app/repository/Relink.h"
#include "app/repository/RepositoryCommands.h"
#include "common/core/Timecode.h"
#include "common/model/FixtureKinds.h"
#include "common/model/Timeline.h"

namespace fs = std::filesystem;
using namespace hx::repo;
using repo_test::Add;
using repo_test::Clip;

namespace {
std::string Name(const CComponent& c) {
    return c.header.name;
}
std::string TimeText(double ms) {
    CTimecode tc;
    tc.SetMs(ms);
    return tc.ToNominalString();
}
}  // namespace

TEST(GeneratedClips, LiveClipsAndPlaceholders) {
    DefaultFrameRate = 25.0;
    // Command 33504 maps to input 1. Inputs count from 0 but the clip name counts from 1, hence
    // "Live Clip 2".
    auto a = MakeLiveClip(LiveInputOfCommand(33504), nullptr);
    auto b = MakeLiveClip(1, nullptr);
    EXPECT_EQ(Name(*a), "Live Clip 2");
    EXPECT_EQ(a->header.kind, kClipLive);
    EXPECT_EQ(a->header.liveInput, 1);
    EXPECT_EQ(TimeText(a->header.fileDuration), "23:59:59:00");
    // 23 hours, 59 minutes and 59 seconds are 86399 seconds, so 86399000 ms is the same length as
    // the text above.
    EXPECT_EQ(a->header.fileDuration, 86399000.0);
    // The file length of nearly a day says nothing about the clip's place: it gets the default
    // still length, and its end equals that length.
    EXPECT_EQ(a->header.mediaLength, DefaultStillLengthMs());
    EXPECT_EQ(a->header.timelineEnd, a->header.mediaLength);
    EXPECT_NE(a->header.id, b->header.id);
    // An input nobody describes keeps the initial description.
    EXPECT_EQ(a->header.width, 1);
    EXPECT_EQ(a->header.aspectX, 4);
    EXPECT_EQ(a->header.aspectY, 3);
    EXPECT_EQ(a->header.fieldOrder, 1);
    EXPECT_EQ(a->header.mediaPath[0], 0);

    LiveInputFormat f;
    // A negative width goes in on purpose. The clip must store the magnitude, so -1920 comes out
    // as 1920.
    f.width = -1920;
    f.height = 1080;
    f.aspectX = 16;
    f.aspectY = 9;
    f.fieldOrder = 0;
    f.channels = 2;
    EXPECT_EQ(MakeLiveClip(0, &f)->header.width, 1920);
    EXPECT_EQ(MakeLiveClip(0, &f)->header.audioChannels, 2);
    EXPECT_EQ(MakeLiveClip(4, &f)->header.width, 1) << "inputs above 3 are never described";

    // The number in a placeholder's name comes from a counter that lasts beyond one test. Without
    // the reset, a test that ran earlier in the same process could shift the names expected below.
    ResetPlaceholderCounter();
    EXPECT_EQ(Name(*MakePlaceholderVideoClip()), "Video 01");
    auto second = MakePlaceholderVideoClip();
    EXPECT_EQ(Name(*second), "Video 02");
    EXPECT_EQ(second->header.kind, kClipVideo);
    EXPECT_EQ(second->header.timelineEnd, 10000.0);

    EXPECT_EQ(ShippedFileName(33636), "FadeIN.dmx");
    EXPECT_EQ(ShippedFileName(33563), "SMPTE_Color_Bars_16x9.BMP");
    EXPECT_EQ(ShippedFileName(1), "");
    EXPECT_EQ(LiveInputOfCommand(33642), 5);
}

// ---------------------------------------------------------------- relink

class RelinkTest : public ::testing::Test {
protected:
    // The running test's name picks the folder, so tests of this fixture do not see one another's
    // files. The remembered clip folder also outlives a test, so it is pointed at a folder that
    // does not exist; a leftover one could let clips be found before a question is asked.
    void SetUp() override {
        dir = repo_test::Scratch(::testing::UnitTest::GetInstance()->current_test_info()->name());
        SetLastVirtualClipFolder((dir / "nowhere").string() + "/");
    }
    // Scripted answers: each sets the folder (and optionally name/choice).
    struct Answer {
        // 1 goes on with the folder given, 2 cancels the whole run.
        int result;
        std::string folder;
        int choice = RestoreQuestion::kRetry;
    };
    // Returns a callback that plays the operator. It first records the question as it was asked,
    // then writes the next queued answer into it. With the queue empty it answers 2, which
    // cancels, so one question too many ends the run instead of repeating forever. The callback
    // holds this, so it must not outlive the fixture.
    RestoreAsker Script() {
        return [this](RestoreQuestion& q) {
            asked.push_back(q);
            if (answers.empty()) return 2;
            Answer a = answers.front();
            answers.pop_front();
            q.folder = a.folder;
            q.choice = a.choice;
            return a.result;
        };
    }
    fs::path dir;
    std::deque<Answer> answers;
    std::vector<RestoreQuestion> asked;
};

// The clips point into "old" while their files lie in "moved". The missing a.mov raises the one
// question; its answer becomes the remembered folder, and b.mov and c.mov are then found there
// without asking.
TEST_F(RelinkTest, OneAnswerRelinksEveryClipOfThatFolder) {
    CComponentList in, out;
    for (const char* n : {"a.mov", "b.mov", "c.mov"}) {
        repo_test::Touch(dir / "moved" / n);
        Add(in, Clip(kClipVideo, n, (dir / "old" / n).string()));
    }
    // Typed without a trailing separator: still joined as a folder.
    answers.push_back({1, (dir / "moved").string()});
    ASSERT_EQ(RestoreClips(&in, &out, Script()), 1);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].fileName, "a.mov");
    ASSERT_EQ(out.GetSize(), 3);
    EXPECT_EQ(std::string(out.GetAt(2)->header.mediaPath), (dir / "moved" / "c.mov").string());
    // The folder is remembered as it was typed, with no separator added, although the paths were
    // joined with one.
    EXPECT_EQ(LastVirtualClipFolder(), (dir / "moved").string());
}

// The first answer names a folder that does not hold a.wav, and its choice is the default kRetry,
// so a second question follows. That question starts from the folder just typed, while currentPath
// still shows where the clip originally pointed.
TEST_F(RelinkTest, RetryAsksAgainWithTheFolderJustTyped) {
    CComponentList in, out;
    repo_test::Touch(dir / "right" / "a.wav");
    Add(in, Clip(kClipAudio, "a", (dir / "old" / "a.wav").string()));
    answers.push_back({1, (dir / "wrong").string()});
    answers.push_back({1, (dir / "right").string()});
    ASSERT_EQ(RestoreClips(&in, &out, Script()), 1);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].folder, (dir / "wrong").string());
    EXPECT_EQ(asked[1].currentPath, (dir / "old" / "a.wav").string());
    EXPECT_EQ(out.GetSize(), 1);
}

// Traces the three choices over the same clips. Skip this: b is found in "new", c is not there and
// is dropped at the second question, d is found without asking. Skip all: b is still relinked by
// the answer that carries the choice, then the run ends with what it has. Cancel: the result is 2.
TEST_F(RelinkTest, SkipsCancelAndClipsWithoutAFile) {
    struct Case {
        const char* what;
        std::vector<Answer> answers;
        int result;
        std::vector<std::string> stored;  // names of the clips handed back
    };
    // Clips: present, missing (found in "new"), missing (nowhere), missing (in "new").
    const std::vector<Case> cases = {
        {"skip this goes on",
         {{1, "new", RestoreQuestion::kRetry}, {1, "new", RestoreQuestion::kSkipThis}},
         1,
         {"here", "b", "d"}},
        {"skip all stops after the clip",
         {{1, "new", RestoreQuestion::kSkipAll}},
         1,
         {"here", "b"}},
        {"cancel drops the run", {{2, "new"}}, 2, {}},
    };
    for (const Case& c : cases) {
        // The case before left "new" as the remembered folder. Without this line b.wav would be
        // found there at once and the scripted answers would no longer match the questions.
        SetLastVirtualClipFolder((dir / "nowhere").string());
        repo_test::Touch(dir / "here.wav");
        repo_test::Touch(dir / "new" / "b.wav");
        repo_test::Touch(dir / "new" / "d.wav");
        CComponentList in, out;
        Add(in, Clip(kClipAudio, "here", (dir / "here.wav").string()));
        Add(in, Clip(kClipAudio, "b", (dir / "gone" / "b.wav").string()));
        Add(in, Clip(kClipAudio, "c", (dir / "gone" / "c.wav").string()));
        Add(in, Clip(kClipAudio, "d", (dir / "gone" / "d.wav").string()));
        // A clip without a media path never takes the folder as its path.
        Add(in, Clip(kClipDmx, "empty", ""));
        answers.clear();
        // The table holds folder names relative to the scratch folder. The loop takes a copy of
        // each answer, so making the folder absolute leaves the table as it was.
        for (Answer a : c.answers) {
            a.folder = (dir / a.folder).string();
            answers.push_back(a);
        }
        const int r = RestoreClips(&in, &out, Script());
        EXPECT_EQ(r, c.result) << c.what;
        // A cancelled run is judged by its result alone; the output list is not looked at.
        if (r != 1) continue;
        std::vector<std::string> names;
        for (int i = 0; i < out.GetSize(); ++i) {
            names.push_back(Name(*out.GetAt(i)));
            EXPECT_FALSE(fs::is_directory(out.GetAt(i)->header.mediaPath)) << c.what;
        }
        EXPECT_EQ(names, c.stored) << c.what;
    }
}

TEST_F(RelinkTest, EmptyPathAndFolderCandidatesAreNeverTaken) {
    // The remembered folder exists; a clip whose path names only a folder
    // would otherwise "find" it.
    SetLastVirtualClipFolder(dir.string());
    CComponentList in, out;
    // The path ends in a separator, so no file name is left to join to the remembered folder. The
    // join would give the folder itself, which does exist.
    Add(in, Clip(kClipVideo, "folder", (dir / "sub/").string()));
    Add(in, Clip(kClipVideo, "empty", ""));
    // Clips that cannot be relinked are left out quietly: the run still reports 1, stores nothing
    // and asks nothing.
    EXPECT_EQ(RestoreClips(&in, &out, Script()), 1);
    EXPECT_EQ(out.GetSize(), 0);
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(JoinFolderAndName("/a/b", "c.wav"), "/a/b/c.wav");
    EXPECT_EQ(JoinFolderAndName("/a/b/", "c.wav"), "/a/b/c.wav");
    // With a Windows-style folder the test asks just that the result ends in the file name,
    // leaving open which separator joins the two.
    EXPECT_EQ(JoinFolderAndName("C:\\Media\\", "c.wav").back(), 'v');
}

TEST_F(RelinkTest, MissingFlagsFollowTheFilesForMediaKindsOnly) {
    repo_test::Touch(dir / "v.mov");
    CComponentList clips;
    CComponent* present = Add(clips, Clip(kClipVideo, "v", (dir / "v.mov").string()));
    CComponent* gone = Add(clips, Clip(kClipImage, "i", (dir / "i.png").string()));
    CComponent* dmx = Add(clips, Clip(kClipDmx, "d", (dir / "d.dmx").string()));
    CComponent* title = Add(clips, Clip(kClipTitle, "t", (dir / "t.PAG").string()));
    // Both marks start out contrary to what a plain file check would give. The video's file
    // exists, so its mark must be cleared; t.PAG does not exist, yet that mark has to be left
    // alone because of the clip's kind.
    present->header.mediaMissing = 1;
    title->header.mediaMissing = 1;
    EXPECT_EQ(UpdateMissingFlags(&clips), 1);
    EXPECT_EQ(present->header.mediaMissing, 0);
    EXPECT_EQ(gone->header.mediaMissing, 1);
    // d.dmx is missing on disk as well, but the clip's kind is not checked against files, so the
    // flag stays 0.
    EXPECT_EQ(dmx->header.mediaMissing, 0);
    EXPECT_EQ(title->header.mediaMissing, 1) << "titles keep their mark";
}

// ---------------------------------------------------------------- clip commands

TEST(ClipCommands, CopyLaysClipsEndToEndOnWholeFrames) {
    DefaultFrameRate = 25.0;
    CComponentList clips;
    Add(clips, Clip(kClipVideo, "a", "", 7000, 9000));
    Add(clips, Clip(kClipVideo, "b", "", 100, 3100));
    // At 25 frames a second a frame lasts 40 ms, so 50013 lies between two frames. The length of
    // 4000 ms is 100 whole frames and comes through unchanged.
    Add(clips, Clip(kClipVideo, "c", "", 50013, 54013));
    // List order decides, not the old start times: a comes first although it started at 7000. Each
    // clip starts where the one before ends, so lengths of 2000, 3000 and 4000 give 0 to 2000,
    // 2000 to 5000 and 5000 to 9000.
    LayOutEndToEnd(&clips);
    const double want[][2] = {{0, 2000}, {2000, 5000}, {5000, 9000}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_DOUBLE_EQ(clips.GetAt(i)->header.timelineStart, want[i][0]) << i;
        EXPECT_DOUBLE_EQ(clips.GetAt(i)->header.timelineEnd, want[i][1]) << i;
    }
}

TEST(ClipCommands, DragFiltersKeepOnePartOfAvClips) {
    // Both filters run on mirrored lists. The clip "other part" has the same streams as "av" and
    // differs in kind, so the kind has to decide. The still is dropped in the picture pass too,
    // although it has a video stream: without sound it is no part of an AV clip.
    for (bool picture : {true, false}) {
        CComponentList clips;
        CComponent* av = Add(clips, Clip(picture ? kClipVideo : kClipAudio, "av"));
        av->header.videoStreams = 1;
        av->header.audioChannels = 2;
        Add(clips, Clip(kClipImage, "still"))->header.videoStreams = 1;
        CComponent* other = Add(clips, Clip(picture ? kClipAudio : kClipVideo, "other part"));
        other->header.videoStreams = 1;
        other->header.audioChannels = 2;
        picture ? KeepPictureOfAvClips(&clips) : KeepSoundOfAvClips(&clips);
        ASSERT_EQ(clips.GetSize(), 1) << picture;
        EXPECT_EQ(Name(*clips.GetAt(0)), "av");
        EXPECT_EQ(clips.GetAt(0)->header.linked, 1) << "carried unsynced";
    }
}

TEST(ClipCommands, DropInsertsBeforeOrAfterTheTarget) {
    struct Case {
        const char* what;
        // Indices into "abcd", and their order counts: {3, 0} dropped after b gives "bdac", with d
        // ahead of a as listed here, not as they stood in the list.
        std::vector<int> moved;
        int target;
        bool after;
        std::string order;
    } const cases[] = {
        {"right half of a clip: after it", {0}, 2, true, "bcad"},
        {"left half: before it", {3}, 1, false, "adbc"},
        {"several keep their order", {3, 0}, 1, true, "bdac"},
        {"on one of the moved clips: to the end", {1, 2}, 2, false, "adbc"},
    };
    for (const Case& c : cases) {
        CComponentList clips;
        std::vector<ObjectId> ids;
        for (const char* n : {"a", "b", "c", "d"})
            ids.push_back(Add(clips, Clip(kClipVideo, n))->header.id);
        std::vector<ObjectId> moved;
        for (int m : c.moved) moved.push_back(ids[static_cast<size_t>(m)]);
        // The target is found by id, so it has to remain in the list to mark a place. When it is
        // one of the moved clips that place is gone and they go to the end: b and c dropped on c
        // give "adbc".
        ASSERT_EQ(MoveClipsToDrop(&clips, moved, ids[static_cast<size_t>(c.target)], c.after), 0);
        std::string order;
        for (int i = 0; i < clips.GetSize(); ++i) order += Name(*clips.GetAt(i));
        EXPECT_EQ(order, c.order) << c.what;
        // The clips must move with their ids rather than be made anew. For "bcad" the first letter
        // gives 'b' - 'a' = 1, so the first clip must still carry the second id handed out.
        EXPECT_EQ(clips.GetAt(0)->header.id, ids[static_cast<size_t>(order[0] - 'a')]);
    }
}

TEST(ClipCommands, DialogTextsAreCutToTheirFields) {
    CComponentList clips;
    CComponent* a = Add(clips, Clip(kClipVideo, "a"));
    CComponent* b = Add(clips, Clip(kClipVideo, "b"));
    // 126 ASCII characters then a two-byte character: it does not fit whole.
    const std::string longText = std::string(126, 'x') + "\xC3\xA8" + std::string(50, 'y');
    SetClipDescription(&clips, longText);
    // A cut by bytes would leave 127 bytes ending in half a character. The cut goes back to the
    // start of that character, which leaves 126.
    EXPECT_EQ(std::strlen(a->header.name), 126u);
    EXPECT_EQ(Name(*b), std::string(126, 'x'));
    SetClipDescription(&clips, "Opening");
    EXPECT_EQ(Name(*a), "Opening");

    // A channel text far past the 240-byte buffer parses its first part only.
    std::string channels = "5,7";
    while (channels.size() < 600) channels += ",9";
    ApplyDmxChannelText(&clips, channels);
    // Channels are typed from 1 and stored from 0. The first number is the base channel, so 5 is
    // stored as 4; the next goes to the first group entry, so 7 is stored as 6.
    EXPECT_EQ(a->header.dmxBaseChannel, 4);
    EXPECT_EQ(a->dmx.groupChannels[0], 6);
}

TEST(ClipCommands, OnlyPlainExistingFilesReachTheDesktop) {
    const fs::path dir = repo_test::Scratch("desktop");
    repo_test::Touch(dir / "clip.mov");
    repo_test::Touch(dir / "run.sh", "#!/bin/sh\n");
    ::chmod((dir / "run.sh").c_str(), 0755);
    // A folder named like a movie, so that neither the extension nor mere existence is enough to
    // let a path through.
    fs::create_directories(dir / "folder.mov");
    struct Case {
        std::string path;
        int kind;
        bool handed;
    } const cases[] = {
        {(dir / "clip.mov").string(), kClipVideo, true},
        {(dir / "missing.mov").string(), kClipVideo, false},
        {(dir / "run.sh").string(), kClipVideo, false},
        {(dir / "folder.mov").string(), kClipVideo, false},
        {"", kClipVideo, false},
        {(dir / "clip.mov").string(), kClipEffectLayer, false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> opened, shown;
        auto clip = Clip(c.kind, "c", c.path);
        std::string error;
        // The launcher is passed in as a callback, so the test records the path instead of
        // starting a desktop program. Returning true stands for a launch that worked.
        const bool a = OpenClipWithDesktop(*clip, &error, [&](const std::string& p, std::string*) {
            opened.push_back(p);
            return true;
        });
        const bool b =
            ShowClipInFileManager(*clip, &error, [&](const std::string& p, std::string*) {
                shown.push_back(p);
                return true;
            });
        EXPECT_EQ(a, c.handed) << c.path;
        EXPECT_EQ(b, c.handed) << c.path;
        // A refusal has to come before the launcher is called, not just show in the return value.
        EXPECT_EQ(opened.size(), c.handed ? 1u : 0u) << c.path;
        if (c.handed) {
            EXPECT_EQ(shown.at(0), c.path) << "the file itself, as one argument";
        }
    }
}

TEST(ClipCommands, CopyToRepositoryTakesLeadingClipsAtZero) {
    CComponentList timeline, out;
    CComponent* video = Add(timeline, Clip(kClipVideo, "v", "/m/a.mov", 12000, 15000));
    CComponent* sound = Add(timeline, Clip(kClipAudio, "a", "/m/a.mov", 12000, 15000));
    sound->header.linkId = video->header.id;  // the synced partner
    // The sound clip's linkId names the video clip, so it counts as the partner that follows and
    // is not copied by itself: two clips in, one out.
    ASSERT_EQ(ClipsForRepository(&timeline, &out), 1);
    EXPECT_EQ(Name(*out.GetAt(0)), "v");
    // The copy is moved to zero with its length kept: 12000 to 15000 becomes 0 to 3000. It also
    // gets an id of its own, so it is not mistaken for the clip on the timeline.
    EXPECT_EQ(out.GetAt(0)->header.timelineStart, 0.0);
    EXPECT_EQ(out.GetAt(0)->header.timelineEnd, 3000.0);
    EXPECT_NE(out.GetAt(0)->header.id, video->header.id);
    // linkId is still set here; the linked flag alone makes the sound clip count as independent.
    sound->header.linked = 1;  // after Unsync both go
    CComponentList both;
    EXPECT_EQ(ClipsForRepository(&timeline, &both), 2);
}

// ---------------------------------------------------------------- search

TEST(RepositorySearch, WalksForwardAndBackwardWithoutWrapping) {
    CComponentList clips;
    for (const char* n : {"Intro 1", "Verse", "INTRO_B", "intro end", "Outro"})
        Add(clips, Clip(kClipVideo, n));
    // The word only after the 127th character is not seen.
    Add(clips, Clip(kClipVideo, std::string(126, 'z') + " intro"));
    RepositorySearchState st;
    std::string text = "intro";
    CComponent found;
    std::vector<int> walk;
    // -1 stands before the first clip, so the walk can start at index 0. After a miss the position
    // stays at 3, and the fifth call repeats the failed search instead of starting over at the
    // top.
    int at = -1;
    for (int i = 0; i < 5; ++i) {
        const int next = FindMatch(&clips, at, text, false, &found, st);
        walk.push_back(next);
        if (next >= 0) at = next;
    }
    EXPECT_EQ(text, "INTRO") << "upper-cased in place";
    EXPECT_EQ(walk, (std::vector<int>{0, 2, 3, -1, -1}));
    EXPECT_EQ(st.matchCount, 3);
    // currentMatch counts from 0 among the matches, not among the clips: clip 3 is the third
    // match, so it is 2. The two failed searches that followed have not disturbed it.
    EXPECT_EQ(st.currentMatch, 2);
    EXPECT_EQ(Name(found), "intro end");
    EXPECT_EQ(FindMatch(&clips, 3, text, true, &found, st), 2);
    EXPECT_EQ(st.currentMatch, 1);
    EXPECT_EQ(FindMatch(&clips, 0, text, true, &found, st), -1);

    CComponentList all;
    EXPECT_EQ(FindAllMatches(&clips, text, &all, st), 3);
    EXPECT_EQ(st.matchCount, 3);
    CComponentList none;
    EXPECT_EQ(FindMatch(&none, -1, text, false, &found, st), -1);
    // An empty list gives -1 here rather than a count of 0, so a caller has to test for it before
    // using the result as a number.
    EXPECT_EQ(FindAllMatches(&none, text, &all, st), -1);
}

TEST(ClipUse, ListsEachTimelineSortedByStartWithTheTotal) {
    DefaultFrameRate = 25.0;
    CTimelineList timelines;
    // The list keeps the very pointer it is given, so clips put into the returned timeline
    // afterwards show up in the listing.
    auto addTimeline = [&](const char* name, const char* title) {
        auto* tl = new CTimeline();
        std::snprintf(tl->header.name, sizeof tl->header.name, "%s", name);
        std::snprintf(tl->header.title, sizeof tl->header.title, "%s", title);
        tl->tracks.Add(new CTrack());
        tl->tracks.Add(new CTrack());
        timelines.Add(tl);
        return tl;
    };
    CTimeline* main = addTimeline("main.tl", "Main");
    // The later use lies on the first track and the earlier one on the second, so the listing has
    // to sort across tracks. The paths differ in letter case from the one searched for and must
    // still match.
    Add(main->tracks.GetAt(0)->clips, Clip(kClipVideo, "late", "/m/Clip.MOV", 10000, 12000));
    Add(main->tracks.GetAt(0)->clips, Clip(kClipVideo, "other", "/m/other.mov", 0, 1000));
    Add(main->tracks.GetAt(1)->clips, Clip(kClipVideo, "early", "/m/clip.mov", 2000, 3000));
    addTimeline("empty.tl", "Nothing");
    CTimeline* second = addTimeline("second.tl", "");
    // At 25 frames a second 40 ms is one frame, so this use reads 00:00:00:01 to 00:00:01:01.
    Add(second->tracks.GetAt(1)->clips, Clip(kClipVideo, "x", "/M/CLIP.mov", 40, 1040));

    // Numbering starts again at 001 in each timeline, while the total runs over all of them: 2 + 1
    // = 3. The timeline "Nothing" holds no use and gets no heading.
    EXPECT_EQ(ClipUseText(&timelines, "/m/clip.mov"),
              "--- TIMELINE:  Main\r\n"
              "001) In: 00:00:02:00    Out: 00:00:03:00\r\n"
              "002) In: 00:00:10:00    Out: 00:00:12:00\r\n"
              "\r\n"
              "--- TIMELINE:  second.tl\r\n"
              "001) In: 00:00:00:01    Out: 00:00:01:01\r\n"
              "\r\n"
              " TOT FOUND :003");
    EXPECT_EQ(main->tracks.GetAt(0)->clips.GetSize(), 2) << "the timeline keeps its clips";
    EXPECT_EQ(ClipUseText(&timelines, "/none"), " TOT FOUND :000");
}

TEST(ManualControl, FilterKeepsFixturesWithAMatchingChannel) {
    // The filter takes fixtures out of the clip it is given, so each case needs a newly made one.
    auto make = [] {
        auto clip = Clip(kClipDmx, "rig");
        auto moving = CreateFixtureOfKind(110);  // pan and tilt
        moving->CreateChannels(1000);
        std::snprintf(moving->name, sizeof moving->name, "mover");
        clip->fixtures.Add(moving.release());
        auto red = std::make_unique<CFixture>();
        red->AddChannel("COLOR R", 0, 100, 0, 0, 0, 255);
        std::snprintf(red->name, sizeof red->name, "red");
        clip->fixtures.Add(red.release());
        auto dimmer = std::make_unique<CFixture>();
        dimmer->AddChannel("DIMMER MAIN CHANNEL", 0, 100, 0, 0, 0, 255);
        std::snprintf(dimmer->name, sizeof dimmer->name, "dimmer");
        clip->fixtures.Add(dimmer.release());
        return clip;
    };
    struct Case {
        int id;
        int kept;
        const char* first;
    } const cases[] = {{33771, 1, "mover"},
                       {33770, 1, "red"},
                       {33767, 1, "dimmer"},
                       {33766, 3, "mover"},
                       {33792, 0, "mover"}};
    for (const Case& c : cases) {
        auto clip = make();
        EXPECT_EQ(FilterFixturesForCommand(clip.get(), c.id), c.kept) << c.id;
        // When no fixture matches, the result is 0 but the clip keeps its three fixtures, so
        // "mover" is still the first. A caller must go by the return value, not by the list's
        // size.
        EXPECT_EQ(clip->fixtures.GetSize(), c.kept ? c.kept : 3) << c.id;
        EXPECT_STREQ(clip->fixtures.GetAt(0)->name, c.first) << c.id;
    }
}

TEST(SceneMarkers, MarkerFileStaysBesideTheMediaAndIsNeverIt) {
    struct Case {
        const char* media;
        const char* marker;
    } const cases[] = {
        {"/show/clip.mov", "/show/clip.Mrk"},
        {"/show/clip.v2.mov", "/show/clip.v2.Mrk"},
        {"/show.d/clip", "/show.d/clip.Mrk"},
        {"/show/.hidden", "/show/.hidden.Mrk"},
        {"/show/clip.mrk", ""},
        {"/show/", ""},
        {"", ""},
    };
    // The last dot of the file name decides, so clip.v2.mov keeps its "v2". A dot in a folder such
    // as /show.d does not count, nor does the leading dot of .hidden. For clip.mrk the marker
    // would differ from the media file in letter case alone, so no path is given.
    for (const Case& c : cases) EXPECT_EQ(SceneMarkerPath(c.media), c.marker) << c.media;
}
