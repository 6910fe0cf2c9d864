/*
 * Decodes the policy JSON in two stages and looks up artifacts in the result. The first stage
 * checks the shape, the key sets and the string types while it copies the fields; the second,
 * validate, checks the copied values against the constants and against each other, so decode
 * returns no policy that has passed only one of them. Refusals go through invalidPolicy, and
 * exceptions of the JSON library end as the same error. The lookups compare text exactly and hand
 * out references into the policy.
 */
#include "Vantle/CodeIdentity/PrivateLegacyBootstrapPolicy.h"

#include "Vantle/CodeIdentity/PrivateLegacyBootstrapError.h"
#include "VantleCodeSigning/CodeSigningPolicyDocument.h"
#include "VantleDocuments/JSONDuplicateKeys.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Files/BundleLayout.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <set>

namespace vantle {

namespace {

using Json = nlohmann::json;
using Case = PrivateLegacyBootstrapError::Case;
using Migration = LegacyArtifact::KeychainMigration;

// Marked noreturn so that decode's last handler can end in this call without returning a policy.
[[noreturn]] void invalidPolicy() { throw PrivateLegacyBootstrapError(Case::invalidPolicy); }

// Compares whole sets, so a missing key fails just as an extra one does. After it succeeds, at()
// on an expected key cannot miss.
bool hasExactKeys(const Json& object, const std::set<std::string>& expected) {
    if (!object.is_object()) return false;
    std::set<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.insert(it.key());
    return keys == expected;
}

// Does no conversion: a JSON number 1 is refused, not read as "1".
std::string stringAt(const Json& object, const char* key) {
    const Json& value = object.at(key);
    if (!value.is_string()) invalidPolicy();
    return value.get<std::string>();
}

// Three dot-separated decimal numbers, each without a leading zero unless it is "0", each within
// a signed 64-bit integer.
bool isReleaseVersion(std::string_view text) {
    std::size_t pieces = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        // With "1.20.3" the pieces are "1" (start 0, dot 1), "20" (start 2, dot 4) and "3" (start
        // 5, no dot left), which makes three.
        const std::string_view piece = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        ++pieces;
        // An empty piece covers "1..3" and also "1.2.", where start equals the text's length and
        // substr yields nothing. "0" passes, "01" does not.
        if (piece.empty() || (piece.size() > 1 && piece.front() == '0')) return false;
        // from_chars would take a leading minus sign, so "-1" has to be stopped here.
        for (char c : piece)
            if (c < '0' || c > '9') return false;
        std::int64_t value = 0;
        const auto parsed = std::from_chars(piece.data(), piece.data() + piece.size(), value);
        // Digits alone can still overflow: 9223372036854775808 is one past the largest signed
        // 64-bit value and sets an error code here.
        if (parsed.ec != std::errc() || parsed.ptr != piece.data() + piece.size()) return false;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return pieces == 3;
}

Migration decodeMigration(const Json& object) {
    // The bridge is read before the key set is checked, because it decides which set is right: two
    // keys for "private-candidate", four for "pinned-legacy".
    if (!object.is_object() || !object.contains("bridge") || !object.at("bridge").is_string()) invalidPolicy();
    const std::string bridge = object.at("bridge").get<std::string>();
    Migration migration;
    if (bridge == "private-candidate") {
        if (!hasExactKeys(object, {"source", "bridge"})) invalidPolicy();
        migration.bridge = Migration::Bridge::privateCandidate;
    } else if (bridge == "pinned-legacy") {
        if (!hasExactKeys(object, {"source", "bridge", "archiveSHA256", "treeSHA256"})) invalidPolicy();
        migration.bridge = Migration::Bridge::pinnedLegacy;
        migration.archiveSHA256 = stringAt(object, "archiveSHA256");
        migration.treeSHA256 = stringAt(object, "treeSHA256");
    } else {
        invalidPolicy();
    }
    // Both branches above have proved that "source" is present. Whether this source may go with
    // that bridge is left to validate.
    const std::string source = stringAt(object, "source");
    if (source == "operator-data-protection")
        migration.source = PrivateKeychainMigrationSource::operatorDataProtection;
    else if (source == "tenant-device-file")
        migration.source = PrivateKeychainMigrationSource::tenantDeviceFile;
    else
        invalidPolicy();
    return migration;
}

void validate(const PrivateLegacyBootstrapPolicy& policy) {
    if (policy.schemaVersion != PrivateLegacyBootstrapPolicy::schema) invalidPolicy();
    if (policy.canonicalTargetPath != PrivateLegacyBootstrapPolicy::canonicalTarget()) invalidPolicy();
    const auto& artifacts = policy.legacyArtifacts;
    if (artifacts.empty() || artifacts.size() > PrivateLegacyBootstrapPolicy::largestArtifactCount) invalidPolicy();
    // A set drops repeats, so a set smaller than the list reveals a duplicate: two artifacts with
    // the same id leave one entry against a list size of two. Ids, archive digests and tree
    // digests are each compared within their own kind.
    std::set<std::string> ids, archives, trees;
    for (const auto& artifact : artifacts) {
        ids.insert(artifact.id);
        archives.insert(artifact.archiveSHA256);
        trees.insert(artifact.treeSHA256);
    }
    if (ids.size() != artifacts.size() || archives.size() != artifacts.size() || trees.size() != artifacts.size()) invalidPolicy();
    for (const auto& artifact : artifacts) {
        if (!CodeSigningPolicyDocument::validIdentifier(artifact.id)) invalidPolicy();
        if (!isReleaseVersion(artifact.version)) invalidPolicy();
        if (!Hex::isLowerDigest(artifact.archiveSHA256) || !Hex::isLowerDigest(artifact.treeSHA256)) invalidPolicy();
        const Migration& migration = artifact.keychainMigration;
        // The source dictates the bridge. operatorDataProtection needs pinnedLegacy with both
        // digests present and well formed, the presence tests coming before the dereferences;
        // tenantDeviceFile needs privateCandidate with neither digest set.
        switch (migration.source) {
        case PrivateKeychainMigrationSource::operatorDataProtection:
            if (migration.bridge != Migration::Bridge::pinnedLegacy || !migration.archiveSHA256 || !migration.treeSHA256 ||
                !Hex::isLowerDigest(*migration.archiveSHA256) || !Hex::isLowerDigest(*migration.treeSHA256))
                invalidPolicy();
            break;
        case PrivateKeychainMigrationSource::tenantDeviceFile:
            if (migration.bridge != Migration::Bridge::privateCandidate || migration.archiveSHA256 || migration.treeSHA256) invalidPolicy();
            break;
        }
    }
}

}  // namespace

std::string PrivateLegacyBootstrapPolicy::canonicalTarget() { return Locations::installedApp(); }

PrivateLegacyBootstrapPolicy PrivateLegacyBootstrapPolicy::decode(ByteView bytes) {
    try {
        // A repeated key would let two readers of the same bytes disagree about the pins.
        const auto reading = JSONDuplicateKeys::parse<Json>(bytes);
        if (reading.fault != JSONDuplicateKeys::Fault::none) invalidPolicy();
        const Json& top = reading.document;
        if (!hasExactKeys(top, {"schemaVersion", "canonicalTargetPath", "legacyArtifacts"})) invalidPolicy();
        const Json& artifacts = top.at("legacyArtifacts");
        // Has to come before the loop, since the JSON library would also iterate over an object,
        // yielding its values.
        if (!artifacts.is_array()) invalidPolicy();
        PrivateLegacyBootstrapPolicy policy;
        policy.schemaVersion = stringAt(top, "schemaVersion");
        policy.canonicalTargetPath = stringAt(top, "canonicalTargetPath");
        for (const Json& element : artifacts) {
            if (!hasExactKeys(element, {"id", "version", "archiveSHA256", "treeSHA256", "keychainMigration"})) invalidPolicy();
            LegacyArtifact artifact;
            artifact.id = stringAt(element, "id");
            artifact.version = stringAt(element, "version");
            artifact.archiveSHA256 = stringAt(element, "archiveSHA256");
            artifact.treeSHA256 = stringAt(element, "treeSHA256");
            artifact.keychainMigration = decodeMigration(element.at("keychainMigration"));
            policy.legacyArtifacts.push_back(std::move(artifact));
        }
        validate(policy);
        return policy;
    } catch (const PrivateLegacyBootstrapError&) {
        throw;
    } catch (const std::exception&) {
        // Takes in the JSON library's exceptions and other standard ones, so that callers meet a
        // single error type for a policy that cannot be read.
        invalidPolicy();
    }
}

// The reference points into legacyArtifacts, so it is valid only while this policy lives and the
// vector is not changed. In a decoded policy the pins are lowercase hex, so an uppercase spelling
// of a digest finds nothing.
const LegacyArtifact& PrivateLegacyBootstrapPolicy::artifactWithArchiveSHA256(std::string_view digest) const {
    for (const auto& artifact : legacyArtifacts)
        if (artifact.archiveSHA256 == digest) return artifact;
    throw PrivateLegacyBootstrapError(Case::archiveNotPinned);
}

// The reference has the same limited life as above, and an unknown id raises the same case as an
// unknown digest.
const LegacyArtifact& PrivateLegacyBootstrapPolicy::artifactWithId(std::string_view id) const {
    for (const auto& artifact : legacyArtifacts)
        if (artifact.id == id) return artifact;
    throw PrivateLegacyBootstrapError(Case::archiveNotPinned);
}

}  // namespace vantle
