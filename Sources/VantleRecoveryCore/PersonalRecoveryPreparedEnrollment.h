#pragma once

// An enrollment between its preparation and its resumption: the transaction, the fresh personal
// recovery root whose 24 words are the Recovery Phrase, and the first vault generation built
// from it. The only personal recovery document that holds a secret; nothing here serializes it
// (the pending enrollment store seals its fields in a file of its own and rebuilds it through
// the validating constructor). Every holder scrubs its copy when done with it.

#include "VantlePlatform/Crypto/SecretBytes.h"
#include "VantleRecoveryProtocol/RecoveryVaultBuilder.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vantle {

class PersonalRecoveryPreparedEnrollment {
public:
    static constexpr std::string_view currentSchemaVersion = "vantle.personal-recovery-prepared-enrollment.v1";
    static constexpr std::size_t rootByteCount = 32;

    // Sets the label, then validates; throws PersonalRecoveryError(invalidPreparedEnrollment)
    // and keeps nothing when any check fails.
    PersonalRecoveryPreparedEnrollment(std::string transactionId, std::int64_t createdAt, std::int64_t inventoryCount,
                                       SecretBytes personalRecoveryRoot, RecoveryVaultGenerationPackage package);

    PersonalRecoveryPreparedEnrollment(PersonalRecoveryPreparedEnrollment&&) noexcept = default;
    PersonalRecoveryPreparedEnrollment& operator=(PersonalRecoveryPreparedEnrollment&&) noexcept = default;
    // A copy with a root buffer of its own, so that scrubbing one leaves the other whole.
    PersonalRecoveryPreparedEnrollment clone() const;

    const std::string& schemaVersion() const noexcept { return schemaVersion_; }
    const std::string& transactionId() const noexcept { return transactionId_; }
    std::int64_t createdAt() const noexcept { return createdAt_; }
    std::int64_t inventoryCount() const noexcept { return inventoryCount_; }
    const SecretBytes& personalRecoveryRoot() const noexcept { return personalRecoveryRoot_; }
    const RecoveryVaultGenerationPackage& package() const noexcept { return package_; }

    // Zeros the root and empties it; a scrubbed enrollment no longer validates.
    void scrub() noexcept { personalRecoveryRoot_.wipe(); }

    // Label, transaction id, counts and root length, then the package opened with the root: the
    // wrapped vault root, descriptor, manifest and snapshot, and the four equalities that tie the
    // package to this transaction. Throws PersonalRecoveryError(invalidPreparedEnrollment) and
    // never the vault format's own error. The unwrapped vault root is wiped on every exit.
    void validate() const;

    // Whether a text is "txn_" and 32 lower-case hex digits.
    static bool isTransactionId(std::string_view text) noexcept;

    // Field by field; the roots compared in constant time.
    bool operator==(const PersonalRecoveryPreparedEnrollment& other) const;

private:
    struct Unchecked {};
    PersonalRecoveryPreparedEnrollment(Unchecked, std::string transactionId, std::int64_t createdAt, std::int64_t inventoryCount,
                                       SecretBytes personalRecoveryRoot, RecoveryVaultGenerationPackage package);

    std::string schemaVersion_;
    std::string transactionId_;
    std::int64_t createdAt_ = 0;
    std::int64_t inventoryCount_ = 0;
    SecretBytes personalRecoveryRoot_;
    RecoveryVaultGenerationPackage package_;
};

}  // namespace vantle
