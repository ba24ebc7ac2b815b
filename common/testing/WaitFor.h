// Waiting in tests: a test waits for what it expects to happen, never for a
// fixed time, and gives up only after a limit that catches a hang. The limit
// is one constant for every test: it bounds a hang, never a speed, so it is
// far longer than any honest wait on a loaded machine.
//
// Prefer waiting on a real event (a condition variable, a future, a signal)
// where the code under test offers one; WaitFor polls for what does not.
#pragma once

#include <chrono>
#include <thread>
#include <utility>

namespace hx::testing {

// How long a test waits for something before it calls it a hang.
inline constexpr std::chrono::milliseconds kHangLimit = std::chrono::seconds(120);
// The same in milliseconds, for the waits that take a count of them.
inline constexpr int kHangLimitMs = static_cast<int>(kHangLimit.count());

// Polls done() until it holds or the limit passes; answers done()'s last
// answer, so a condition met just at the limit still counts. The limit is the
// hang limit unless a test means a window of its own (say, "nothing changes
// for four seconds", asserted false).
template <class Done>
bool WaitFor(Done&& done, std::chrono::milliseconds limit = kHangLimit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace hx::testing
