/*
 * Holds one pending enrollment in memory and keeps its secrets from outliving it. The constructor
 * admits only a complete pair of folder identities, clone passes through that same check, and
 * scrub serves the destructor, the refused constructor and callers alike.
 */
#include "VantleRecoveryCore/Pending/PersonalRecoveryPendingEnrollment.h"

#include "VantlePlatform/Crypto/SecretBytes.h"
#include "VantleRecoveryCore/Pending/PersonalRecoveryPendingEnrollmentError.h"

namespace vantle {

PersonalRecoveryPendingEnrollment::PersonalRecoveryPendingEnrollment(PersonalRecoveryPreparedEnrollment prepared,
                                                                     std::vector<Bytes> replicaFolderIdentities)
    : prepared_(std::move(prepared)), replicaFolderIdentities_(std::move(replicaFolderIdentities)) {
    // The verdict is gathered first so that one place scrubs and throws. The scrub must be
    // explicit: a constructor that throws does not run this class's destructor.
    bool acceptable = replicaFolderIdentities_.size() == folderIdentityCount;
    for (const Bytes& identity : replicaFolderIdentities_)
        acceptable = acceptable && !identity.empty() && identity.size() <= maximumFolderIdentityBytes;
    if (!acceptable) {
        scrub();
        throw PersonalRecoveryPendingEnrollmentError(PersonalRecoveryPendingEnrollmentError::Case::invalidRecord);
    }
}

PersonalRecoveryPendingEnrollment PersonalRecoveryPendingEnrollment::clone() const {
    PersonalRecoveryPendingEnrollment copy(prepared_.clone(), replicaFolderIdentities_);
    // The constructor does not take this record, so it is copied separately.
    copy.provenBackupFolders_ = provenBackupFolders_;
    return copy;
}

// Wiping comes before clear, which would free the buffers with their bytes still in them. A second
// run, as in the destructor, finds no identities left.
void PersonalRecoveryPendingEnrollment::scrub() noexcept {
    prepared_.scrub();
    for (Bytes& identity : replicaFolderIdentities_) wipeBytes(identity);
    replicaFolderIdentities_.clear();
    provenBackupFolders_.reset();
}

bool PersonalRecoveryPendingEnrollment::operator==(const PersonalRecoveryPendingEnrollment& other) const {
    return prepared_ == other.prepared_ && replicaFolderIdentities_ == other.replicaFolderIdentities_ &&
           provenBackupFolders_ == other.provenBackupFolders_;
}

}  // namespace vantle
