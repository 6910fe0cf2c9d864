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
    // The record of both backup folders as they were proven (RecoveryBackupFolders, canonical
    // JSON), kept so that whichever run completes the confirmed enrollment writes it; nothing
    // until the copies were proven.
    const std::optional<Bytes>& provenBackupFolders() const noexcept { return provenBackupFolders_; }
    void setProvenBackupFolders(std::optional<Bytes> record) { provenBackupFolders_ = std::move(record); }

    // Zeros and empties the root and every identity.
    void scrub() noexcept;

    bool operator==(const PersonalRecoveryPendingEnrollment& other) const;

private:
    PersonalRecoveryPreparedEnrollment prepared_;
    std::vector<Bytes> replicaFolderIdentities_;
    std::optional<Bytes> provenBackupFolders_;
};

// What is pending: a prepared enrollment (all of it), or a confirmed transaction of which only
// the removal remains (no root, no identity).
struct PersonalRecoveryPendingEnrollmentState {
    enum class Kind { prepared, confirmed };
    Kind kind = Kind::prepared;
    std::optional<PersonalRecoveryPendingEnrollment> enrollment;  // for prepared
    std::string transactionId;                                    // both
    std::optional<Bytes> provenBackupFolders;                     // for confirmed, when kept

    const std::string& confirmedTransactionId() const noexcept { return transactionId; }
};

}  // namespace vantle
