#pragma once

// Where this machine's device identity key is kept, as the device features report it.

#include <optional>
#include <string_view>

namespace vantle {

enum class DeviceIdentityProtection {
    dataProtectionKeychain,  // "data-protection-keychain": found in, or created into, the protected item store
    loginKeychain,           // "login-keychain": in the custody record kept by the custody broker
    deviceOnlyFile,          // "device-only-file": in the protected device file of a build that prefers it
    fileFallback,            // "file-fallback": in that file only because every other place failed
};

namespace DeviceIdentityProtections {

std::string_view rawValue(DeviceIdentityProtection protection) noexcept;
// The case whose raw value is exactly the text; nothing for any other text.
std::optional<DeviceIdentityProtection> fromRawValue(std::string_view text) noexcept;
// Custody features accept every place but a key that sits in the file only because the others
// failed.
constexpr bool custodyEligible(DeviceIdentityProtection protection) noexcept {
    return protection != DeviceIdentityProtection::fileFallback;
}

}  // namespace DeviceIdentityProtections

}  // namespace vantle
