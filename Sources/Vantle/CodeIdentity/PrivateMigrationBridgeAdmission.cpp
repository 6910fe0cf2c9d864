/*
 * Two gates that switch on the artifact's bridge: validateArchive judges the digest of a supplied
 * archive, validateTree the snapshot of the bridge app. Both return quietly to admit and throw to
 * refuse, and both work on digests computed by the caller.
 */
#include "Vantle/CodeIdentity/PrivateMigrationBridgeAdmission.h"

namespace vantle::PrivateMigrationBridgeAdmission {

using Bridge = LegacyArtifact::KeychainMigration::Bridge;
using Case = PrivateLegacyBootstrapError::Case;

void validateArchive(const std::optional<std::string>& digest, const LegacyArtifact& artifact) {
    const auto& migration = artifact.keychainMigration;
    switch (migration.bridge) {
    case Bridge::privateCandidate:
        if (digest) throw PrivateLegacyBootstrapError(Case::invalidArguments);
        return;
    case Bridge::pinnedLegacy:
        // Exact text equality: the pin is lowercase hex, and no other spelling of it is admitted.
        if (!digest || !migration.archiveSHA256 || *digest != *migration.archiveSHA256)
            throw PrivateLegacyBootstrapError(Case::archiveNotPinned);
        return;
    }
    // Reached only by a bridge value the switch does not handle; throwing keeps such a value from
    // being admitted by falling off the end.
    throw PrivateLegacyBootstrapError(Case::archiveNotPinned);
}

void validateTree(const LegacyBundleTreeSnapshot& bridge, const LegacyBundleTreeSnapshot& candidate, const LegacyArtifact& artifact) {
    const auto& migration = artifact.keychainMigration;
    switch (migration.bridge) {
    case Bridge::privateCandidate:
        if (bridge.digest != candidate.digest || bridge.entries != candidate.entries)
            throw PrivateLegacyBootstrapError(Case::candidateMismatch);
        return;
    case Bridge::pinnedLegacy:
        // The candidate snapshot plays no part in this case, and an absent pin is a refusal, not a
        // match.
        if (!migration.treeSHA256 || *migration.treeSHA256 != bridge.digest) throw PrivateLegacyBootstrapError(Case::treeMismatch);
        return;
    }
    throw PrivateLegacyBootstrapError(Case::treeMismatch);
}

}  // namespace vantle::PrivateMigrationBridgeAdmission
