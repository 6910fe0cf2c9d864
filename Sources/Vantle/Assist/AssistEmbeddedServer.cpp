/*
 * Prepares what vt-assistd needs to start: its path, the grants it admits, its host key and its
 * configuration text. authorizedGrants() filters the key file by live ids, hostKeySeed() loads or
 * creates the seed, and configurationText() joins both results. hostPublicKeyLine() derives the
 * public half, so it must be given the same seed as the configuration for a pinned key to match. A
 * missing executable or unreadable key file yields an empty result, while keychain errors and
 * invalid ids are thrown.
 */
#include "Vantle/Assist/AssistEmbeddedServer.h"

#include "Vantle/Assist/AssistKeychain.h"
#include "Vantle/Assist/AssistProvisioner.h"
#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/Process/ChildProcess.h"
#include "VantlePlatform/Crypto/Ed25519.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Crypto/Base64.h"
#include "VantlePlatform/Crypto/SshKeyEncoding.h"

#include <algorithm>
#include <exception>

namespace vantle {

// These factories tie each case to its message; the constructor is private so that other code
// cannot pair them differently.
AssistEmbeddedServerError AssistEmbeddedServerError::seedUnavailable(std::int32_t status) {
    return {Case::seedUnavailable, "The assist host key could not be generated (" + std::to_string(status) + ")."};
}
AssistEmbeddedServerError AssistEmbeddedServerError::didNotReportAPort(std::string text) {
    return {Case::didNotReportAPort, "vt-assistd did not report a listening port: " + text};
}
AssistEmbeddedServerError AssistEmbeddedServerError::invalidStartupReceipt(std::string text) {
    return {Case::invalidStartupReceipt, "vt-assistd returned an invalid startup receipt: " + text};
}
AssistEmbeddedServerError AssistEmbeddedServerError::listenerDidNotAnswer(int port) {
    return {Case::listenerDidNotAnswer,
            "vt-assistd did not answer an SSH banner on its reported loopback port " + std::to_string(port) + "."};
}
AssistEmbeddedServerError AssistEmbeddedServerError::helperMissing() {
    return {Case::helperMissing, "vt-assistd is not present next to the app \u2014 this build cannot serve assist itself."};
}
AssistEmbeddedServerError AssistEmbeddedServerError::invalidHostKeySeed() {
    return {Case::invalidHostKeySeed, "The assist host key seed is invalid."};
}
AssistEmbeddedServerError AssistEmbeddedServerError::invalidGrantIdentifier() {
    return {Case::invalidGrantIdentifier, "An assist grant identifier cannot be represented safely by vt-assistd."};
}

namespace AssistEmbeddedServer {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Strips blanks and tabs only, so a carriage return stays part of the text. The result is a view
// into the caller's text and must not outlive it.
std::string_view trimmedBlanks(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

// Empty pieces are dropped, so "a", two blanks and "b" give just "a" and "b". The pieces are views
// into the given text.
std::vector<std::string_view> splitAt(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    while (!text.empty()) {
        const std::size_t at = text.find(separator);
        const std::string_view piece = text.substr(0, at);
        if (!piece.empty()) pieces.push_back(piece);
        if (at == std::string_view::npos) break;
        text.remove_prefix(at + 1);
    }
    return pieces;
}

}  // namespace

std::optional<std::filesystem::path> executablePath() {
    std::filesystem::path candidate;
    try {
        // A path that cannot be resolved and a file that cannot be executed both end as nothing,
        // so callers have one absent state to handle.
        candidate = BundleLayout::pathIn(Locations::mainBundlePath().string(), BundleLayout::assistServer);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!ChildProcess::canExecute(candidate)) return std::nullopt;
    return candidate;
}

std::optional<std::string> openSSHKey(std::string_view line) {
    const std::vector<std::string_view> pieces = splitAt(line, ' ');
    // Skipping ahead to the key type drops any options before it: "restrict ssh-ed25519 AAAA me"
    // gives "ssh-ed25519 AAAA". A key type with nothing after it gives nothing, and no later piece
    // is tried.
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (pieces[i].starts_with("ssh-") || pieces[i].starts_with("ecdsa-")) {
            if (i + 1 >= pieces.size()) return std::nullopt;
            return std::string(pieces[i]) + " " + std::string(pieces[i + 1]);
        }
    }
    return std::nullopt;
}

std::vector<AssistEmbeddedAuthorizedGrant> authorizedGrants(const std::set<std::string>& liveIds, std::string_view keysText) {
    constexpr std::string_view marker = "# vantle-assist=";
    std::vector<AssistEmbeddedAuthorizedGrant> grants;
    for (std::string_view line : splitAt(keysText, '\n')) {
        // Everything after the marker is the id, so "ssh-ed25519 AAAA # vantle-assist=g1" yields
        // g1. A line without the marker is never admitted, even if its key is valid.
        const std::size_t at = line.find(marker);
        if (at == std::string_view::npos) continue;
        const std::string id(trimmedBlanks(line.substr(at + marker.size())));
        if (!liveIds.contains(id)) continue;
        // A key the server could not load would make it refuse its whole configuration, and so
        // every other grant with it: such a line (written by hand, or by a build that read keys
        // less closely) admits no one and the others are still served.
        auto key = openSSHKey(line);
        // The normalized form serves only as a test; the key is passed on as openSSHKey() cut it.
        // Several lines with the same id each add an entry.
        if (key && AssistProvisioner::normalizedKeyLine(*key)) grants.push_back({id, std::move(*key)});
    }
    // Ids compare as text, so g10 comes before g2; entries with equal ids keep their order in the
    // file.
    std::stable_sort(grants.begin(), grants.end(), [](const AssistEmbeddedAuthorizedGrant& a, const AssistEmbeddedAuthorizedGrant& b) {
        return a.requestId < b.requestId;
    });
    return grants;
}

std::vector<AssistEmbeddedAuthorizedGrant> authorizedGrants(const std::set<std::string>& liveIds) {
    try {
        return authorizedGrants(liveIds, AssistProvisioner().contents());
    } catch (const std::exception&) {
        return {};
    }
}

SecretBytes hostKeySeed(KeychainStore& keychain) {
    // An error from the keychain leaves the function here, so a store that cannot be read does not
    // get its seed replaced. Only an absent or malformed item falls through to the new seed.
    if (std::optional<SecretBytes> stored = keychain.value(AssistKeychain::hostKeySeedAccount)) {
        if (stored->size() == 2 * seedSize) {
            if (std::optional<SecretBytes> seed = Hex::decodeSecret(exposedText(*stored)); seed && seed->size() == seedSize)
                return std::move(*seed);
        }
    }
    // Absent, or not a seed: a fresh one replaces it, and with it the host key.
    SecretBytes seed = Ed25519::randomSeed();
    const SecretBytes hex = Hex::encodeSecret(seed.exposedView());
    // Stored before it is returned: if saving fails, the caller gets the error and not a seed that
    // would be lost at the next start.
    keychain.set(exposedText(hex), AssistKeychain::hostKeySeedAccount);
    return seed;
}

SecretBytes hostKeySeedHex(KeychainStore& keychain) {
    // Goes through hostKeySeed(), so this call too can create and store a seed.
    const SecretBytes seed = hostKeySeed(keychain);
    return Hex::encodeSecret(seed.exposedView());
}

void appendSSHField(ByteView field, Bytes& buffer) {
    const auto size = static_cast<std::uint32_t>(field.size());
    // The highest byte goes first: the 11 bytes of "ssh-ed25519" are preceded by 00 00 00 0B. The
    // length must fit in 32 bits.
    buffer.push_back(static_cast<std::uint8_t>(size >> 24));
    buffer.push_back(static_cast<std::uint8_t>(size >> 16));
    buffer.push_back(static_cast<std::uint8_t>(size >> 8));
    buffer.push_back(static_cast<std::uint8_t>(size));
    buffer.insert(buffer.end(), field.begin(), field.end());
}

std::string hostPublicKeyLine(const SecretBytes& seed) {
    if (seed.size() != seedSize) throw AssistEmbeddedServerError::invalidHostKeySeed();
    const Bytes publicKey = Ed25519::publicKey(seed);
    constexpr std::string_view type = "ssh-ed25519";
    // The type name is needed inside the blob as well as in front of it. The blob is 4 + 11 + 4 +
    // 32 = 51 bytes, which is 68 base64 characters; with the 12 of "ssh-ed25519 " that makes 80.
    Bytes blob;
    appendSSHField(ByteView(reinterpret_cast<const std::uint8_t*>(type.data()), type.size()), blob);
    appendSSHField(publicKey, blob);
    return "ssh-ed25519 " + Base64::encode(blob);
}

SecretBytes configurationText(const std::vector<AssistEmbeddedAuthorizedGrant>& grants, const SecretBytes* seed) {
    // Sorted again because the caller's list may come in any order; the text then does not depend
    // on the order of distinct ids.
    std::vector<AssistEmbeddedAuthorizedGrant> sorted = grants;
    std::stable_sort(sorted.begin(), sorted.end(), [](const AssistEmbeddedAuthorizedGrant& a, const AssistEmbeddedAuthorizedGrant& b) {
        return a.requestId < b.requestId;
    });
    // Port 0 lets the system choose a free port, so the real one is known only once the server
    // reports it.
    std::string head = "bind 127.0.0.1:0\n";
    for (const AssistEmbeddedAuthorizedGrant& grant : sorted) {
        // The id is joined into a line split by blanks and line feeds, so it is checked first; one
        // containing either would change how the line reads.
        if (!isValidGrantIdentifier(grant.requestId)) throw AssistEmbeddedServerError::invalidGrantIdentifier();
        head += "authorized-grant " + grant.requestId + " " + grant.publicKey + "\n";
    }
    const SecretBytes hex = seed ? Hex::encodeSecret(seed->exposedView()) : SecretBytes();
    constexpr std::string_view seedKey = "host-key-seed ";
    constexpr std::string_view end = "end\n";
    // Sized exactly in advance so the seed is written straight into its final buffer and never
    // into a growing string. Without grants but with a seed that is 17 + 14 + 64 + 1 + 4 = 100
    // bytes, the 1 being the line feed after the hex.
    SecretBytes text(head.size() + (seed ? seedKey.size() + hex.size() + 1 : 0) + end.size());
    std::size_t at = 0;
    const auto put = [&](ByteView bytes) {
        // Copies without a bounds check, so any part added below must also be added to the size
        // above.
        std::copy(bytes.begin(), bytes.end(), text.data() + at);
        at += bytes.size();
    };
    const auto putText = [&](std::string_view t) { put(ByteView(reinterpret_cast<const std::uint8_t*>(t.data()), t.size())); };
    putText(head);
    if (seed) {
        putText(seedKey);
        put(hex.exposedView());
        putText("\n");
    }
    putText(end);
    return text;
}

}  // namespace AssistEmbeddedServer

}  // namespace vantle
