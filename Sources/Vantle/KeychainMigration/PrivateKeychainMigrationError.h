#pragma once

#include "VantlePlatform/Base/Error.h"

#include <cstdint>

namespace vantle {

// The one error of the migration of stored items from an earlier build.
class PrivateKeychainMigrationError : public Error {
public:
    enum class Case {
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
    // The code of a read or write failure (ignored for the other cases).
    explicit PrivateKeychainMigrationError(Case c, std::int32_t code = 0);
    Case kind() const noexcept { return kind_; }
    std::int32_t code() const noexcept { return code_; }
    friend bool operator==(const PrivateKeychainMigrationError& a, const PrivateKeychainMigrationError& b) noexcept {
        return a.kind_ == b.kind_ && a.code_ == b.code_;
    }

private:
    Case kind_;
    std::int32_t code_;
};

}  // namespace vantle
