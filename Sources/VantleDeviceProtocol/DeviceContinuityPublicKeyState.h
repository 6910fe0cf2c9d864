#pragma once

// Whether the project's group keeps this machine's public key (unknown: not judged).

#include "VantleDocuments/EnumNames.h"

#include <array>
#include <string_view>

namespace vantle {

enum class DeviceContinuityPublicKeyState { unknown, unavailable, idOnly, retained };

// Its raw names, found by argument-dependent lookup.
constexpr auto enumNames(DeviceContinuityPublicKeyState) {
    return std::to_array<EnumName<DeviceContinuityPublicKeyState>>({{DeviceContinuityPublicKeyState::unknown, "unknown"},
                                                                    {DeviceContinuityPublicKeyState::unavailable, "unavailable"},
                                                                    {DeviceContinuityPublicKeyState::idOnly, "id-only"},
                                                                    {DeviceContinuityPublicKeyState::retained, "retained"}});
}

}  // namespace vantle
