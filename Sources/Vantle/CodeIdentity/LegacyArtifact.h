#pragma once

// One legacy release pinned by the bundle's bootstrap policy: its version, the digest of its
// distributed archive and of its installed bundle tree, and how its Keychain items are carried
// over. A plain value; the policy document's decoding is what makes one trustworthy.

#include "Vantle/CodeIdentity/PrivateKeychainMigrationSource.h"

#include <optional>
#include <string>

namespace vantle {

struct LegacyArtifact {
    struct KeychainMigration {
        // Which program reads the legacy items during migration: the private candidate itself
        // ("private-candidate"), or a bridge app taken from a pinned legacy archive
        // ("pinned-legacy", which then names both digests of that bridge).
        enum class Bridge { privateCandidate, pinnedLegacy };

        PrivateKeychainMigrationSource source = PrivateKeychainMigrationSource::tenantDeviceFile;
        Bridge bridge = Bridge::privateCandidate;
        std::optional<std::string> archiveSHA256;  // lowercase hex SHA-256 of the bridge archive
        std::optional<std::string> treeSHA256;     // tree digest of the bridge app
        friend bool operator==(const KeychainMigration&, const KeychainMigration&) = default;
    };

    std::string id;
    std::string version;
    std::string archiveSHA256;
    std::string treeSHA256;
    KeychainMigration keychainMigration;
    friend bool operator==(const LegacyArtifact&, const LegacyArtifact&) = default;
};

}  // namespace vantle
