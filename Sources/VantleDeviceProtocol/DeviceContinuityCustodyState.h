#pragma once

// Whether this machine's custody pairing is confirmed in the project's group (unknown: not judged).

#include "VantleDocuments/EnumNames.h"

#include <array>
#include <string_view>

namespace vantle {

enum class DeviceContinuityCustodyState { unknown, unavailable, unconfirmed, confirmed };

// Its raw names, found by argument-dependent lookup.
constexpr auto enumNames(DeviceContinuityCustodyState) {
    return std::to_array<EnumName<DeviceContinuityCustodyState>>({{DeviceContinuityCustodyState::unknown, "unknown"},
                                                                  {DeviceContinuityCustodyState::unavailable, "unavailable"},
                                                                  {DeviceContinuityCustodyState::unconfirmed, "unconfirmed"},
                                                                  {DeviceContinuityCustodyState::confirmed, "confirmed"}});
}

}  // namespace vantle
