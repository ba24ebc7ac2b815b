/*
 * Starts real children, mostly the helper program kCoreHelper, and checks what comes back: exit
 * codes, signals, files they write and captured output. Process is driven in steps, start() then
 * wait() then exitCode(), and a child's file is read only after the child has exited, when it is
 * complete. runProcess() does all of this in one call and returns -1 when the time-out made it
 * kill the child.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "platform/core/Clock.h"
#include "platform/core/Process.h"
#include "common/testing/WaitFor.h"

namespace {

TEST(Process, ArgumentsReachTheChildVerbatim) {
    const std::string dir = hxtest::tempDir("proc-args");
    const std::string out = dir + "/args.txt";
    // Text that a shell would split, expand or run. It arrives unchanged only if no shell stands
    // between, and the empty string must still count as an argument.
    const std::vector<std::string> args = {
        "two words",
        "\"quoted\" 'single'",
        "a;rm -rf /;b",
        "$HOME `id` $(id)",
        "back\\slash",
        "*",
        "",
        "|&>",
    };
    std::vector<std::string> argv = {hxtest::kCoreHelper, "args", out};
    argv.insert(argv.end(), args.begin(), args.end());
    hx::Process p;
    ASSERT_TRUE(p.start(argv)) << p.error();
    ASSERT_EQ(p.wait(hx::testing::kHangLimitMs), hx::WaitResult::Exited);
    EXPECT_EQ(p.exitCode(), 0);
    std::string expected = std::to_string(args.size()) + "\n";
    for (const std::string& a : args) expected += a + "\n";
    EXPECT_EQ(hxtest::readFile(out), expected);
}

TEST(Process, TimedWaitGivesExitCodeOrTimeOut) {
    struct Case {
        std::vector<std::string> argv;
        uint32_t waitMs;
        hx::WaitResult result;
        int code;
    } cases[] = {
        {{hxtest::kCoreHelper, "exit", "0"}, 10000, hx::WaitResult::Exited, 0},
        {{hxtest::kCoreHelper, "exit", "7"}, 10000, hx::WaitResult::Exited, 7},
        {{hxtest::kCoreHelper, "exit", "255"}, 10000, hx::WaitResult::Exited, 255},
        {{hxtest::kCoreHelper, "sleep", "5000"}, 50, hx::WaitResult::Timeout, -1},
    };
    for (const Case& c : cases) {
        hx::Process p;
        ASSERT_TRUE(p.start(c.argv)) << p.error();
        const int64_t t0 = hx::hiresNowNs();
        EXPECT_EQ(p.wait(c.waitMs), c.result) << c.argv[1] << " " << c.argv[2];
        if (c.result == hx::WaitResult::Exited) {
            EXPECT_EQ(p.exitCode(), c.code);
        } else {
            EXPECT_GE(hx::hiresNowNs() - t0, 49'000'000);
            // A time-out leaves the child running and the object usable, so it can still be
            // signalled and waited for; 15 is SIGTERM.
            EXPECT_TRUE(p.running());
            EXPECT_TRUE(p.terminate());
            ASSERT_EQ(p.wait(hx::testing::kHangLimitMs), hx::WaitResult::Exited);
            EXPECT_TRUE(p.signalled());
            EXPECT_EQ(p.termSignal(), 15);
        }
    }
}

TEST(Process, WorkingFolderEnvironmentAndMissingProgram) {
    const std::string dir = hxtest::tempDir("proc-cwd");
    hx::SpawnOptions o;
    o.workingDir = dir;
    o.extraEnv = {"HALVEX_PROC_TEST=a b;c"};
    hx::Process p;
    ASSERT_TRUE(p.start({hxtest::kCoreHelper, "pwd", "cwd.txt"}, o)) << p.error();
    ASSERT_EQ(p.wait(hx::testing::kHangLimitMs), hx::WaitResult::Exited);
    EXPECT_EQ(hxtest::readFile(dir + "/cwd.txt"),
              dir);  // relative file landed in the working folder
    ASSERT_TRUE(p.start({hxtest::kCoreHelper, "env", "HALVEX_PROC_TEST", dir + "/env.txt"}, o))
        << p.error();
    ASSERT_EQ(p.wait(hx::testing::kHangLimitMs), hx::WaitResult::Exited);
    EXPECT_EQ(hxtest::readFile(dir + "/env.txt"), "a b;c");

    hx::Process missing;
    EXPECT_FALSE(missing.start({dir + "/no-such-program"}));
    EXPECT_NE(missing.error().find("no-such-program"), std::string::npos);
    EXPECT_EQ(missing.wait(0), hx::WaitResult::Failed);
    EXPECT_FALSE(missing.start({}));
}

TEST(Process, RunProcessCollectsOutputAndKillsOnTimeOut) {
    std::string out;
    EXPECT_EQ(hx::runProcess({"/bin/echo", "hello; world"}, 10000, &out), 0);
    EXPECT_EQ(out, "hello; world\n");
    EXPECT_EQ(hx::runProcess({hxtest::kCoreHelper, "exit", "3"}, 10000), 3);
    // A child that would outlive the hang limit: a run that waited for it
    // instead of killing it at its time-out would show.
    const int64_t t0 = hx::hiresNowNs();
    const std::string longer = std::to_string(2 * hx::testing::kHangLimitMs);
    EXPECT_EQ(hx::runProcess({hxtest::kCoreHelper, "sleep", longer}, 100, &out), -1);
    // Multiplied in 64 bits: a signed 32-bit count of nanoseconds ends at about 2,147 ms.
    EXPECT_LT(hx::hiresNowNs() - t0, int64_t{hx::testing::kHangLimitMs} * 1'000'000);
}

// True while pid names a process that has not ended (a zombie has ended).
bool alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The line holds the pid, the name in parentheses and the state. The name may itself hold a
    // parenthesis, so the last one counts: in "812 (sleep) S 1" it is at index 10 and the state at
    // 12. With no such process the text is empty and the answer is false.
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// What a child started before its time-out ends with it: a tool killed
// alone would leave its own worker writing into the caller's folder.
TEST(Process, TimedOutRunEndsWhatTheChildStarted) {
    std::string out;
    const std::string longer = std::to_string(2 * hx::testing::kHangLimitMs / 1000);
    // The shell prints the id of its background sleep and then waits, so it is still there when
    // the 3000 ms run out. The output is needed although the run returns -1.
    EXPECT_EQ(hx::runProcess({"/bin/sh", "-c", "sleep " + longer + " & echo $!; wait"}, 3000, &out),
              -1);
    const pid_t grandchild = static_cast<pid_t>(std::atoi(out.c_str()));
    // atoi gives 0 for text without a number, and alive(0) would be false, which would let the
    // check below pass with no process to watch.
    ASSERT_GT(grandchild, 0) << out;
    EXPECT_TRUE(hx::testing::WaitFor([&] { return !alive(grandchild); }))
        << "pid " << grandchild << " outlived the run";
}

}  // namespace
