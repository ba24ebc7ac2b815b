/*
 * Implements events as a flag under a mutex, with two ways to wait. A wait on one event sleeps on
 * that event's own condition variable. waitAny instead parks one Waiter on each of its events, and
 * set() wakes both kinds. A wake-up through a Waiter is only a hint: the caller scans the events
 * again and takes the signal there, so another thread may get it first.
 */
#include "platform/core/Event.h"

#include <algorithm>
#include <chrono>

namespace hx {

struct Event::Waiter {
    std::mutex mutex;
    std::condition_variable cv;
    bool notified = false;
};

Event::Event(bool manualReset, bool initiallySet)
    : signalled_(initiallySet), manual_(manualReset) {}

Event::~Event() = default;

void Event::set() {
    std::lock_guard lock(mutex_);
    signalled_ = true;
    if (manual_)
        cv_.notify_all();
    else
        cv_.notify_one();
    for (Waiter* w : waiters_) {
        // Lock order is the event's mutex, then the waiter's. waitAny therefore lets go of its
        // waiter's mutex before it scans.
        std::lock_guard wl(w->mutex);
        w->notified = true;
        w->cv.notify_one();
    }
}

void Event::reset() {
    std::lock_guard lock(mutex_);
    signalled_ = false;
}

bool Event::isSet() const {
    std::lock_guard lock(mutex_);
    return signalled_;
}

bool Event::tryConsumeLocked() {
    if (!signalled_) return false;
    if (!manual_) signalled_ = false;
    return true;
}

bool Event::wait(uint32_t timeoutMs) {
    std::unique_lock lock(mutex_);
    if (timeoutMs == kInfinite) {
        cv_.wait(lock, [this] { return signalled_; });
    } else if (!cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [this] { return signalled_; })) {
        return false;
    }
    // Still under the lock that saw the signal, so one set() of an auto-reset event releases a
    // single wait.
    tryConsumeLocked();
    return true;
}

bool Event::waitUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_until(lock, deadline, [this] { return signalled_; })) return false;
    tryConsumeLocked();
    return true;
}

void Event::addWaiter(Waiter* w) {
    std::lock_guard lock(mutex_);
    waiters_.push_back(w);
}

void Event::removeWaiter(Waiter* w) {
    std::lock_guard lock(mutex_);
    waiters_.erase(std::remove(waiters_.begin(), waiters_.end(), w), waiters_.end());
}

int waitAny(std::span<Event* const> events, uint32_t timeoutMs) {
    auto scan = [&]() -> int {
        for (size_t i = 0; i < events.size(); ++i) {
            Event* e = events[i];
            if (e == nullptr) continue;
            // Events are locked one at a time, in index order, and the scan stops at the first
            // hit; later events keep their signal.
            std::lock_guard lock(e->mutex_);
            if (e->tryConsumeLocked()) return static_cast<int>(i);
        }
        return kWaitTimeout;
    };

    int hit = scan();
    if (hit != kWaitTimeout || timeoutMs == 0) return hit;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    Event::Waiter waiter;
    for (Event* e : events)
        if (e != nullptr) e->addWaiter(&waiter);

    for (;;) {
        {
            std::lock_guard wl(waiter.mutex);
            // Cleared before the scan, not after it: a set() that comes between scan and wait
            // leaves the flag true, and the wait returns at once. Clearing it later would lose
            // that wake-up.
            waiter.notified = false;
        }
        hit = scan();
        if (hit != kWaitTimeout) break;
        std::unique_lock wl(waiter.mutex);
        if (timeoutMs == kInfinite) {
            waiter.cv.wait(wl, [&] { return waiter.notified; });
        } else if (!waiter.cv.wait_until(wl, deadline, [&] { return waiter.notified; })) {
            wl.unlock();
            hit = scan();  // last look: a set() racing with the time-out still counts
            break;
        }
    }
    // The waiter lives on this stack frame, so it must leave every list before returning. Removal
    // takes the event's mutex, which also waits out a set() still using it.
    for (Event* e : events)
        if (e != nullptr) e->removeWaiter(&waiter);
    return hit;
}

int waitAny(std::initializer_list<Event*> events, uint32_t timeoutMs) {
    return waitAny(std::span<Event* const>(events.begin(), events.size()), timeoutMs);
}

}  // namespace hx
