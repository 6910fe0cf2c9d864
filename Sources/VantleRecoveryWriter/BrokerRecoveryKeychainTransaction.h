#pragma once

// A restore's tagged transaction on custody behind the broker, one broker run per operation.
// The tag is the custody record's metadata; a persistent reference is the canonical metadata of
// the record's identifier. The device key goes into the app's own custody record of it
// (CustodyDeviceIdentityRecord), the one the device store reads in this posture. Only the restore
// services may be touched: the operator credentials, that record, and the item store's device
// service, which an unfinished restore of an earlier build may have left tagged.

#include "VantleCustodyClient/CustodyBrokerRequesting.h"
#include "VantleCustodyClient/CustodyBrokerValueStore.h"
#include "VantleRecoveryWriter/RecoveryKeychainTransacting.h"

#include <memory>

namespace vantle {

class BrokerRecoveryKeychainTransaction final : public RecoveryKeychainTransacting {
public:
    explicit BrokerRecoveryKeychainTransaction(std::shared_ptr<CustodyBrokerRequesting> client);

    // CustodyDeviceIdentityRecord::service.
    std::string_view deviceIdentityDestination() const override;

    // inconsistentKeychain for a tag that is not 32 bytes (no broker is started); unavailable
    // when a list fails.
    std::vector<RecoveryFinalizationKeychainItem> recoveryItems(ByteView transactionTag) override;
    // rollbackFailed for a reference that does not decode, names another service, or whose delete
    // fails; a record already gone is no error.
    void deleteRecoveryItem(ByteView persistentReference) override;
    // keychain(-50) for a query outside the restore services (no broker is started); keychain(-25291)
    // for any broker failure.
    bool isAbsent(const RecoveryKeychainQuery& query) override;
    // The same errors as isAbsent.
    bool holds(ByteView value, const RecoveryKeychainQuery& query) override;
    // existingState when the record exists; keychain(-25291) for any broker failure.
    Bytes insert(ByteView value, const RecoveryKeychainQuery& query) override;

private:
    CustodyBrokerValueStore custody_;
};

}  // namespace vantle
