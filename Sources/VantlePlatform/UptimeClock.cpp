/*
 * Reads CLOCK_MONOTONIC and joins its whole seconds and its nanosecond remainder into one
 * nanosecond count.
 */
#include "VantlePlatform/UptimeClock.h"

#include <time.h>

namespace vantle {

UptimeClock::time_point UptimeClock::now() noexcept {
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return time_point(std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec));
}

}  // namespace vantle
