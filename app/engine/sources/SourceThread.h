#pragma once
// The request loop and the stop of the transport threads of the sources
// without a graph (title, transition, effect layer).

#include <atomic>
#include <cstdint>
#include <span>

#include "platform/core/Clock.h"
#include "platform/core/Event.h"
#include "platform/core/Thread.h"

// Waits for the next request: its index in events, 0 being the thread's stop
// event. A request is reset before it is handled; a wait of 1000 ms without
// one sleeps 2 ms and waits again.
inline int NextSourceRequest(std::span<hx::Event* const> events) {
    for (;;) {
        const int which = hx::waitAny(events, 1000);
        if (which == hx::kWaitTimeout) {
            hx::sleepMs(2);
            continue;
        }
        if (which != 0) events[size_t(which)]->reset();
        return which;
    }
}

// Clears the running flag, then stops the thread: its stop event and a wait
// of at most waitMs (the thread is abandoned, and logged, after that).
inline void StopSourceThread(hx::Thread& thread, std::atomic<int>& running, uint32_t waitMs) {
    running.store(0);
    if (!thread.running()) {
        thread.join(0);
        return;
    }
    thread.stop(waitMs);
}
