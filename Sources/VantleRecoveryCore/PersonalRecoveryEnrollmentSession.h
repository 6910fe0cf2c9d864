#pragma once

// One enrollment between its local commit and the person's write-down confirmation. It holds
// the only copies of the 24 words and of the user vault root, and hands the words out once, and
// only after both backup copies were proven current:
//
//   A awaiting replication -> B replicated -> C words handed out -> D confirmed
//
// (B may go straight to D). Every operation but transactionId() holds the session's lock for its
// whole run, the replication I/O and the caller's confirmation commit included; the commit must
// not call back into the session. Releasing the session wipes what it still holds.

#include "VantlePlatform/Crypto/SecretBytes.h"
#include "VantleRecoveryCore/PersonalRecoveryEnrollmentReceipt.h"
#include "VantleRecoveryPersistence/RecoveryReplicaAdmission.h"
#include "VantleRecoveryPersistence/RecoveryReplicaCoordinator.h"
#include "VantleRecoveryPersistence/RecoveryReplicationHealth.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vantle {

class PersonalRecoveryEngine;

class PersonalRecoveryEnrollmentSession {
public:
    // Takes the transaction id; may throw, and its error is the confirmation's.
    using ConfirmationCommit = std::function<void(const std::string& transactionId)>;

    ~PersonalRecoveryEnrollmentSession();
    PersonalRecoveryEnrollmentSession(const PersonalRecoveryEnrollmentSession&) = delete;
    PersonalRecoveryEnrollmentSession& operator=(const PersonalRecoveryEnrollmentSession&) = delete;

    const std::string& transactionId() const noexcept { return confirmationTransactionId_; }

    // Writes the vault into both backup folders and proves both copies, once: a later call
    // returns the kept health and writes nothing. A coordinator error passes through and a health
    // that is not current is replicationRequired; either way the session may try again.
    RecoveryReplicationHealth replicateAndVerify(std::int64_t checkedAt);

    // The 24 words separated by single spaces, once. replicationRequired before a current
    // replication, phraseAlreadyDisplayed after the words were handed out or confirmed.
    SecretBytes phraseForSingleDisplay();

    // The typed words: writeDownMismatch unless they are a valid phrase of the enrolled root.
    // On a match runs the confirmation commit (its error passes through and the session stays
    // confirmable), wipes the session and returns the confirmed receipt.
    PersonalRecoveryEnrollmentReceipt confirmWriteDown(std::string_view typedWords);

private:
    friend class PersonalRecoveryEngine;
    PersonalRecoveryEnrollmentSession(SecretBytes expectedRootDigest, SecretBytes displayPhrase, SecretBytes replicationUVR,
                                      RecoveryReplicaAdmission admission, std::shared_ptr<const RecoveryReplicaCoordinator> coordinator,
                                      PersonalRecoveryEnrollmentReceipt pendingReceipt, std::string transactionId,
                                      ConfirmationCommit confirmationCommit);

    bool holdsCurrentHealth() const noexcept { return replicationHealth_ && replicationHealth_->replicationCurrent; }
    void scrubLocked() noexcept;

    std::mutex lock_;
    std::optional<SecretBytes> expectedRootDigest_;
    std::optional<SecretBytes> displayPhrase_;
    std::optional<SecretBytes> replicationUVR_;
    std::optional<RecoveryReplicationHealth> replicationHealth_;
    RecoveryReplicaAdmission replicaAdmission_;
    std::shared_ptr<const RecoveryReplicaCoordinator> replicaCoordinator_;
    PersonalRecoveryEnrollmentReceipt pendingReceipt_;
    std::string confirmationTransactionId_;
    ConfirmationCommit confirmationCommit_;
};

}  // namespace vantle
