/*
 * Runs posted jobs one after another on a worker thread that starts with the first post. Queue,
 * stages and flags live in a State shared with the worker, under one mutex. post() queues a Task
 * and signals the worker, which takes it, runs it and settles it; wait() reads the outcome or
 * withdraws a task that is still queued. shutdown() closes the queue first, then waits for idle,
 * withdraws what is left and stops the thread.
 */
#include "platform/core/Executor.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/core/Clock.h"
#include "platform/core/Log.h"

namespace hx {

// One job and its progress. It ends as Done or Withdrawn and never leaves those stages. The
// settled event is manual-reset, so several waiters can see the same end.
struct Executor::Task {
    enum class Stage { Queued, Running, Done, Withdrawn };
    Job job;
    Stage stage = Stage::Queued;  // under State::m
    Event settled{true, false};  // set once Done or Withdrawn
};

// Shared with the worker's body: a detached worker keeps it alive.
struct Executor::State {
    std::string name;
    mutable std::mutex m;
    std::condition_variable idle;
    std::deque<TaskPtr> queue;
    bool running = false;  // a job is running
    bool closed = false;
    // Auto-reset: several posts may merge into one signal. No job is missed, because the worker
    // looks at the queue again before it sleeps.
    Event work{false, false};

    void body(Event& stop) {
        for (;;) {
            TaskPtr task;
            {
                std::lock_guard<std::mutex> lock(m);
                // Taking the task and marking it Running happen under one lock, so wait() sees it
                // either still in the queue or already started. Once stop is set, no further job
                // begins.
                if (!queue.empty() && !stop.isSet()) {
                    task = std::move(queue.front());
                    queue.pop_front();
                    task->stage = Task::Stage::Running;
                    running = true;
                }
            }
            if (!task) {
                // stop is listed first and waitAny reports the lowest signalled index, so stop
                // wins when both are set.
                if (stop.isSet() || waitAny({&stop, &work}, kInfinite) == 0) return;
                continue;
            }
            // An exception ends only its job: it is logged, the task still becomes Done and the
            // worker goes on.
            try {
                task->job();
            } catch (const std::exception& e) {
                platformLog(kLogError,
                            "executor '" + name + "': job ended by exception: " + e.what());
            } catch (...) {
                platformLog(kLogError,
                            "executor '" + name + "': job ended by an unknown exception");
            }
            task->job = nullptr;  // its captures go here, on the worker
            {
                std::lock_guard<std::mutex> lock(m);
                task->stage = Task::Stage::Done;
                running = false;
            }
            // Set after the stage has changed, so a waiter woken by it reads Done and not Running.
            task->settled.set();
            idle.notify_all();
        }
    }

    // Takes every job that has not started off the queue. Caller holds m.
    void withdrawQueuedLocked() {
        for (auto& t : queue) {
            t->stage = Task::Stage::Withdrawn;
            t->job = nullptr;
            t->settled.set();
        }
        queue.clear();
        idle.notify_all();
    }
};

Executor::Executor(std::string name, Thread::LateBody late)
    : state_(std::make_shared<State>()), late_(late) {
    state_->name = std::move(name);
}

Executor::~Executor() {
    shutdown(2000);
}

Executor::TaskPtr Executor::post(Job job) {
    auto task = std::make_shared<Task>();
    task->job = std::move(job);
    // Held from the closed check to the push, so a job is either refused or in the queue by the
    // time shutdown() starts waiting. A freshly started worker blocks on this mutex until the job
    // is there.
    std::lock_guard<std::mutex> lock(state_->m);
    if (state_->closed) return nullptr;
    if (!thread_.running()) {
        // The thread's body captures the shared state, not this, so a detached worker can outlast
        // the executor.
        std::shared_ptr<State> st = state_;
        if (!thread_.start([st](Event& stop) { st->body(stop); }, state_->name, late_))
            return nullptr;
    }
    state_->queue.push_back(task);
    state_->work.set();
    return task;
}

Executor::Outcome Executor::wait(const TaskPtr& task, uint32_t timeoutMs) {
    if (!task) return Outcome::Withdrawn;
    task->settled.wait(timeoutMs);
    // The stage decides, not the result of the timed wait: a job that finishes just as the time
    // runs out still counts as Done.
    std::lock_guard<std::mutex> lock(state_->m);
    switch (task->stage) {
    case Task::Stage::Done: return Outcome::Done;
    case Task::Stage::Withdrawn: return Outcome::Withdrawn;
    case Task::Stage::Running: return Outcome::Running;
    case Task::Stage::Queued: break;
    }
    auto& q = state_->queue;
    // The worker takes tasks under this same lock, so a job found Queued here cannot start before
    // it is removed.
    q.erase(std::remove(q.begin(), q.end(), task), q.end());
    task->stage = Task::Stage::Withdrawn;
    task->job = nullptr;
    task->settled.set();
    state_->idle.notify_all();
    return Outcome::Withdrawn;
}

Executor::Outcome Executor::call(Job job, uint32_t timeoutMs) {
    return wait(post(std::move(job)), timeoutMs);
}

bool Executor::waitIdle(uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(state_->m);
    auto isIdle = [&] { return state_->queue.empty() && !state_->running; };
    if (timeoutMs == kInfinite) {
        state_->idle.wait(lock, isIdle);
        return true;
    }
    return state_->idle.wait_for(lock, std::chrono::milliseconds(timeoutMs), isIdle);
}

size_t Executor::pending() const {
    std::lock_guard<std::mutex> lock(state_->m);
    return state_->queue.size() + (state_->running ? 1 : 0);
}

bool Executor::shutdown(uint32_t timeoutMs) {
    {
        std::lock_guard<std::mutex> lock(state_->m);
        state_->closed = true;
    }
    // An earlier shutdown already used up its wait on a running job; the destructor's call must
    // not wait again.
    if (gaveUp_) return false;
    const uint32_t began = timeGetTime();
    bool finished = waitIdle(timeoutMs);
    if (!finished) {
        size_t withdrawn = 0;
        {
            std::lock_guard<std::mutex> lock(state_->m);
            withdrawn = state_->queue.size();
            state_->withdrawQueuedLocked();
        }
        platformLog(kLogWarning,
                    "executor '" + state_->name + "': work still running after " +
                        std::to_string(timeoutMs) + " ms; " + std::to_string(withdrawn) +
                        " queued job(s) withdrawn");
    }
    // What is left of the time goes to the job still running, if any.
    const uint32_t spent = timeGetTime() - began;
    // With timeoutMs 2000 and 1999 ms spent, 1 ms is left; at 2000 or more it is 0, so the
    // unsigned subtraction cannot wrap.
    const uint32_t left =
        timeoutMs == kInfinite ? kInfinite : (spent < timeoutMs ? timeoutMs - spent : 0);
    // When all jobs ended in time, the idle worker gets the full time-out to stop; otherwise only
    // the rest.
    if (!thread_.stop(finished ? timeoutMs : left)) gaveUp_ = true;
    return finished;
}

}  // namespace hx
