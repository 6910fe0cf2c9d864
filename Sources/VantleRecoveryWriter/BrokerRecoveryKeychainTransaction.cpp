/*
 * Carries out a restore's keychain operations as custody requests, once the query is known to name
 * one of the permitted services. The tag that insert receives in query.generic is stored as the
 * record's metadata, and recoveryItems later finds a run's records by comparing that metadata with
 * the tag. Both methods give out the record identifier's canonical metadata as the reference,
 * which deleteRecoveryItem decodes back into a service and an account. Failures are flattened on
 * the way out: the query methods report a keychain status, the two recovery methods a journal
 * error.
 */
#include "VantleRecoveryWriter/BrokerRecoveryKeychainTransaction.h"

#include "VantleCustodyProtocol/CustodyDeviceIdentityRecord.h"
#include "VantleCustodyProtocol/CustodyRecordID.h"
#include "VantlePlatform/ItemStore/KeychainItems.h"
#include "VantleRecoveryWriter/RecoveryKeychainStateWriterError.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace vantle {
namespace {

// Serves both as the list of services a query may name and as the places recoveryItems searches. A
// service left out here could be neither written to nor swept during a rollback.
constexpr std::array<std::string_view, 3> services = {RecoveryKeychainTransacting::operatorCredentialService,
                                                      CustodyDeviceIdentityRecord::service,
                                                      RecoveryKeychainTransacting::deviceIdentityService};

bool isRestoreService(std::string_view service) { return std::find(services.begin(), services.end(), service) != services.end(); }

CustodyRecordID recordFrom(const RecoveryKeychainQuery& query) {
    // Callers run this ahead of their try blocks, so a bad query keeps its parameter status
    // instead of being turned into statusNotAvailable.
    if (!query.service || !query.account || !isRestoreService(*query.service)) {
        throw RecoveryKeychainStateWriterError::keychain(KeychainItems::statusParameter);
    }
    return CustodyRecordID(*query.service, *query.account);
}

}  // namespace

BrokerRecoveryKeychainTransaction::BrokerRecoveryKeychainTransaction(std::shared_ptr<CustodyBrokerRequesting> client)
    : custody_(std::move(client)) {}

std::string_view BrokerRecoveryKeychainTransaction::deviceIdentityDestination() const { return CustodyDeviceIdentityRecord::service; }

bool BrokerRecoveryKeychainTransaction::isAbsent(const RecoveryKeychainQuery& query) {
    const CustodyRecordID record = recordFrom(query);
    try {
        return !custody_.exists(record.service(), record.account());
    } catch (const std::exception&) {
        throw RecoveryKeychainStateWriterError::keychain(KeychainItems::statusNotAvailable);
    }
}

bool BrokerRecoveryKeychainTransaction::holds(ByteView value, const RecoveryKeychainQuery& query) {
    const CustodyRecordID record = recordFrom(query);
    try {
        const std::optional<SecretBytes> present = custody_.read(record.service(), record.account());
        // An absent record gives false just as differing bytes do; a caller that must tell the two
        // apart asks isAbsent first.
        return present && present->equals(value);
    } catch (const std::exception&) {
        throw RecoveryKeychainStateWriterError::keychain(KeychainItems::statusNotAvailable);
    }
}

Bytes BrokerRecoveryKeychainTransaction::insert(ByteView value, const RecoveryKeychainQuery& query) {
    const CustodyRecordID record = recordFrom(query);
    try {
        if (!custody_.create(value, record.service(), record.account(), query.generic)) {
            throw RecoveryKeychainStateWriterError(RecoveryKeychainStateWriterError::Case::existingState);
        }
        return record.canonicalMetadata();
    } catch (const RecoveryKeychainStateWriterError&) {
        // Lets the existingState thrown above leave unchanged. This handler has to stand before
        // the general one, which reports a keychain status instead.
        throw;
    } catch (const std::exception&) {
        throw RecoveryKeychainStateWriterError::keychain(KeychainItems::statusNotAvailable);
    }
}

std::vector<RecoveryFinalizationKeychainItem> BrokerRecoveryKeychainTransaction::recoveryItems(ByteView transactionTag) {
    using JournalCase = RecoveryFinalizationJournalError::Case;
    if (transactionTag.size() != 32) throw RecoveryFinalizationJournalError(JournalCase::inconsistentKeychain);
    const Bytes tag(transactionTag.begin(), transactionTag.end());
    std::vector<RecoveryFinalizationKeychainItem> found;
    try {
        for (const std::string_view service : services) {
            for (const CustodyRecordDescriptor& descriptor : custody_.list(std::string(service))) {
                // A record with no metadata, or with another tag, does not belong to this
                // transaction; leaving it out keeps a rollback from deleting it.
                if (!descriptor.metadata() || *descriptor.metadata() != tag) continue;
                RecoveryFinalizationKeychainItem item;
                item.target = RecoveryFinalizationTarget{descriptor.record().service(), descriptor.record().account()};
                item.persistentReference = descriptor.record().canonicalMetadata();
                found.push_back(std::move(item));
            }
        }
    } catch (const std::exception&) {
        throw RecoveryFinalizationJournalError(JournalCase::unavailable);
    }
    return found;
}

void BrokerRecoveryKeychainTransaction::deleteRecoveryItem(ByteView persistentReference) {
    using JournalCase = RecoveryFinalizationJournalError::Case;
    try {
        const CustodyRecordID record = CustodyRecordID::decodeCanonicalMetadata(persistentReference);
        // The reference is just bytes from the caller, so the service it decodes to is checked
        // before anything is removed.
        if (!isRestoreService(record.service())) throw RecoveryFinalizationJournalError(JournalCase::rollbackFailed);
        (void)custody_.remove(record.service(), record.account());
    } catch (const std::exception&) {
        throw RecoveryFinalizationJournalError(JournalCase::rollbackFailed);
    }
}

}  // namespace vantle
