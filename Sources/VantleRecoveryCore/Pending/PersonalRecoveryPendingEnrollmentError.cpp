/*
 * Builds the pending store's exceptions and their texts. The public constructor and both factories
 * end in the private three-argument constructor, which has pendingSentence choose the text and
 * keeps the status and crash point for callers to read.
 */
#include "VantleRecoveryCore/Pending/PersonalRecoveryPendingEnrollmentError.h"

#include "VantlePlatform/ItemStore/KeychainItems.h"

#include <string>

namespace vantle {

namespace {

using ErrorCase = PersonalRecoveryPendingEnrollmentError::Case;

// The status matters for keychain alone and the point for injectedCrash alone; the other cases
// ignore both.
std::string pendingSentence(ErrorCase c, std::int32_t status, std::optional<PersonalRecoveryPendingEnrollmentCrashPoint> point) {
    switch (c) {
    case ErrorCase::keychain: {
        // A status without a text of its own falls through to the fixed sentence.
        if (std::optional<std::string> message = KeychainItems::statusMessage(status)) return *message;
        return "The pending recovery enrollment key store item is unavailable";
    }
    case ErrorCase::injectedCrash: return "Injected pending-enrollment crash at " + (point ? std::string(rawValue(*point)) : std::string());
    case ErrorCase::invalidRecord: return "The pending recovery enrollment failed authentication";
    case ErrorCase::invalidAuthorityState: return "The pending recovery enrollment authorities disagree";
    case ErrorCase::alreadyPending: return "A different recovery enrollment is already pending";
    case ErrorCase::wrongTransaction: return "The pending recovery enrollment transaction does not match";
    case ErrorCase::unavailable: return "The pending recovery enrollment store is unavailable";
    }
    // Reached just for a value outside the enum. Without a default label the compiler can warn
    // when a new case has no sentence.
    return "The pending recovery enrollment store is unavailable";
}

}  // namespace

PersonalRecoveryPendingEnrollmentError::PersonalRecoveryPendingEnrollmentError(
    Case c, std::int32_t status, std::optional<PersonalRecoveryPendingEnrollmentCrashPoint> point)
    : Error(pendingSentence(c, status, point)), kind_(c), status_(status), point_(point) {}

// Leaves status 0 and no crash point, so a failure that carries either must come from the
// factories below.
PersonalRecoveryPendingEnrollmentError::PersonalRecoveryPendingEnrollmentError(Case c)
    : PersonalRecoveryPendingEnrollmentError(c, 0, std::nullopt) {}

PersonalRecoveryPendingEnrollmentError PersonalRecoveryPendingEnrollmentError::keychain(std::int32_t status) {
    return PersonalRecoveryPendingEnrollmentError(Case::keychain, status, std::nullopt);
}

PersonalRecoveryPendingEnrollmentError
PersonalRecoveryPendingEnrollmentError::injectedCrash(PersonalRecoveryPendingEnrollmentCrashPoint point) {
    return PersonalRecoveryPendingEnrollmentError(Case::injectedCrash, 0, point);
}

}  // namespace vantle
