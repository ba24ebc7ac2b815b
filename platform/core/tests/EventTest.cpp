/*
 * Pins down the wake-up rules of events and semaphores, both from preset states and between
 * threads. A table drives waitAny with a zero time-out, so the initial states alone decide the
 * outcome; the threaded tests then check how many waiters a signal releases. Waits in helper
 * threads are bounded by kHangLimitMs, so a lost wake-up shows up as a failed check and not as a
 * hang.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/core/Clock.h"
#include "platform/core/Event.h"
#include "platform/core/Semaphore.h"
#include "common/testing/WaitFor.h"

namespace {

struct EvSpec {
    bool manual;
    bool set;
};

struct WaitAnyCase {
    const char* what;
    std::vector<EvSpec> events;
    int expected;  // index or kWaitTimeout
    std::vector<bool> setAfter;  // isSet() of each event afterwards
};

class WaitAnyTable : public ::testing::TestWithParam<WaitAnyCase> {};

TEST_P(WaitAnyTable, LowestSignalledWinsAndOnlyItIsConsumed) {
    const WaitAnyCase& c = GetParam();
    // waitAny takes plain pointers, so this vector owns the events; holding them through
    // unique_ptr keeps their addresses fixed while it grows.
    std::vector<std::unique_ptr<hx::Event>> owned;
    std::vector<hx::Event*> events;
    for (const EvSpec& s : c.events) {
        owned.push_back(std::make_unique<hx::Event>(s.manual, s.set));
        events.push_back(owned.back().get());
    }
    EXPECT_EQ(hx::waitAny(events, 0), c.expected) << c.what;
    for (size_t i = 0; i < events.size(); ++i)
        EXPECT_EQ(events[i]->isSet(), c.setAfter[i]) << c.what << " #" << i;
}

// In the third row both auto-reset events are set: index 0 is returned and reset, while event 1
// stays set for a later wait. A manual-reset winner keeps its signal, as the fourth and last rows
// show.
INSTANTIATE_TEST_SUITE_P(
    Semantics, WaitAnyTable,
    ::testing::Values(
        WaitAnyCase{"none set", {{false, false}, {true, false}}, hx::kWaitTimeout, {false, false}},
        WaitAnyCase{"auto set alone", {{false, false}, {false, true}}, 1, {false, false}},
        WaitAnyCase{
            "lowest of two autos, other kept", {{false, true}, {false, true}}, 0, {false, true}},
        WaitAnyCase{"manual stays set", {{true, true}, {false, true}}, 0, {true, true}},
        WaitAnyCase{"auto after unset manual",
                    {{true, false}, {false, false}, {false, true}},
                    2,
                    {false, false, false}},
        WaitAnyCase{"manual lower than auto: auto untouched",
                    {{false, false}, {true, true}, {false, true}},
                    1,
                    {false, true, true}}));

TEST(Event, AutoResetReleasesOneWaiterPerSet) {
    hx::Event ev(false, false);
    std::atomic<int> woken{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i)
        threads.emplace_back([&] {
            if (ev.wait(hx::testing::kHangLimitMs)) ++woken;
        });
    // Gives the threads time to block, so that set() meets real waiters. The counts do not depend
    // on it, because an unconsumed signal stays set for a thread that arrives late.
    hx::sleepMs(30);
    for (int round = 1; round <= 3; ++round) {
        ev.set();
        // Waits at most 2 s for this round's waiter, so a missing wake-up fails the count below.
        const int64_t until = hx::hiresNowNs() + 2'000'000'000;
        while (woken.load() < round && hx::hiresNowNs() < until) hx::sleepMs(1);
        hx::sleepMs(20);  // nobody else may wake on the same signal
        EXPECT_EQ(woken.load(), round);
        EXPECT_FALSE(ev.isSet());
    }
    for (auto& t : threads) t.join();
}

TEST(Event, ManualResetReleasesEveryWaiterAndStaysSet) {
    hx::Event ev(true, false);
    std::atomic<int> woken{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            if (ev.wait(hx::testing::kHangLimitMs)) ++woken;
        });
    hx::sleepMs(20);
    ev.set();
    for (auto& t : threads) t.join();
    EXPECT_EQ(woken.load(), 4);
    EXPECT_TRUE(ev.isSet());
    EXPECT_TRUE(ev.wait(0));
    ev.reset();
    EXPECT_FALSE(ev.wait(0));
}

TEST(Event, WaitTimesOut) {
    hx::Event ev;
    const int64_t t0 = hx::hiresNowNs();
    EXPECT_FALSE(ev.wait(30));
    // One millisecond less than the wait, as a margin for rounding between the two clocks.
    EXPECT_GE(hx::hiresNowNs() - t0, 29'000'000);
    hx::Event a, b;
    hx::Event* both[] = {&a, &b};
    const int64_t t1 = hx::hiresNowNs();
    EXPECT_EQ(hx::waitAny(both, 30), hx::kWaitTimeout);
    EXPECT_GE(hx::hiresNowNs() - t1, 29'000'000);
}

TEST(Event, WaitAnyWakesOnSetFromAnotherThread) {
    hx::Event a, b(true);
    std::thread setter([&] {
        hx::sleepMs(30);
        b.set();
    });
    EXPECT_EQ(hx::waitAny({&a, &b}, hx::kInfinite), 1);
    setter.join();
    EXPECT_TRUE(b.isSet());  // manual reset: not consumed
}

TEST(Event, ConcurrentWaitAnyConsumesEachAutoSignalOnce) {
    // Two waiters on one auto-reset event: every set() is consumed by exactly one.
    hx::Event ev;
    hx::Event quit(true);
    std::atomic<int> consumed{0};
    auto waiter = [&] {
        for (;;) {
            // quit comes first because the lowest signalled index wins. Index 0 and a time-out
            // both end the loop; only index 1 counts as a consumed signal.
            const int r = hx::waitAny({&quit, &ev}, hx::testing::kHangLimitMs);
            if (r == 1)
                ++consumed;
            else
                break;
        }
    };
    std::thread t1(waiter), t2(waiter);
    for (int i = 0; i < 200; ++i) {
        // The next set() must wait until this one is consumed: setting an event that is already
        // set adds nothing, so two signals would merge and the total fall short of 200.
        ev.set();
        while (ev.isSet()) std::this_thread::yield();
    }
    quit.set();
    // A waiter adds to the count after it has taken the signal, so the total is final only once
    // both threads have ended.
    t1.join();
    t2.join();
    EXPECT_EQ(consumed.load(), 200);
}

TEST(Semaphore, CountsTimesOutAndRespectsMaximum) {
    // Starts at 1 with a maximum of 2. The first acquire brings it to 0, the second times out, and
    // release(2) fills it to 2.
    hx::Semaphore s(1, 2);
    EXPECT_TRUE(s.acquire(0));
    EXPECT_FALSE(s.acquire(20));
    EXPECT_TRUE(s.release(2));
    EXPECT_FALSE(s.release(1));  // would pass the maximum
    long previous = -1;
    // A refused release changes nothing, yet still reports the count it found.
    EXPECT_FALSE(s.release(1, &previous));
    EXPECT_EQ(previous, 2);
    EXPECT_FALSE(s.release(0));
    EXPECT_EQ(s.count(), 2);
    EXPECT_TRUE(s.acquire());
    EXPECT_TRUE(s.acquire(0));
    EXPECT_FALSE(s.acquire(0));

    // The count is 0 here, so the acquire below can succeed only through this thread's release.
    std::thread t([&] {
        hx::sleepMs(20);
        s.release();
    });
    EXPECT_TRUE(s.acquire(5000));  // released from another thread
    t.join();
}

}  // namespace
