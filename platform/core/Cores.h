// hx::usableCores: the CPUs this process may run on (its affinity, as taskset
// or a container's cpuset leaves it), not the machine's count. Sizes every
// pool of worker threads, so a process held to two cores does not start a
// machine's worth of threads that only wait for each other.
#pragma once

namespace hx {

// The CPUs in the process's affinity mask (its main thread's); the machine's
// count when the mask cannot be read; never 0.
unsigned usableCores();

}  // namespace hx
