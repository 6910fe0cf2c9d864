#include "VantlePlatform/Base/BootClockSleep.h"

#include <time.h>

#include <cerrno>

namespace vantle {

void sleepOnBootClock(std::chrono::nanoseconds duration) noexcept {
    struct timespec deadline {};
    if (::clock_gettime(CLOCK_BOOTTIME, &deadline) != 0) return;
    if (duration.count() <= 0) return;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
    deadline.tv_sec += static_cast<time_t>(seconds.count());
    deadline.tv_nsec += static_cast<long>((duration - seconds).count());
    if (deadline.tv_nsec >= 1'000'000'000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1'000'000'000L;
    }
    // An absolute deadline: a signal that interrupts the wait does not move its end.
    while (::clock_nanosleep(CLOCK_BOOTTIME, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

}  // namespace vantle
