#pragma once

// The device key as an item of the user's protected item store (KeychainItems), service
// "brassfield.quillmark.device-identity", account "v1".

#include "Vantle/Keychain/DeviceKeyStoring.h"

#include <memory>
#include <string_view>

namespace vantle {

class KeychainItems;

class KeychainDeviceKeyStore : public DeviceKeyStoring {
public:
    static constexpr std::string_view service = "brassfield.quillmark.device-identity";
    static constexpr std::string_view account = "v1";

    // `items`: the item store; the user's own (KeychainItems()) when none is given.
    explicit KeychainDeviceKeyStore(std::shared_ptr<KeychainItems> items = nullptr);

    // The item's data; nothing when there is no item. Any other failure of the item store throws
    // DeviceIdentityStoreError::readFailed with its status.
    std::optional<SecretBytes> loadRawKey() override;
    // Removes any item (whatever the result), then adds one. A failure of the add throws
    // DeviceIdentityStoreError::persistFailed with its status.
    void saveRawKey(const SecretBytes& rawKey) override;
    // Does nothing: a key in the item store is never taken out of it.
    void deleteRawKey() override {}

private:
    KeychainItems& items();
    std::shared_ptr<KeychainItems> items_;
};

}  // namespace vantle
