/*
 * Runs a body on a std::thread and lets the owner wait for it, ask it to stop or leave it behind.
 * Both sides hold the State through a shared_ptr, so a detached thread keeps its events, name and
 * body after the Thread object is gone. start opens started once thread_ is set, the body is
 * handed stop to watch, and done is set when it has ended; join, stop and finish wait on done.
 */
#include "platform/core/Thread.h"

#include <pthread.h>

#include <atomic>

#include "platform/core/Clock.h"
#include "platform/core/Log.h"

namespace hx {

struct Thread::State {
    Event stop{true, false};
    Event done{true, false};
    // Opened once thread_ holds the new thread, so a body that stops its own
    // Thread (or asks its id) never sees the object half set.
    Event started{true, false};
    Body body;
    std::string name;
    std::atomic<std::thread::id> bodyThread{};
};

Thread::Thread() : state_(std::make_shared<State>()) {}

Thread::~Thread() {
    if (late_ == LateBody::Detach)
        stop();
    else
        finish();
}

void Thread::setCurrentName(const std::string& name) {
    if (name.empty()) return;
    // Linux allows 16 bytes including the terminator and rejects longer names outright, so the
    // name is cut to 15.
    std::string shortName = name.substr(0, 15);
    pthread_setname_np(pthread_self(), shortName.c_str());
}

bool Thread::start(Body body, std::string name, LateBody late) {
    if (running()) return false;
    late_ = late;
    // Assigning to a std::thread that is still joinable would terminate the program.
    if (thread_.joinable()) thread_.join();  // previous run finished
    if (detached_) {
        // A detached earlier body may still use the old state: start afresh.
        state_ = std::make_shared<State>();
        detached_ = false;
    } else {
        state_->stop.reset();
        state_->done.reset();
        state_->started.reset();
    }
    state_->body = std::move(body);
    state_->name = name;
    name_ = std::move(name);
    std::shared_ptr<State> st = state_;
    try {
        thread_ = std::thread([st] {
            st->bodyThread = std::this_thread::get_id();
            st->started.wait(kInfinite);
            setCurrentName(st->name);
            try {
                st->body(st->stop);
            } catch (const std::exception& e) {
                platformLog(kLogError, "thread '" + st->name + "' ended by exception: " + e.what());
            } catch (...) {
                platformLog(kLogError, "thread '" + st->name + "' ended by an unknown exception");
            }
            // Done before done is set, so the stored body is already gone when a waiter wakes.
            st->body = nullptr;  // release captures on this thread
            st->done.set();
        });
    } catch (const std::system_error& e) {
        platformLog(kLogError, "thread '" + name_ + "' could not start: " + e.what());
        state_->done.set();
        return false;
    }
    st->started.set();
    return true;
}

bool Thread::join(uint32_t timeoutMs) {
    if (!thread_.joinable()) return true;
    if (std::this_thread::get_id() == thread_.get_id()) return false;  // cannot wait for itself
    // std::thread::join has no time limit, so the timed wait is on done; the join after it only
    // covers the thread's last few steps.
    if (!state_->done.wait(timeoutMs)) return false;
    thread_.join();
    return true;
}

bool Thread::stop(uint32_t timeoutMs) {
    if (!thread_.joinable()) return true;
    state_->stop.set();
    if (std::this_thread::get_id() == thread_.get_id()) {
        // Stopped from its own body (or destroyed there): it ends when the body returns.
        thread_.detach();
        detached_ = true;
        return true;
    }
    if (state_->done.wait(timeoutMs)) {
        thread_.join();
        return true;
    }
    platformLog(kLogWarning,
                "thread '" + name_ + "' did not stop within " + std::to_string(timeoutMs) +
                    " ms; detached");
    thread_.detach();
    detached_ = true;
    return false;
}

bool Thread::onBodyThread() const {
    // Uses the id stored by the body, because thread_ no longer has one after a detach.
    return state_->bodyThread.load() == std::this_thread::get_id();
}

bool Thread::finish(uint32_t timeoutMs) {
    const bool inTime = stop(timeoutMs);
    // Also covers a body detached by an earlier stop: stop then returns true at once, but
    // detached_ still leads to the wait below. The body's own thread must leave here, or it would
    // wait for itself forever.
    if (!detached_ || state_->done.isSet() || onBodyThread()) return inTime;
    state_->stop.set();
    platformLog(kLogWarning,
                "thread '" + name_ +
                    "' is still running; its owner waits for it before it lets go "
                    "of what the thread uses");
    const uint32_t began = timeGetTime();
    while (!state_->done.wait(10000))
        platformLog(kLogWarning,
                    "thread '" + name_ + "' still running after " +
                        std::to_string(timeGetTime() - began) + " ms more");
    platformLog(kLogInfo,
                "thread '" + name_ + "' ended " + std::to_string(timeGetTime() - began) +
                    " ms after its stop time");
    return false;
}

bool Thread::running() const {
    // A detached body does not count as running, so start may be called again while the old one
    // goes on with its own State.
    return thread_.joinable() && !state_->done.isSet();
}

Event& Thread::stopEvent() {
    return state_->stop;
}

std::thread::id Thread::id() const {
    return thread_.get_id();
}

}  // namespace hx
