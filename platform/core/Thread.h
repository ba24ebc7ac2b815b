// hx::Thread: a worker thread that stops by its stop event and a bounded join.
// When the join times out the thread is reported through platformLog() and
// detached (never cancelled or killed); its stop event and body stay alive
// until the body returns.
//
// A late body must never outlive what it uses. Either the body co-owns its
// state (a shared_ptr captured by the body; started with LateBody::Detach),
// or its owner ends it with finish() before it frees what the body touches:
// finish() waits past its time-out (logged) until the body has returned. By
// default the destructor finishes, so a Thread object, and the owner it is a
// member of, is never freed while its body runs, detached or not; a body
// started with LateBody::Detach is left to end by itself instead.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/core/Event.h"

namespace hx {

class Thread {
public:
    using Body = std::function<void(Event& stop)>;
    // What the destructor does with a body that has not returned: wait for
    // it (the body uses its owner), or let it go (it co-owns all it uses).
    enum class LateBody { OwnerWaits, Detach };

    Thread();
    ~Thread();  // finish() with the default time-out (stop() for LateBody::Detach)
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts body(stopEvent()) on a new thread. name (first 15 bytes) becomes
    // the OS thread name. False when already running or the start failed.
    // A finished previous run is joined first; the stop event is reset (after
    // a detached run it is a new event: take stopEvent() again after start()).
    bool start(Body body, std::string name = {}, LateBody late = LateBody::OwnerWaits);

    // Sets the stop event and waits up to timeoutMs for the body to return.
    // True when it returned (or nothing was running). On time-out: logs,
    // detaches, returns false; the caller is not blocked past timeoutMs.
    // Called from the body itself: sets the event, detaches, returns true.
    bool stop(uint32_t timeoutMs = 2000);

    // stop(timeoutMs); when the body has not returned by then (or an earlier
    // stop() left it running), logs and keeps waiting until it returns, so
    // the caller may free what the body uses. True when it ended within
    // timeoutMs. From the body itself: as stop().
    bool finish(uint32_t timeoutMs = 2000);

    // Started and the body has not returned yet.
    bool running() const;

    // Waits up to timeoutMs for the body to return without setting the stop
    // event (then joins). True when it has returned.
    bool join(uint32_t timeoutMs = kInfinite);

    // The stop event (manual reset) handed to the body.
    Event& stopEvent();
    const std::string& name() const { return name_; }
    std::thread::id id() const;

    // Names the calling thread (first 15 bytes).
    static void setCurrentName(const std::string& name);

private:
    struct State;
    std::shared_ptr<State> state_;
    std::thread thread_;
    std::string name_;
    bool detached_ = false;
    LateBody late_ = LateBody::OwnerWaits;
    bool onBodyThread() const;
};

}  // namespace hx
