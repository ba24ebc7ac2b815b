// Waiting in tests that need the Qt event loop: like hx::testing::WaitFor,
// but the calling (UI) thread runs its events while it waits, so queued
// signals, timers and posted work reach the code under test.
#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <chrono>

#include "common/testing/WaitFor.h"

namespace hx::testing {

// Runs the thread's events until done() holds or the limit passes. It sleeps
// in the event loop between events (no busy wait): a short tick wakes it to
// ask done() again when what it waits for sends no event of its own (another
// thread setting a flag). Deferred deletions are left to the caller's loop,
// as with QCoreApplication::processEvents.
template <class Done>
bool WaitForEvents(Done&& done, std::chrono::milliseconds limit = kHangLimit) {
    if (QCoreApplication::instance() == nullptr) return WaitFor(done, limit);
    const auto end = std::chrono::steady_clock::now() + limit;
    QTimer tick;
    tick.start(std::chrono::milliseconds(5));
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

}  // namespace hx::testing
