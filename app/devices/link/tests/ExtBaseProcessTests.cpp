#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/link/ExtBaseProcess.h"
#include "platform/core/Clock.h"
#include "platform/core/Event.h"
#include "common/testing/WaitFor.h"

namespace {

// A worker that records the codes it executes, sleeping as long as arg1.
class RecordingWorker : public ExtBaseProcess {
public:
    ~RecordingWorker() override { StopWorker(); }
    int Open() override { return openResult; }
    int Close() override { return 0; }
    int Tick() override {
        ++ticks;
        return 0;
    }
    int Process(CExtRequest* r) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(r->data.arg1));
        std::lock_guard<std::mutex> g(mutex);
        done.push_back(r->data.code);
        return r->data.code == 99 ? kExtEndWorker : 0;
    }
    std::vector<int> Done() {
        std::lock_guard<std::mutex> g(mutex);
        return done;
    }
    int openResult = 0;
    std::atomic<int> ticks{0};
    std::mutex mutex;
    std::vector<int> done;
};

CExtRequest Request(int code, int sleepMs = 0) {
    CExtRequest r;
    r.data.group = kExtGroupCommand;
    r.data.code = code;
    r.data.arg1 = sleepMs;
    return r;
}

TEST(ExtBaseProcess, PostWaitsInFiveMsStepsOrTimesOut) {
    RecordingWorker w;
    CExtRequest r = Request(1);
    EXPECT_EQ(w.PostRequest(&r, 0), -1);  // not running
    ASSERT_EQ(w.StartWorker(4000, 1), 0);
    EXPECT_EQ(w.PostRequest(nullptr, 0), -1);
    const int waited = w.PostRequest(&r, 10000);
    EXPECT_GE(waited, 0);
    EXPECT_LT(waited, 10000);
    EXPECT_EQ(waited % 5, 0);
    // A busy worker: no wait returns 0 at once; a short wait times out and
    // the request still runs later, in order.
    CExtRequest slow = Request(2, 300), next = Request(3);
    EXPECT_EQ(w.PostRequest(&slow, 0), 0);
    EXPECT_EQ(w.PostRequest(&next, 20), kExtPostTimedOut);
    hx::testing::WaitFor([&] { return w.Done().size() >= 3; });
    EXPECT_EQ(w.Done(), (std::vector<int>{1, 2, 3}));
}

TEST(ExtBaseProcess, StopDeletesUnexecutedRequestsAndWhatTheyOwn) {
    RecordingWorker w;
    ASSERT_EQ(w.StartWorker(4000, 1), 0);
    CExtRequest slow = Request(1, 300);
    w.PostRequest(&slow, 0);
    std::weak_ptr<void> owned;
    {
        CExtRequest queued = Request(2);
        auto payload = std::make_shared<int>(5);
        owned = payload;
        queued.owned = payload;
        w.PostRequest(&queued, 0);
    }
    // Stopped while the slow one runs (taken off the queue), the other queued.
    ASSERT_TRUE(hx::testing::WaitFor([&] { return w.QueuedCount() <= 1; }));
    w.StopWorker();
    EXPECT_FALSE(w.IsRunning());
    EXPECT_EQ(w.QueuedCount(), 0);
    EXPECT_TRUE(owned.expired());
    EXPECT_EQ(w.Done(), std::vector<int>{1});
    CExtRequest late = Request(3);
    EXPECT_EQ(w.PostRequest(&late, 0), -1);
}

TEST(ExtBaseProcess, OpenOrProcessResultTenEndsTheWorker) {
    RecordingWorker refused;
    refused.openResult = kExtEndWorker;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(refused.StartWorker(200, 1), -1);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(190));
    EXPECT_FALSE(refused.IsRunning());

    RecordingWorker w;
    ASSERT_EQ(w.StartWorker(4000, 1), 0);
    EXPECT_TRUE(hx::testing::WaitFor([&] { return w.ticks.load() >= 2; }));  // ticks every 100 ms
    CExtRequest end = Request(99);
    w.PostRequest(&end, 2000);
    hx::testing::WaitFor([&] { return !w.IsRunning(); });
    EXPECT_FALSE(w.IsRunning());
}

// A worker still opening past the stop time when its owner goes: the owner
// waits for it, so the late body never reads a member that the owner's
// destructor has freed (AddressSanitizer would report it).
TEST(ExtBaseProcess, AnOwnerGoingWaitsForAWorkerPastItsStopTime) {
    struct SlowOpen : ExtBaseProcess {
        ~SlowOpen() override { StopWorker(); }
        int Open() override {
            opening.set();
            hx::sleepMs(5000);  // longer than the 4 s stop time
            return data->empty() ? -1 : kExtEndWorker;
        }
        hx::Event opening{true, false};
        std::unique_ptr<std::vector<int>> data = std::make_unique<std::vector<int>>(64, 1);
    };
    auto w = std::make_unique<SlowOpen>();
    w->StartWorker(0, 0);
    ASSERT_TRUE(w->opening.wait(30000));
    w.reset();
}

}  // namespace
