#pragma once

#include "VantlePlatform/Base/Error.h"

#include <cstdint>

namespace vantle {

enum class PrivateKeychainMigrationErrorCase {
    keychainReadFailed,
    keychainWriteFailed,
    invalidArguments,
    untrustedParent,
    authenticationFailed,
    invalidItem,
    duplicateItem,
    invalidChallenge,
    untrustedCandidate,
    migrationMismatch,
    protocolFailure,
};

// The one error of the migration of stored items from an earlier build.
class PrivateKeychainMigrationError : public CaseDetailError<PrivateKeychainMigrationErrorCase, std::int32_t> {
public:
    // The code of a read or write failure (ignored for the other cases).
    explicit PrivateKeychainMigrationError(Case c, std::int32_t code = 0);
    std::int32_t code() const noexcept { return detail(); }
    friend bool operator==(const PrivateKeychainMigrationError& a, const PrivateKeychainMigrationError& b) noexcept { return a.equals(b); }
};

}  // namespace vantle
