/*
 * Keeps a count under one mutex: acquire takes one, sleeping on the condition variable until the
 * count is above zero or the time runs out, and release adds to it and wakes sleepers.
 */
#include "platform/core/Semaphore.h"

#include <chrono>

namespace hx {

Semaphore::Semaphore(long initial, long maximum)
    : count_(initial < 0 ? 0 : (initial > maximum ? maximum : initial)),
      maximum_(maximum > 0 ? maximum : 1) {}

bool Semaphore::acquire(uint32_t timeoutMs) {
    std::unique_lock lock(mutex_);
    auto ready = [this] { return count_ > 0; };
    if (timeoutMs == kInfinite)
        cv_.wait(lock, ready);
    else if (!cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready))
        return false;
    --count_;
    return true;
}

bool Semaphore::release(long count) {
    return release(count, nullptr);
}

bool Semaphore::release(long count, long* previous) {
    std::lock_guard lock(mutex_);
    if (previous) *previous = count_;
    // Subtracting avoids the signed overflow that count_ + count could reach. With maximum 5 and
    // count_ 3, adding 3 is refused, as 3 > 2.
    if (count <= 0 || count > maximum_ - count_) return false;
    count_ += count;
    if (count == 1)
        cv_.notify_one();
    else
        cv_.notify_all();
    return true;
}

long Semaphore::count() const {
    std::lock_guard lock(mutex_);
    return count_;
}

}  // namespace hx
