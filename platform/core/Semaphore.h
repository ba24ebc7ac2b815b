// hx::Semaphore: counting semaphore with timed acquire and a maximum count
// (Win32 CreateSemaphore semantics).
#pragma once

#include <climits>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/core/Event.h"

namespace hx {

class Semaphore {
public:
    explicit Semaphore(long initial = 0, long maximum = LONG_MAX);
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    // Takes one count; waits up to timeoutMs (0 = poll). False on time-out.
    bool acquire(uint32_t timeoutMs = kInfinite);
    // Adds count (> 0). False (and nothing changes) when the result would pass
    // the maximum or count <= 0.
    bool release(long count = 1);
    // Same, reporting the count before the release in *previous.
    bool release(long count, long* previous);
    long count() const;
    long maximum() const { return maximum_; }

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    long count_;
    const long maximum_;
};

}  // namespace hx
