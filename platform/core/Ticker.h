// hx::GridTicker: a loop's pace on a fixed grid of periods. Each wait runs to
// the next grid point, so the time the loop's work takes does not stretch the
// period; a loop that falls behind by more than a period is not made up (the
// grid starts again one period from then).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "platform/core/Event.h"

namespace hx {

class GridTicker {
public:
    using Clock = std::chrono::steady_clock;

    // The first grid point lies one period from now.
    explicit GridTicker(uint32_t periodMs)
        : period_(std::chrono::milliseconds(periodMs)), next_(Clock::now() + period_) {}

    // Waits on stop until the next grid point: true at the grid point, false
    // when stop was set.
    bool wait(Event& stop) {
        if (ticked_) next_ = Advance(next_, Clock::now(), period_);
        ticked_ = true;
        // To the grid point itself: a wait in whole milliseconds from now
        // would wake up to a millisecond early and let the intervals wander.
        return !stop.waitUntil(next_);
    }

    // The grid point after next, seen at now.
    static Clock::time_point Advance(Clock::time_point next, Clock::time_point now,
                                     Clock::duration period) {
        next += period;
        return next < now ? now + period : next;
    }

private:
    Clock::duration period_;
    Clock::time_point next_;
    bool ticked_ = false;
};

}  // namespace hx
