#pragma once

// A restore's tagged transaction on the user's own item store (KeychainItems).

#include "VantleRecoveryWriter/RecoveryKeychainTransacting.h"
#include "VantleRecoveryWriter/SystemRecoveryFinalizationKeychainAccess.h"

#include <memory>

namespace vantle {

class SystemRecoveryKeychainTransaction final : public RecoveryKeychainTransacting {
public:
    explicit SystemRecoveryKeychainTransaction(std::shared_ptr<KeychainItems> items = nullptr);

    std::vector<RecoveryFinalizationKeychainItem> recoveryItems(ByteView transactionTag) override;
    void deleteRecoveryItem(ByteView persistentReference) override;
    // keychain with the store's status; a query without service or account is keychain(-50).
    bool isAbsent(const RecoveryKeychainQuery& query) override;
    bool holds(ByteView value, const RecoveryKeychainQuery& query) override;
    // keychain with the store's status (-25299 for an item that exists); the reference carries
    // the query's tag, so only a tagged item can be deleted through it.
    Bytes insert(ByteView value, const RecoveryKeychainQuery& query) override;

private:
    std::shared_ptr<KeychainItems> items_;
    SystemRecoveryFinalizationKeychainAccess access_;
};

}  // namespace vantle
