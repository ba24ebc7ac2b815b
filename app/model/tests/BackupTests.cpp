// Numbered backups, automatic backups, restoring a backup, version copies.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>

#include "app/model/ProjectFileIo.h"
#include "app/model/tests/ProjectTestUtil.h"

namespace fs = std::filesystem;
using namespace ptest;

namespace {
// Moves a file's access and modification times into the past, so a test can choose which backup is
// the oldest without waiting.
void SetAge(const std::string& path, int secondsAgo) {
    struct utimbuf t {};
    t.actime = t.modtime = ::time(nullptr) - secondsAgo;
    ::utime(path.c_str(), &t);
}

// Changes a copy of the first timeline and passes it to StoreTimeline; the copy is freed on
// return. Each call adds 1.0 to the timecode offset, so the offset also tells how many edits a
// restored project contains.
void Edit(CProject& p) {
    auto copy = std::make_unique<CTimeline>();
    copy->CopyFrom(*FirstTimeline(p));
    copy->header.timecodeOffset += 1.0;
    p.StoreTimeline(copy.get());
}
}  // namespace

TEST(Backups, EachSaveKeepsTheReplacedSetUnderOneNumber) {
    const std::string base = FreshFolder();
    CProject p;
    const std::string path = MakeSavedProject(p, base);  // New, then a save: Gala.Bk1
    const std::string tl = base + "Gala/Database/Timeline/";
    const std::string repo = base + "Gala/Database/Repository/";
    EXPECT_TRUE(FileExists(base + "Gala/Gala.Bk1"));
    // These are the bytes the next save replaces, so they have to reappear unchanged under number
    // 2.
    const auto project2 = ReadBytes(path);
    const auto timeline2 = ReadBytes(tl + "Timeline1.Hxt");
    Edit(p);
    ASSERT_EQ(p.Save(path.c_str()), 0);
    EXPECT_EQ(p.BackupNumber(), 2);
    EXPECT_EQ(ReadBytes(base + "Gala/Gala.Bk2"), project2);
    EXPECT_EQ(ReadBytes(tl + "Timeline1.Bk2"), timeline2);
    EXPECT_TRUE(FileExists(repo + "Repository1.Bk2"));
    EXPECT_TRUE(FileExists(repo + "DMX Preset1.Bk2"));
    // Without this check the test would also pass if the edit never reached the timeline file.
    EXPECT_NE(ReadBytes(tl + "Timeline1.Hxt"), timeline2);

    // Restoring backup set 2 gives the state of the second save.
    CProject r;
    ASSERT_EQ(r.OpenCopy((base + "Gala/Gala.Bk2").c_str()), 0) << r.GetLastError();
    EXPECT_EQ(ReadBytes(tl + "Timeline1.Bk2"), timeline2);
    // 0.0 is the offset from before Edit; 1.0 would mean that the current Timeline1.Hxt was read
    // instead of its backup. The unary plus makes a temporary value, so the macro does not bind a
    // reference to the struct field, which fails for packed fields.
    EXPECT_EQ(+FirstTimeline(r)->header.timecodeOffset, 0.0);
    // A restored state counts as unsaved, since the project file on disk still holds the newer
    // one.
    EXPECT_NE(r.m_nUnsavedChanges.load(), 0);
}

// Two projects open at once (a restore beside the open one): the record
// files one of them writes keep their replaced files under its own number,
// whatever the other chose last.
TEST(Backups, EachProjectWritesUnderItsOwnNumber) {
    const std::string base = FreshFolder();
    CProject a, b;
    fs::create_directories(base + "A");
    fs::create_directories(base + "B");
    MakeSavedProject(a, base + "A/");
    const std::string pathB = MakeSavedProject(b, base + "B/");
    for (int i = 0; i < 2; ++i) {
        Edit(b);
        ASSERT_EQ(b.Save(pathB.c_str()), 0) << b.GetLastError();
    }
    // One save in MakeSavedProject and two in the loop bring b to 3, while a stays at 1. A number
    // shared between the projects would make a's next write produce Timeline1.Bk3.
    ASSERT_EQ(b.BackupNumber(), 3);
    EXPECT_EQ(a.BackupNumber(), 1);
    ASSERT_EQ(a.SaveAllTimelines(nullptr), 0) << a.GetLastError();
    const std::string timelines = base + "A/Gala/Database/Timeline/";
    EXPECT_TRUE(FileExists(timelines + "Timeline1.Bk1"));
    EXPECT_FALSE(FileExists(timelines + "Timeline1.Bk3"));
}

