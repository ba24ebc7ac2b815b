#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/core/Event.h"
#include "platform/core/Executor.h"
#include "platform/core/Log.h"
#include "common/testing/WaitFor.h"

namespace {

TEST(Executor, RunsJobsInOrderOnOneNamedThread) {
    hx::Executor ex("ordered");
    std::mutex m;
    std::vector<int> order;
    std::vector<std::thread::id> ids;
    hx::Executor::TaskPtr last;
    for (int i = 0; i < 20; ++i) {
        last = ex.post([&, i] {
            std::lock_guard<std::mutex> lock(m);
            order.push_back(i);
            ids.push_back(std::this_thread::get_id());
        });
        ASSERT_TRUE(last);
    }
    EXPECT_EQ(ex.wait(last, hx::testing::kHangLimitMs), hx::Executor::Outcome::Done);
    EXPECT_TRUE(ex.waitIdle(5000));
    EXPECT_EQ(ex.pending(), 0u);
    ASSERT_EQ(order.size(), 20u);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
    for (auto id : ids) EXPECT_EQ(id, ids.front());
    EXPECT_NE(ids.front(), std::this_thread::get_id());
}

// A wait that gives up on a job that has not started withdraws it: the job
// never runs, so what it captured may go at once. One that has started is
// reported as running and ends on its own.
TEST(Executor, TimedOutWaitWithdrawsAJobNotStartedAndReportsARunningOne) {
    hx::Executor ex("withdraw");
    hx::Event release(true, false), started(true, false);
    auto blocker = ex.post([&] {
        started.set();
        release.wait(hx::testing::kHangLimitMs);
    });
    ASSERT_TRUE(started.wait(hx::testing::kHangLimitMs));
    auto ran = std::make_shared<std::atomic<bool>>(false);
    auto queued = ex.post([ran] { *ran = true; });
    EXPECT_EQ(ex.wait(queued, 20), hx::Executor::Outcome::Withdrawn);
    EXPECT_EQ(ex.wait(blocker, 0), hx::Executor::Outcome::Running);
    EXPECT_EQ(ex.pending(), 1u);
    release.set();
    EXPECT_EQ(ex.wait(blocker, hx::testing::kHangLimitMs), hx::Executor::Outcome::Done);
    // The withdrawn job stays withdrawn, and later work still runs.
    EXPECT_EQ(ex.call([] {}, 5000), hx::Executor::Outcome::Done);
    EXPECT_FALSE(ran->load());
    EXPECT_EQ(ex.wait(queued, 0), hx::Executor::Outcome::Withdrawn);
}

TEST(Executor, AJobThatThrowsIsLoggedAndTheQueueGoesOn) {
    std::atomic<int> errors{0};
    auto previous = hx::setPlatformLogger([&](int level, const std::string&) {
        if (level == hx::kLogError) ++errors;
    });
    {
        hx::Executor ex("throws");
        ex.post([] { throw std::runtime_error("boom"); });
        EXPECT_EQ(ex.call([] {}, 5000), hx::Executor::Outcome::Done);
    }
    hx::setPlatformLogger(previous);
    EXPECT_EQ(errors.load(), 1);
}

// Shutdown lets queued work finish within its time; past it, jobs not started
// are withdrawn and the one running is left to end on its detached thread.
TEST(Executor, ShutdownFinishesQueuedWorkOrWithdrawsItPastTheBound) {
    {
        hx::Executor ex("drains");
        std::atomic<int> done{0};
        for (int i = 0; i < 5; ++i)
            ex.post([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                ++done;
            });
        EXPECT_TRUE(ex.shutdown(5000));
        EXPECT_EQ(done.load(), 5);
        EXPECT_FALSE(ex.post([] {}));  // closed
        EXPECT_EQ(ex.call([] {}, 10), hx::Executor::Outcome::Withdrawn);
    }
    auto release = std::make_shared<hx::Event>(true, false);
    auto started = std::make_shared<hx::Event>(true, false);
    auto late = std::make_shared<std::atomic<bool>>(false);
    {
        hx::Executor ex("bounded");
        ex.post([release, started] {
            started->set();
            release->wait(hx::testing::kHangLimitMs);
        });
        auto queued = ex.post([late] { *late = true; });
        ASSERT_TRUE(started->wait(hx::testing::kHangLimitMs));
        EXPECT_FALSE(ex.shutdown(50));
        EXPECT_EQ(ex.wait(queued, 0), hx::Executor::Outcome::Withdrawn);
        // The executor's end waits for the body its stop gave up on: release
        // it first, or the end waits out the body's own limit.
        release->set();
    }
    EXPECT_FALSE(late->load());  // withdrawn work never runs, even once the worker is free
}

// An executor whose jobs co-own what they use lets a job its shutdown gave
// up on end by itself: its end does not wait for it, and the job, released
// later, finishes on its own state.
TEST(Executor, ADetachingExecutorsEndDoesNotWaitForAStuckJob) {
    struct Job {
        hx::Event release{true, false}, started{true, false}, ended{true, false};
    };
    auto job = std::make_shared<Job>();
    {
        hx::Executor ex("detaches", hx::Thread::LateBody::Detach);
        ex.post([job] {
            job->started.set();
            job->release.wait(hx::testing::kHangLimitMs);
            job->ended.set();
        });
        ASSERT_TRUE(job->started.wait(hx::testing::kHangLimitMs));
        EXPECT_FALSE(ex.shutdown(50));
        EXPECT_FALSE(ex.shutdown(hx::testing::kHangLimitMs));  // no second wait
    }
    EXPECT_FALSE(job->ended.isSet());  // the end came while the job was stuck
    job->release.set();
    EXPECT_TRUE(job->ended.wait(hx::testing::kHangLimitMs));
}

}  // namespace
