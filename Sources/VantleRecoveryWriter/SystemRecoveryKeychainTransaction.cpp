/*
 * Checks, compares and inserts items for a restore in one item store, and hands the search and
 * deletion of tagged items to the finalization access object. Insertion returns the same kind of
 * reference that deletion takes, so a fresh item can be rolled back directly. Store errors in the
 * check, compare and insert calls become writer errors with the store's status.
 */
#include "VantleRecoveryWriter/SystemRecoveryKeychainTransaction.h"

#include "VantleRecoveryWriter/RecoveryKeychainStateWriterError.h"

namespace vantle {
namespace {

struct Place {
    std::string service;
    std::string account;
};

// Runs before any store call, so an incomplete query is refused without touching the store.
Place placeOf(const RecoveryKeychainQuery& query) {
    if (!query.service || !query.account) throw RecoveryKeychainStateWriterError::keychain(KeychainItems::statusParameter);
    return Place{*query.service, *query.account};
}

}  // namespace

// Relies on items_ being declared before access_: members are initialised in declaration order, so
// both work on the same store, even when a new one is made here.
SystemRecoveryKeychainTransaction::SystemRecoveryKeychainTransaction(std::shared_ptr<KeychainItems> items)
    : items_(items ? std::move(items) : std::make_shared<KeychainItems>()), access_(items_) {}

// Errors from here and from deleteRecoveryItem stay journal errors; they are not turned into
// writer errors.
std::vector<RecoveryFinalizationKeychainItem> SystemRecoveryKeychainTransaction::recoveryItems(ByteView transactionTag) {
    return access_.recoveryItems(transactionTag);
}

void SystemRecoveryKeychainTransaction::deleteRecoveryItem(ByteView persistentReference) {
    access_.deleteRecoveryItem(persistentReference);
}

bool SystemRecoveryKeychainTransaction::isAbsent(const RecoveryKeychainQuery& query) {
    const Place place = placeOf(query);
    try {
        return !items_->exists(place.service, place.account);
    } catch (const KeychainItemsError& error) {
        throw RecoveryKeychainStateWriterError::keychain(error.status());
    }
}

bool SystemRecoveryKeychainTransaction::holds(ByteView value, const RecoveryKeychainQuery& query) {
    const Place place = placeOf(query);
    try {
        const std::optional<SecretBytes> present = items_->data(place.service, place.account);
        // A missing item gives false, just as a different value does; isAbsent tells the two
        // apart.
        return present && present->equals(value);
    } catch (const KeychainItemsError& error) {
        throw RecoveryKeychainStateWriterError::keychain(error.status());
    }
}

Bytes SystemRecoveryKeychainTransaction::insert(ByteView value, const RecoveryKeychainQuery& query) {
    const Place place = placeOf(query);
    // An item written outside a transaction could never be found again to be rolled back.
    if (!query.generic || query.generic->size() != 32) throw RecoveryKeychainStateWriterError::keychain(KeychainItems::statusParameter);
    try {
        items_->add(place.service, place.account, value, query.generic);
    } catch (const KeychainItemsError& error) {
        throw RecoveryKeychainStateWriterError::keychain(error.status());
    }
    // Reached only once the add has succeeded, so a reference is never returned for an item that
    // failed to be written.
    return SystemRecoveryFinalizationKeychainAccess::encodeReference({place.service, place.account, *query.generic});
}

}  // namespace vantle
