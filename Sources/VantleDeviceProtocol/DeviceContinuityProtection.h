#pragma once

// How this machine's device identity key is kept. The raw names are those of the device identity's
// own protection, so a receipt names a protection the way the identity store does.

#include "VantleDeviceProtocol/ContinuityEnumNames.h"

#include <array>
#include <string_view>
#include <utility>

namespace vantle {

enum class DeviceContinuityProtection { dataProtectionKeychain, loginKeychain, deviceOnlyFile, fileFallback };

template <>
struct ContinuityEnumNames::Table<DeviceContinuityProtection> {
    static constexpr std::array<std::pair<DeviceContinuityProtection, std::string_view>, 4> names{{
        {DeviceContinuityProtection::dataProtectionKeychain, "data-protection-keychain"},
        {DeviceContinuityProtection::loginKeychain, "login-keychain"},
        {DeviceContinuityProtection::deviceOnlyFile, "device-only-file"},
        {DeviceContinuityProtection::fileFallback, "file-fallback"},
    }};
};
static_assert(ContinuityEnumNames::namesAreDistinct(ContinuityEnumNames::Table<DeviceContinuityProtection>::names));

}  // namespace vantle
