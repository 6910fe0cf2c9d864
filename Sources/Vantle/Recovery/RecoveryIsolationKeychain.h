#pragma once

// The 32-byte key that authenticates the isolation lease and the finalization journal beside it,
// as an item of the user's own protected item store (service
// "brassfield.quillmark.recovery-isolation", account "lease-hmac-v1").

#include "VantlePlatform/Crypto/SecretBytes.h"

#include <optional>
#include <string_view>

namespace vantle::RecoveryIsolationKeychain {

inline constexpr std::string_view service = "brassfield.quillmark.recovery-isolation";
inline constexpr std::string_view account = "lease-hmac-v1";

// The key; nothing when there is none, it is not 32 bytes, or the store cannot be read.
std::optional<SecretBytes> load() noexcept;
// A new key: 32 bytes of the system's random source. RecoveryIsolationLeaseError::unavailable
// when the source fails or gives only zero bytes. Both stores of the key make theirs here.
SecretBytes freshKey();
// The key, or a new random one added to the store; when a racing process added one first, that
// one. RecoveryIsolationLeaseError::unavailable otherwise.
SecretBytes loadOrCreate();

}  // namespace vantle::RecoveryIsolationKeychain
