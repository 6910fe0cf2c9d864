#pragma once

// The custody record that holds this computer's device key when the custody broker keeps the
// protected items: its value is the 32 raw bytes of the P-256 private key. The app's device store
// reads it and a personal restore writes a fresh key into it; both name it from here.

#include <string_view>

namespace vantle::CustodyDeviceIdentityRecord {

inline constexpr std::string_view service = "brassfield.vantle.local-device-identity";
inline constexpr std::string_view account = "v1";

}  // namespace vantle::CustodyDeviceIdentityRecord
