#pragma once

// The overall verdict of a device continuity receipt.

#include "VantleDeviceProtocol/ContinuityEnumNames.h"

#include <array>
#include <string_view>
#include <utility>

namespace vantle {

enum class DeviceContinuityState { unknown, matchingLegacyIdOnly, enrolled, mismatchOrMissing, custodyConfirmed };

template <>
struct ContinuityEnumNames::Table<DeviceContinuityState> {
    static constexpr std::array<std::pair<DeviceContinuityState, std::string_view>, 5> names{{
        {DeviceContinuityState::unknown, "unknown"},
        {DeviceContinuityState::matchingLegacyIdOnly, "matching-legacy-id-only"},
        {DeviceContinuityState::enrolled, "enrolled"},
        {DeviceContinuityState::mismatchOrMissing, "mismatch-or-missing"},
        {DeviceContinuityState::custodyConfirmed, "custody-confirmed"},
    }};
};
static_assert(ContinuityEnumNames::namesAreDistinct(ContinuityEnumNames::Table<DeviceContinuityState>::names));

}  // namespace vantle
