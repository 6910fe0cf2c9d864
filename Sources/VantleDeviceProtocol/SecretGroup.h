#pragma once

// A secret group: the parties who share custody of one project's secrets and, for each party,
// the devices that act for it. The membership list the rest of the system trusts, so every
// write through the group registry validates it first.

#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantleDeviceProtocol/Formation.h"
#include "VantleDeviceProtocol/Party.h"

#include <string>
#include <string_view>
#include <vector>

namespace vantle {

struct SecretGroup {
    static constexpr std::string_view schemaVersionLabel = "quillmark.group.v1";  // `schemaVersion` (static)

    std::string id;
    std::string project;
    std::string displayName;  // what people see, as opposed to the project identifier
    Formation formation = Formation::singleParty;
    std::vector<Party> parties;
    BridgeDate createdAt{};
    BridgeDate updatedAt{};
    std::string schemaVersion{schemaVersionLabel};

    // The group rules, then each party's, then device uniqueness across parties, then the
    // formation rule; throws DeviceProtocolError::invalid with the first failed rule's sentence.
    void validate() const;

    static constexpr auto fields() {
        using DocumentFields::field;
        return std::make_tuple(field("id", &SecretGroup::id), field("project", &SecretGroup::project),
                               field("displayName", &SecretGroup::displayName), field("formation", &SecretGroup::formation),
                               field("parties", &SecretGroup::parties),
                               field("createdAt", &SecretGroup::createdAt, DocumentFields::WrittenFormDate{}),
                               field("updatedAt", &SecretGroup::updatedAt, DocumentFields::WrittenFormDate{}),
                               field("schemaVersion", &SecretGroup::schemaVersion));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    // Throws DocumentError; validates nothing.
    static SecretGroup decode(const nlohmann::json& object) { return DocumentFields::decode<SecretGroup>(object); }

    // Every field in order; texts are equal when they are canonically equivalent Unicode (the
    // same text typed or stored in another normalisation form is the same group).
    friend bool operator==(const SecretGroup& a, const SecretGroup& b);
};

}  // namespace vantle
