// Damaged project, timeline and repository files are refused with a clear
// error and leave the open project and the files on disk as they were.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "app/model/tests/ProjectTestUtil.h"

namespace fs = std::filesystem;
using namespace ptest;

namespace {
void PutI32(std::vector<uint8_t>& b, size_t at, int32_t v) {
    std::memcpy(b.data() + at, &v, 4);
}

struct Damage {
    const char* name;
    const char* file;  // relative to the project folder
    std::function<void(std::vector<uint8_t>&)> apply;
};
}  // namespace

TEST(DamagedFiles, AreRefusedAndChangeNothing) {
    const std::string base = FreshFolder();
    std::string path;
    {
        CProject p;
        path = MakeSavedProject(p, base);
    }
    const std::string tl = "Database/Timeline/Timeline1.Hxt";
    const std::string repo = "Database/Repository/Repository1.Hxr";
    const size_t entries = 1867;
    const size_t clipRecord = 4 + 1028 + 4 + 431;  // first clip of the first track
    const std::vector<Damage> cases = {
        {"empty project file", "Gala.hxpj", [](auto& b) { b.clear(); }},
        {"project cut inside header", "Gala.hxpj", [](auto& b) { b.resize(1000); }},
        {"project cut inside entries", "Gala.hxpj",
         [=](auto& b) { b.resize(entries + 268 + 100); }},
        {"project cut inside a mode block", "Gala.hxpj",
         [=](auto& b) { b.resize(entries + 3 * 268 + 300); }},
        {"header size 2000", "Gala.hxpj", [](auto& b) { PutI32(b, 0, 2000); }},
        {"header size negative", "Gala.hxpj", [](auto& b) { PutI32(b, 0, -5); }},
        {"timeline count huge", "Gala.hxpj", [](auto& b) { PutI32(b, 538, 0x7fffffff); }},
        {"repository count negative", "Gala.hxpj", [](auto& b) { PutI32(b, 542, -1); }},
        {"entry size 300", "Gala.hxpj", [=](auto& b) { PutI32(b, entries, 300); }},
        {"entry name with separators", "Gala.hxpj",
         [=](auto& b) {
             std::strcpy(reinterpret_cast<char*>(b.data() + entries + 8), "../../etc/x");
         }},
        {"entry name dot-dot", "Gala.hxpj",
         [=](auto& b) { std::strcpy(reinterpret_cast<char*>(b.data() + entries + 8), ".."); }},
        {"timeline truncated", tl.c_str(), [](auto& b) { b.resize(b.size() / 2); }},
        {"timeline header size too large", tl.c_str(), [](auto& b) { PutI32(b, 0, 1029); }},
        {"timeline track count huge", tl.c_str(), [](auto& b) { PutI32(b, 4 + 696, 1 << 30); }},
        {"timeline clip size too large", tl.c_str(), [=](auto& b) { PutI32(b, clipRecord, 5000); }},
        {"timeline names a path", tl.c_str(),
         [](auto& b) { std::strcpy(reinterpret_cast<char*>(b.data() + 4 + 12), "../evil"); }},
        {"repository truncated", repo.c_str(), [](auto& b) { b.resize(900); }},
        {"repository extension cut", repo.c_str(), [](auto& b) { b.resize(4 + 964 + 100); }},
    };
    for (const Damage& d : cases) {
        SCOPED_TRACE(d.name);
        const std::string target = base + "Gala/" + d.file;
        const auto good = ReadBytes(target);
        auto bad = good;
        d.apply(bad);
        WriteBytes(target, bad);

        // The open project is another one, with unsaved changes.
        const std::string otherBase = base + "other/";
        CProject p;
        ASSERT_EQ(p.New(otherBase.c_str(), "Open"), 0);
        p.CreateDefaultContent();
        const int unsaved = p.m_nUnsavedChanges.load();
        EXPECT_EQ(p.Open(path.c_str()), -1);
        EXPECT_FALSE(p.GetLastError().empty());
        EXPECT_EQ(p.Name(), "Open");
        EXPECT_EQ(p.m_pTimelines->GetSize(), 1);
        EXPECT_EQ(p.m_pRepositories->GetSize(), 2);
        EXPECT_EQ(p.m_nUnsavedChanges.load(), unsaved);
        EXPECT_EQ(ReadBytes(target), bad) << "the damaged file is not rewritten";
        EXPECT_FALSE(FileExists(base + "etc"));
        WriteBytes(target, good);
        fs::remove_all(otherBase);
    }
    CProject p;
    EXPECT_EQ(p.Open(path.c_str()), 0) << p.GetLastError();
}

TEST(DamagedFiles, OpenCopyOfSomethingElseThanAProjectIsRefused) {
    const std::string base = FreshFolder();
    CProject p;
    const std::string path = MakeSavedProject(p, base);
    auto b = ReadBytes(path);
    b[5] = 'X';
    WriteBytes(base + "Gala/Gala.Bk5", b);
    EXPECT_EQ(p.OpenCopy((base + "Gala/Gala.Bk5").c_str()), -1);
    EXPECT_EQ(p.m_pTimelines->GetSize(), 1);
    EXPECT_EQ(p.OpenCopy((base + "Gala/missing.Bk1").c_str()), -1);
    EXPECT_NE(p.GetLastError().find("cannot be read"), std::string::npos);
}

