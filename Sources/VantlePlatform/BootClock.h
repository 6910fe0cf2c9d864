#pragma once

// The clock of deadlines and time-outs: time since boot, counting through suspend
// (CLOCK_BOOTTIME). A wait measured on it ends on time even when the machine slept meanwhile.

#include "VantlePlatform/KernelClock.h"

namespace vantle {

using BootClock = KernelClock<CLOCK_BOOTTIME>;

}  // namespace vantle
