#pragma once

// The replica coordinator: admits the two folders a person chose for copies of the personal
// recovery vault, writes the local vault store into both as portable archives, and proves every
// copy by reading it back and authenticating it. A caller admits once, then replicates; health()
// re-checks all three copies without writing.
//
// Each replica is a vault store of its own (RecoveryVaultStore), so every access to it holds the
// store's flock on the replica folder: that lock is what orders a write or a read against other
// writers, as no sync agent of the desktop takes part in it.

#include "VantlePlatform/Base/Bytes.h"
#include "VantleRecoveryPersistence/RecoveryReplicaAdmission.h"
#include "VantleRecoveryPersistence/RecoveryReplicationHealth.h"
#include "VantleRecoveryProtocol/RecoveryVaultBuilder.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace vantle {

class RecoveryReplicaCoordinator {
public:
    // With the system's resolver.
    RecoveryReplicaCoordinator();
    explicit RecoveryReplicaCoordinator(std::shared_ptr<const RecoveryReplicaIdentityResolving> resolver);

    // Exactly two folders, resolved in the order given, distinct, not nested in each other or
    // in the local store, on independent failure domains (at most one network mount). Throws
    // RecoveryReplicaError at the first rule that fails; writes nothing.
    RecoveryReplicaAdmission admit(const std::filesystem::path& localStorePath,
                                   const std::vector<std::filesystem::path>& selectedRootPaths) const;

    // Whether the archive's current descriptor binds exactly the admitted replicas, role for role
    // and domain for domain. Throws descriptorDomainMismatch, or the vault format's errors.
    void validate(const RecoveryVaultPortableArchive& archive, const RecoveryReplicaAdmission& admission, ByteView uvr) const;

    // Installs the local store into both replicas, reads each back and compares it with the local
    // archive, and returns the health measured at `checkedAt`, which must be current (else
    // replicationFailed). A failure on replica-b leaves what replica-a received.
    RecoveryReplicationHealth replicateCurrent(const RecoveryReplicaAdmission& admission, ByteView uvr, std::int64_t checkedAt) const;

    // The state of the local store and of each replica against the local store's current
    // generation; a copy that cannot be read is `unavailable`, not an error. Writes nothing.
    RecoveryReplicationHealth health(const RecoveryReplicaAdmission& admission, ByteView uvr, std::int64_t checkedAt) const;

    // Resolves each admitted folder again: it must be the same folder (identity, drive and path)
    // as admitted, else chosenFolderChanged naming it. replicateCurrent runs it before it writes
    // and again once both copies read back.
    void requireAdmittedFolders(const RecoveryReplicaAdmission& admission) const;

private:
    // The admitted folder opened, and only then checked against the admission.
    FolderHandle openAdmittedFolder(const RecoveryAdmittedReplica& replica) const;

    std::shared_ptr<const RecoveryReplicaIdentityResolving> resolver_;
};

}  // namespace vantle