TEST(Backups, NumberIsTheNextFreeOrTheOldestOfThisProjectsOwnBackups) {
    const std::string base = FreshFolder();
    CProject p;
    const std::string path = MakeSavedProject(p, base);
    const std::string dir = base + "Gala/";
    // Unrelated files that match "*.bk*" count for nothing and stay.
    WriteBytes(dir + "Other.Bk1", {7});
    WriteBytes(dir + "notes.bkp", {8});
    // These five, the two files above and the two backups Gala.Bk2 and Gala.Bk3 make nine matching
    // names. Code that counted by pattern alone would take the set for full and replace a backup,
    // although number 1 is free.
    for (int i = 0; i < 5; ++i) WriteBytes(dir + "x" + std::to_string(i) + ".bk", {9});

    fs::remove(dir + "Gala.Bk1");
    WriteBytes(dir + "Gala.Bk2", {2});
    WriteBytes(dir + "Gala.Bk3", {3});
    ASSERT_EQ(p.Save(path.c_str()), 0);
    EXPECT_EQ(p.BackupNumber(), 1) << "the free number 1 is used";
    EXPECT_EQ(ReadBytes(dir + "Gala.Bk3"), std::vector<uint8_t>{3});

    // All nine present: the oldest is replaced.
    for (int n = 1; n <= 9; ++n) {
        WriteBytes(dir + "Gala.Bk" + std::to_string(n), {static_cast<uint8_t>(n)});
        // Bk4 is 5000 s old and the others 101 to 109 s, so age and number disagree: picking the
        // lowest number would give 1, picking the oldest gives 4.
        SetAge(dir + "Gala.Bk" + std::to_string(n), n == 4 ? 5000 : 100 + n);
    }
    ASSERT_EQ(p.Save(path.c_str()), 0);
    EXPECT_EQ(p.BackupNumber(), 4);
    // The file held one byte before, so this size shows that a real project file took its place.
    EXPECT_GT(FileSize(dir + "Gala.Bk4"), 1000);
    for (int n : {1, 2, 3, 5, 6, 7, 8, 9})
        EXPECT_EQ(ReadBytes(dir + "Gala.Bk" + std::to_string(n)),
                  std::vector<uint8_t>{static_cast<uint8_t>(n)});
    // Next round: the oldest is now Bk9 (109 s); nine stay nine.
    ASSERT_EQ(p.Save(path.c_str()), 0);
    EXPECT_EQ(p.BackupNumber(), 9);
    EXPECT_EQ(ReadBytes(dir + "Other.Bk1"), std::vector<uint8_t>{7});
    EXPECT_EQ(ReadBytes(dir + "notes.bkp"), std::vector<uint8_t>{8});
    EXPECT_FALSE(FileExists(dir + "Gala.Bk10"));
}

