#pragma once

// This computer's tunnel key: the Ed25519 pair with which every reverse tunnel logs in at the
// rendezvous connector. The private key, in the "openssh-key-v1" form ssh-keygen writes (no
// passphrase, comment "vantle-assist-tunnel"), is made in memory and kept only in the protected
// item store (AssistKeychain); its public line is the plain file "tunnel_key.pub" of the assist
// store, which is what is handed on. Made once, then only read.

#include "Vantle/Keychain/KeychainStore.h"
#include "VantlePlatform/Base/Error.h"
#include "VantlePlatform/Crypto/SecretBytes.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantle::AssistTunnel {

inline constexpr std::string_view publicKeyFileName = "tunnel_key.pub";
inline constexpr std::string_view keyComment = "vantle-assist-tunnel";

enum class TunnelErrorCase { keygenFailed, publicKeyUnreadable };

class TunnelError : public CaseError<TunnelErrorCase> {
public:
    static TunnelError keygenFailed(std::int32_t status) {
        return {Case::keygenFailed, "The tunnel keypair could not be generated (ssh-keygen exited " + std::to_string(status) + ")."};
    }
    static TunnelError publicKeyUnreadable() { return {Case::publicKeyUnreadable, "The tunnel public key could not be read."}; }

private:
    TunnelError(Case c, const std::string& text) : CaseError(c, text) {}
};

// The public key line ("ssh-ed25519 <base64> vantle-assist-tunnel"), making the pair when the item
// store holds no tunnel key (a stale public file is replaced then), and writing the public file
// again from the private key when only it is missing. An existing private key is never replaced.
// The folder is the assist store's when none is given; it is made 0700. Throws the folder's and
// the item store's errors, and publicKeyUnreadable when the public file does not hold an
// "ssh-ed25519 " line or the stored key text does not read.
std::string ensureTunnelKeypair(KeychainStore& keychain, const std::optional<std::filesystem::path>& directory = std::nullopt);

// The stored private key text, for the tunnels' agent; nothing when there is none.
std::optional<SecretBytes> privateKeyText(KeychainStore& keychain);

}  // namespace vantle::AssistTunnel
