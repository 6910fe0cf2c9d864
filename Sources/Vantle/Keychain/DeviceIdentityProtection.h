#pragma once

// Where this machine's device identity key is kept, as the device features report it.

#include "VantleDocuments/EnumNames.h"

#include <array>

namespace vantle {

enum class DeviceIdentityProtection {
    dataProtectionKeychain,  // found in, or created into, the protected item store
    loginKeychain,           // in the custody record kept by the custody broker
    deviceOnlyFile,          // in the protected device file of a build that prefers it
    fileFallback,            // in that file only because every other place failed
};

// Its raw names, found by argument-dependent lookup.
constexpr auto enumNames(DeviceIdentityProtection) {
    return std::to_array<EnumName<DeviceIdentityProtection>>(
        {{DeviceIdentityProtection::dataProtectionKeychain, "data-protection-keychain"},
         {DeviceIdentityProtection::loginKeychain, "login-keychain"},
         {DeviceIdentityProtection::deviceOnlyFile, "device-only-file"},
         {DeviceIdentityProtection::fileFallback, "file-fallback"}});
}

namespace DeviceIdentityProtections {

// Custody features accept every place but a key that sits in the file only because the others
// failed.
constexpr bool custodyEligible(DeviceIdentityProtection protection) noexcept {
    return protection != DeviceIdentityProtection::fileFallback;
}

}  // namespace DeviceIdentityProtections

}  // namespace vantle
