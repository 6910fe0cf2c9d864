#pragma once

// The clock of deadlines and time-outs: time since boot, counting through suspend
// (CLOCK_BOOTTIME), never set back by a change of the wall clock. A wait measured on it ends on
// time even when the machine slept meanwhile.

#include <chrono>
#include <cstdint>

namespace vantle {

struct BootClock {
    using rep = std::int64_t;
    using period = std::nano;
    using duration = std::chrono::nanoseconds;
    using time_point = std::chrono::time_point<BootClock>;
    static constexpr bool is_steady = true;

    static time_point now() noexcept;
};

}  // namespace vantle
