#pragma once

// A std::chrono clock over one of the kernel's own clocks, so that each deadline or duration
// says which time it counts. Neither clock is ever set back by a change of the wall clock.

#include <time.h>

#include <chrono>
#include <cstdint>

namespace vantle {

template <clockid_t Id>
struct KernelClock {
    using rep = std::int64_t;
    using period = std::nano;
    using duration = std::chrono::nanoseconds;
    using time_point = std::chrono::time_point<KernelClock>;
    static constexpr bool is_steady = true;

    static time_point now() noexcept {
        struct timespec now {};
        ::clock_gettime(Id, &now);
        return time_point(std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec));
    }
};

}  // namespace vantle
