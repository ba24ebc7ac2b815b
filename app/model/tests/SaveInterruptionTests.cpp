// A save killed at any step lands whole or not at all: reopened, the project
// is the last complete save or the new one, never a mix of the two, and no
// temporary file or save record is left behind.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>

#include "app/model/ProjectFileIo.h"
#include "app/model/tests/ProjectTestUtil.h"
#include "platform/core/Process.h"

namespace fs = std::filesystem;
using namespace ptest;

namespace {

// The generations found in the project file and in every timeline and
// repository file of the opened project.
std::set<int> GenerationsOf(CProject& p) {
    std::set<int> found{p.m_Header.m_nActiveTimelineTab};
    auto gen = [](const char* notes) {
        int g = -1;
        return std::sscanf(notes, "generation %d", &g) == 1 ? g : -1;
    };
    for (const CTimeline* t : p.m_pTimelines->RawArray()) found.insert(gen(t->header.notes));
    for (const CRepository* r : p.m_pRepositories->RawArray()) found.insert(gen(r->header.notes));
    return found;
}

std::vector<std::string> LeftOvers(const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (name.ends_with(".tmp") || name.ends_with(".hxsave")) found.push_back(e.path().string());
    }
    return found;
}

}  // namespace

TEST(SaveInterruption, KilledAtEveryStepLeavesTheOldOrTheNewSet) {
    const std::string base = FreshFolder();
    std::string path;
    int staged = 0;  // files of the set: the timelines, the repositories, the project file
    {
        CProject p;
        path = MakeSavedProject(p, base, 3);
        staged = p.m_pTimelines->GetSize() + p.m_pRepositories->GetSize() + 1;
        ASSERT_GE(staged, 4);
    }
    const std::string folder = base + "Gala/";
    int current = 1;
    {
        hx::Process child;
        ASSERT_TRUE(child.start({HALVEX_SAVE_KILL_CHILD, path, "0", "1"}));
        ASSERT_EQ(child.wait(60000), hx::WaitResult::Exited);
        ASSERT_EQ(child.exitCode(), 0);
    }
    int kills = 0;
    for (int step = 1; step < 100; ++step) {
        SCOPED_TRACE("killed at step " + std::to_string(step));
        const int next = step + 1;
        hx::Process child;
        ASSERT_TRUE(child.start(
            {HALVEX_SAVE_KILL_CHILD, path, std::to_string(step), std::to_string(next)}));
        ASSERT_EQ(child.wait(60000), hx::WaitResult::Exited);
        if (!child.signalled()) {
            ASSERT_EQ(child.exitCode(), 0) << "the save itself failed";
            break;  // the save has fewer steps: every one was tried
        }
        ASSERT_EQ(child.termSignal(), SIGKILL);
        ++kills;
        CProject reopened;
        ASSERT_EQ(reopened.Open(path.c_str()), 0) << reopened.GetLastError();
        const std::set<int> gens = GenerationsOf(reopened);
        ASSERT_EQ(gens.size(), 1u) << "files of two saves mixed";
        // Killed while staging: the old set; once the record is written: the new.
        const int now = *gens.begin();
        EXPECT_EQ(now, step <= staged ? current : next);
        current = now;
        EXPECT_EQ(LeftOvers(folder), std::vector<std::string>{});
    }
    // Each staged file, the record, each backup and rename, the record's removal.
    EXPECT_EQ(kills, staged + 1 + 2 * staged + 1);
}

// A record that does not read was never carried out (it is complete before
// the first rename): it is dropped with the staged files, and the open reads
// the last complete save. Temporary files of other programs stay.
TEST(SaveInterruption, DamagedRecordAndStrayTemporariesAreCleared) {
    const std::string base = FreshFolder();
    std::string path;
    {
        CProject p;
        path = MakeSavedProject(p, base, 1);
    }
    const std::string folder = base + "Gala/";
    const std::string timeline = folder + "Database/Timeline/Timeline1.Hxt";
    const auto good = ReadBytes(timeline);
    WriteBytes(timeline + ".tmp", {1, 2, 3});  // a staged file the record would name
    WriteBytes(folder + "Gala.Bk4.tmp", {1});
    WriteBytes(folder + "Database/Repository/Repository1.Hxr.tmp", {1});
    WriteBytes(folder + "notes.tmp", {1});
    for (const std::vector<uint8_t>& record :
         {std::vector<uint8_t>{'H', 'X', 'S', 'A', 'V', 'E', '1', '\n', 0xff, 0xff, 0xff, 0x7f},
          std::vector<uint8_t>{'j', 'u', 'n', 'k'}}) {
        WriteBytes(hx::project::CommitRecordPath(folder), record);
        CProject p;
        ASSERT_EQ(p.Open(path.c_str()), 0) << p.GetLastError();
        EXPECT_EQ(LeftOvers(folder), std::vector<std::string>{folder + "notes.tmp"});
        EXPECT_EQ(ReadBytes(timeline), good);
    }
}
