#pragma once

// The uptime clock: time since boot that stands still while the machine sleeps
// (CLOCK_MONOTONIC), never set back by a change of the wall clock. Durations of work and the
// age of cached answers are measured on it, so a sleep between two readings adds nothing.

#include <chrono>
#include <cstdint>

namespace vantle {

struct UptimeClock {
    using rep = std::int64_t;
    using period = std::nano;
    using duration = std::chrono::nanoseconds;
    using time_point = std::chrono::time_point<UptimeClock>;
    static constexpr bool is_steady = true;

    static time_point now() noexcept;
};

}  // namespace vantle
