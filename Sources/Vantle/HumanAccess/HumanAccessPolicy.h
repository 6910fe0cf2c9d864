#pragma once

// How long one device-owner authentication lets the person reveal and copy values without asking
// again. The raw value is also the stored form; declaration order is the order of length.

#include "VantleDocuments/EnumNames.h"

#include <array>
#include <chrono>
#include <optional>
#include <string_view>

namespace vantle {

enum class HumanAccessPolicy { everyTime, fiveMinutes, fifteenMinutes, thirtyMinutes };

constexpr auto enumNames(HumanAccessPolicy) {
    return std::to_array<EnumName<HumanAccessPolicy>>({
        {HumanAccessPolicy::everyTime, "every-time"},
        {HumanAccessPolicy::fiveMinutes, "5-minutes"},
        {HumanAccessPolicy::fifteenMinutes, "15-minutes"},
        {HumanAccessPolicy::thirtyMinutes, "30-minutes"},
    });
}

namespace HumanAccessPolicies {

inline constexpr auto allCases = allValues<HumanAccessPolicy>();

// The length of the access window; zero for everyTime, which opens none.
std::chrono::seconds windowLength(HumanAccessPolicy policy) noexcept;
// The phrase in the authentication reason ("15 minutes"); empty for everyTime.
std::string_view phrase(HumanAccessPolicy policy) noexcept;
// A policy is longer than another when its window is.
bool isLonger(HumanAccessPolicy candidate, HumanAccessPolicy than) noexcept;

}  // namespace HumanAccessPolicies

}  // namespace vantle