TEST(Backups, AutoSaveWritesOnlyAfterAnEditAndIsShorterByTheModeBlocks) {
    const std::string base = FreshFolder();
    CProject p;
    const std::string path = MakeSavedProject(p, base);
    const std::string dir = base + "Gala/";
    // AutoSave returns -1 when it writes no backup, which here is the expected outcome and not a
    // failure.
    EXPECT_EQ(p.AutoSave(path.c_str()), -1) << "nothing changed since the save";
    EXPECT_FALSE(FileExists(dir + "Gala.Bk2"));

    // A read is no edit.
    auto clip = std::make_unique<CComponent>();
    clip->header.id = FirstTimeline(p)->tracks.GetAt(0)->clips.GetAt(0)->header.id;
    p.FetchClip(clip.get());
    EXPECT_EQ(p.AutoSave(path.c_str()), -1);

    const int unsaved = p.m_nUnsavedChanges.load();
    // This width must not come back from the backup, which leaves the modes out; the restore below
    // checks that with a third value, 640.
    p.m_OutputMode.data.width = 1280;
    Edit(p);
    ASSERT_EQ(p.AutoSave(path.c_str()), 0);
    // An automatic backup does not replace a save by the operator, so the count of unsaved changes
    // must not drop.
    EXPECT_EQ(p.m_nUnsavedChanges.load(), unsaved);
    // The automatic backup lacks the five mode blocks of 697 bytes, so it is 3485 bytes shorter
    // than the saved project file.
    EXPECT_EQ(FileSize(dir + "Gala.Bk2"), FileSize(path) - 5 * 697);
    EXPECT_TRUE(FileExists(dir + "Database/Timeline/Timeline1.Bk2"));
    EXPECT_TRUE(FileExists(dir + "Database/Repository/Repository1.Bk2"));
    EXPECT_EQ(p.AutoSave(path.c_str()), -1) << "second automatic backup without an edit";

    // Restoring it keeps the open modes and brings back the edit.
    CProject r;
    r.m_OutputMode.data.width = 640;
    ASSERT_EQ(r.OpenCopy((dir + "Gala.Bk2").c_str()), 0) << r.GetLastError();
    EXPECT_EQ(+r.m_OutputMode.data.width, 640);
    // The offset 1.0 stands for the one Edit made after the last save.
    EXPECT_EQ(+FirstTimeline(r)->header.timecodeOffset, 1.0);
}

TEST(Backups, AutoSaveReusingAnOlderNumberLeavesNoOldBytes) {
    const std::string base = FreshFolder();
    CProject p;
    const std::string path = MakeSavedProject(p, base);
    const std::string dir = base + "Gala/";
    // The filler is there to expose a file that is overwritten without being truncated: a backup
    // shorter than 20,000 bytes would keep a tail of 0xee and fail the exact size check below.
    for (int n = 2; n <= 9; ++n)
        WriteBytes(dir + "Gala.Bk" + std::to_string(n), std::vector<uint8_t>(20000, 0xee));
    // Bk3 is 9000 s old and the others 10 to 90 s, so number 3 is the one reused.
    for (int n = 1; n <= 9; ++n)
        SetAge(dir + "Gala.Bk" + std::to_string(n), n == 3 ? 9000 : 10 * n);
    Edit(p);
    ASSERT_EQ(p.AutoSave(path.c_str()), 0);
    EXPECT_EQ(FileSize(dir + "Gala.Bk3"), FileSize(path) - 5 * 697);
}

