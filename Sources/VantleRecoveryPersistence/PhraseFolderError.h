#pragma once

#include "VantleRecoveryProtocol/RecoveryProductError.h"

namespace vantle {

// The error of every archive operation; what() is the sentence the person reads.
class PhraseFolderError : public RecoveryProductError {
public:
    enum class Case {
        sourceUnavailable,
        sourceChanged,
        unsafeFilesystemObject,
        outputExists,
        invalidArchive,
        authenticationFailed,
        materializationFailed,
        ioFailure,
    };
    explicit PhraseFolderError(Case c);
    Case kind() const noexcept { return kind_; }
    bool operator==(const PhraseFolderError& other) const noexcept { return kind_ == other.kind_; }

private:
    Case kind_;
};

}  // namespace vantle
