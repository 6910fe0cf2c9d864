#pragma once

// The assist secrets of this computer in the protected item store, never in a file of the home:
// the embedded server's host-key seed (64 lower-case hex digits) and the tunnel key's
// "openssh-key-v1" private key text. A program of the person's that reads the home finds neither.

#include "Vantle/Keychain/KeychainStore.h"

#include <memory>
#include <string_view>

namespace vantle::AssistKeychain {

inline constexpr std::string_view service = "brassfield.quillmark.assist";
inline constexpr std::string_view hostKeySeedAccount = "assist_host_key.seed";
inline constexpr std::string_view tunnelKeyAccount = "tunnel_key";

// The user's own item store (the data-protection backend), which only a process holding the
// protected group reaches: the app and its assist daemon.
std::shared_ptr<KeychainStore> defaultStore();

}  // namespace vantle::AssistKeychain
