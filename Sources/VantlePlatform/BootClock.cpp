/*
 * Reads the kernel's boot-time clock and joins its seconds and nanoseconds into one time point.
 */
#include "VantlePlatform/BootClock.h"

#include <time.h>

namespace vantle {

BootClock::time_point BootClock::now() noexcept {
    struct timespec now {};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return time_point(std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec));
}

}  // namespace vantle
