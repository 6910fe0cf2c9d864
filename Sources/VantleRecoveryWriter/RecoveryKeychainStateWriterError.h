#pragma once

// The error of the restored-state writer and of the tagged item transactions under it.

#include "VantlePlatform/Base/Error.h"

#include <cstdint>

namespace vantle {

enum class RecoveryKeychainStateWriterErrorCase {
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

class RecoveryKeychainStateWriterError : public CaseDetailError<RecoveryKeychainStateWriterErrorCase, std::int32_t> {
public:
    explicit RecoveryKeychainStateWriterError(Case c);
    static RecoveryKeychainStateWriterError keychain(std::int32_t status);

    // The status of a keychain error, else 0.
    std::int32_t status() const noexcept { return detail(); }
    bool operator==(const RecoveryKeychainStateWriterError& other) const noexcept { return equals(other); }

private:
    RecoveryKeychainStateWriterError(Case c, std::int32_t status);
};

}  // namespace vantle
