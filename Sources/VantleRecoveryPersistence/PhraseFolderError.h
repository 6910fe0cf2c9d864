#pragma once

#include "VantleRecoveryProtocol/RecoveryProductError.h"

namespace vantle {

enum class PhraseFolderErrorCase {
    sourceUnavailable,
    sourceChanged,
    unsafeFilesystemObject,
    outputExists,
    invalidArchive,
    authenticationFailed,
    materializationFailed,
    ioFailure,
};

// The error of every archive operation; what() is the sentence the person reads.
class PhraseFolderError : public CaseError<PhraseFolderErrorCase, RecoveryProductError> {
public:
    explicit PhraseFolderError(Case c);
    bool operator==(const PhraseFolderError& other) const noexcept { return equals(other); }
};

}  // namespace vantle
