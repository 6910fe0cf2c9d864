#pragma once

// Whether this machine's custody pairing is confirmed in the project's group (unknown: not judged).

#include "VantleDeviceProtocol/ContinuityEnumNames.h"

#include <array>
#include <string_view>
#include <utility>

namespace vantle {

enum class DeviceContinuityCustodyState { unknown, unavailable, unconfirmed, confirmed };

template <>
struct ContinuityEnumNames::Table<DeviceContinuityCustodyState> {
    static constexpr std::array<std::pair<DeviceContinuityCustodyState, std::string_view>, 4> names{{
        {DeviceContinuityCustodyState::unknown, "unknown"},
        {DeviceContinuityCustodyState::unavailable, "unavailable"},
        {DeviceContinuityCustodyState::unconfirmed, "unconfirmed"},
        {DeviceContinuityCustodyState::confirmed, "confirmed"},
    }};
};
static_assert(ContinuityEnumNames::namesAreDistinct(ContinuityEnumNames::Table<DeviceContinuityCustodyState>::names));

}  // namespace vantle
