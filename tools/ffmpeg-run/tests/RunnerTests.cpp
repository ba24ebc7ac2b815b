#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "common/testing/WaitFor.h"
#include "platform/core/Event.h"
#include "tools/ffmpeg-run/ConsoleProcessRunner.h"

namespace {

using Clock = std::chrono::steady_clock;

const char* ChildPath() {
    return RUNNER_TEST_CHILD;
}

// What the callbacks saw, in order: "start", "error -3", "end", and the
// pieces' sizes.
struct Seen {
    std::mutex m;
    std::vector<std::string> events;
    std::vector<std::string> pieces;
    hx::Event done{true, false};
    hx::Event piece{true, false};  // set by the first piece of output

    void Add(std::string e) {
        std::lock_guard<std::mutex> g(m);
        events.push_back(std::move(e));
    }
    static void Line(const char* bytes, unsigned count, void* user) {
        auto* s = static_cast<Seen*>(user);
        std::lock_guard<std::mutex> g(s->m);
        s->pieces.emplace_back(bytes, count);
        s->piece.set();
    }
    static void Start(int code, void* user) {
        static_cast<Seen*>(user)->Add("start " + std::to_string(code));
    }
    static void Error(int code, void* user) {
        auto* s = static_cast<Seen*>(user);
        s->Add("error " + std::to_string(code));
        if (code == ConsoleProcessRunner::kErrorStart) s->done.set();
    }
    static void End(int code, void* user) {
        auto* s = static_cast<Seen*>(user);
        s->Add("end " + std::to_string(code));
        s->done.set();
    }
    void Attach(ConsoleProcessRunner& r) {
        r.m_pLine = Line;
        r.m_pStart = Start;
        r.m_pError = Error;
        r.m_pEnd = End;
        r.m_pLineUser = r.m_pStartUser = r.m_pEndUser = this;
    }
    std::vector<size_t> Sizes() {
        std::lock_guard<std::mutex> g(m);
        std::vector<size_t> out;
        for (const auto& p : pieces) out.push_back(p.size());
        return out;
    }
};

constexpr uint32_t kHang = 60000;

TEST(ConsoleProcessRunner, ReportsStartPiecesErrorsAndEndInOrder) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> events;
        std::vector<size_t> sizes;
        int state;
    };
    const std::vector<Case> cases = {
        {"exit 0", {ChildPath(), "exit", "0"}, {"start 1", "end 2"}, {8}, 2},
        {"exit 1", {ChildPath(), "exit", "1"}, {"start 1", "error -3", "end 2"}, {8}, 2},
        {"missing program", {"/nonexistent/recode-child"}, {"error -2"}, {}, -1},
        {"3000-character line",
         {ChildPath(), "line", "3000"},
         {"start 1", "end 2"},
         {1024, 1024, 953},
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Seen seen;
        ConsoleProcessRunner runner;
        ASSERT_EQ(runner.SetArguments(c.args), 0);
        seen.Attach(runner);
        runner.Start();
        ASSERT_TRUE(seen.done.wait(kHang));
        runner.Close();
        EXPECT_EQ(seen.events, c.events);
        EXPECT_EQ(seen.Sizes(), c.sizes);
        EXPECT_EQ(runner.GetState(), c.state);
        if (c.sizes.size() == 3) {
            EXPECT_EQ(seen.pieces.back().back(), '\n');
        }
    }
}

