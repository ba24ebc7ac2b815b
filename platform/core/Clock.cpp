/*
 * Reads the system's monotonic and wall clocks in milliseconds or nanoseconds, and sleeps for a
 * span or up to a deadline. The tick and the deadline sleep use the monotonic clock, so setting
 * the wall clock does not disturb them. The test offset shifts the tick alone.
 */
#include "platform/core/Clock.h"

#include <atomic>
#include <cerrno>
#include <ctime>

namespace hx {
namespace {
std::atomic<uint32_t> g_offset{0};

int64_t clockNs(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

void sleepNs(int64_t ns) {
    if (ns <= 0) return;
    timespec ts{static_cast<time_t>(ns / 1000000000LL), static_cast<long>(ns % 1000000000LL)};
    // nanosleep writes the unslept rest back into ts, so a signal does not lengthen the total
    // sleep.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {}
}
}  // namespace

uint32_t timeGetTime() {
    const uint64_t ms = static_cast<uint64_t>(clockNs(CLOCK_MONOTONIC)) / 1000000u;
    // Unsigned addition wraps: a tick of 4294967295 with offset 1 gives 0.
    return static_cast<uint32_t>(ms) + g_offset.load(std::memory_order_relaxed);
}

void setTimeGetTimeOffsetForTesting(uint32_t offsetMs) {
    g_offset.store(offsetMs, std::memory_order_relaxed);
}

int64_t hiresNowNs() {
    return clockNs(CLOCK_MONOTONIC);
}

int64_t wallNowNs() {
    return clockNs(CLOCK_REALTIME);
}

void sleepMs(uint32_t ms) {
    sleepNs(static_cast<int64_t>(ms) * 1000000LL);
}

void sleepUs(uint32_t us) {
    sleepNs(static_cast<int64_t>(us) * 1000LL);
}

void sleepUntilNs(int64_t deadlineNs) {
    timespec ts{static_cast<time_t>(deadlineNs / 1000000000LL),
                static_cast<long>(deadlineNs % 1000000000LL)};
    if (deadlineNs <= 0) return;
    // This call returns its error code instead of setting errno. The deadline is absolute, so a
    // retry needs no recalculation.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {}
}

}  // namespace hx
