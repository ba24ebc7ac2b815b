// New file names, kind rules, track queries, default tracks and the recode
// hand-over.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "app/model/tests/ProjectTestUtil.h"
#include "common/core/RegistryAccess.h"
#include "common/settings/ConfigStore.h"

namespace fs = std::filesystem;
using namespace ptest;

TEST(Naming, NewNamesAreNeverThoseOfExistingFiles) {
    const std::string base = FreshFolder();
    CProject p;
    ASSERT_EQ(p.New(base.c_str(), "Gala"), 0);
    const std::string tl = p.TimelineFolder();
    const std::string repo = p.RepositoryFolder();
    char name[260];
    WriteBytes(tl + "Timeline1.Hxt", {1});
    WriteBytes(tl + "Timeline2.Hxt", {1});
    // The two kinds count separately: Timeline1 and Timeline2 exist, so kind 0 gives number 3,
    // while kind 20 finds no Replay file and starts at 1. The result is a bare name, without
    // folder or extension.
    p.NewTimelineFilePath(name, 0);
    EXPECT_STREQ(name, "Timeline3");
    p.NewTimelineFilePath(name, 20);
    EXPECT_STREQ(name, "Replay1");

    // A number is passed over if a Repository file has it or if the name's own file has it. With
    // Repository1 on disk, type 3 gives "DMX Preset2" although no DMX Preset file exists.
    struct Case {
        std::vector<const char*> files;
        int type;
        const char* expected;
    };
    const Case cases[] = {
        {{}, 3, "DMX Preset1"},
        {{"Repository1"}, 3, "DMX Preset2"},
        {{"Repository1"}, 2, "Effects2"},
        {{"Repository1"}, 0, "Repository2"},
        {{"DMX Preset1"}, 3, "DMX Preset2"},  // its own file exists already
        {{"Repository1", "Repository2"}, 3, "DMX Preset3"},
    };
    for (const Case& c : cases) {
        // Files left from the previous case would push the numbers up, so the folder is emptied
        // for each case.
        fs::remove_all(repo);
        fs::create_directories(repo);
        for (const char* f : c.files) WriteBytes(repo + f + ".Hxr", {1});
        ASSERT_EQ(p.NewRepositoryFilePath(name, c.type), 0);
        EXPECT_STREQ(name, c.expected) << c.type;
    }

    // The buffer is both input and output: its folder is replaced by the project's timeline
    // folder, so it needs room for a path longer than the one passed in. The result is 0 if the
    // name was free and 1 if a suffix had to be added.
    char path[260] = "/elsewhere/x/Show.Hxt";
    EXPECT_EQ(p.UniqueTimelineFilePath(path), 0);
    EXPECT_EQ(std::string(path), tl + "Show.Hxt");
    WriteBytes(tl + "Show.Hxt", {1});
    WriteBytes(tl + "Show_1.Hxt", {1});
    // The first call overwrote the buffer, so the foreign path is put back. Show and Show_1 are
    // now taken, which leads to Show_2.
    std::strcpy(path, "/elsewhere/x/Show.Hxt");
    EXPECT_EQ(p.UniqueTimelineFilePath(path), 1);
    EXPECT_EQ(std::string(path), tl + "Show_2.Hxt");
    EXPECT_EQ(p.NewTimelineFilePath(nullptr, 0), -1);
}

TEST(Naming, DefaultContentNamesSkipExistingFiles) {
    const std::string base = FreshFolder();
    CProject p;
    ASSERT_EQ(p.New(base.c_str(), "Gala"), 0);
    WriteBytes(p.RepositoryFolder() + "Repository1.Hxr", {1});
    WriteBytes(p.RepositoryFolder() + "Repository2.Hxr", {1});
    WriteBytes(p.TimelineFolder() + "Timeline1.Hxt", {1});
    g_ConfigStore.mainConfig.iDefTimeZoom = 4;
    // Five seconds are 5000 ms, yet the timeline is expected to be 10000.0 long, so a short
    // default length is raised.
    std::strcpy(g_ConfigStore.mainConfig.sDefaultTimelineLen, "00:00:05:00");
    ASSERT_EQ(p.CreateDefaultContent(), 0);
    EXPECT_STREQ(FirstTimeline(p)->header.name, "Timeline2");
    // The unary plus turns the header field into a plain value, so gtest's reference parameters
    // bind to a temporary and not to the field itself.
    EXPECT_EQ(+FirstTimeline(p)->header.length, 10000.0);
    EXPECT_EQ(+FirstTimeline(p)->header.zoomLevel, 12);
    // Repository1 and Repository2 use up numbers 1 and 2 for the preset as well. The preset's own
    // number 3 does not block Repository3, which is created next to it.
    EXPECT_STREQ(p.m_pRepositories->GetAt(0)->header.name, "DMX Preset3");
    EXPECT_STREQ(p.m_pRepositories->GetAt(1)->header.name, "Repository3");
}

