/*
 * Translates protections to their raw names and back by scanning one table, so both directions
 * agree.
 */
#include "Vantle/Keychain/DeviceIdentityProtection.h"

#include <array>
#include <utility>

namespace vantle::DeviceIdentityProtections {

namespace {

using enum DeviceIdentityProtection;

// A new enumerator needs a row here and a larger count; without a row, rawValue falls through to
// an empty view.
constexpr std::array<std::pair<DeviceIdentityProtection, std::string_view>, 4> names{{
    {dataProtectionKeychain, "data-protection-keychain"},
    {loginKeychain, "login-keychain"},
    {deviceOnlyFile, "device-only-file"},
    {fileFallback, "file-fallback"},
}};

}  // namespace

std::string_view rawValue(DeviceIdentityProtection protection) noexcept {
    for (const auto& [value, name] : names)
        if (value == protection) return name;
    return {};
}

// Matching is exact, so "Login-Keychain" yields nullopt.
std::optional<DeviceIdentityProtection> fromRawValue(std::string_view text) noexcept {
    for (const auto& [value, name] : names)
        if (name == text) return value;
    return std::nullopt;
}

}  // namespace vantle::DeviceIdentityProtections
