#pragma once

// The value-free inventory of this computer's development keys: the authorized projects and
// their declared keys from the registry, whether each key's item is stored, and each key's
// newest audit entries with a count of its lines the audit's trims took out. It never holds a
// value.

#include "VantleOperatorProtocol/OperatorAuditStore.h"
#include "VantleOperatorProtocol/OperatorCredentialCustody.h"
#include "VantleProjectProtocol/ProjectKeyStore.h"
#include "VantleDocuments/DocumentFields.h"

#include <optional>
#include <string>
#include <vector>

namespace vantle {

struct ProjectKeyInventory {
    static constexpr std::string_view schemaVersionLabel = "vantle.project-keys-inventory.v1";

    struct KeyEntry {
        std::string account;
        std::string deliveryClass;
        // The audit lines of this key that trims took out, counted: "412 earlier reads, first …,
        // last …"; absent when none were.
        std::optional<std::string> earlierReads;
        std::string field;
        std::vector<OperatorAuditEntry> recentReads;
        BridgeDate setAt;
        std::string setBy;
        bool stored = false;

        static constexpr auto fields() {
            using DocumentFields::field;
            return std::make_tuple(field("account", &KeyEntry::account), field("deliveryClass", &KeyEntry::deliveryClass),
                                   field("earlierReads", &KeyEntry::earlierReads), field("field", &KeyEntry::field),
                                   field("recentReads", &KeyEntry::recentReads, DocumentFields::OneWayList<OperatorAuditEntry>{}),
                                   field("setAt", &KeyEntry::setAt), field("setBy", &KeyEntry::setBy), field("stored", &KeyEntry::stored));
        }
        BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
        friend bool operator==(const KeyEntry&, const KeyEntry&) = default;
    };
    struct Project {
        BridgeDate authorizedAt;
        std::string authorizedBy;
        std::string id;
        std::vector<KeyEntry> keys;

        static constexpr auto fields() {
            using DocumentFields::field;
            return std::make_tuple(field("authorizedAt", &Project::authorizedAt), field("authorizedBy", &Project::authorizedBy),
                                   field("id", &Project::id), field("keys", &Project::keys, DocumentFields::OneWayList<KeyEntry>{}));
        }
        BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
        friend bool operator==(const Project&, const Project&) = default;
    };

    // The audit lines of names whose counts were merged once more than a hundred names had one
    // ("412 earlier reads, first …, last …"), which may hold a key's own; absent when none were.
    std::optional<std::string> mergedEarlierReads;
    std::vector<Project> projects;
    std::string schemaVersion{schemaVersionLabel};
    std::string status = "ok";

    static constexpr auto fields() {
        using DocumentFields::field;
        return std::make_tuple(field("mergedEarlierReads", &ProjectKeyInventory::mergedEarlierReads),
                               field("projects", &ProjectKeyInventory::projects, DocumentFields::OneWayList<Project>{}),
                               field("schemaVersion", &ProjectKeyInventory::schemaVersion), field("status", &ProjectKeyInventory::status));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    friend bool operator==(const ProjectKeyInventory&, const ProjectKeyInventory&) = default;
};

namespace ProjectKeyInventoryBuilder {
inline constexpr std::size_t recentReadsPerKey = 5;

// Reads the audit first, then the registry; asks the inspector for the service's account list
// once (only when a selected project declares a key), per key only when it cannot list. Throws
// the first error of the audit, the registry or a per-key status; no partial document.
ProjectKeyInventory build(const ProjectKeyStore& store, OperatorCredentialInspecting& inspector, const OperatorAuditStore& auditLog,
                          const std::optional<std::string>& project);
}  // namespace ProjectKeyInventoryBuilder

}  // namespace vantle
