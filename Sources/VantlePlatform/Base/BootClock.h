#pragma once

// The clock of deadlines and time-outs: time since boot, counting through suspend
// (CLOCK_BOOTTIME). A wait measured on it ends on time even when the machine slept meanwhile.

#include "VantlePlatform/Base/KernelClock.h"

#include <cstdint>

namespace vantle {

using BootClock = KernelClock<CLOCK_BOOTTIME>;

// Milliseconds on the boot clock, for deadlines kept as plain counts (poll's time-outs).
inline std::int64_t bootClockMilliseconds() noexcept {
    return std::chrono::duration_cast<std::chrono::milliseconds>(BootClock::now().time_since_epoch()).count();
}

}  // namespace vantle
