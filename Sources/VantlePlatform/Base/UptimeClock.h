#pragma once

// The uptime clock: time since boot that stands still while the machine sleeps
// (CLOCK_MONOTONIC). Durations of work and the age of cached answers are measured on it, so a
// sleep between two readings adds nothing.

#include "VantlePlatform/Base/KernelClock.h"

namespace vantle {

using UptimeClock = KernelClock<CLOCK_MONOTONIC>;

}  // namespace vantle