TEST(Backups, ConcurrentAutoSavesWriteOneBackup) {
    const std::string base = FreshFolder();
    CProject p;
    const std::string path = MakeSavedProject(p, base, 20);
    Edit(p);
    std::atomic<int> written{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i)
        threads.emplace_back([&] {
            // All six threads compete for the same single edit. The one that writes the backup
            // uses it up, and the other five must get -1.
            if (p.AutoSave(path.c_str()) == 0) ++written;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(written.load(), 1);
    CProject r;
    // The refused calls must not have moved the number on, since it is used here to find the one
    // set written. Equal timeline bytes then show that the set is complete.
    ASSERT_EQ(r.OpenCopy((base + "Gala/Gala.Bk" + std::to_string(p.BackupNumber())).c_str()), 0)
        << r.GetLastError();
    EXPECT_EQ(TimelineBytes(*FirstTimeline(r)), TimelineBytes(*FirstTimeline(p)));
}

// The automatic backup runs beside the operator: no file of it is written
// while it holds the lists, so an edit waits for one record's copy at most.
// A record removed between two files refuses the set (no set lacks a file its
// project lists); the next backup writes the whole set as it is then.
TEST(Backups, AutoSaveWritesWithoutHoldingTheListsAndNeverWritesHalfASet) {
    const std::string base = FreshFolder();
    // What each save step does, changed between saves.
    hx::project::SaveStepHook atStep;
    // The constructor takes the hook once, so it forwards to atStep, which can be swapped or left
    // empty between saves. atStep is declared before p and therefore outlives it.
    CProject p({}, [&atStep](int step) {
        if (atStep) atStep(step);
    });
    const std::string path = MakeSavedProject(p, base);
    const std::string dir = base + "Gala/";
    Edit(p);
    int steps = 0, stepsUnderListLocks = 0;
    atStep = [&](int) {
        ++steps;
        if (p.m_pTimelines->m_LockA.IsHeld() || p.m_pRepositories->m_LockA.IsHeld())
            ++stepsUnderListLocks;
    };
    ASSERT_EQ(p.AutoSave(path.c_str()), 0);
    // Makes sure the hook really ran; otherwise the zero below would prove nothing.
    EXPECT_GE(steps, 4);
    EXPECT_EQ(stepsUnderListLocks, 0);

    // A new edit is needed here, because without one AutoSave would return -1 for lack of changes
    // and the refusal would go untested.
    Edit(p);
    atStep = [&](int step) {
        // Takes the timeline away in the middle of the backup, from inside the hook, so the set
        // being written no longer matches the lists.
        if (step == 1) p.RemoveTimeline(FirstTimeline(p), false);
    };
    EXPECT_EQ(p.AutoSave(path.c_str()), -1);
    atStep = nullptr;
    // The refused set's number is kept because the next backup is expected to use it again: the
    // same suffix is opened further down.
    const std::string refused = ".Bk" + std::to_string(p.BackupNumber());
    EXPECT_FALSE(FileExists(dir + "Gala" + refused));
    EXPECT_FALSE(FileExists(dir + "Database/Repository/Repository1" + refused));
    EXPECT_FALSE(FileExists(dir + "Database/Timeline/Timeline1" + refused));

    // No further Edit is made: the refused attempt must leave the change pending, or this call
    // would return -1.
    ASSERT_EQ(p.AutoSave(path.c_str()), 0);
    CProject r;
    ASSERT_EQ(r.OpenCopy((dir + "Gala" + refused).c_str()), 0) << r.GetLastError();
    // The restored project has no timeline because the removal came before this backup; the
    // repositories were not touched.
    EXPECT_EQ(r.m_pTimelines->GetSize(), 0);
    EXPECT_EQ(r.m_pRepositories->GetSize(), p.m_pRepositories->GetSize());
}

TEST(Versions, CopiesGoToVersionOneAndAreRefreshed) {
    const std::string base = FreshFolder();
    CProject p;
    const std::string path = MakeSavedProject(p, base);
    const std::string v = base + "Gala/Versions/Version1/";
    ASSERT_EQ(CreateProjectVersion(&p), 0);
    EXPECT_STREQ(p.m_Header.m_szVersionName, "Version1");
    EXPECT_EQ(ReadBytes(v + "Gala.hxpj"), ReadBytes(path));
    EXPECT_TRUE(FileExists(v + "Gala.Bk1"));
    EXPECT_TRUE(FileExists(v + "Database/Timeline/Timeline1.Hxt"));
    EXPECT_TRUE(FileExists(v + "Database/Repository/Repository1.Hxr"));
    // Two extra files with different fates: the one in the record folder must vanish on the
    // refresh, the one in the version's top folder must stay.
    WriteBytes(v + "Database/Timeline/Stale.Hxt", {1});
    WriteBytes(v + "keep.txt", {1});
    // This save creates Gala.Bk2, which the refreshed version has to contain as well.
    ASSERT_EQ(p.Save(path.c_str()), 0);
    ASSERT_EQ(CreateProjectVersion(&p), 0);
    EXPECT_FALSE(FileExists(v + "Database/Timeline/Stale.Hxt"));
    EXPECT_TRUE(FileExists(v + "keep.txt"));
    EXPECT_TRUE(FileExists(v + "Gala.Bk2"));
    EXPECT_FALSE(fs::exists(base + "Gala/Versions/Version2"));
    // The refresh goes into Version1 again: 2 is the next number, but no folder exists for it yet.
    EXPECT_EQ(p.NextVersionNumber(), 2);
}