TEST(ConsoleProcessRunner, ArgumentsReachTheChildUnchanged) {
    const std::vector<std::string> names = {"a\" -f null \"x.mov", "$(touch pwn).mov", "-y.mov",
                                            "two  blanks", "semi;colon"};
    std::vector<std::string> args = {ChildPath(), "args"};
    args.insert(args.end(), names.begin(), names.end());
    Seen seen;
    ConsoleProcessRunner runner;
    runner.SetArguments(args);
    seen.Attach(runner);
    runner.Start();
    ASSERT_TRUE(seen.done.wait(kHang));
    runner.Close();
    ASSERT_EQ(seen.pieces.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(seen.pieces[i], "[" + names[i] + "]\n");
}

// The reader waits for the output to close: five seconds of silence between
// two lines lose nothing and are no error.
TEST(ConsoleProcessRunner, AChildSilentForFiveSecondsIsNotCutOff) {
    Seen seen;
    ConsoleProcessRunner runner;
    runner.SetArguments({ChildPath(), "pause", "5000"});
    seen.Attach(runner);
    runner.Start();
    ASSERT_TRUE(seen.done.wait(kHang));
    runner.Close();
    EXPECT_EQ(seen.events, (std::vector<std::string>{"start 1", "end 2"}));
    EXPECT_EQ(seen.pieces, (std::vector<std::string>{"first\n", "second\n"}));
}

// ffmpeg ends its status lines with a carriage return alone: each reaches the
// owner as a piece of its own while the child still runs, not only when the
// output pauses or closes.
TEST(ConsoleProcessRunner, StatusLinesEndedByACarriageReturnArriveOneByOne) {
    Seen seen;
    ConsoleProcessRunner runner;
    runner.SetArguments({ChildPath(), "status"});
    seen.Attach(runner);
    runner.Start();
    EXPECT_TRUE(hx::testing::WaitFor([&] {
        std::lock_guard<std::mutex> g(seen.m);
        return seen.pieces.size() >= 2;
    }));
    EXPECT_EQ(runner.GetState(), ConsoleProcessRunner::kRunning);
    runner.Stop();
    EXPECT_EQ(seen.pieces,
              (std::vector<std::string>{"frame=    1 time=00:00:01.00 x\r",
                                        "frame=    2 time=00:00:02.00 x\r"}));
}

// The child's own channel reaches its callback apart from its output.
TEST(ConsoleProcessRunner, TheChannelArrivesApartFromTheOutput) {
    Seen seen;
    std::vector<std::string> lines;
    ConsoleProcessRunner runner;
    runner.SetArguments({ChildPath(), "channel"});
    seen.Attach(runner);
    runner.m_pChannel = [](const char* bytes, unsigned count, void* user) {
        static_cast<std::vector<std::string>*>(user)->emplace_back(bytes, count);
    };
    runner.m_pChannelUser = &lines;
    runner.Start();
    ASSERT_TRUE(seen.done.wait(kHang));
    runner.Close();
    EXPECT_EQ(seen.events, (std::vector<std::string>{"start 1", "end 2"}));
    EXPECT_EQ(seen.pieces, (std::vector<std::string>{"log\n"}));
    EXPECT_EQ(lines, (std::vector<std::string>{"out_time_us=1000000\n", "progress=continue\n"}));
}

TEST(ConsoleProcessRunner, ASilentChildIsKilledAfterTheIdleLimit) {
    Seen seen;
    ConsoleProcessRunner runner;
    runner.SetArguments({ChildPath(), "silent"});
    seen.Attach(runner);
    const auto t0 = Clock::now();
    runner.Start();
    ASSERT_TRUE(seen.done.wait(kHang));
    const auto waited = Clock::now() - t0;
    runner.Close();
    EXPECT_EQ(seen.events, (std::vector<std::string>{"start 1", "error -4", "end 2"}));
    // Real silence counts: not before the limit.
    EXPECT_GE(waited, std::chrono::milliseconds(ConsoleProcessRunner::kIdleLimitMs));
    EXPECT_NE(runner.GetExitCode(), 0);
}

TEST(ConsoleProcessRunner, StopKillsARunningChildWithoutAnError) {
    Seen seen;
    ConsoleProcessRunner runner;
    runner.SetArguments({ChildPath(), "forever"});
    seen.Attach(runner);
    runner.Start();
    // Wait for the first piece: the child runs.
    ASSERT_TRUE(seen.piece.wait(kHang));
    ASSERT_FALSE(seen.Sizes().empty());
    EXPECT_EQ(runner.GetState(), ConsoleProcessRunner::kRunning);
    const auto t0 = Clock::now();
    EXPECT_EQ(runner.Stop(), 0);
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(30));  // a hang, not a speed limit
    EXPECT_TRUE(seen.done.isSet());
    EXPECT_EQ(runner.GetState(), ConsoleProcessRunner::kEnded);
    EXPECT_EQ(seen.events, (std::vector<std::string>{"start 1", "end 2"}));

    ConsoleProcessRunner idle;  // never started
    EXPECT_EQ(idle.Stop(), 0);
    EXPECT_EQ(idle.Close(), 0);
    EXPECT_EQ(idle.GetState(), ConsoleProcessRunner::kStarting);
}

// An encoder's own children end with it when it is stopped: left alone they
// would go on writing the output its owner has just given up.
TEST(ConsoleProcessRunner, StopEndsWhatTheChildStarted) {
    Seen seen;
    ConsoleProcessRunner runner;
    runner.SetArguments({"/bin/sh", "-c", "sleep 600 & echo $!; wait"});
    seen.Attach(runner);
    runner.Start();
    ASSERT_TRUE(seen.piece.wait(kHang));
    pid_t grandchild = 0;
    {
        std::lock_guard<std::mutex> g(seen.m);
        grandchild = static_cast<pid_t>(std::atoi(seen.pieces.front().c_str()));
    }
    ASSERT_GT(grandchild, 0);
    EXPECT_EQ(runner.Stop(), 0);
    // A zombie has ended; only its parent's reaping is left. Read with
    // stdio: the process may be reaped between the open and the read, and
    // that read fails (ESRCH), which a file stream throws as an exception.
    auto alive = [grandchild] {
        std::string text;
        const std::string file = "/proc/" + std::to_string(grandchild) + "/stat";
        if (FILE* stat = std::fopen(file.c_str(), "r")) {
            char buffer[1024];
            text.assign(buffer, std::fread(buffer, 1, sizeof buffer, stat));
            std::fclose(stat);
        }
        const size_t close = text.rfind(')');
        return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
    };
    EXPECT_TRUE(hx::testing::WaitFor([&] { return !alive(); }))
        << "pid " << grandchild << " outlived its runner";
}

}  // namespace
