#pragma once

// Whether the project's group keeps this machine's public key (unknown: not judged).

#include "VantleDeviceProtocol/ContinuityEnumNames.h"

#include <array>
#include <string_view>
#include <utility>

namespace vantle {

enum class DeviceContinuityPublicKeyState { unknown, unavailable, idOnly, retained };

template <>
struct ContinuityEnumNames::Table<DeviceContinuityPublicKeyState> {
    static constexpr std::array<std::pair<DeviceContinuityPublicKeyState, std::string_view>, 4> names{{
        {DeviceContinuityPublicKeyState::unknown, "unknown"},
        {DeviceContinuityPublicKeyState::unavailable, "unavailable"},
        {DeviceContinuityPublicKeyState::idOnly, "id-only"},
        {DeviceContinuityPublicKeyState::retained, "retained"},
    }};
};
static_assert(ContinuityEnumNames::namesAreDistinct(ContinuityEnumNames::Table<DeviceContinuityPublicKeyState>::names));

}  // namespace vantle