TEST(DamagedFiles, RecordFileLoadersLeaveTheTargetAlone) {
    const std::string base = FreshFolder();
    CProject p;
    MakeSavedProject(p, base);
    const std::string tl = base + "Gala/Database/Timeline/Timeline1.Hxt";
    auto b = ReadBytes(tl);
    b.resize(b.size() - 10);
    WriteBytes(tl, b);
    CTimeline t;
    std::strcpy(t.header.name, "kept");
    EXPECT_EQ(LoadTimelineFile(&t, tl.c_str()), -1);
    EXPECT_STREQ(t.header.name, "kept");
    EXPECT_EQ(LoadTimelineFile(&t, (tl + ".none").c_str()), -1);
    EXPECT_FALSE(FileExists(tl + ".none")) << "a load never creates a file";
}

// A saved project of its own, its first timeline's file and that file's bytes.
struct SavedTimeline {
    SavedTimeline() {
        const std::string base = FreshFolder();
        CProject p;
        project = MakeSavedProject(p, base);
        timeline = base + "Gala/Database/Timeline/Timeline1.Hxt";
        bytes = ReadBytes(timeline);
    }
    std::string project, timeline;
    std::vector<uint8_t> bytes;
};

// A timeline of tiny track records (a size and one byte each, as an old
// reader accepts): the stated limit of tracks loads, one track past it is
// refused by name before the tracks are read, and the open project stays.
TEST(DamagedFiles, TimelineTrackCountsStopAtTheStatedLimit) {
    const SavedTimeline saved;
    const std::string& path = saved.project;
    const std::string& tl = saved.timeline;
    const std::vector<uint8_t>& good = saved.bytes;
    const size_t headerEnd = 4 + 1028;
    for (int32_t tracks : {CTimeline::kMaxTracks, CTimeline::kMaxTracks + 1}) {
        SCOPED_TRACE(tracks);
        std::vector<uint8_t> b(good.begin(), good.begin() + headerEnd);
        PutI32(b, 4 + 696, tracks);
        PutI32(b, 4 + 733, 0);  // no marks
        for (int32_t i = 0; i < tracks; ++i) b.insert(b.end(), {1, 0, 0, 0, 0});
        WriteBytes(tl, b);
        CProject p;
        const bool loads = tracks <= CTimeline::kMaxTracks;
        EXPECT_EQ(p.Open(path.c_str()), loads ? 0 : -1) << p.GetLastError();
        if (!loads) {
            EXPECT_NE(p.GetLastError().find("at most 1024"), std::string::npos);
        }
    }
    WriteBytes(tl, good);
}

// A timeline file may make its reader allocate what a show's timeline holds:
// whole clips load, clips cut to a few bytes each (a file of 8 MB whose
// clips would take 84 MB) are refused by what they ask for before they are
// made, and a file past the size cap is refused before it is read. The open
// project stays each time.
TEST(DamagedFiles, TimelineFilesAllocateWhatAShowHolds) {
    const SavedTimeline saved;
    const std::string& path = saved.project;
    const std::string& tl = saved.timeline;
    const std::vector<uint8_t>& good = saved.bytes;
    const size_t headerEnd = 4 + 1028;
    const size_t trackRecord = 4 + 431;
    auto openFails = [&](const std::string& expected) {
        CProject p;
        EXPECT_EQ(p.Open(path.c_str()), -1);
        EXPECT_NE(p.GetLastError().find(expected), std::string::npos) << p.GetLastError();
    };

    // One track of 30,000 clips of a size and one byte each, padded to 8 MB.
    constexpr int32_t kTinyClips = 30000;
    std::vector<uint8_t> dense(good.begin(), good.begin() + headerEnd + trackRecord);
    PutI32(dense, 4 + 696, 1);  // one track
    PutI32(dense, 4 + 733, 0);  // no marks
    PutI32(dense, headerEnd + 4 + 222, kTinyClips);
    for (int32_t i = 0; i < kTinyClips; ++i) dense.insert(dense.end(), {1, 0, 0, 0, 0});
    dense.resize(8u << 20, 0);
    WriteBytes(tl, dense);
    openFails("ask for far more memory");

    // The same size of whole clips, written by the program, loads.
    {
        CTimeline t;
        t.tracks.RemoveAll();
        auto* track = new CTrack();
        for (int i = 0; i < 8000; ++i) track->clips.Add(new CComponent());
        t.tracks.Add(track);
        ASSERT_EQ(SaveTimelineToFile(&t, tl.c_str(), 1), 0);
    }
    EXPECT_GT(fs::file_size(tl), 7u << 20);
    CTimeline whole;
    EXPECT_EQ(LoadTimelineFile(&whole, tl.c_str()), 0);
    ASSERT_EQ(whole.tracks.GetSize(), 1);
    EXPECT_EQ(whole.tracks.GetAt(0)->clips.GetSize(), 8000);

    // Past the size cap (the file is sparse): refused by its size.
    WriteBytes(tl, good);
    fs::resize_file(tl, static_cast<uintmax_t>(CTimeline::kMaxFileBytes) + 1);
    openFails("a timeline file holds at most 32 MB");
    WriteBytes(tl, good);
    CProject p;
    EXPECT_EQ(p.Open(path.c_str()), 0) << p.GetLastError();
}
