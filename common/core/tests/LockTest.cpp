/*
 * Checks a lock that creates its semaphore only under contention, and a list that owns its entries
 * and counts its changes. The lock tests hold the lock on one thread, let others queue up and
 * watch Waiters() to know when they are really blocked, so the order does not hang on sleeps. The
 * list tests follow ownership through Item, whose destructor adds to a static count that each step
 * compares with the expected total.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "common/core/LockObj.h"
#include "common/core/LockedList.h"
#include "platform/core/Event.h"
#include "common/testing/WaitFor.h"

namespace {

using namespace std::chrono_literals;

TEST(LockObj, FastPathStoresTagAndNeedsNoSemaphore) {
    CLockObj lock;
    EXPECT_EQ(lock.Lock(42), 1);
    EXPECT_TRUE(lock.IsHeld());
    EXPECT_EQ(lock.OwnerTag(), 42);
    EXPECT_EQ(lock.Unlock(), 1);
    EXPECT_FALSE(lock.IsHeld());
    EXPECT_FALSE(lock.HasSemaphore());
}

// The main thread holds the lock, so all three threads must queue on a lock that has no semaphore
// yet and may race to create it. Fifty rounds, each with a new lock, repeat that race.
TEST(LockObj, ContendingThreadsOnAFreshLockCreateOneSemaphore) {
    for (int round = 0; round < 50; ++round) {
        CLockObj lock;
        ASSERT_EQ(lock.Lock(1), 1);
        // The count covers all locks of the process, so only the difference belongs to this one.
        const long before = CLockObj::SemaphoresCreated();
        std::atomic<int> entered{0};
        std::vector<std::thread> waiters;
        for (int i = 0; i < 3; ++i)
            waiters.emplace_back([&] {
                entered.fetch_add(1);
                lock.Lock(2);
                lock.Unlock();
            });
        while (entered.load() < 3 || lock.Waiters() < 3) std::this_thread::yield();
        EXPECT_EQ(CLockObj::SemaphoresCreated() - before, 1);
        // One release is enough: each waiter unlocks in turn and so lets the next one in.
        lock.Unlock();
        for (auto& t : waiters) t.join();
        EXPECT_TRUE(lock.HasSemaphore());
        EXPECT_FALSE(lock.IsHeld());
        EXPECT_EQ(lock.Waiters(), 0);
        EXPECT_EQ(CLockObj::SemaphoresCreated() - before, 1);
    }
}

// The lock belongs to a tag, not to a thread, so any thread may release it.
TEST(LockObj, ReleaseByAnotherThreadWakesTheWaiter) {
    CLockObj lock;
    ASSERT_EQ(lock.Lock(7), 1);
    std::thread releaser([&] { lock.Unlock(); });
    releaser.join();
    // Taken on one thread, released on another: the lock is free again.
    EXPECT_EQ(lock.Lock(8), 1);

    hx::Event got;
    std::thread waiter([&] {
        lock.Lock(9);
        got.set();
    });
    while (lock.Waiters() == 0) std::this_thread::yield();
    // The waiter is queued but must not get in while tag 8 holds the lock; 50 ms gives a wrong
    // entry time to show.
    EXPECT_FALSE(got.wait(50));
    std::thread other([&] { lock.Unlock(); });
    other.join();
    EXPECT_TRUE(got.wait(hx::testing::kHangLimitMs));
    waiter.join();
    EXPECT_EQ(lock.OwnerTag(), 9);
    // The waiter's thread has ended; this thread may still release for it.
    lock.Unlock();
    EXPECT_FALSE(lock.IsHeld());
}

TEST(LockObj, UnlockOfFreeLockWakesCountedWaiter) {
    CLockObj lock;
    ASSERT_EQ(lock.Lock(1), 1);
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        lock.Lock(2);
        done = true;
        lock.Unlock();
    });
    while (lock.Waiters() == 0) std::this_thread::yield();
    lock.Unlock();
    // Would hang here if the release did not wake the counted waiter.
    waiter.join();
    EXPECT_TRUE(done);
    lock.Unlock();  // already free: stays free
    EXPECT_FALSE(lock.IsHeld());
    EXPECT_EQ(lock.Waiters(), 0);
}

TEST(LockObj, ManyThreadsKeepMutualExclusion) {
    CLockObj lock;
    // Deliberately a plain long: only the lock protects it. Two threads inside at once could lose
    // an increment and end below 4 x 20000 = 80000.
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20000; ++i) {
                lock.Lock(t);
                ++counter;
                lock.Unlock();
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 80000);
}

TEST(LockObj, TimedLockGivesUpAfterFiveSecondsInTotal) {
    CLockObj lock;
    lock.SetTimed(true);
    ASSERT_EQ(lock.Lock(3), 1);
    // Read before the waiter starts, so the measured time covers its whole wait.
    const auto start = std::chrono::steady_clock::now();
    auto waiter = std::async(std::launch::async, [&] { return lock.Lock(4); });
    // It gives up by itself (the limit only bounds a hang), not before its time.
    ASSERT_EQ(waiter.wait_for(hx::testing::kHangLimit), std::future_status::ready);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(waiter.get(), 0);
    // Ten milliseconds below five seconds, which leaves room for timer rounding.
    EXPECT_GE(elapsed, 4990ms);
    // Giving up must leave the holder's tag alone and take the waiter out of the count.
    EXPECT_EQ(lock.OwnerTag(), 3);
    EXPECT_EQ(lock.Waiters(), 0);
    lock.Unlock();
}

// Counts destructions and marks copies, so a test can tell a deleted entry from a leaked one and a
// copied entry from a shared one.
struct Item {
    static inline int destroyed = 0;
    explicit Item(int v) : value(v) {}
    Item(const Item& o) : value(o.value), copied(true) {}
    ~Item() { ++destroyed; }
    int value;
    bool copied = false;
};

struct NonCountingTraits : CLockedListTraits<Item> {
    static constexpr bool kRemoveAllCounts = false;
};

TEST(LockedList, OperationsOwnershipAndCounter) {
    // The count is static and outlives each test, so it starts from zero here.
    Item::destroyed = 0;
    {
        CLockedList<Item> list;
        EXPECT_EQ(list.Add(new Item(1)), 0);
        list.Add(new Item(2));
        list.Add(new Item(3));
        EXPECT_EQ(list.GetModCount(), 3);
        EXPECT_EQ(list.GetSize(), 3);
        EXPECT_EQ(list.GetAt(1)->value, 2);
        EXPECT_EQ(list.GetAt(3), nullptr);  // index == size: a miss
        // A negative index is a caller's error and throws, whereas an index past the end merely
        // gives null.
        EXPECT_THROW(list.GetAt(-1), std::invalid_argument);

        EXPECT_FALSE(list.RemoveAt(3));
        EXPECT_EQ(Item::destroyed, 0);
        EXPECT_TRUE(list.RemoveAt(0));
        EXPECT_EQ(Item::destroyed, 1);
        EXPECT_EQ(list.GetAt(0)->value, 2);

        CLockedList<Item> copy;
        copy.Add(new Item(99));
        copy.CopyFrom(list);
        EXPECT_EQ(Item::destroyed, 2);  // the 99 went
        ASSERT_EQ(copy.GetSize(), 2);
        EXPECT_TRUE(copy.GetAt(0)->copied);
        EXPECT_NE(copy.GetAt(0), list.GetAt(0));
        EXPECT_EQ(copy.GetAt(1)->value, 3);

        const int before = list.GetModCount();
        // Destroys the list's own 2 and 3, taking the count from 2 to 4; the copy still owns its
        // separate items.
        list.RemoveAll();
        list.RemoveAll();  // also counts when empty
        EXPECT_EQ(list.GetModCount(), before + 2);
        EXPECT_EQ(Item::destroyed, 4);
    }
    EXPECT_EQ(Item::destroyed, 6);  // the copy's two went with it

    CLockedList<Item, NonCountingTraits> plain;
    plain.RemoveAll();
    EXPECT_EQ(plain.GetModCount(), 0);
}

// A null entry has nothing to copy but keeps its place, so the indexes still match.
TEST(LockedList, CopyKeepsNullEntriesAndRefusesSelfCopy) {
    CLockedList<Item> list;
    list.Add(new Item(1));
    list.Add(nullptr);
    CLockedList<Item> copy;
    copy.CopyFrom(list);
    ASSERT_EQ(copy.GetSize(), 2);
    EXPECT_EQ(copy.GetAt(1), nullptr);
    // Copying drops the target's old entries, which with itself as the source would lose the very
    // items to be copied.
    list.CopyFrom(list);
    EXPECT_EQ(list.GetSize(), 2);
}

}  // namespace
