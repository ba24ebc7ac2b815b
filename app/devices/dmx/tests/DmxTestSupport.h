// Helpers of the DMX tests: the kernel's trace lines, a universe pattern,
// waiting for a condition.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/devices/dmx/DmxOutput.h"
#include "app/engine/AppPlayKernel.h"
#include "common/core/LockObj.h"
#include "common/testing/WaitFor.h"
#include "platform/core/Log.h"

// Lines collected from a log while the collector lives.
struct LineCollector {
    void Add(const std::string& text) {
        std::lock_guard<std::mutex> g(mutex);
        lines.push_back(text);
    }
    bool Contains(const std::string& text) {
        std::lock_guard<std::mutex> g(mutex);
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }
    std::mutex mutex;
    std::vector<std::string> lines;
};

// The trace lines of a kernel made with Parts (which must not outlive this).
struct KernelTraces : LineCollector {
    // Parts with this build's DMX players (made with options) and the tap of
    // these lines.
    KernelParts Parts(DmxOutputOptions options = {}) {
        KernelParts parts;
        parts.dmxFactory = DmxPlayerMaker(std::move(options));
        parts.report.traceTap = [this](const std::string& text, int) { Add(text); };
        return parts;
    }
};

// The platform log's lines (refusals, late threads), passed on as well.
struct PlatformLines : LineCollector {
    PlatformLines() {
        previous = hx::setPlatformLogger([this](int level, const std::string& text) {
            Add(text);
            if (previous) previous(level, text);
        });
    }
    ~PlatformLines() { hx::setPlatformLogger(previous); }
    hx::PlatformLogger previous;
};

// Polls until done() (or the hang limit).
inline bool WaitUntil(const std::function<bool()>& done) {
    return hx::testing::WaitFor(done);
}

// Counts the frames a kernel hands its DMX subscribers (the DMX monitor, the
// control surfaces) while subscribed.
struct SubscriberFrames {
    explicit SubscriberFrames(AppPlayKernel& k) : kernel(k) {
        kernel.AddLiveDmxCallback(&SubscriberFrames::Take, this);
    }
    ~SubscriberFrames() { kernel.RemoveLiveDmxCallback(this); }
    static void Take(unsigned char*, int, void* self) {
        ++static_cast<SubscriberFrames*>(self)->count;
    }
    // Waits until n more frames came.
    bool WaitForMore(int n) {
        const int from = count;
        return WaitUntil([&] { return count >= from + n; });
    }
    AppPlayKernel& kernel;
    std::atomic<int> count{0};
};

inline std::vector<uint8_t> Pattern(int seed) {
    std::vector<uint8_t> u(512);
    for (int i = 0; i < 512; ++i) u[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7 + seed);
    return u;
}

// Deletes a player whose send thread is stuck on the held output lock, on a
// thread of its own: the deletion must wait for the stuck thread (logged)
// instead of freeing what it uses. The lock is let go once the deletion
// waits; AddressSanitizer reports a thread left using the deleted player.
template <class Player>
void DeleteWhileTheSendThreadIsStuck(std::unique_ptr<Player>& player, CLockObj& output) {
    PlatformLines log;
    output.Lock(0);
    ASSERT_TRUE(WaitUntil([&] { return output.Waiters() > 0; }));  // stuck mid-frame
    std::atomic<bool> deleted{false};
    std::thread deleter([&] {
        player.reset();
        deleted = true;
    });
    EXPECT_TRUE(WaitUntil([&] { return log.Contains("its owner waits"); }));
    EXPECT_FALSE(deleted.load());
    output.Unlock();
    deleter.join();
    EXPECT_TRUE(deleted.load());
}
