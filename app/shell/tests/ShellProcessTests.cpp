// DmxHalvex as a process: one instance only, the crash counters of a clean
// end, of a second start and of a killed run, and the start line in the log.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "common/core/RegistryAccess.h"
#include "platform/core/Process.h"
#include "common/testing/WaitFor.h"

namespace fs = std::filesystem;

namespace {
struct Child {
    hx::Process process;
    fs::path out;
};

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

uint32_t counter(const char* name) {
    CRegistryAccess r;
    r.SetBaseKey("Software");
    return r.ReadDword("DmxHalvex", name, 0);
}

class ProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        bin = fs::path(std::getenv("HALVEX_BIN_DIR")) / "DmxHalvex";
        dir = fs::path(std::getenv("HALVEX_TEST_TMP")) / "process";
        fs::remove_all(dir);
        fs::create_directories(dir);
    }

    bool start(Child& run, const std::string& name, std::vector<std::string> args = {}) {
        run.out = dir / (name + ".txt");
        hx::SpawnOptions o;
        o.workingDir = dir.string();
        o.stdoutPath = run.out.string();
        o.stderrPath = "&1";
        o.stdinPath = "/dev/null";
        args.insert(args.begin(), bin.string());
        return run.process.start(args, o);
    }

    // Waits for text in the run's output, or the run's end (or the hang
    // limit: a sanitized start on a loaded machine takes tens of seconds).
    bool waitForText(Child& run, const std::string& text) {
        const auto has = [&] { return slurp(run.out).find(text) != std::string::npos; };
        hx::testing::WaitFor([&] { return has() || !run.process.running(); });
        return has();
    }

    int endWithSigterm(Child& run) {
        run.process.terminate();
        if (run.process.wait(30000) != hx::WaitResult::Exited) {
            run.process.kill();
            run.process.wait(5000);
            return -1;
        }
        return run.process.exitCode();
    }

    fs::path bin, dir;
};
}  // namespace

TEST_F(ProcessTest, SecondStartLeavesCountersAloneAndKilledRunOffersRecovery) {
    // Clean start: the start-up dialog; counters one apart while running.
    Child first;
    ASSERT_TRUE(start(first, "first"));
    ASSERT_TRUE(waitForText(first, "showing the start-up project dialog")) << slurp(first.out);
    EXPECT_NE(slurp(first.out).find("start-up "), std::string::npos);
    const uint32_t cur = counter("iCurOpenProjectCount"), last = counter("iLastOpenProjectCount");
    EXPECT_EQ(last, cur + 1);

    // A second start says so, ends, and leaves the running instance's counters.
    Child second;
    ASSERT_TRUE(start(second, "second"));
    ASSERT_EQ(second.process.wait(30000), hx::WaitResult::Exited);
    EXPECT_NE(second.process.exitCode(), 0);
    EXPECT_NE(slurp(second.out).find("Program already started! \r\r Exit from this instance..."),
              std::string::npos)
        << slurp(second.out);
    EXPECT_EQ(slurp(second.out).find("showing"), std::string::npos);
    EXPECT_EQ(counter("iCurOpenProjectCount"), cur);
    EXPECT_EQ(counter("iLastOpenProjectCount"), last);

    // A normal end (SIGTERM is a close) writes them equal; the log has the start line.
    EXPECT_EQ(endWithSigterm(first), 0) << slurp(first.out);
    EXPECT_EQ(counter("iCurOpenProjectCount"), last);
    EXPECT_EQ(counter("iLastOpenProjectCount"), last);
    std::string log;
    // The log is kept in the program's folder, not the folder it started in.
    for (const auto& e : fs::directory_iterator(bin.parent_path()))
        if (e.path().filename().string().rfind("OutFile_", 0) == 0) log += slurp(e.path());
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_NE(e.path().filename().string().rfind("OutFile", 0), 0u) << e.path();
    EXPECT_NE(log.find("DmxHalvex "), std::string::npos) << log;
    EXPECT_NE(log.find(" started.\r\n"), std::string::npos);

    // A killed run leaves them apart: the next start offers recovery.
    Child killed;
    ASSERT_TRUE(start(killed, "killed"));
    ASSERT_TRUE(waitForText(killed, "showing the start-up project dialog")) << slurp(killed.out);
    killed.process.kill();
    killed.process.wait(10000);
    Child recovering;
    ASSERT_TRUE(start(recovering, "recovering", {"/lang:it"}));
    ASSERT_TRUE(waitForText(recovering, "showing the crash-recovery dialog"))
        << slurp(recovering.out);
    EXPECT_NE(slurp(recovering.out).find("language it"), std::string::npos);
    EXPECT_EQ(endWithSigterm(recovering), 0);
    EXPECT_EQ(counter("iCurOpenProjectCount"), counter("iLastOpenProjectCount"));
}
