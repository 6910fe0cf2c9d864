/*
 * Keeps the device key as one item of the protected item store and turns that store's own errors
 * into device identity errors with the same status.
 */
#include "Vantle/Keychain/KeychainDeviceKeyStore.h"

#include "Vantle/Keychain/DeviceIdentityStoreError.h"
#include "VantlePlatform/ItemStore/KeychainItems.h"

namespace vantle {

KeychainDeviceKeyStore::KeychainDeviceKeyStore(std::shared_ptr<KeychainItems> items) : items_(std::move(items)) {}

KeychainItems& KeychainDeviceKeyStore::items() {
    // Made on first use, so constructing this object opens no item store.
    if (!items_) items_ = std::make_shared<KeychainItems>();
    return *items_;
}

std::optional<SecretBytes> KeychainDeviceKeyStore::loadRawKey() {
    try {
        return items().data(service, account);
    } catch (const KeychainItemsError& error) {
        throw DeviceIdentityStoreError::readFailed(error.status());
    }
}

void KeychainDeviceKeyStore::saveRawKey(const SecretBytes& rawKey) {
    // An add is refused while the account still has an item, so any earlier one must go first.
    try {
        (void)items().remove(service, account);
    } catch (...) {
        // As the delete before an add always has: its result does not matter, the add's does.
    }
    try {
        items().add(service, account, rawKey.exposedView());
    } catch (const KeychainItemsError& error) {
        throw DeviceIdentityStoreError::persistFailed(error.status());
    }
}

}  // namespace vantle
