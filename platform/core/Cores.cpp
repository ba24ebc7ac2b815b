#include "platform/core/Cores.h"

#include <sched.h>
#include <unistd.h>

#include <thread>

namespace hx {

unsigned usableCores() {
    // The main thread's mask (its id is the process's): a worker that pinned
    // itself to one core must not make the pools it sizes one thread wide.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(getpid(), sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<unsigned>(n);
    }
    const unsigned machine = std::thread::hardware_concurrency();
    return machine > 0 ? machine : 1;
}

}  // namespace hx
