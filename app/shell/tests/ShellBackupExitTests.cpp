// Leaving the program while work is under way. An automatic backup: the exit
// waits for it, so the backup lands whole and nothing it uses is gone under
// it. A DMX interface that does not answer: the exit waits for it no longer
// than its bounded stops, and the late call touches nothing freed. (The test
// build's address sanitizer reports any use after free.)
#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>
#include <thread>

#include "app/shell/tests/ShellTestSupport.h"
#include "common/model/Timeline.h"
#include "common/settings/ConfigStore.h"
#include "platform/core/Clock.h"
#include "platform/core/Event.h"
#include "platform/devices/d2xx/Ftdi.h"
#include "platform/ui/CommandBus.h"
#include "platform/ui/CommandIds.h"
#include "common/testing/WaitFor.h"

namespace shelltest {
namespace {

// A slow disk: work that holds the backup executor from now on, so what is
// queued behind it has not written a byte when the exit begins. Exit() runs
// the program's exit and lets the disk answer once the exit waits for it
// (the executor then refuses new jobs; the no-ops posted before that run
// after the queued work).
class SlowDisk {
public:
    explicit SlowDisk(hx::Executor& backups) : backups_(backups) {
        // The job may outlive this object when a test ends early: it owns
        // what it waits on.
        backups_.post([gate = gate_] {
            gate->holding.set();
            gate->release.wait(hx::testing::kHangLimitMs);
        });
    }
    ~SlowDisk() { gate_->release.set(); }
    bool Holding() { return gate_->holding.wait(hx::testing::kHangLimitMs); }
    void Exit(CDmxHalvexApp& app) {
        std::thread disk([this] {
            hx::testing::WaitFor([this] { return backups_.post([] {}) == nullptr; });
            gate_->release.set();
        });
        app.ExitInstance();
        disk.join();
    }

private:
    struct Gate {
        hx::Event release{true, false}, holding{true, false};
    };
    hx::Executor& backups_;
    std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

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
    SlowDisk disk(shell->m_Backups);
    ASSERT_TRUE(disk.Holding());
    auto* t = new CTimeline();
    std::snprintf(t->header.name, sizeof t->header.name, "%s", "Encore");
    ASSERT_EQ(shell->m_Program.project.AddTimeline(t), 0);
    shell->OnAutoSave();
    EXPECT_EQ(shell->m_nAutoSaveWorkers.load(), 1);
    disk.Exit(*shell);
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

// The operator saved and closed at once, on a slow disk: the save is still
// queued for its worker when the exit begins, and the exit waits for it, so
// the project as saved is on disk whole.
TEST_F(ShellTest, ExitWaitsForTheSaveUnderWay) {
    ASSERT_TRUE(startWithGala());
    const std::string file = shell->m_Program.project.ProjectFilePath();
    SlowDisk disk(shell->m_Backups);
    ASSERT_TRUE(disk.Holding());
    auto* t = new CTimeline();
    std::snprintf(t->header.name, sizeof t->header.name, "%s", "Encore");
    ASSERT_EQ(shell->m_Program.project.AddTimeline(t), 0);
    ASSERT_TRUE(hx::CommandBus::instance().send(mainFrame(), hx::cmd::FILE_SAVE));
    EXPECT_EQ(shell->SavesInFlight(), 1u);
    disk.Exit(*shell);
    shell.reset();
    EXPECT_TRUE(dialogs->messages().empty());
    CProject saved;
    ASSERT_EQ(saved.Open(file.c_str()), 0) << saved.GetLastError();
    bool encore = false;
    for (const CTimeline* s : saved.m_pTimelines->RawArray())
        if (s && std::string(s->header.name) == "Encore") encore = true;
    EXPECT_TRUE(encore) << "the save under way did not land";
}

// The program's FTDI interface stops answering: its writes hang while the
// show plays, or its open hangs as the operator's "Restart DMX" finds it.
// Closing the program ends while the call is still held (each hung for a
// minute); let go afterwards, the late call's player closes the device.
TEST_F(ShellTest, ExitEndsWhileTheDmxInterfaceDoesNotAnswer) {
    for (const bool write : {true, false}) {
        SCOPED_TRACE(write ? "write held" : "open held");
        auto bus = std::make_shared<hx::ftdi::FakeBackend>();
        bus->AddDevice("USB DMX", 0x41);
        expectDialog("StartupProjectDialog", chooseNew);
        expectDialog("NewProjectDialog", newProjectNamed(write ? "Gala" : "Encore"));
        shell = std::make_unique<CDmxHalvexApp>();
        shell->Modals().SetScript(script);
        shell->m_strProgramFolder = prog.string();
        shell->m_DmxOptions.ftdi = bus;
        ASSERT_TRUE(shell->InitInstance());
        // The operator picks the USB interface and restarts the DMX output.
        g_ConfigStore.mainConfig.iInterfaceType = 0;
        hx::CallHold& hold = write ? bus->holdWrite : bus->holdOpen;
        if (write) {
            const int opens = bus->OpenCount();
            ASSERT_TRUE(hx::CommandBus::instance().send(mainFrame(), hx::cmd::Restart_DMX));
            ASSERT_TRUE(waitFor([&] { return bus->OpenCount() > opens; }));
        }
        hold.Hold(60000);
        if (!write) {
            ASSERT_TRUE(hx::CommandBus::instance().send(mainFrame(), hx::cmd::Restart_DMX));
        }
        ASSERT_TRUE(waitFor([&] { return hold.Waiting() == 1; }));
        auto closes = [&] {
            const auto events = bus->Events();
            return std::count_if(events.begin(), events.end(), [](const auto& e) {
                return e.kind == hx::ftdi::FakeBackend::Kind::Close;
            });
        };
        const auto closedBefore = closes();

        const int64_t t0 = hx::hiresNowNs();
        stop();
        std::printf("%s: the exit took %.0f ms\n", write ? "write held" : "open held",
                    (hx::hiresNowNs() - t0) / 1e6);
        EXPECT_EQ(hold.Waiting(), 1) << "the exit waited for the device";
        hold.Release();
        EXPECT_TRUE(waitFor([&] { return closes() > closedBefore; }));
    }
}

}  // namespace
}  // namespace shelltest
