/*
 * Builds the list of catalogue credentials with their stored state, times and recent audit
 * entries, and turns it into JSON. The builder takes the audit entries once, then asks the
 * inspector about each credential in catalogue order and joins the two by credential name. The
 * inspector looks in the custody broker or in the keychain items, according to its backend, and
 * asks about existence and not for the value. No value is therefore part of an entry or of the
 * JSON document.
 */
#include "Vantle/Operator/OperatorInventory.h"

#include "VantleDocuments/AgentBridgeError.h"
#include "VantleCredentialProtocol/OperatorCredentialCatalog.h"
#include "VantleCustodyClient/CustodyBrokerValueStore.h"
#include "VantlePlatform/FileStatus.h"

namespace vantle {

// Null pointers are accepted; the client or item store the backend needs is made on first use and
// then kept.
KeychainOperatorCredentialInspector::KeychainOperatorCredentialInspector(OperatorCredentialKeychainBackend backend,
                                                                         std::shared_ptr<CustodyBrokerRequesting> custodyClient,
                                                                         std::shared_ptr<KeychainItems> items)
    : backend_(backend), client_(std::move(custodyClient)), items_(std::move(items)) {}

OperatorCredentialStatus KeychainOperatorCredentialInspector::status(std::string_view service, std::string_view account) {
    if (backend_ == OperatorCredentialKeychainBackend::login) {
        if (!client_) client_ = OperatorCredentialKeychain::defaultCustodyClient();
        // On this path only existence is asked for, so both times stay empty even for a stored
        // credential.
        return {CustodyBrokerValueStore(client_).exists(std::string(service), std::string(account)), std::nullopt, std::nullopt};
    }
    if (!items_) items_ = std::make_shared<KeychainItems>();
    try {
        // An absent item ends here with a default status, before its file is looked at.
        if (!items_->exists(service, account)) return {};
    } catch (const KeychainItemsError& error) {
        throw AgentBridgeError::io("The operator credential state could not be read: " + OperatorCredentialKeychain::statusReason(error.status()));
    }
    OperatorCredentialStatus result{true, std::nullopt, std::nullopt};
    // The modification time is that of the item's file, in whole seconds: 12.7 seconds would
    // become 12. If no regular file is found the time stays empty, but the item still counts as
    // stored. No creation time is filled in.
    if (auto file = FileStatus::ofEntry(items_->itemPath(service, account)); file && file->isRegular()) {
        result.modifiedAt = BridgeDate(std::chrono::duration_cast<BridgeDate::duration>(std::chrono::seconds(file->modified.seconds)));
    }
    return result;
}

// An empty optional means the accounts could not be listed, either because the backend is not
// login or because the broker call failed. An empty set means the listing worked and found none,
// so callers must keep the two apart.
std::optional<std::set<std::string>> KeychainOperatorCredentialInspector::storedAccounts(std::string_view service) noexcept {
    if (backend_ != OperatorCredentialKeychainBackend::login) return std::nullopt;
    try {
        if (!client_) client_ = OperatorCredentialKeychain::defaultCustodyClient();
        std::set<std::string> accounts;
        for (const auto& record : CustodyBrokerValueStore(client_).list(std::string(service))) accounts.insert(record.record().account());
        return accounts;
    } catch (...) {
        return std::nullopt;
    }
}

BridgeJSONValue OperatorCredentialInventory::Entry::toJSON() const {
    BridgeJSONValue document = BridgeJSONValue::object();
    document.set("account", BridgeJSONValue(account));
    document.set("createdAt", createdAt);
    document.set("deliveryClass", BridgeJSONValue(deliveryClass));
    document.set("deliveryIdentifiers", BridgeJSONValue(deliveryIdentifiers));
    document.set("displayLabel", BridgeJSONValue(displayLabel));
    document.set("modifiedAt", modifiedAt);
    document.set("name", BridgeJSONValue(name));
    document.set("recentReads", AgentBridgeJSON::documentArray(recentReads));
    document.set("stored", BridgeJSONValue(stored));
    return document;
}

// The overall status is written as the inventory holds it; the builder below leaves it at its
// default.
BridgeJSONValue OperatorCredentialInventory::toJSON() const {
    BridgeJSONValue document = BridgeJSONValue::object();
    document.set("credentials", AgentBridgeJSON::documentArray(credentials));
    document.set("status", BridgeJSONValue(status));
    return document;
}

// An exception from the audit store or from a single status check ends the whole build, so a
// partial inventory is never returned.
OperatorCredentialInventory OperatorInventoryBuilder::build(OperatorCredentialInspecting& inspector, const OperatorAuditStore& auditStore) {
    const std::vector<OperatorAuditEntry> audit = auditStore.entries();
    OperatorCredentialInventory inventory;
    for (const OperatorCredential& credential : OperatorCredentialCatalog::all()) {
        const OperatorCredentialStatus status = inspector.status(OperatorCredentialCatalog::service, credential.account);
        OperatorCredentialInventory::Entry entry;
        entry.account = credential.account;
        entry.createdAt = status.createdAt;
        entry.deliveryClass = std::string(credential.deliveryClass.label());
        entry.deliveryIdentifiers = credential.deliveryClass.identifiers();
        entry.displayLabel = credential.displayLabel;
        entry.modifiedAt = status.modifiedAt;
        entry.name = credential.name;
        // Entries are matched by credential name alone, whatever their lane or outcome. The first
        // matches in the store's order are kept, and the loop stops once the limit is reached.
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
