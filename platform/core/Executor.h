// hx::Executor: a queue of work run in order on one hx::Thread. A caller
// posts a job and may wait for it with a time-out; a job that has not started
// when the wait gives up is withdrawn and never runs, so nothing the caller
// lets go of afterwards is used by it. Shutting down waits a bounded time for
// what is queued and running, withdraws the rest and stops the thread (a job
// still running then is logged and its thread detached, as hx::Thread does).
// By default the executor's end then waits on for that job, which may use
// its owner; an executor whose jobs co-own all they use is made with
// LateBody::Detach and leaves a job its shutdown gave up on to end by itself.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/core/Thread.h"

namespace hx {

class Executor {
public:
    using Job = std::function<void()>;
    struct Task;
    using TaskPtr = std::shared_ptr<Task>;
    enum class Outcome { Done, Withdrawn, Running };

    // name (first 15 bytes) becomes the worker's thread name. The thread
    // starts with the first job. late: what the end does with a job still
    // running past the shutdown's bound (wait for it, or let it go).
    explicit Executor(std::string name, Thread::LateBody late = Thread::LateBody::OwnerWaits);
    ~Executor();  // shutdown(2000); no second wait after a shutdown gave up
    Executor(const Executor&) = delete;
    Executor& operator=(const Executor&) = delete;

    // Queues job; null once shut down or when the thread cannot start.
    TaskPtr post(Job job);
    // Waits up to timeoutMs for task to end. Done: it ran. Withdrawn: it had
    // not started and now never will. Running: it started and ends later.
    Outcome wait(const TaskPtr& task, uint32_t timeoutMs);
    // post() then wait(); Withdrawn when it could not be posted.
    Outcome call(Job job, uint32_t timeoutMs);
    // Waits up to timeoutMs until nothing is queued or running.
    bool waitIdle(uint32_t timeoutMs);
    // Jobs queued or running.
    size_t pending() const;
    // Refuses further jobs, waits up to timeoutMs for those queued and
    // running, withdraws what has not started by then and stops the thread.
    // True when every job ran to its end (or none was left). Once a shutdown
    // gave up on a running job, a later one answers false at once.
    bool shutdown(uint32_t timeoutMs);

private:
    struct State;
    std::shared_ptr<State> state_;
    Thread thread_;
    const Thread::LateBody late_;
    bool gaveUp_ = false;
};

}  // namespace hx
