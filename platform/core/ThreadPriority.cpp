#include "platform/core/ThreadPriority.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace hx {

ThreadPriority raiseThreadPriority() {
    const auto tid = static_cast<pid_t>(syscall(SYS_gettid));
    // Threads this one starts (a worker started on first use, a callee's
    // own) run as ordinary threads: the raised priority is this thread's
    // alone.
    constexpr int kReset = SCHED_RESET_ON_FORK;
    // The lowest real-time priorities: above every time-shared thread, below
    // the system's own real-time work (interrupt threads, audio servers).
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_FIFO) + 1;
    if (sched_setscheduler(tid, SCHED_FIFO | kReset, &param) == 0) return ThreadPriority::RealTime;
    // setpriority on a thread id changes that thread only.
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), -10) == 0) {
        sched_param none{};
        sched_setscheduler(tid, SCHED_OTHER | kReset, &none);
        return ThreadPriority::Nice;
    }
    return ThreadPriority::Unchanged;
}

}  // namespace hx
