// hx::Thread: a worker thread that stops by its stop event and a bounded join.
// When the join times out the thread is reported through platformLog() and
// detached (never cancelled or killed); its stop event and body stay alive
// until the body returns.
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

    Thread();
    ~Thread();  // stop() with the default time-out
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts body(stopEvent()) on a new thread. name (first 15 bytes) becomes
    // the OS thread name. False when already running or the start failed.
    // A finished previous run is joined first; the stop event is reset (after
    // a detached run it is a new event: take stopEvent() again after start()).
    bool start(Body body, std::string name = {});

    // Sets the stop event and waits up to timeoutMs for the body to return.
    // True when it returned (or nothing was running). On time-out: logs,
    // detaches, returns false; the caller is not blocked past timeoutMs.
    // Called from the body itself: sets the event, detaches, returns true.
    bool stop(uint32_t timeoutMs = 2000);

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
};

}  // namespace hx
