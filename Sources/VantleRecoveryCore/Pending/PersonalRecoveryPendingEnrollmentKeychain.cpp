/*
 * Maps the four operations of the authority record onto one item with a fixed service and account.
 * Failures of the item store come out as the pending store's keychain error with the status
 * unchanged, so callers handle a single error type.
 */
#include "VantleRecoveryCore/Pending/PersonalRecoveryPendingEnrollmentKeychain.h"

#include "VantlePlatform/ItemStore/KeychainItems.h"
#include "VantleRecoveryCore/Pending/PersonalRecoveryPendingEnrollmentError.h"

namespace vantle {

SystemPersonalRecoveryPendingEnrollmentKeychain::SystemPersonalRecoveryPendingEnrollmentKeychain(std::shared_ptr<KeychainItems> items)
    : items_(std::move(items)) {}

// Opens the user's item store on first use. The callers do this inside their try blocks, so a
// KeychainItemsError raised while opening is translated as well.
KeychainItems& SystemPersonalRecoveryPendingEnrollmentKeychain::items() {
    if (!items_) items_ = std::make_shared<KeychainItems>();
    return *items_;
}

std::optional<SecretBytes> SystemPersonalRecoveryPendingEnrollmentKeychain::load() {
    try {
        // An absent item passes through as an empty result and is not an error; the store reads it
        // as nothing pending.
        return items().data(service, account);
    } catch (const KeychainItemsError& error) {
        throw PersonalRecoveryPendingEnrollmentError::keychain(error.status());
    }
}

void SystemPersonalRecoveryPendingEnrollmentKeychain::add(const SecretBytes& data) {
    try {
        items().add(service, account, data.exposedView());
    } catch (const KeychainItemsError& error) {
        throw PersonalRecoveryPendingEnrollmentError::keychain(error.status());
    }
}

void SystemPersonalRecoveryPendingEnrollmentKeychain::replace(const SecretBytes& data) {
    try {
        items().update(service, account, data.exposedView());
    } catch (const KeychainItemsError& error) {
        throw PersonalRecoveryPendingEnrollmentError::keychain(error.status());
    }
}

void SystemPersonalRecoveryPendingEnrollmentKeychain::remove() {
    try {
        (void)items().remove(service, account);
    } catch (const KeychainItemsError& error) {
        throw PersonalRecoveryPendingEnrollmentError::keychain(error.status());
    }
}

}  // namespace vantle