TEST(Tracks, DefaultTrackSetAndTypeWithoutAudio) {
    // CreateDefaultTracks writes to the global configuration: the 8 set here becomes 2. The 13
    // tracks are one video, two audio and ten of kind 4.
    g_ConfigStore.mainConfig.iNumAudTraks = 8;
    CTimeline t;
    t.header.length = 60000.0;
    CreateDefaultTracks(&t);
    EXPECT_EQ(t.tracks.GetSize(), 13);
    EXPECT_EQ(g_ConfigStore.mainConfig.iNumAudTraks, 2);
    EXPECT_EQ(g_ConfigStore.mainConfig.iNumVidTraks, 1);
    EXPECT_EQ(+t.tracks.GetAt(12)->header.trackEnd, 60000.0);
    // Existing tracks: none added, heights and ranges reset.
    t.tracks.GetAt(0)->header.height = 99;
    CreateDefaultTracks(&t);
    EXPECT_EQ(t.tracks.GetSize(), 13);
    EXPECT_EQ(+t.tracks.GetAt(0)->header.height, +g_ConfigStore.mainConfig.iDefTrackVideoSizeY);

    CTimeline noAudio;
    // Kind 21 goes without the two audio tracks, so 13 becomes 11, and the search for an audio
    // track returns -1.
    noAudio.header.TimelineKind = 21;
    CreateDefaultTracks(&noAudio);
    EXPECT_EQ(noAudio.tracks.GetSize(), 11);
    EXPECT_EQ(FirstTrackOfKind(&noAudio, kTrackAudio), -1);
}

// The three checks differ on kind 0 and can't stand in for one another. A track of kind 0 takes a
// clip of kind 1 through TrackAcceptsClip, while TrackAcceptsClipKind refuses the pair 0, 1 and
// accepts 1, 0.
TEST(Kinds, ThreeRules) {
    CTrack any;
    any.header.kind = 0;
    CTrack video;
    video.header.kind = 1;
    EXPECT_TRUE(TrackAcceptsClip(&any, 1));
    EXPECT_FALSE(TrackAcceptsClipKind(0, 1));
    EXPECT_TRUE(TrackAcceptsClipKind(1, 0));
    EXPECT_FALSE(TrackAcceptsClip(&video, 0));
    EXPECT_TRUE(TrackAcceptsClip(&video, 9));
    EXPECT_TRUE(ClipKindsCompatible(4, 9));
    EXPECT_FALSE(ClipKindsCompatible(6, 11));
    // The order of the arguments counts: 0 in first place goes with 12, but 0 in second place does
    // not go with 1.
    EXPECT_TRUE(ClipKindsCompatible(0, 12));
    EXPECT_FALSE(ClipKindsCompatible(1, 0));
}

