#pragma once

// The error of the restored-state writer and of the tagged item transactions under it.

#include "VantlePlatform/Base/Error.h"

#include <cstdint>

namespace vantle {

class RecoveryKeychainStateWriterError : public Error {
public:
    enum class Case {
        keychain,  // an item store status; the sentence is the status's own
        unsupportedSource,
        existingState,
        missingProjectKeyRegistry,
        ambiguousProjectKeyDestination,
        everyRecordRefused,
        registryWriteFailed,
        finalizationUnavailable,
        reconciliationRequired,
    };
    explicit RecoveryKeychainStateWriterError(Case c);
    static RecoveryKeychainStateWriterError keychain(std::int32_t status);

    Case kind() const noexcept { return kind_; }
    // The status of a keychain error, else 0.
    std::int32_t status() const noexcept { return status_; }
    bool operator==(const RecoveryKeychainStateWriterError& other) const noexcept {
        return kind_ == other.kind_ && status_ == other.status_;
    }

private:
    RecoveryKeychainStateWriterError(Case c, std::int32_t status);
    Case kind_;
    std::int32_t status_;
};

}  // namespace vantle
