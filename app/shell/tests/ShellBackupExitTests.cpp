// Leaving the program while an automatic backup is under way: the exit waits
// for it, so the backup lands whole and nothing it uses is gone under it
// (the test build's address sanitizer reports any use after free).
#include <cstdio>
#include <set>
#include <thread>

#include "app/shell/tests/ShellTestSupport.h"
#include "common/model/Timeline.h"
#include "platform/core/Event.h"
#include "common/testing/WaitFor.h"

namespace shelltest {
namespace {

std::set<fs::path> filesUnder(const fs::path& folder) {
    std::set<fs::path> out;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file()) out.insert(e.path());
    return out;
}

TEST_F(ShellTest, ExitWaitsForTheAutomaticBackupUnderWay) {
    ASSERT_TRUE(startWithGala());
    const fs::path file = shell->m_Program.project.ProjectFilePath();
    const fs::path folder = file.parent_path();
    const auto before = filesUnder(folder);

    // A slow disk: the backup queues behind work that holds the executor, and
    // the exit begins before it has written a byte.
    hx::Event release(true, false), holding(true, false);
    shell->m_Backups.post([&] {
        holding.set();
        release.wait(hx::testing::kHangLimitMs);
    });
    ASSERT_TRUE(holding.wait(hx::testing::kHangLimitMs));
    auto* t = new CTimeline();
    std::snprintf(t->header.name, sizeof t->header.name, "%s", "Encore");
    ASSERT_EQ(shell->m_Program.project.AddTimeline(t), 0);
    shell->OnAutoSave();
    EXPECT_EQ(shell->m_nAutoSaveWorkers.load(), 1);
    std::thread disk([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        release.set();
    });
    shell->ExitInstance();
    disk.join();
    EXPECT_EQ(shell->m_nAutoSaveWorkers.load(), 0);
    shell.reset();  // then the application object goes

    std::set<fs::path> added;
    for (const auto& p : filesUnder(folder))
        if (!before.count(p)) added.insert(p);
    fs::path projectBackup;
    bool timelineBackup = false;
    for (const auto& p : added) {
        EXPECT_EQ(p.extension().string().rfind(".tmp", 0), std::string::npos)
            << "left behind: " << p;
        if (p.parent_path() == folder && p.stem() == "Gala" &&
            p.extension().string().rfind(".Bk", 0) == 0)
            projectBackup = p;
        if (p.stem() == "Encore" && p.extension().string().rfind(".Bk", 0) == 0)
            timelineBackup = true;
    }
    // The whole set landed, and it opens.
    ASSERT_FALSE(projectBackup.empty()) << "no project backup written";
    EXPECT_TRUE(timelineBackup);
    CProject copy;
    EXPECT_EQ(copy.OpenCopy(projectBackup.c_str()), 0) << copy.GetLastError();
}

}  // namespace
}  // namespace shelltest
