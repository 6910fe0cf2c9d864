/*
 * Builds, checks and serialises the request that ties one update transaction to its launch
 * acknowledgement. A request made in the hand-off and one parsed from launch arguments both pass
 * through make(), so the same field rules hold for each. launchArguments and parseIfPresent must
 * agree on every position. One document writer produces both the bytes under the authentication
 * code and the acknowledgement that carries the code, so the two differ by that member alone.
 */
#include "Vantle/Update/UpdateLaunchHealthRequest.h"

#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Crypto/Hmac.h"
#include "VantlePlatform/Crypto/Sha256.h"
#include "VantlePlatform/Crypto/Uuid.h"
#include "VantleUpdateProtocol/PrivateUpdateTransactionReceipt.h"

#include <charconv>
#include <cstdint>

namespace vantle {

namespace {

using HealthCase = UpdateLaunchHealthRequest::ValidationError::Case;

// The path in its standard form: "." and ".." resolved, no trailing "/".
std::string standardisedPathText(const std::filesystem::path& path) {
    // Works on the text only: links are not resolved and the path need not exist. "/a/b/../c/"
    // becomes "/a/c/" and then "/a/c", while a lone "/" is kept.
    std::string text = path.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

void appendMember(std::string& out, std::string_view key, std::string_view value) {
    // A size of 1 means only the opening brace is there, so the first member gets no comma.
    if (out.size() > 1) out += ',';
    out += '"';
    out += key;
    out += "\":\"";
    // Nothing is escaped, so a value must hold no quote, backslash or control character.
    out += value;
    out += '"';
}

// Members stand in alphabetical order, without spaces and with a closing newline. The
// authentication code covers these exact bytes, so a change of order or spacing changes the code.
// The acknowledgement path is not part of the document.
std::string healthDocument(const UpdateLaunchHealthRequest& request, const std::optional<std::string>& authentication) {
    std::string out = "{";
    appendMember(out, "artifactSha256", request.artifactSHA256);
    if (authentication) appendMember(out, "authentication", *authentication);
    if (request.keychainMigrationHMAC) appendMember(out, "keychainMigrationHmac", *request.keychainMigrationHMAC);
    appendMember(out, "schemaVersion", UpdateLaunchHealthRequest::schema);
    appendMember(out, "targetPathSha256", request.targetPathSHA256);
    appendMember(out, "transactionId", request.transactionId);
    appendMember(out, "version", request.version);
    out += "}\n";
    return out;
}

}  // namespace

// These strings end up in the failure receipt, whose writer refuses a code that
// PrivateUpdateTransactionReceipt::isFailureCode does not accept; a new case must be accepted
// there too.
std::string_view UpdateLaunchHealthRequest::ValidationError::failureCode(Case c) noexcept {
    switch (c) {
    case HealthCase::invalidArguments: return "invalid-arguments";
    case HealthCase::invalidTransaction: return "invalid-transaction";
    case HealthCase::invalidVersion: return "invalid-version";
    case HealthCase::invalidDigest: return "invalid-digest";
    case HealthCase::invalidAcknowledgementPath: return "invalid-acknowledgement-path";
    case HealthCase::unsafeAcknowledgementDirectory: return "unsafe-acknowledgement-directory";
    case HealthCase::versionMismatch: return "version-mismatch";
    case HealthCase::targetPathMismatch: return "target-path-mismatch";
    case HealthCase::acknowledgementExists: return "acknowledgement-exists";
    case HealthCase::acknowledgementWriteFailed: return "acknowledgement-write-failed";
    case HealthCase::invalidAuthenticationChallenge: return "invalid-authentication-challenge";
    case HealthCase::untrustedSupervisor: return "untrusted-supervisor";
    case HealthCase::forcedRollbackAcceptance: return "forced-rollback-acceptance";
    }
    return "candidate-startup-refused";
}

UpdateLaunchHealthRequest::ValidationError::ValidationError(Case c) : CaseError(c, std::string(failureCode(c))) {}

bool UpdateLaunchHealthRequest::isCanonicalVersion(std::string_view version) noexcept {
    std::size_t parts = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = version.find('.', start);
        const std::string_view part = version.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (part.empty() || (part.size() > 1 && part.front() == '0')) return false;
        for (char c : part)
            if (c < '0' || c > '9') return false;
        // The number itself is dropped; parsing it refuses a part too large for 64 signed bits,
        // such as 9223372036854775808.
        std::int64_t value = 0;
        const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
        if (error != std::errc() || end != part.data() + part.size()) return false;
        if (++parts > 4) return false;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts >= 2;
}

bool UpdateLaunchHealthRequest::isDigest(std::string_view text) noexcept { return Hex::isLowerDigest(text); }

bool UpdateLaunchHealthRequest::isWorkFolderName(std::string_view name) noexcept {
    constexpr std::string_view prefix = "vt-update-";
    // The second substr runs only after the prefix matched, so its offset is never past the end;
    // otherwise it would throw inside a noexcept function.
    return name.substr(0, prefix.size()) == prefix && Uuid::isCanonicalLowercase(name.substr(prefix.size()));
}

UpdateLaunchHealthRequest UpdateLaunchHealthRequest::make(std::string transactionId, std::string version, std::string artifactSHA256,
                                                          std::string targetPathSHA256, std::string acknowledgementPath,
                                                          std::optional<std::string> keychainMigrationHMAC) {
    // The checks run in a fixed order, and the first that fails decides the code reported.
    if (!PrivateUpdateTransactionReceipt::isTransactionId(transactionId)) throw ValidationError(HealthCase::invalidTransaction);
    if (!isCanonicalVersion(version)) throw ValidationError(HealthCase::invalidVersion);
    if (!isDigest(artifactSHA256) || !isDigest(targetPathSHA256) || (keychainMigrationHMAC && !isDigest(*keychainMigrationHMAC)))
        throw ValidationError(HealthCase::invalidDigest);
    const std::filesystem::path path(acknowledgementPath);
    // The path must already be in standard form, as it is refused rather than corrected. Its
    // parent must be named as a work folder, since the acknowledgement and the failure receipt are
    // later written into that parent. The "//" search stands apart because a library may keep a
    // leading "//" as a root name.
    if (acknowledgementPath.empty() || acknowledgementPath.front() != '/' || standardisedPathText(path) != acknowledgementPath ||
        acknowledgementPath.find("//") != std::string::npos || path.filename() != acknowledgementName ||
        !isWorkFolderName(path.parent_path().filename().string()))
        throw ValidationError(HealthCase::invalidAcknowledgementPath);
    return UpdateLaunchHealthRequest{std::move(transactionId),       std::move(version),
                                     std::move(artifactSHA256),      std::move(targetPathSHA256),
                                     std::move(acknowledgementPath), std::move(keychainMigrationHMAC)};
}

std::vector<std::string> UpdateLaunchHealthRequest::launchArguments() const {
    // The flag takes index 0 and the five fields 1 to 5, the places parseIfPresent reads.
    std::vector<std::string> arguments{std::string(flag), transactionId, version, artifactSHA256, targetPathSHA256, acknowledgementPath};
    if (keychainMigrationHMAC) {
        arguments.emplace_back(keychainMigrationFlag);
        arguments.push_back(*keychainMigrationHMAC);
    }
    return arguments;
}

std::optional<UpdateLaunchHealthRequest> UpdateLaunchHealthRequest::parseIfPresent(const std::vector<std::string>& arguments) {
    // No flag in front means an ordinary start, not an error. Once the flag is there, a malformed
    // rest throws instead of passing for an ordinary start.
    if (arguments.empty() || arguments.front() != flag) return std::nullopt;
    // Exactly six arguments, or eight with the migration flag at index 6; seven are refused, so
    // the reads below stay in range.
    if (arguments.size() != 6 && !(arguments.size() == 8 && arguments[6] == keychainMigrationFlag))
        throw ValidationError(HealthCase::invalidArguments);
    std::optional<std::string> hmac;
    if (arguments.size() == 8) hmac = arguments[7];
    return make(arguments[1], arguments[2], arguments[3], arguments[4], arguments[5], std::move(hmac));
}

// The hand-off digests the install target and the candidate digests its own bundle path, and the
// two must match. A trailing "/" makes no difference, but another route to the same folder through
// a link gives another digest.
std::string UpdateLaunchHealthRequest::pathDigest(const std::filesystem::path& path) {
    const std::string text = standardisedPathText(path);
    return Hex::encode(Sha256::hash(viewOf(text)));
}

// The document without its authentication member, final newline included; a migration HMAC, when
// present, is covered too.
Bytes UpdateLaunchHealthRequest::canonicalBinding() const {
    const std::string document = healthDocument(*this, std::nullopt);
    return Bytes(document.begin(), document.end());
}

Bytes UpdateLaunchHealthRequest::authenticatedAcknowledgement(const SecretBytes& key) const {
    const Bytes binding = canonicalBinding();
    // The code is computed before it can be inserted, so whoever checks it must rebuild the
    // binding without that member. The key is cloned, which leaves the caller's own intact.
    const auto code = HmacSha256::authenticationCode(binding, HmacKey(key.clone()));
    const std::string document = healthDocument(*this, Hex::encode(code));
    return Bytes(document.begin(), document.end());
}

}  // namespace vantle
