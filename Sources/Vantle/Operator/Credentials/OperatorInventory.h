#pragma once

// The value-free inventory of the operator credentials: for every catalog row, whether a value is
// stored, when its item last changed (where the store can say), how the catalog lets it be
// delivered, and its newest audit entries. Nothing here ever asks for a value: the item store is
// asked whether an item exists, the custody broker whether a record exists.

#include "VantleOperatorProtocol/OperatorAuditStore.h"
#include "Vantle/Operator/Credentials/OperatorCredentialRead.h"
#include "VantleDocuments/DocumentFields.h"

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

class KeychainOperatorCredentialInspector final : public OperatorCredentialInspecting {
public:
    explicit KeychainOperatorCredentialInspector(KeychainBackend backend, std::shared_ptr<CustodyBrokerRequesting> custodyClient = nullptr);

    // loginKeychain: the custody record's existence, never any dates. dataProtection: the item's
    // existence and its file's modification time (the store keeps no creation date); a failure
    // is OperatorError::io "The operator credential state could not be read: <reason>".
    OperatorCredentialStatus status(std::string_view service, std::string_view account) override;
    // loginKeychain: the custody records' accounts (nothing when listing fails); dataProtection: nothing.
    std::optional<std::set<std::string>> storedAccounts(std::string_view service) noexcept override;

private:
    OperatorCredentialKeychain::LazyStore keychain_;
};

struct OperatorCredentialInventory {
    struct Entry {
        std::string account;
        std::optional<BridgeDate> createdAt;
        std::string deliveryClass;
        std::vector<std::string> deliveryIdentifiers;
        std::string displayLabel;
        // The audit lines of this credential that trims took out, counted: "412 earlier reads,
        // first …, last …"; absent when none were.
        std::optional<std::string> earlierReads;
        std::optional<BridgeDate> modifiedAt;
        std::string name;
        std::vector<OperatorAuditEntry> recentReads;
        bool stored = false;

        static constexpr auto fields() {
            using DocumentFields::field;
            return std::make_tuple(field("account", &Entry::account), field("createdAt", &Entry::createdAt),
                                   field("deliveryClass", &Entry::deliveryClass), field("deliveryIdentifiers", &Entry::deliveryIdentifiers),
                                   field("displayLabel", &Entry::displayLabel), field("earlierReads", &Entry::earlierReads),
                                   field("modifiedAt", &Entry::modifiedAt), field("name", &Entry::name),
                                   field("recentReads", &Entry::recentReads, DocumentFields::OneWayList<OperatorAuditEntry>{}),
                                   field("stored", &Entry::stored));
        }
        BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    // The operations the audit could not record (a full file system), one sentence a gap; absent
    // when there are none.
    std::optional<std::vector<std::string>> auditGaps;
    std::vector<Entry> credentials;
    std::string status = "ok";
    // The audit lines that trims took out of reads of names that are not stored, counted as one:
    // "320 reads of names that are not stored, first …, last …"; absent when none were.
    std::optional<std::string> unstoredNameReads;

    static constexpr auto fields() {
        using DocumentFields::field;
        return std::make_tuple(field("auditGaps", &OperatorCredentialInventory::auditGaps),
                               field("credentials", &OperatorCredentialInventory::credentials, DocumentFields::OneWayList<Entry>{}),
                               field("status", &OperatorCredentialInventory::status),
                               field("unstoredNameReads", &OperatorCredentialInventory::unstoredNameReads));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    friend bool operator==(const OperatorCredentialInventory&, const OperatorCredentialInventory&) = default;
};

namespace OperatorInventoryBuilder {

inline constexpr std::size_t recentReadsPerCredential = 5;

// One entry per catalog row, in catalog order. Throws the first failure of the audit store or
// the inspector; no partial inventory is returned.
OperatorCredentialInventory build(OperatorCredentialInspecting& inspector, const OperatorAuditStore& auditStore);

}  // namespace OperatorInventoryBuilder

}  // namespace vantle
