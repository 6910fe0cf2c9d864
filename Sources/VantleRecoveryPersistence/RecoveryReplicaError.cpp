#include "VantleRecoveryPersistence/RecoveryReplicaError.h"

#include "VantlePlatform/Text/PlatformWords.h"

#include <string>

namespace vantle {

namespace {

std::string replicaSentence(RecoveryReplicaError::Case c) {
    using Case = RecoveryReplicaError::Case;
    switch (c) {
    case Case::wrongRootCount: return "Recovery requires exactly two replica roots";
    case Case::unsafeRoot: return "A recovery replica root is not a safe existing directory";
    case Case::unstableRootIdentity:
        return "A recovery replica root has no stable storage identity: choose a folder on a disk or a removable drive, "
               "not in a temporary file system such as /tmp";
    case Case::overlappingRoots: return "Recovery replica roots must not overlap";
    case Case::duplicateRootIdentity: return "Recovery replica roots resolve to the same filesystem object";
    case Case::duplicateFailureDomain: return "Recovery replicas must use independent storage domains";
    case Case::unsupportedFileProvider:
        return "Only ordinary drives and a folder in " + std::string(PlatformWords::cloudStorage) +
               " can hold a recovery backup. Other cloud folders are unavailable.";
    case Case::descriptorDomainMismatch: return "The selected replica domains do not match the authenticated vault descriptor";
    case Case::coordinatedAccessFailed: return "Coordinated recovery replica access failed";
    case Case::replicaMaterializationFailed:
        return "A " + std::string(PlatformWords::cloudStorage) +
               " recovery backup did not finish downloading, so its bytes could not be checked";
    case Case::replicationFailed: return "A recovery replica did not authenticate and read back byte-identically";
    }
    return "A recovery replica did not authenticate and read back byte-identically";
}

}  // namespace

RecoveryReplicaError::RecoveryReplicaError(Case c) : Error(replicaSentence(c)), kind_(c) {}

}  // namespace vantle
