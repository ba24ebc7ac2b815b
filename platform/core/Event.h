// hx::Event and hx::waitAny: manual- and auto-reset events with Win32 wait
// semantics, built on std::mutex / std::condition_variable.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace hx {

// Time-out value meaning "wait forever".
constexpr uint32_t kInfinite = 0xFFFFFFFFu;
// waitAny() result when nothing was signalled within the time-out.
constexpr int kWaitTimeout = -1;

class Event {
public:
    // manualReset: stays set until reset(); otherwise one successful wait
    // consumes the signal (auto reset).
    explicit Event(bool manualReset = false, bool initiallySet = false);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void set();
    void reset();
    // Waits until set or until timeoutMs passed (0 = poll, kInfinite =
    // forever). True when signalled; an auto-reset event is consumed.
    bool wait(uint32_t timeoutMs = kInfinite);
    // Waits until set or until the steady clock reaches deadline (an
    // absolute point, so a loop's waits do not add up the time between
    // them). True when signalled; an auto-reset event is consumed.
    bool waitUntil(std::chrono::steady_clock::time_point deadline);
    bool isSet() const;
    bool manualReset() const { return manual_; }

private:
    friend int waitAny(std::span<Event* const> events, uint32_t timeoutMs);
    struct Waiter;
    bool tryConsumeLocked();  // caller holds mutex_
    void addWaiter(Waiter* w);
    void removeWaiter(Waiter* w);

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool signalled_;
    const bool manual_;
    std::vector<Waiter*> waiters_;  // waitAny() callers parked on this event
};

// Waits until one of the events is signalled. Returns the lowest signalled
// index; only that event is consumed (if auto-reset), the others are left as
// they are. Returns kWaitTimeout after timeoutMs (0 = poll). Null entries are
// ignored. An empty span waits for the time-out.
int waitAny(std::span<Event* const> events, uint32_t timeoutMs);

// Convenience overload: waitAny({&a, &b}, 100).
int waitAny(std::initializer_list<Event*> events, uint32_t timeoutMs);

}  // namespace hx
