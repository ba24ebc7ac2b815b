// DmxHalvex as a process: one instance only, the crash counters of a clean
// end, of a second start and of a killed run, and the start line in the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

    bool start(Child& run, const std::string& name, std::vector<std::string> args = {},
               std::vector<std::string> env = {}) {
        run.out = dir / (name + ".txt");
        hx::SpawnOptions o;
        o.extraEnv = std::move(env);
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
        // A hang limit only: a program ended while an engine is still being
        // set up waits for it, which takes long on a loaded machine.
        if (run.process.wait(hx::testing::kHangLimitMs) != hx::WaitResult::Exited) {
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
    // The dialog is painted without the media libraries: they are loaded
    // when a file is first read, not at start.
    ASSERT_TRUE(waitForText(first, "the start-up project dialog is painted")) << slurp(first.out);
    const std::string maps = slurp("/proc/" + std::to_string(first.process.pid()) + "/maps");
    ASSERT_FALSE(maps.empty());
    for (const char* library : {"libavcodec", "libavformat", "libswscale", "libfreeimage"})
        EXPECT_EQ(maps.find(library), std::string::npos) << library << " loaded at start";
    // Nor the keyring's, with no session bus to reach one (the test's run
    // folder holds none): it is loaded when the keyring is first asked.
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (bus == nullptr || *bus == '\0') {
        EXPECT_EQ(maps.find("libsecret"), std::string::npos) << "libsecret loaded at start";
    }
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
    // The log is the user's, not in the program's folder or the one it started in.
    const fs::path state = fs::path(std::getenv("HOME")) / ".local/state/DmxHalvex";
    for (const auto& e : fs::directory_iterator(state))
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
    EXPECT_EQ(endWithSigterm(recovering), 0) << slurp(recovering.out);
    EXPECT_EQ(counter("iCurOpenProjectCount"), counter("iLastOpenProjectCount"));
}

namespace {

// Every entry below root with its size and change time: any file made,
// changed or removed there shows.
std::string TreeState(const fs::path& root) {
    std::vector<std::string> lines;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        std::error_code ec;
        const auto size = e.is_regular_file(ec) ? e.file_size(ec) : 0;
        lines.push_back(e.path().string() + " " + std::to_string(size) + " " +
                        std::to_string(e.last_write_time(ec).time_since_epoch().count()));
    }
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

std::string Names(const fs::path& folder, const std::string& prefix) {
    std::string out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (e.path().filename().string().rfind(prefix, 0) == 0) out += slurp(e.path());
    return out;
}

}  // namespace

// Two users (two homes) run the one installed program at once: both start,
// each keeps its own language, log and temporary files, and nothing is
// written under the program folder.
TEST_F(ProcessTest, TwoUsersRunOneProgramFolderEachWithOwnState) {
    const fs::path program = bin.parent_path();
    const std::string before = TreeState(program);
    struct User {
        std::string name, language;
        fs::path root;
        std::vector<std::string> env;
        Child run;
    } users[] = {{"anna", "it", {}, {}, {}}, {"bruno", "en", {}, {}, {}}};
    for (User& u : users) {
        u.root = dir / u.name;
        fs::create_directories(u.root / "home");
        fs::create_directories(u.root / "run");
        fs::permissions(u.root / "run", fs::perms::owner_all);
        u.env = {"HOME=" + (u.root / "home").string(),
                 "XDG_CONFIG_HOME=" + (u.root / "config").string(),
                 "XDG_RUNTIME_DIR=" + (u.root / "run").string(),
                 "HALVEX_REGISTRY=" + (u.root / "registry.sqlite").string()};
    }
    // Anna chose Italian earlier; Bruno never chose.
    fs::create_directories(users[0].root / "config/DmxHalvex");
    std::ofstream(users[0].root / "config/DmxHalvex/HalvexLanguage.ini")
        << "[Localization]\r\nLanguage=it\r\n";
    for (User& u : users) ASSERT_TRUE(start(u.run, u.name, {}, u.env));
    for (User& u : users) {
        ASSERT_TRUE(waitForText(u.run, "showing the start-up project dialog")) << slurp(u.run.out);
        EXPECT_NE(slurp(u.run.out).find("language " + u.language), std::string::npos)
            << u.name << ": " << slurp(u.run.out);
    }
    for (User& u : users) EXPECT_EQ(endWithSigterm(u.run), 0) << slurp(u.run.out);
    for (User& u : users) {
        const fs::path home = u.root / "home";
        EXPECT_NE(Names(home / ".local/state/DmxHalvex", "OutFile_").find(" started.\r\n"),
                  std::string::npos)
            << u.name;
        EXPECT_TRUE(fs::is_directory(home / ".cache/DmxHalvex/Tmp")) << u.name;
        EXPECT_TRUE(fs::exists(home / ".local/share/DmxHalvex/Default/Default.dat")) << u.name;
    }
    EXPECT_FALSE(fs::exists(users[1].root / "config/DmxHalvex/HalvexLanguage.ini"));
    EXPECT_EQ(TreeState(program), before) << "the program folder was written";
}

// A run killed 200 ms after it logged a line leaves that line in its log
// file: the log is written as lines come, not only at the exit.
TEST_F(ProcessTest, ALineLoggedBeforeAKillIsInTheLogFile) {
    const fs::path root = dir / "killed-log";
    fs::create_directories(root / "home");
    fs::create_directories(root / "run");
    fs::permissions(root / "run", fs::perms::owner_all);
    const std::vector<std::string> env = {"HOME=" + (root / "home").string(),
                                          "XDG_CONFIG_HOME=" + (root / "config").string(),
                                          "XDG_RUNTIME_DIR=" + (root / "run").string(),
                                          "HALVEX_REGISTRY=" + (root / "registry.sqlite").string()};
    Child run;
    ASSERT_TRUE(start(run, "killed-log", {}, env));
    // The start-up's timing line goes to the log and to the output at once;
    // " language " ends it.
    ASSERT_TRUE(waitForText(run, " language ")) << slurp(run.out);
    const std::string out = slurp(run.out);
    const size_t at = out.find("DmxHalvex: start-up ");
    ASSERT_NE(at, std::string::npos) << out;
    const size_t from = at + std::string("DmxHalvex: ").size();
    const std::string line = out.substr(from, out.find('\n', from) - from);
    // The line reaches the log file while the program runs (a log written
    // only at the exit never shows it here), and a kill then loses nothing.
    const fs::path logs = root / "home/.local/state/DmxHalvex";
    EXPECT_TRUE(hx::testing::WaitFor([&] {
        return Names(logs, "OutFile_").find("# " + line + "\r\n") != std::string::npos;
    })) << "the line is not written while the program runs";
    ASSERT_TRUE(run.process.running());
    ASSERT_TRUE(run.process.kill());
    ASSERT_EQ(run.process.wait(hx::testing::kHangLimitMs), hx::WaitResult::Exited);
    const std::string log = Names(logs, "OutFile_");
    EXPECT_NE(log.find("# " + line + "\r\n"), std::string::npos)
        << "the line \"" << line << "\" is not in the log:\n"
        << log;
}
