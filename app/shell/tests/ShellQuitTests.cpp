// A quit from outside (SIGTERM, as a session that ends sends it) at any
// moment of the program's start ends it cleanly: exit status 0 and no
// sanitizer report. The program runs as a process on an X server of the
// test's own, as a fresh user; each quit is sent when the program reports
// a step of its start (its standard output), from its first line to the
// start-up dialog painted, while the GPU engines it deferred set up.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/testing/ProgramFaults.h"
#include "common/testing/WaitFor.h"
#include "platform/core/Process.h"

namespace fs = std::filesystem;

namespace {

std::string FileText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// One run of the program as a user of its own (home, settings store,
// runtime folder), its output in a file.
struct QuitRun {
    std::string point;  // the line it is ended at
    fs::path root, out;
    hx::Process process;
    bool signalled = false;
    bool ended = false;
};

// A second run of the same user (asUserOf's) keeps the folders and writes
// to an output file of its own.
bool StartQuitRun(QuitRun& run, const fs::path& root, const QuitRun* asUserOf = nullptr) {
    run.root = root;
    if (!asUserOf) {
        fs::remove_all(root);
        for (const char* sub : {"home", "config", "run", "work"})
            fs::create_directories(root / sub);
        fs::permissions(root / "run", fs::perms::owner_all);
    }
    run.out = root / (asUserOf ? "out-second.txt" : "out.txt");
    hx::SpawnOptions o;
    o.extraEnv = {"HOME=" + (root / "home").string(),
                  "XDG_CONFIG_HOME=" + (root / "config").string(),
                  "XDG_RUNTIME_DIR=" + (root / "run").string(),
                  "HALVEX_REGISTRY=" + (root / "registry.sqlite").string()};
    o.workingDir = (root / "work").string();
    o.stdoutPath = run.out.string();
    o.stderrPath = "&1";
    o.stdinPath = "/dev/null";
    const fs::path bin = fs::path(std::getenv("HALVEX_BIN_DIR")) / "DmxHalvex";
    return run.process.start({bin.string()}, o);
}

// Whether the run printed its point as a line of its own.
bool Reached(const QuitRun& run) {
    return FileText(run.out).find(run.point + "\n") != std::string::npos;
}

// Runs still going when the test gives up are ended with it.
struct EndLeftRuns {
    std::vector<QuitRun>& runs;
    ~EndLeftRuns() {
        for (QuitRun& r : runs)
            if (r.process.running()) {
                r.process.killTree();
                r.process.wait(10000);
            }
    }
};

}  // namespace

TEST(ProgramQuit, SigtermAtEveryStepOfTheStartEndsCleanly) {
    // The lines the program prints as its start goes on, in order.
    const std::vector<std::string> points = {
        "DmxHalvex: starting",
        "start step done: language+folders",
        "start step done: theme",
        "start step done: instance",
        "start step done: settings",
        "start step done: log+cursors",
        "start step done: filter servers",
        "start step done: devices",
        "start step done: output side",
        "start step done: play kernel",
        "start step done: converter library",
        "start step done: viewer link",
        "start step done: services",
        "start step done: waveform cache",
        "start step done: caches",
        "start step done: main frame made",
        "start step done: main frame",
        "start step done: default project",
        "start step done: converter probe let go",
        "showing the start-up project dialog",
        "the start-up project dialog is painted",
    };
    ASSERT_GE(points.size(), 20u);
    const fs::path base = fs::path(std::getenv("HALVEX_TEST_TMP")) / "quit";
    // Two runs at a time: each is a whole program start.
    constexpr size_t kAtOnce = 2;
    std::vector<QuitRun> runs(points.size());
    const EndLeftRuns endLeft{runs};
    size_t next = 0, done = 0;
    std::vector<QuitRun*> going;
    while (done < runs.size()) {
        while (going.size() < kAtOnce && next < runs.size()) {
            QuitRun& r = runs[next];
            r.point = points[next];
            ASSERT_TRUE(StartQuitRun(r, base / std::to_string(next))) << r.process.error();
            going.push_back(&r);
            ++next;
        }
        // The next thing that happens: a run reaches its point, or one ends.
        ASSERT_TRUE(hx::testing::WaitFor([&] {
            for (QuitRun* r : going) {
                if (!r->process.running()) return true;
                if (!r->signalled && Reached(*r)) return true;
            }
            return false;
        })) << "no run moved on";
        for (auto it = going.begin(); it != going.end();) {
            QuitRun& r = **it;
            if (!r.signalled && r.process.running() && Reached(r)) {
                r.process.terminate();
                r.signalled = true;
            }
            if (!r.process.running()) {
                r.ended = true;
                ++done;
                it = going.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (QuitRun& r : runs) {
        SCOPED_TRACE("SIGTERM at \"" + r.point + "\"");
        const std::string output = FileText(r.out);
        EXPECT_TRUE(r.signalled) << "the run ended before its point:\n" << output;
        ASSERT_EQ(r.process.wait(0), hx::WaitResult::Exited);
        EXPECT_EQ(r.process.exitCode(), 0) << output;
        EXPECT_EQ(hx::testing::ProgramFaults(output), "") << output;
    }
}

// A second start while the first runs puts up its notice; a SIGTERM while
// the notice is up ends it, with nobody answering the notice, and the first
// run goes on until its own SIGTERM.
TEST(ProgramQuit, SigtermEndsASecondStartWhoseNoticeIsUp) {
    const fs::path root = fs::path(std::getenv("HALVEX_TEST_TMP")) / "second";
    std::vector<QuitRun> runs(2);
    const EndLeftRuns endLeft{runs};
    QuitRun& first = runs[0];
    QuitRun& second = runs[1];
    first.point = "the start-up project dialog is painted";
    ASSERT_TRUE(StartQuitRun(first, root)) << first.process.error();
    ASSERT_TRUE(hx::testing::WaitFor([&] { return Reached(first) || !first.process.running(); }));
    ASSERT_TRUE(Reached(first)) << FileText(first.out);

    second.point = "the already-started notice is up";
    ASSERT_TRUE(StartQuitRun(second, root, &first)) << second.process.error();
    ASSERT_TRUE(hx::testing::WaitFor([&] { return Reached(second) || !second.process.running(); }));
    ASSERT_TRUE(Reached(second)) << FileText(second.out);
    second.process.terminate();
    ASSERT_EQ(second.process.wait(hx::testing::kHangLimitMs), hx::WaitResult::Exited)
        << "the second start waits for its notice to be answered";
    EXPECT_NE(second.process.exitCode(), 0);
    EXPECT_EQ(hx::testing::ProgramFaults(FileText(second.out)), "") << FileText(second.out);

    EXPECT_TRUE(first.process.running());
    first.process.terminate();
    ASSERT_EQ(first.process.wait(hx::testing::kHangLimitMs), hx::WaitResult::Exited);
    EXPECT_EQ(first.process.exitCode(), 0) << FileText(first.out);
}
