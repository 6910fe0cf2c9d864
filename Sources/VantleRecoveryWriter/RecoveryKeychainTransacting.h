#pragma once

// The protected item store as a restore's transaction sees it: every item the transaction writes
// carries the transaction's 32-byte tag, so that all of them can be found again and deleted when
// the restore does not finish. Two backends: the user's item store reached directly
// (SystemRecoveryKeychainTransaction) and custody behind the broker, one broker run per operation
// (BrokerRecoveryKeychainTransaction). Both are also the journal's view of the store when an
// interrupted restore is reconciled (RecoveryFinalizationJournalStore::reconcile).

#include "VantlePlatform/Base/Bytes.h"
#include "VantleRecoveryChannel/RecoveryFinalizationJournal.h"

#include <optional>
#include <string>
#include <string_view>

namespace vantle {

// One generic-password item of the store as the writer names it: its service and account, and
// for an item of a transaction the tag as its generic attribute. Items are never synchronised and
// live in the user's own store (the data-protection Keychain of the original design), so neither
// needs saying.
struct RecoveryKeychainQuery {
    std::optional<std::string> service;
    std::optional<std::string> account;
    std::optional<Bytes> generic;
};

class RecoveryKeychainTransacting : public RecoveryFinalizationKeychainAccess {
public:
    // The services a restore's transaction writes: the operator credentials and project keys, and
    // the device key's item in the item store reached directly.
    static constexpr std::string_view operatorCredentialService = "brassfield.quillmark.operator-credentials";
    static constexpr std::string_view deviceIdentityService = "brassfield.quillmark.device-identity";

    // The service of the item (account "v1") from which the app's device store takes the device
    // key on this backend, and so where a restore writes the fresh one: deviceIdentityService.
    virtual std::string_view deviceIdentityDestination() const { return deviceIdentityService; }

    // True when no item exists for the query's service and account, whatever its generic
    // attribute.
    virtual bool isAbsent(const RecoveryKeychainQuery& query) = 0;
    // True when an item exists for the query's service and account holding exactly `value`,
    // whatever its generic attribute. A backend that cannot read values back says false.
    virtual bool holds(ByteView value, const RecoveryKeychainQuery& query) {
        (void)value;
        (void)query;
        return false;
    }
    // Creates the item, never over another; returns its persistent reference.
    virtual Bytes insert(ByteView value, const RecoveryKeychainQuery& query) = 0;
};

}  // namespace vantle
