#pragma once

// Admits the program that reads a legacy release's Keychain items during migration: either the
// private candidate itself, or a bridge app whose archive and tree are exactly the ones pinned.

#include "Vantle/CodeIdentity/LegacyArtifact.h"
#include "Vantle/CodeIdentity/LegacyBundleTreeSnapshot.h"
#include "Vantle/CodeIdentity/PrivateLegacyBootstrapError.h"

#include <optional>
#include <string>

namespace vantle::PrivateMigrationBridgeAdmission {

// The bridge archive's SHA-256 as given by the caller (absent when none was supplied). With a
// "private-candidate" artifact no archive may be given (invalidArguments); with "pinned-legacy"
// it must equal the pinned digest exactly (archiveNotPinned).
void validateArchive(const std::optional<std::string>& digest, const LegacyArtifact& artifact);

// With "private-candidate" the bridge is the candidate, so both snapshots must be equal
// (candidateMismatch); with "pinned-legacy" the bridge's tree digest must equal the pinned one
// (treeMismatch).
void validateTree(const LegacyBundleTreeSnapshot& bridge, const LegacyBundleTreeSnapshot& candidate, const LegacyArtifact& artifact);

}  // namespace vantle::PrivateMigrationBridgeAdmission
