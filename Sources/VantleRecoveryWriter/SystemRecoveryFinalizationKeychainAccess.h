#pragma once

// The journal's view of the user's own item store (KeychainItems): the items of the two restore
// services that carry a transaction's tag as their generic attribute, and their deletion.
//
// A persistent reference names the item's service and account together with the tag it carried
// when it was found or written. Deleting by reference removes the item only while it still carries
// that tag: an item somebody else put at the same place since is not this transaction's, and stays.

#include "VantlePlatform/ItemStore/KeychainItems.h"
#include "VantleRecoveryChannel/RecoveryFinalizationJournal.h"

#include <memory>
#include <optional>
#include <string>

namespace vantle {

class SystemRecoveryFinalizationKeychainAccess : public RecoveryFinalizationKeychainAccess {
public:
    // `items`: the store to use; the user's own when none is given.
    explicit SystemRecoveryFinalizationKeychainAccess(std::shared_ptr<KeychainItems> items = nullptr);

    // inconsistentKeychain for a tag that is not 32 bytes; unavailable when the store cannot be
    // listed.
    std::vector<RecoveryFinalizationKeychainItem> recoveryItems(ByteView transactionTag) override;
    // rollbackFailed for an empty or unreadable reference or a store that fails; an item already
    // gone (or no longer carrying the tag) is no error.
    void deleteRecoveryItem(ByteView persistentReference) override;

    struct Reference {
        std::string service;
        std::string account;
        Bytes tag;
    };
    static Bytes encodeReference(const Reference& reference);
    static std::optional<Reference> decodeReference(ByteView bytes);

protected:
    KeychainItems& items();

private:
    std::shared_ptr<KeychainItems> items_;
};

}  // namespace vantle
