#pragma once

#include "VantleDocuments/EnumNames.h"
#include "VantlePlatform/Base/Error.h"

#include <array>
#include <cstdint>
#include <optional>

namespace vantle {

// The durable steps of the pending enrollment store's changes, in the order they are reached. A
// crash injector given to the store is called at each; an error it throws stops the change there,
// as a crash at that moment would. Production stores have none.
enum class PersonalRecoveryPendingEnrollmentCrashPoint {
    installingAuthorityStored,
    encryptedFileDataSynchronized,
    encryptedFileInstalled,
    preparedAuthorityStored,
    confirmedAuthorityStored,
    encryptedFileRemoved,
    authorityRemoved,
};

constexpr auto enumNames(PersonalRecoveryPendingEnrollmentCrashPoint) {
    using Point = PersonalRecoveryPendingEnrollmentCrashPoint;
    return std::to_array<EnumName<Point>>({
        {Point::installingAuthorityStored, "installingAuthorityStored"},
        {Point::encryptedFileDataSynchronized, "encryptedFileDataSynchronized"},
        {Point::encryptedFileInstalled, "encryptedFileInstalled"},
        {Point::preparedAuthorityStored, "preparedAuthorityStored"},
        {Point::confirmedAuthorityStored, "confirmedAuthorityStored"},
        {Point::encryptedFileRemoved, "encryptedFileRemoved"},
        {Point::authorityRemoved, "authorityRemoved"},
    });
}

// The pending enrollment store's refusals; what() is the fixed sentence (for keychain the item
// store's sentence for the status, for injectedCrash followed by the point's name).
class PersonalRecoveryPendingEnrollmentError : public Error {
public:
    enum class Case { keychain, injectedCrash, invalidRecord, invalidAuthorityState, alreadyPending, wrongTransaction, unavailable };

    explicit PersonalRecoveryPendingEnrollmentError(Case c);
    static PersonalRecoveryPendingEnrollmentError keychain(std::int32_t status);
    static PersonalRecoveryPendingEnrollmentError injectedCrash(PersonalRecoveryPendingEnrollmentCrashPoint point);

    Case kind() const noexcept { return kind_; }
    // The item store's status of a keychain failure; 0 for the other cases.
    std::int32_t status() const noexcept { return status_; }
    std::optional<PersonalRecoveryPendingEnrollmentCrashPoint> crashPoint() const noexcept { return point_; }
    bool operator==(const PersonalRecoveryPendingEnrollmentError& other) const noexcept {
        return kind_ == other.kind_ && status_ == other.status_ && point_ == other.point_;
    }

private:
    PersonalRecoveryPendingEnrollmentError(Case c, std::int32_t status, std::optional<PersonalRecoveryPendingEnrollmentCrashPoint> point);
    Case kind_;
    std::int32_t status_ = 0;
    std::optional<PersonalRecoveryPendingEnrollmentCrashPoint> point_;
};

}  // namespace vantle
