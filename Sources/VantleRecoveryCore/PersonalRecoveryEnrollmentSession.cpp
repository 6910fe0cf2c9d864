/*
 * Moves one enrollment from replication to confirmed words, using the secrets it still holds as
 * its state. A missing vault root with health kept means replicated, a missing phrase means handed
 * out or confirmed, and a missing root digest means confirmed. Current health gates both the
 * display and the confirmation, so replication has to succeed first. The methods share one
 * non-recursive mutex, and a step that throws leaves the secrets it would have used up in place,
 * so it can be repeated.
 */
#include "VantleRecoveryCore/PersonalRecoveryEnrollmentSession.h"

#include "VantlePlatform/Crypto/ConstantTime.h"
#include "VantlePlatform/Crypto/Sha256.h"
#include "VantleRecoveryCore/PersonalRecoveryError.h"
#include "VantleRecoveryProtocol/MnemonicRecovery.h"

namespace vantle {

PersonalRecoveryEnrollmentSession::PersonalRecoveryEnrollmentSession(SecretBytes expectedRootDigest, SecretBytes displayPhrase,
                                                                     SecretBytes replicationUVR, RecoveryReplicaAdmission admission,
                                                                     std::shared_ptr<const RecoveryReplicaCoordinator> coordinator,
                                                                     PersonalRecoveryEnrollmentReceipt pendingReceipt,
                                                                     std::string transactionId, ConfirmationCommit confirmationCommit)
    : expectedRootDigest_(std::move(expectedRootDigest)), displayPhrase_(std::move(displayPhrase)),
      replicationUVR_(std::move(replicationUVR)), replicaAdmission_(std::move(admission)), replicaCoordinator_(std::move(coordinator)),
      pendingReceipt_(std::move(pendingReceipt)), confirmationTransactionId_(std::move(transactionId)),
      confirmationCommit_(std::move(confirmationCommit)) {}

PersonalRecoveryEnrollmentSession::~PersonalRecoveryEnrollmentSession() {
    const std::lock_guard guard(lock_);
    scrubLocked();
}

// The caller must already hold lock_. Resetting an empty optional does nothing, so the destructor
// can run this again after a confirmation.
void PersonalRecoveryEnrollmentSession::scrubLocked() noexcept {
    // SecretBytes zeros its bytes as it is reset.
    expectedRootDigest_.reset();
    displayPhrase_.reset();
    replicationUVR_.reset();
}

RecoveryReplicationHealth PersonalRecoveryEnrollmentSession::replicateAndVerify(std::int64_t checkedAt) {
    const std::lock_guard guard(lock_);
    // A repeated call ignores its own checkedAt and returns the health of the first success.
    if (replicationHealth_) return *replicationHealth_;
    if (!replicationUVR_) throw PersonalRecoveryError(PersonalRecoveryError::Case::replicationRequired);
    RecoveryReplicationHealth health = replicaCoordinator_->replicateCurrent(replicaAdmission_, replicationUVR_->exposedView(), checkedAt);
    if (!health.replicationCurrent) throw PersonalRecoveryError(PersonalRecoveryError::Case::replicationRequired);
    // Dropped only once the health is current: an earlier throw keeps the root, which a retry
    // needs.
    replicationUVR_.reset();
    replicationHealth_ = health;
    return health;
}

SecretBytes PersonalRecoveryEnrollmentSession::phraseForSingleDisplay() {
    const std::lock_guard guard(lock_);
    if (!holdsCurrentHealth()) throw PersonalRecoveryError(PersonalRecoveryError::Case::replicationRequired);
    if (!displayPhrase_) throw PersonalRecoveryError(PersonalRecoveryError::Case::phraseAlreadyDisplayed);
    SecretBytes phrase = std::move(*displayPhrase_);
    // Moving from the value leaves the optional engaged, so this reset is what makes a second call
    // throw phraseAlreadyDisplayed.
    displayPhrase_.reset();
    return phrase;
}

PersonalRecoveryEnrollmentReceipt PersonalRecoveryEnrollmentSession::confirmWriteDown(std::string_view typedWords) {
    const std::lock_guard guard(lock_);
    // Checked before the health, which survives the scrub and so cannot tell a confirmed session
    // from a replicated one.
    if (!expectedRootDigest_) throw PersonalRecoveryError(PersonalRecoveryError::Case::writeDownAlreadyConfirmed);
    if (!holdsCurrentHealth()) throw PersonalRecoveryError(PersonalRecoveryError::Case::replicationRequired);
    std::optional<SecretBytes> decoded;
    try {
        decoded = RecoveryMnemonic::decode(typedWords);
    } catch (const std::exception&) {
        // Which rule the typed words broke is not the person's business here: they did not match.
        throw PersonalRecoveryError(PersonalRecoveryError::Case::writeDownMismatch);
    }
    // The session keeps only a digest of the root, so the decoded words are hashed the same way
    // and wiped before the comparison.
    Sha256Digest digest = Sha256::hash(decoded->exposedView());
    decoded.reset();
    const bool matches = constantTimeEquals(ByteView(digest.data(), digest.size()), expectedRootDigest_->exposedView());
    wipeBytes(digest.data(), digest.size());
    if (!matches) throw PersonalRecoveryError(PersonalRecoveryError::Case::writeDownMismatch);

    // Runs before the scrub: if it throws, the digest is still there and the words can be typed
    // again.
    confirmationCommit_(confirmationTransactionId_);
    scrubLocked();

    PersonalRecoveryEnrollmentReceipt receipt;
    receipt.vaultId = pendingReceipt_.vaultId;
    receipt.generation = pendingReceipt_.generation;
    receipt.manifestDigest = pendingReceipt_.manifestDigest;
    receipt.inventoryCount = pendingReceipt_.inventoryCount;
    receipt.createdAt = pendingReceipt_.createdAt;
    receipt.writeDownConfirmed = true;
    // The health is not among the scrubbed members, and the check above proved it present, so it
    // can still be read here.
    for (const RecoveryReplicaCopyStatus& replica : replicationHealth_->replicas) {
        receipt.replicaDomainIds.push_back(replica.replicaDomainId);
        receipt.replicaDomainKinds.push_back(replica.domainKind);
    }
    receipt.replicationCurrent = true;
    receipt.proves = RecoveryReplicationHealth::proofStatement();
    return receipt;
}

}  // namespace vantle
