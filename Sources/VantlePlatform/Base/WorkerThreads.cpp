#include "VantlePlatform/Base/WorkerThreads.h"

#include <sched.h>

namespace vantle::WorkerThreads {

std::size_t usableProcessors() noexcept {
    // The affinity mask, not the processors online: a process pinned to two of them (taskset, a
    // container's cpuset) gains nothing from a thread for each of the others.
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (::sched_getaffinity(0, sizeof mask, &mask) != 0) return 1;
    return std::max(1, CPU_COUNT(&mask));
}

}  // namespace vantle::WorkerThreads
