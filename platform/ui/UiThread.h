// The UI thread. Widgets are touched only there; other threads hand work
// over with postToUiThread (queued, never runs inline) or runOnUiThread
// (waits for the result, like a sent message).
//
// With a QCoreApplication the work goes through its event loop. Without one
// (window-less unit tests, tools without a GUI) it waits in a queue that
// drainUiQueue() runs; the thread that first touched this unit (or called
// setUiThread) counts as the UI thread then.
#pragma once

#include <functional>

namespace hx {

// True on the thread that owns the QCoreApplication (or the designated UI
// thread when there is none).
bool isUiThread();
// Marks the calling thread as the UI thread when no QCoreApplication exists.
void setUiThread();

// Queues fn for the UI thread; safe from any thread, also from the UI thread
// itself (then fn runs on a later pass of the event loop).
void postToUiThread(std::function<void()> fn);

// Runs fn on the UI thread and waits for it: inline when called there,
// otherwise queued and waited for at most timeoutMs (negative: no limit).
// Returns false when fn did not finish in time (it may still run later, so
// capture by value).
bool runOnUiThread(std::function<void()> fn, int timeoutMs = -1);

// Runs the work queued while no QCoreApplication existed; returns how many
// items ran. Call on the UI thread. With an application, this also
// processes its pending posted events.
int drainUiQueue();

}  // namespace hx
