/*
 * Converts clock and file times to seconds from the 2001 reference; earlier moments come out
 * negative.
 */
#include "VantleUpdateProtocol/ReferenceDate.h"

namespace vantle {

ReferenceDate ReferenceDate::of(std::chrono::system_clock::time_point moment) noexcept {
    const std::chrono::duration<double> sinceEpoch = moment.time_since_epoch();
    return {sinceEpoch.count() - unixSecondsAtReference};
}

ReferenceDate ReferenceDate::of(FileTime time) noexcept {
    // 978307201 s and 500000000 ns give 1 + 0.5 = 1.5.
    return {static_cast<double>(time.seconds) - unixSecondsAtReference + static_cast<double>(time.nanoseconds) / 1e9};
}

}  // namespace vantle
