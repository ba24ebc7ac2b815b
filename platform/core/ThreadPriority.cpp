#include "platform/core/ThreadPriority.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace hx {

ThreadPriority raiseThreadPriority() {
    // The lowest real-time priorities: above every time-shared thread, below
    // the system's own real-time work (interrupt threads, audio servers).
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_FIFO) + 1;
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0)
        return ThreadPriority::RealTime;
    // setpriority on a thread id changes that thread only.
    const auto tid = static_cast<id_t>(syscall(SYS_gettid));
    if (setpriority(PRIO_PROCESS, tid, -10) == 0) return ThreadPriority::Nice;
    return ThreadPriority::Unchanged;
}

}  // namespace hx
