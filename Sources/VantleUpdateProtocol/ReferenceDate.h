#pragma once

// A moment as the update receipts record it: seconds since 2001-01-01T00:00:00Z, fraction
// included, written as a JSON number. Kept as that very number, so a receipt read back holds the
// moment it was written with, to the bit.

#include "VantlePlatform/Files/FileStatus.h"

#include <chrono>
#include <compare>

namespace vantle {

struct ReferenceDate {
    // 2001-01-01T00:00:00Z in seconds since 1970-01-01T00:00:00Z.
    static constexpr double unixSecondsAtReference = 978307200.0;

    double secondsSinceReference = 0;

    static ReferenceDate of(std::chrono::system_clock::time_point moment) noexcept;
    static ReferenceDate of(FileTime time) noexcept;
    // Long before any receipt: 0001-01-01T00:00:00Z. Where a receipt's time cannot be read.
    static constexpr ReferenceDate distantPast() noexcept { return {-63114076800.0}; }

    friend auto operator<=>(const ReferenceDate&, const ReferenceDate&) = default;
};

}  // namespace vantle
