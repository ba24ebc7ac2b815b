// Renumbering duplicated timelines, tracks and repositories; the per-track
// layout values a copy fetches from its master; clearing a version folder.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "app/model/tests/ProjectTestUtil.h"

namespace fs = std::filesystem;
using namespace ptest;

namespace {

constexpr int kNoLink = -1;
constexpr int kOutside = -2;  // linked to a clip that is not in the list
constexpr ObjectId kOutsideId = INT64_C(0x0000777700001234);

struct ClipSpec {
    int track;
    int linkTo;  // index into the case's clips, kNoLink or kOutside
};

}  // namespace

// Every clip and track gets a fresh id, and every link between clips of the
// list follows the clip it named, whichever of the two was renumbered first.
TEST(Renumber, TrackListKeepsEveryLink) {
    struct Case {
        const char* name;
        std::vector<ClipSpec> clips;
    };
    const Case cases[] = {
        {"pair linked both ways across tracks", {{0, 1}, {2, 0}}},
        {"follower renumbered before its leader", {{0, 1}, {1, kNoLink}}},
        {"leader and two followers on one track", {{1, kNoLink}, {1, 0}, {1, 0}}},
        {"chain over three tracks", {{2, 1}, {1, 2}, {0, kNoLink}}},
        {"clip linked to itself", {{0, 0}}},
        {"link to a clip outside the list is kept", {{0, kOutside}, {1, kNoLink}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTrackList tracks;
        for (int t = 0; t < 3; ++t) tracks.Add(new CTrack());
        std::vector<CComponent*> clips;
        for (const ClipSpec& s : c.clips) {
            auto* clip = new CComponent();
            tracks.GetAt(s.track)->clips.Add(clip);
            clips.push_back(clip);
        }
        for (size_t i = 0; i < clips.size(); ++i) {
            const int to = c.clips[i].linkTo;
            clips[i]->header.linkId = to == kNoLink ? 0
                : to == kOutside                    ? kOutsideId
                                                    : ObjectId{clips[to]->header.id};
        }
        // Ids of different kinds may coincide; each kind is compared alone.
        auto ids = [&] {
            std::pair<std::set<ObjectId>, std::set<ObjectId>> out;
            for (CTrack* t : tracks.RawArray()) out.first.insert(ObjectId{t->header.id});
            for (CComponent* clip : clips) out.second.insert(ObjectId{clip->header.id});
            return out;
        };
        const auto before = ids();

        ASSERT_EQ(AssignNewTrackIds(&tracks), 0);

        const auto after = ids();
        EXPECT_EQ(after.first.size(), 3u) << "track ids are unique";
        EXPECT_EQ(after.second.size(), clips.size()) << "clip ids are unique";
        for (ObjectId id : after.first)
            EXPECT_EQ(before.first.count(id), 0u) << "every track id is new";
        for (ObjectId id : after.second)
            EXPECT_EQ(before.second.count(id), 0u) << "every clip id is new";
        for (size_t i = 0; i < clips.size(); ++i) {
            const int to = c.clips[i].linkTo;
            const ObjectId expected = to == kNoLink ? 0
                : to == kOutside                    ? kOutsideId
                                                    : ObjectId{clips[to]->header.id};
            EXPECT_EQ(+clips[i]->header.linkId, expected) << "clip " << i;
        }
    }
    EXPECT_EQ(AssignNewTrackIds(nullptr), -1);
}

TEST(Renumber, TimelineTakesNewIdsAndKeepsItsMarks) {
    CTimeline t;
    t.tracks.Add(new CTrack());
    auto* a = new CComponent();
    auto* b = new CComponent();
    t.tracks.GetAt(0)->clips.Add(a);
    t.tracks.GetAt(0)->clips.Add(b);
    b->header.linkId = a->header.id;
    auto* mark = new CMarkerPoint();
    mark->time = 1234;
    std::strcpy(mark->description, "Chorus");
    t.marks.Add(mark);
    const ObjectId oldTimeline = t.header.id;
    const ObjectId probe = NewObjectId(kObjectKindTimeline);

    ASSERT_EQ(AssignNewTimelineIds(&t), 0);
    EXPECT_NE(+t.header.id, oldTimeline);
    EXPECT_EQ(t.header.id >> 32, (probe >> 32) + 1) << "a timeline id (kind 4)";
    EXPECT_EQ(+b->header.linkId, +a->header.id);
    ASSERT_EQ(t.marks.GetSize(), 1);
    EXPECT_EQ(t.marks.GetAt(0)->time, 1234);
    EXPECT_STREQ(t.marks.GetAt(0)->description, "Chorus");
    EXPECT_EQ(AssignNewTimelineIds(nullptr), -1);
}

// A repository with three clips draws four ids: its own, then the clips' in
// order (a repository only takes clips that are not linked).
TEST(Renumber, RepositoryDrawsItsIdThenTheClipsInOrder) {
    CRepository r;
    for (int i = 0; i < 3; ++i) r.clips.Add(new CComponent());
    const ObjectId repoProbe = NewObjectId(kObjectKindRepository);
    const ObjectId clipProbe = NewObjectId(kObjectKindClip);
    ASSERT_EQ(AssignNewRepositoryIds(&r), 0);
    EXPECT_EQ(r.header.id >> 32, (repoProbe >> 32) + 1);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(r.clips.GetAt(i)->header.id >> 32, (clipProbe >> 32) + 1 + i) << "clip " << i;
    EXPECT_EQ(AssignNewRepositoryIds(nullptr), -1);
}

// A copy takes the gain (float at 226) and the flag byte (235) of each track
// from the first master with its id, by position, and nothing else; only
// when both have as many tracks.
TEST(TrackLayout, FetchCopiesTwoValuesPerTrackFromTheFirstMaster) {
    auto makeTimeline = [](int tracks, float gain, uint8_t flag, const char* trackName) {
        auto* t = new CTimeline();
        for (int i = 0; i < tracks; ++i) {
            auto* track = new CTrack();
            track->header.volume = gain + static_cast<float>(i);
            track->header.reserved235 = static_cast<uint8_t>(flag + i);
            track->header.height = 40;
            std::strcpy(track->header.name, trackName);
            t->tracks.Add(track);
        }
        return t;
    };
    struct Case {
        const char* name;
        int copyTracks;
        int masterTracks;
        bool sameId;
        bool copied;
    };
    const Case cases[] = {
        {"same number of tracks", 5, 5, true, true},
        {"copy of 4 tracks, master of 5", 4, 5, true, false},
        {"copy of 5 tracks, master of 4", 5, 4, true, false},
        {"no master with the copy's id", 5, 5, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CProject p;
        CTimeline* master = makeTimeline(c.masterTracks, 70.0f, 1, "master");
        p.AddTimeline(master);
        std::unique_ptr<CTimeline> copy(makeTimeline(c.copyTracks, 20.0f, 0, "copy"));
        if (c.sameId) copy->header.id = master->header.id;
        // A second master with the same id is never looked at.
        CTimeline* second = makeTimeline(c.masterTracks, 5.0f, 9, "second");
        second->header.id = master->header.id;
        p.AddTimeline(second);

        ASSERT_EQ(p.FetchTrackLayout(copy.get()), 0);
        for (int j = 0; j < c.copyTracks; ++j) {
            const CTrackData& h = copy->tracks.GetAt(j)->header;
            EXPECT_EQ(+h.volume, (c.copied ? 70.0f : 20.0f) + static_cast<float>(j))
                << "track " << j;
            EXPECT_EQ(h.reserved235, (c.copied ? 1 : 0) + j) << "track " << j;
            EXPECT_STREQ(h.name, "copy");
            EXPECT_EQ(+h.height, 40);
        }
        EXPECT_EQ(+master->tracks.GetAt(0)->header.volume, 70.0f) << "the master is not changed";
    }
    CProject p;
    EXPECT_EQ(p.FetchTrackLayout(nullptr), -1);
}

// Clearing a version deletes what a version copy writes (project files,
// timelines, repositories and their backups, whatever the case of their
// extensions) and nothing else; the folders stay.
TEST(Versions, ClearDeletesOnlyWhatAVersionCopyWrites) {
    const std::string base = FreshFolder();
    CProject p;
    ASSERT_EQ(p.New(base.c_str(), "Gala"), 0) << p.GetLastError();
    const std::string v = p.VersionsFolder() + "Version1/";
    const std::map<std::string, bool> files = {
        // name -> deleted
        {"Gala.hxpj", true},
        {"Gala.Bk1", true},
        {"Gala.BK12", true},
        {"notes.txt", false},
        {"Gala.hxpj.old", false},
        {"Database/Repository/Repository1.Hxr", true},
        {"Database/Repository/Repository1.Bk2", true},
        {"Database/Repository/cover.png", false},
        {"Database/Timeline/Timeline1.Hxt", true},
        {"Database/Timeline/Timeline1.HXT", true},
        {"Database/Timeline/Timeline1.Bk3", true},
        {"Database/Timeline/Timeline1.txt", false},
        {"Database/other.hxt", false},
    };
    for (const auto& [name, gone] : files) {
        fs::create_directories(fs::path(v + name).parent_path());
        WriteBytes(v + name, {1, 2, 3});
    }
    // A version of another name is not touched.
    fs::create_directories(p.VersionsFolder() + "Version2");
    WriteBytes(p.VersionsFolder() + "Version2/Gala.hxpj", {1});

    EXPECT_EQ(ClearProjectVersion(&p, "Version1"), 0);
    for (const auto& [name, gone] : files) EXPECT_EQ(FileExists(v + name), !gone) << name;
    EXPECT_TRUE(fs::is_directory(v + "Database/Timeline"));
    EXPECT_TRUE(FileExists(p.VersionsFolder() + "Version2/Gala.hxpj"));

    // A missing version, a name that is not a plain name, null arguments.
    EXPECT_EQ(ClearProjectVersion(&p, "Version9"), 0);
    EXPECT_EQ(ClearProjectVersion(&p, "../Version2"), 0);
    EXPECT_TRUE(FileExists(p.VersionsFolder() + "Version2/Gala.hxpj"));
    EXPECT_EQ(ClearProjectVersion(nullptr, "Version1"), 0);
    EXPECT_EQ(ClearProjectVersion(&p, nullptr), 0);
}
