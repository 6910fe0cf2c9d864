#pragma once

// The legacy releases the bundle lets the private bootstrap and the legacy update path start
// from: the resource "private-legacy-bootstrap-policy.json" beside the code-signing policy. For
// each it pins the digest of the published archive and the tree digest of the app that archive
// expands to, and says how its stored items move across. Decoding is strict: a key more or less,
// a wrong type or a broken rule is one refusal, invalidPolicy, with no detail.

#include "Vantle/CodeIdentity/LegacyArtifact.h"
#include "VantlePlatform/Base/Bytes.h"

#include <string>
#include <string_view>
#include <vector>

namespace vantle {

struct PrivateLegacyBootstrapPolicy {
    static constexpr std::string_view schema = "vantle.private-legacy-bootstrap-policy.v1";
    static constexpr std::string_view resourceName = "private-legacy-bootstrap-policy";
    static constexpr std::string_view resourceExtension = "json";
    static constexpr std::size_t largestArtifactCount = 4;

    std::string schemaVersion;
    std::string canonicalTargetPath;
    std::vector<LegacyArtifact> legacyArtifacts;
    friend bool operator==(const PrivateLegacyBootstrapPolicy&, const PrivateLegacyBootstrapPolicy&) = default;

    // The one install location a bootstrap may replace: the build's install location
    // (Locations::installedApp, which a test build may move to a trial install).
    static std::string canonicalTarget();

    // Throws PrivateLegacyBootstrapError(invalidPolicy) on any failure: not JSON (or a key
    // repeated), a key set other than the document's, a wrong type or an unknown name, or a
    // broken rule (schema, target, 1 to 4 artifacts with distinct ids and digests, identifiers,
    // versions, lowercase hex digests, the two allowed migration kinds).
    static PrivateLegacyBootstrapPolicy decode(ByteView bytes);

    // The first artifact, in document order, whose digest or id equals the argument exactly;
    // throws PrivateLegacyBootstrapError(archiveNotPinned) when none does.
    const LegacyArtifact& artifactWithArchiveSHA256(std::string_view digest) const;
    const LegacyArtifact& artifactWithId(std::string_view id) const;
};

}  // namespace vantle
