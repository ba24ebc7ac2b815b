// Clocks: the 32-bit millisecond tick (timeGetTime), wrap-safe differences,
// a monotonic nanosecond clock and sleeps.
#pragma once

#include <cstdint>

namespace hx {

// Milliseconds of the monotonic clock, truncated to 32 bits: wraps every
// ~49.7 days exactly like Win32 timeGetTime(). Plus the test offset below.
uint32_t timeGetTime();

// to - from in modulo-2^32 arithmetic: correct across the wrap as long as
// the real interval is below 2^32 ms.
constexpr uint32_t elapsedMs(uint32_t from, uint32_t to) {
    return to - from;
}

// True when tick a is later than tick b (wrap-safe, intervals < 2^31 ms).
constexpr bool tickAfter(uint32_t a, uint32_t b) {
    return static_cast<int32_t>(a - b) > 0;
}

// Adds offsetMs to every later timeGetTime() result in this process, so tests
// can run code across the 2^32 wrap. 0 restores the plain clock.
void setTimeGetTimeOffsetForTesting(uint32_t offsetMs);

// Monotonic clock (CLOCK_MONOTONIC) in nanoseconds: the high-resolution
// counter that stands in for QueryPerformanceCounter.
int64_t hiresNowNs();
constexpr int64_t kHiresTicksPerSecond = 1000000000;

// Wall-clock time (CLOCK_REALTIME) in nanoseconds since the Unix epoch.
int64_t wallNowNs();

void sleepMs(uint32_t ms);
void sleepUs(uint32_t us);
// Sleeps until hiresNowNs() >= deadlineNs (absolute, monotonic).
void sleepUntilNs(int64_t deadlineNs);

}  // namespace hx