TEST(Tracks, ClipTimesAtGapsAndClips) {
    CTrack track;
    track.header.trackStart = 0;
    track.header.trackEnd = 100000.0;
    ObjectId ids[2];
    for (int i = 0; i < 2; ++i) {
        auto* c = new CComponent();
        // One frame is 40 ms, so the clips span 400 to 800 and 1200 to 1600, that is frames 10 to
        // 20 and 30 to 40.
        c->header.timelineStart = (10 + 20 * i) * 40.0;  // frames at 25 fps
        c->header.timelineEnd = (20 + 20 * i) * 40.0;
        ids[i] = c->header.id;
        track.clips.Add(c);
    }
    struct Case {
        int64_t frame;
        int result;
        int64_t start, end;
    };
    // A clip includes its start frame but not its end frame. Frame 30 lies in the second clip
    // (result 1), while frame 20 already belongs to the gap from 20 to 30 (result 0), just as
    // frame 25 does.
    for (const Case& c : {Case{25, 0, 20, 30}, Case{30, 1, 30, 40}, Case{20, 0, 20, 30}}) {
        int64_t s = -1, e = -1;
        ObjectId prev = 0, next = 0;
        EXPECT_EQ(ClipTimesAt(&track, c.frame, &s, &e, &prev, &next), c.result) << c.frame;
        EXPECT_EQ(s, c.start);
        EXPECT_EQ(e, c.end);
        if (c.frame == 25) {
            EXPECT_EQ(prev, ids[0]);
            EXPECT_EQ(next, ids[1]);
        }
    }
    CTimeline empty;
    empty.header.length = 5000.0;
    // With no clips the edges are those of the timeline itself: its length going forward and 0
    // going back.
    EXPECT_EQ(NextClipEdge(&empty, 0), 5000);
    EXPECT_EQ(PrevClipEdge(&empty, 100), 0);
}

TEST(Tracks, PasteRulesAndRenumbering) {
    CTimeline t;
    for (int kind : {1, 2, 4, 1}) {
        auto* tr = new CTrack();
        tr->header.kind = kind;
        t.tracks.Add(tr);
    }
    CComponentList clips;
    auto add = [&](int kind, int track) {
        auto* c = new CComponent();
        c->header.kind = kind;
        c->trackIndex = track;
        clips.Add(c);
        return c;
    };
    // Pasting is stricter than TrackAcceptsClip, which lets a clip of kind 9 onto a track of kind
    // 1.
    add(9, 0);
    EXPECT_FALSE(CanPasteClips(&t, &clips));
    clips.RemoveAll();
    // The source tracks 2, 5 and 7 are matched in order to the kind 1 tracks of the timeline, 0
    // and 3. The third clip finds no track left and the clip of kind 3 has no track of its kind,
    // so both are dropped from the list.
    add(1, 2);
    add(1, 5);
    add(1, 7);
    add(3, 1);
    ASSERT_EQ(AssignPasteTracks(&t, &clips), 0);
    ASSERT_EQ(clips.GetSize(), 2);
    EXPECT_EQ(clips.GetAt(0)->trackIndex, 0);
    EXPECT_EQ(clips.GetAt(1)->trackIndex, 3);

    CComponent* a = t.tracks.GetAt(0)->clips.Add(new CComponent()) == 0
        ? t.tracks.GetAt(0)->clips.GetAt(0)
        : nullptr;
    auto* b = new CComponent();
    b->header.linkId = a->header.id;
    a->header.linkId = b->header.id;
    t.tracks.GetAt(3)->clips.Add(b);
    // The two clips link to each other by id. Renumbering has to carry the links over to the new
    // ids, or each clip would point at an id that is gone.
    ASSERT_EQ(AssignNewTimelineIds(&t), 0);
    EXPECT_EQ(+a->header.linkId, +b->header.id);
    EXPECT_EQ(+b->header.linkId, +a->header.id);
}

TEST(Recode, OutputModeGoesToTheConverterKey) {
    CDeviceMode mode;
    mode.data.width = 1920;
    mode.data.height = 1080;
    mode.data.fieldOrder = 0;
    mode.data.aspectX = 16;
    mode.data.aspectY = 9;
    ASSERT_EQ(WriteRecodeFormatSettings(&mode), 0);
    CRegistryAccess reg;
    reg.SetBaseKey("Software");
    EXPECT_EQ(reg.ReadDword("HALVEX\\Converter_Mode", "iFrameDimX", 0), 1920u);
    EXPECT_EQ(reg.ReadDword("HALVEX\\Converter_Mode", "iFrameDimY", 0), 1080u);
    // The fallback is 7 because the expected value is 0; a fallback of 0 would hide a value that
    // was never written.
    EXPECT_EQ(reg.ReadDword("HALVEX\\Converter_Mode", "iInterlacedMode", 7), 0u);
    EXPECT_EQ(reg.ReadDword("HALVEX\\Converter_Mode", "iAspectRatioX", 0), 16u);
    EXPECT_EQ(reg.ReadDword("HALVEX\\Converter_Mode", "iAspectRatioY", 0), 9u);
    EXPECT_EQ(WriteRecodeFormatSettings(nullptr), -1);
}
