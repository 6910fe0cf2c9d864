#pragma once

#include "VantlePlatform/Base/Error.h"

namespace vantle {

// The refusals of replica admission, writing and health; what() is the sentence the person reads.
class RecoveryReplicaError : public Error {
public:
    enum class Case {
        wrongRootCount,
        unsafeRoot,
        unstableRootIdentity,
        overlappingRoots,
        duplicateRootIdentity,
        duplicateFailureDomain,
        unsupportedFileProvider,
        descriptorDomainMismatch,
        coordinatedAccessFailed,
        replicaMaterializationFailed,
        replicationFailed,
    };
    explicit RecoveryReplicaError(Case c);
    Case kind() const noexcept { return kind_; }
    bool operator==(const RecoveryReplicaError& other) const noexcept { return kind_ == other.kind_; }

private:
    Case kind_;
};

}  // namespace vantle
