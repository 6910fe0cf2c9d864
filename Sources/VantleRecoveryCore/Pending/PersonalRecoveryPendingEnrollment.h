#pragma once

// What the pending enrollment store keeps of one enrollment: the prepared enrollment (root
// included) and the two references to the chosen backup folders, opaque to the store. Callers
// scrub every pending enrollment they receive when done with it.

#include "VantlePlatform/Base/Bytes.h"
#include "VantleRecoveryCore/PersonalRecoveryPreparedEnrollment.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace vantle {

class PersonalRecoveryPendingEnrollment {
public:
    static constexpr std::size_t folderIdentityCount = 2;
    static constexpr std::size_t maximumFolderIdentityBytes = 1048576;

    // invalidRecord unless there are exactly two identities of 1 to 1,048,576 bytes each.
    PersonalRecoveryPendingEnrollment(PersonalRecoveryPreparedEnrollment prepared, std::vector<Bytes> replicaFolderIdentities);
    ~PersonalRecoveryPendingEnrollment() { scrub(); }
    PersonalRecoveryPendingEnrollment(PersonalRecoveryPendingEnrollment&&) noexcept = default;
    PersonalRecoveryPendingEnrollment& operator=(PersonalRecoveryPendingEnrollment&&) noexcept = default;
    PersonalRecoveryPendingEnrollment clone() const;

    const PersonalRecoveryPreparedEnrollment& prepared() const noexcept { return prepared_; }
    const std::vector<Bytes>& replicaFolderIdentities() const noexcept { return replicaFolderIdentities_; }

    // Zeros and empties the root and every identity.
    void scrub() noexcept;

    bool operator==(const PersonalRecoveryPendingEnrollment& other) const;

private:
    PersonalRecoveryPreparedEnrollment prepared_;
    std::vector<Bytes> replicaFolderIdentities_;
};

// What is pending: a prepared enrollment (all of it), or a confirmed transaction of which only
// the removal remains (no root, no identity).
struct PersonalRecoveryPendingEnrollmentState {
    enum class Kind { prepared, confirmed };
    Kind kind = Kind::prepared;
    std::optional<PersonalRecoveryPendingEnrollment> enrollment;  // for prepared
    std::string transactionId;                                    // both

    const std::string& confirmedTransactionId() const noexcept { return transactionId; }
};

}  // namespace vantle
