#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/Clock.h"
#include "platform/core/Cores.h"
#include "platform/core/Log.h"
#include "platform/core/Thread.h"
#include "platform/core/ThreadPriority.h"
#include "platform/core/Ticker.h"
#include "common/testing/WaitFor.h"

namespace {

struct LogCapture {
    std::mutex m;
    std::vector<std::pair<int, std::string>> lines;
    hx::PlatformLogger previous;
    LogCapture() {
        previous = hx::setPlatformLogger([this](int level, const std::string& text) {
            std::lock_guard l(m);
            lines.emplace_back(level, text);
        });
    }
    ~LogCapture() { hx::setPlatformLogger(previous); }
    bool contains(const std::string& part) {
        std::lock_guard l(m);
        for (auto& [lv, t] : lines)
            if (t.find(part) != std::string::npos) return true;
        return false;
    }
};

TEST(Thread, StopsByItsStopEvent) {
    hx::Thread t;
    std::atomic<int> loops{0};
    ASSERT_TRUE(t.start(
        [&](hx::Event& stop) {
            while (!stop.wait(1)) ++loops;
        },
        "worker"));
    EXPECT_TRUE(t.running());
    EXPECT_FALSE(t.start([](hx::Event&) {}));  // already running
    // Let the body run at least once, however loaded the machine is.
    hx::testing::WaitFor([&] { return loops.load() > 0; });
    EXPECT_TRUE(t.stop(2000));
    EXPECT_FALSE(t.running());
    EXPECT_GT(loops.load(), 0);

    // Restartable with the same, reset stop event.
    hx::Event* const stopBefore = &t.stopEvent();
    std::atomic<bool> ran{false};
    ASSERT_TRUE(t.start([&](hx::Event& stop) { ran = !stop.isSet() && &stop == stopBefore; }));
    EXPECT_TRUE(t.join(2000));
    EXPECT_TRUE(ran.load());
}

TEST(Thread, StopFromItsOwnBodyDoesNotDeadlock) {
    hx::Thread t;
    hx::Event done(true);
    ASSERT_TRUE(t.start([&](hx::Event& stop) {
        EXPECT_TRUE(t.stop());
        EXPECT_TRUE(stop.isSet());
        done.set();
    }));
    EXPECT_TRUE(done.wait(hx::testing::kHangLimitMs));
    EXPECT_TRUE(t.stop());  // already detached: nothing to wait for
    hx::sleepMs(20);
}

TEST(Thread, IgnoringTheStopEventIsLoggedAndDetachedWithoutBlockingTheCaller) {
    LogCapture log;
    auto release = std::make_shared<hx::Event>(true);
    auto finished = std::make_shared<hx::Event>(true);
    {
        hx::Thread t;
        ASSERT_TRUE(t.start(
            [release, finished](hx::Event&) {
                release->wait(hx::testing::kHangLimitMs);  // ignores its stop event
                finished->set();
            },
            "stubborn", hx::Thread::LateBody::Detach));
        const int64_t t0 = hx::hiresNowNs();
        EXPECT_FALSE(t.stop(100));
        const int64_t waitedMs = (hx::hiresNowNs() - t0) / 1000000;
        EXPECT_GE(waitedMs, 99);
        // A stop that waited for the body would have waited for its release.
        EXPECT_LT(waitedMs, hx::testing::kHangLimitMs);
        EXPECT_TRUE(log.contains("stubborn"));
        EXPECT_FALSE(t.running());
    }  // the body co-owns what it uses: the destructor does not wait for it
    EXPECT_FALSE(finished->isSet());
    release->set();
    EXPECT_TRUE(finished->wait(hx::testing::kHangLimitMs));
    hx::sleepMs(20);  // let the detached thread leave before the test ends
}

// An owner whose body uses the owner itself: once a stop gave up on the
// body, destroying the owner waits for the body instead of freeing what it
// still writes (AddressSanitizer reports the write otherwise).
TEST(Thread, OwnerIsNotFreedWhileItsLateBodyRuns) {
    struct Owner {
        std::vector<int> written = std::vector<int>(64, 0);
        hx::Thread thread;
        ~Owner() { thread.finish(50); }
    };
    LogCapture log;
    std::atomic<bool> bodyEnded{false};
    auto release = std::make_shared<hx::Event>(true);
    auto owner = std::make_unique<Owner>();
    Owner* o = owner.get();
    ASSERT_TRUE(o->thread.start(
        [o, release, &bodyEnded](hx::Event&) {
            release->wait(30000);  // stalls past every stop time
            for (int& v : o->written) v = 1;
            bodyEnded = true;
        },
        "late body"));
    EXPECT_FALSE(o->thread.stop(50));  // gives up: the body is detached
    // Lets the body go only once the destructor waits for it.
    std::thread releaser([&] {
        hx::testing::WaitFor([&] { return log.contains("its owner waits"); });
        release->set();
    });
    owner.reset();
    EXPECT_TRUE(bodyEnded.load());
    releaser.join();
    EXPECT_TRUE(log.contains("ended"));
}

TEST(Thread, DestructorStopsTheThread) {
    std::atomic<bool> stopped{false};
    {
        hx::Thread t;
        t.start([&](hx::Event& stop) {
            stop.wait();
            stopped = true;
        });
    }
    EXPECT_TRUE(stopped.load());
}

TEST(Thread, ExceptionInBodyIsReported) {
    LogCapture log;
    hx::Thread t;
    ASSERT_TRUE(t.start([](hx::Event&) { throw std::runtime_error("boom"); }, "thrower"));
    EXPECT_TRUE(t.join(2000));
    EXPECT_TRUE(log.contains("boom"));
}

// The grid: a tick late by less than a period keeps the grid; one late by
// more starts it again a period on (missed ticks are not made up). A set
// stop ends the wait at once.
TEST(GridTicker, KeepsItsGridAndDoesNotMakeUpMissedTicks) {
    using C = hx::GridTicker::Clock;
    const C::time_point t0{};
    const auto ms = [](int n) { return std::chrono::milliseconds(n); };
    EXPECT_EQ(hx::GridTicker::Advance(t0 + ms(40), t0 + ms(55), ms(40)), t0 + ms(80));
    EXPECT_EQ(hx::GridTicker::Advance(t0 + ms(40), t0 + ms(79), ms(40)), t0 + ms(80));
    EXPECT_EQ(hx::GridTicker::Advance(t0 + ms(40), t0 + ms(130), ms(40)), t0 + ms(170));
    hx::Event stop(true, true);
    hx::GridTicker ticker(60000);
    EXPECT_FALSE(ticker.wait(stop));
}

// A wait ends at its grid point or after it, never before: an output paced
// by the ticker would send early and then late. Late wake-ups on a loaded
// machine only move the grid on.
TEST(GridTicker, NeverWakesBeforeItsGridPoint) {
    using C = hx::GridTicker::Clock;
    hx::Event stop(true, false);
    const C::time_point start = C::now();
    hx::GridTicker ticker(7);
    for (int k = 1; k <= 8; ++k) {
        ASSERT_TRUE(ticker.wait(stop));
        EXPECT_GE(C::now(), start + std::chrono::milliseconds(7 * k)) << "tick " << k;
    }
}

// The raised priority stays with the thread that asked for it: a worker it
// starts afterwards (the DMX tick starts the show's planner so) is an
// ordinary thread.
TEST(ThreadPriority, ThreadsStartedAfterwardsRunAtTheOrdinaryPriority) {
    std::atomic<int> policy{-1}, nice{99};
    hx::ThreadPriority raised = hx::ThreadPriority::Unchanged;
    std::thread asker([&] {
        raised = hx::raiseThreadPriority();
        std::thread([&] {
            policy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
            errno = 0;
            nice = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
        }).join();
    });
    asker.join();
    if (raised == hx::ThreadPriority::Unchanged) GTEST_SKIP() << "no raised priority granted";
    EXPECT_EQ(policy, SCHED_OTHER);
    EXPECT_GE(nice, 0);
}

// Pools are sized from the CPUs the process may run on (taskset, a cpuset),
// not the machine's: the main thread held to one core makes one, while a
// worker that pinned only itself leaves the process's count as it was.
TEST(UsableCores, FollowTheProcessAffinityNotTheMachine) {
    ASSERT_EQ(getpid(), static_cast<pid_t>(syscall(SYS_gettid))) << "runs on the main thread";
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    const int allowed = CPU_COUNT(&all);
    int first = 0;
    while (!CPU_ISSET(first, &all)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);

    EXPECT_EQ(hx::usableCores(), static_cast<unsigned>(allowed));
    std::thread([&] {
        ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
        EXPECT_EQ(hx::usableCores(), static_cast<unsigned>(allowed));
    }).join();
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const unsigned held = hx::usableCores();
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(held, 1u);
}

}  // namespace
