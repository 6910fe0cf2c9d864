#include "VantleRecoveryCore/Pending/PersonalRecoveryPendingEnrollment.h"

#include "VantlePlatform/Crypto/SecretBytes.h"
#include "VantleRecoveryCore/Pending/PersonalRecoveryPendingEnrollmentError.h"

namespace vantle {

PersonalRecoveryPendingEnrollment::PersonalRecoveryPendingEnrollment(PersonalRecoveryPreparedEnrollment prepared,
                                                                     std::vector<Bytes> replicaBookmarks)
    : prepared_(std::move(prepared)), replicaBookmarks_(std::move(replicaBookmarks)) {
    bool acceptable = replicaBookmarks_.size() == bookmarkCount;
    for (const Bytes& bookmark : replicaBookmarks_) acceptable = acceptable && !bookmark.empty() && bookmark.size() <= maximumBookmarkBytes;
    if (!acceptable) {
        scrub();
        throw PersonalRecoveryPendingEnrollmentError(PersonalRecoveryPendingEnrollmentError::Case::invalidRecord);
    }
}

PersonalRecoveryPendingEnrollment PersonalRecoveryPendingEnrollment::clone() const {
    return PersonalRecoveryPendingEnrollment(prepared_.clone(), replicaBookmarks_);
}

void PersonalRecoveryPendingEnrollment::scrub() noexcept {
    prepared_.scrub();
    for (Bytes& bookmark : replicaBookmarks_) wipeBytes(bookmark);
    replicaBookmarks_.clear();
}

bool PersonalRecoveryPendingEnrollment::operator==(const PersonalRecoveryPendingEnrollment& other) const {
    return prepared_ == other.prepared_ && replicaBookmarks_ == other.replicaBookmarks_;
}

}  // namespace vantle
