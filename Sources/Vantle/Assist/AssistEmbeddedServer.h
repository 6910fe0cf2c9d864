#pragma once

// What the app knows of its loopback SSH server vt-assistd: where the executable is, which grants
// it admits with which keys, the host-key seed that keeps its Ed25519 host key stable across
// restarts (and so lets a requester pin it), and the configuration text the supervisor writes on
// the server's standard input.

#include "Vantle/Keychain/KeychainStore.h"
#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Base/Error.h"
#include "VantlePlatform/Crypto/SecretBytes.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

// A grant the server admits: its request id and "<key type> <base64 blob>", no options, no comment.
struct AssistEmbeddedAuthorizedGrant {
    std::string requestId;
    std::string publicKey;
    friend bool operator==(const AssistEmbeddedAuthorizedGrant&, const AssistEmbeddedAuthorizedGrant&) = default;
    friend auto operator<=>(const AssistEmbeddedAuthorizedGrant&, const AssistEmbeddedAuthorizedGrant&) = default;
};

enum class AssistEmbeddedServerErrorCase {
    seedUnavailable,
    didNotReportAPort,
    invalidStartupReceipt,
    listenerDidNotAnswer,
    helperMissing,
    invalidHostKeySeed,
    invalidGrantIdentifier,
};

class AssistEmbeddedServerError : public CaseError<AssistEmbeddedServerErrorCase> {
public:
    static AssistEmbeddedServerError seedUnavailable(std::int32_t status);
    static AssistEmbeddedServerError didNotReportAPort(std::string text);
    static AssistEmbeddedServerError invalidStartupReceipt(std::string text);
    static AssistEmbeddedServerError listenerDidNotAnswer(int port);
    static AssistEmbeddedServerError helperMissing();
    static AssistEmbeddedServerError invalidHostKeySeed();
    static AssistEmbeddedServerError invalidGrantIdentifier();

private:
    AssistEmbeddedServerError(Case c, const std::string& text) : CaseError(c, text) {}
};

namespace AssistEmbeddedServer {

inline constexpr std::string_view executableName = "vt-assistd";
inline constexpr std::size_t seedSize = 32;

// Contents/MacOS/vt-assistd of the bundle that holds the running executable, when it names a file
// this process may execute. No variable or setting points elsewhere.
std::optional<std::filesystem::path> executablePath();

// The grants of the admitted-keys file (AssistProvisioner, the assist store's "authorized_keys")
// whose tagged key lines name a live id and carry a key the server can load
// (AssistProvisioner::normalizedKeyLine), sorted by id (stable). An unreadable file gives none.
std::vector<AssistEmbeddedAuthorizedGrant> authorizedGrants(const std::set<std::string>& liveIds);
std::vector<AssistEmbeddedAuthorizedGrant> authorizedGrants(const std::set<std::string>& liveIds, std::string_view keysText);
// The first piece starting "ssh-" or "ecdsa-" and the piece after it, joined by one blank.
std::optional<std::string> openSSHKey(std::string_view line);

// The 32-byte seed of the item store's "assist_host_key.seed". An absent item, or one that is not
// 64 hex digits, is replaced by a fresh seed (and so the host key changes). Item store errors
// pass through.
SecretBytes hostKeySeed(KeychainStore& keychain);
// The seed as 64 lower-case hex digits, kept in wiping bytes.
SecretBytes hostKeySeedHex(KeychainStore& keychain);
// "ssh-ed25519 <base64 of the RFC 8709 blob>", 80 characters. invalidHostKeySeed for a seed that
// is not 32 bytes.
std::string hostPublicKeyLine(const SecretBytes& seed);
// A 4-byte big-endian length and the bytes (an SSH string).
void appendSSHField(ByteView field, Bytes& buffer);

// "bind 127.0.0.1:0", one "authorized-grant <id> <key>" line per grant sorted by id (stable),
// every id passing isValidGrantIdentifier (AssistProvisioner.h),
// "host-key-seed <hex>" when a seed is given, "end"; each line ends with a line feed. Throws
// invalidGrantIdentifier at the first id that fails the check. The text holds the seed: it is a
// secret.
SecretBytes configurationText(const std::vector<AssistEmbeddedAuthorizedGrant>& grants, const SecretBytes* seed);

}  // namespace AssistEmbeddedServer

}  // namespace vantle
