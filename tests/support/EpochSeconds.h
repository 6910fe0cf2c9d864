#pragma once

// Dates as whole seconds since the epoch, for tests that place events on a timeline of their own.

#include "VantleDocuments/BridgeJSON.h"

#include <chrono>
#include <cstdint>

namespace vantle::testing {

inline BridgeDate at(std::int64_t seconds) { return BridgeDate{} + std::chrono::seconds(seconds); }

// The moment the timelines start from, in 2026.
inline constexpr std::int64_t base = 1'780'000'000;

}  // namespace vantle::testing
