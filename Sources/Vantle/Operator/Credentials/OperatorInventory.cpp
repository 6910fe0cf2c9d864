/*
 * Joins three sources into one value-free document: the credential catalog gives the rows, an
 * inspector says whether each has a stored item, and the audit store gives the reads. The builder
 * loads the audit once, then asks the inspector about one catalog row after another, so all rows
 * are matched against the same audit contents. The inspector reaches its store through a lazy
 * holder and answers differently for each keychain backend.
 */
#include "Vantle/Operator/Credentials/OperatorInventory.h"

#include "Vantle/Operator/Credentials/OperatorError.h"
#include "VantleOperatorProtocol/OperatorCredentialCatalog.h"

namespace vantle {

KeychainOperatorCredentialInspector::KeychainOperatorCredentialInspector(KeychainBackend backend,
                                                                         std::shared_ptr<CustodyBrokerRequesting> custodyClient)
    : keychain_(backend, std::move(custodyClient)) {}

OperatorCredentialStatus KeychainOperatorCredentialInspector::status(std::string_view service, std::string_view account) {
    KeychainStore& store = keychain_.store(service);
    // Returns before the try, so an error from the login keychain's store passes on unchanged
    // instead of gaining the sentence below.
    if (keychain_.backend() == KeychainBackend::loginKeychain) return {store.exists(account), std::nullopt, std::nullopt};
    try {
        // An absent item gives the default status, and its modification time is not asked for.
        if (!store.exists(account)) return {};
    } catch (const KeychainError& error) {
        throw OperatorError::io("The operator credential state could not be read: " +
                                OperatorCredentialKeychain::statusReason(error.code()));
    }
    OperatorCredentialStatus result{true, std::nullopt, std::nullopt};
    // No time from the store leaves modifiedAt empty while the item still counts as stored.
    if (auto modified = store.lastModified(account)) {
        result.modifiedAt = BridgeDate(std::chrono::duration_cast<BridgeDate::duration>(modified->time_since_epoch()));
    }
    return result;
}

std::optional<std::set<std::string>> KeychainOperatorCredentialInspector::storedAccounts(std::string_view service) noexcept {
    // Nothing means the accounts are unknown, which differs from an empty set, where the store was
    // listed and held none.
    if (keychain_.backend() != KeychainBackend::loginKeychain) return std::nullopt;
    try {
        return keychain_.store(service).accounts();
    } catch (...) {
        // The method is noexcept, so an exception that got past this handler would end the
        // process.
        return std::nullopt;
    }
}

OperatorCredentialInventory OperatorInventoryBuilder::build(OperatorCredentialInspecting& inspector, const OperatorAuditStore& auditStore) {
    // Every line the file holds, beyond the newest hundred too: each read is shown or counted.
    const OperatorAuditContents contents = auditStore.contents();
    const std::vector<OperatorAuditEntry>& audit = contents.entries;
    const OperatorAuditSummary& summary = contents.summary;
    OperatorCredentialInventory inventory;
    // The list is created only when there is a gap, so that none shows as an absent field and not
    // as an empty list.
    if (!summary.gaps.empty()) {
        inventory.auditGaps.emplace();
        for (const OperatorAuditGap& gap : summary.gaps) inventory.auditGaps->push_back(gap.sentence());
    }
    if (summary.unstored) inventory.unstoredNameReads = summary.unstored->sentence();
    for (const OperatorCredential& credential : OperatorCredentialCatalog::all()) {
        const OperatorCredentialStatus status = inspector.status(OperatorCredentialCatalog::service, credential.account);
        OperatorCredentialInventory::Entry entry;
        entry.account = credential.account;
        entry.createdAt = status.createdAt;
        entry.deliveryClass = std::string(credential.deliveryClass.label());
        entry.deliveryIdentifiers = credential.deliveryClass.identifiers();
        entry.displayLabel = credential.displayLabel;
        if (const OperatorAuditTrimmed* trimmed = summary.trimmedOf(credential.name)) entry.earlierReads = trimmed->sentence();
        entry.modifiedAt = status.modifiedAt;
        entry.name = credential.name;
        // Takes matches in the order the store lists them, so they are the newest only as long as
        // the store puts the newest first. With seven matches, the first five are kept and the
        // scan stops at the entry after the fifth.
        for (const OperatorAuditEntry& used : audit) {
            if (entry.recentReads.size() == recentReadsPerCredential) break;
            if (used.credential == credential.name) entry.recentReads.push_back(used);
        }
        entry.stored = status.stored;
        inventory.credentials.push_back(std::move(entry));
    }
    return inventory;
}

}  // namespace vantle
