// hx::Executor: a queue of work run in order on one hx::Thread. A caller
// posts a job and may wait for it with a time-out; a job that has not started
// when the wait gives up is withdrawn and never runs, so nothing the caller
// lets go of afterwards is used by it. Shutting down waits a bounded time for
// what is queued and running, withdraws the rest and stops the thread (a job
// still running then is logged and its thread detached, as hx::Thread does).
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
    // starts with the first job.
    explicit Executor(std::string name);
    ~Executor();  // shutdown(2000)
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
    // True when every job ran to its end (or none was left).
    bool shutdown(uint32_t timeoutMs);

private:
    struct State;
    std::shared_ptr<State> state_;
    Thread thread_;
};

}  // namespace hx
