#pragma once

// How this machine's device identity key is kept. The raw names are those of the device identity's
// own protection, so a receipt names a protection the way the identity store does.

#include "VantleDocuments/EnumNames.h"

#include <array>
#include <string_view>

namespace vantle {

enum class DeviceContinuityProtection { dataProtectionKeychain, loginKeychain, deviceOnlyFile, fileFallback };

// Its raw names, found by argument-dependent lookup.
constexpr auto enumNames(DeviceContinuityProtection) {
    return std::to_array<EnumName<DeviceContinuityProtection>>(
        {{DeviceContinuityProtection::dataProtectionKeychain, "data-protection-keychain"},
         {DeviceContinuityProtection::loginKeychain, "login-keychain"},
         {DeviceContinuityProtection::deviceOnlyFile, "device-only-file"},
         {DeviceContinuityProtection::fileFallback, "file-fallback"}});
}

}  // namespace vantle
