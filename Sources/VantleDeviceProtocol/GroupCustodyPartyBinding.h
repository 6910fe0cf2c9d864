#pragma once

// One party of a group and the devices of that party that hold the group's custody root. It has
// no check of its own: GroupCustodyRootDescriptor::validate() applies the binding rules.
// Hand-written: its bytes are part of the root descriptor's custody canonical JSON.

#include "VantleDocuments/DocumentFields.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace vantle {

struct GroupCustodyPartyBinding {
    std::string id;                         // the party's id
    std::string role;                       // the raw value of the party's role
    std::vector<std::string> deviceKeyIds;  // ascending, as validation requires

    GroupCustodyPartyBinding() = default;
    // Stores the id and role unchanged and the device key ids sorted ascending (NFC scalar order).
    GroupCustodyPartyBinding(std::string id, std::string role, std::vector<std::string> deviceKeyIds);

    static constexpr auto fields() {
        using DocumentFields::field;
        using B = GroupCustodyPartyBinding;
        return std::make_tuple(field("id", &B::id), field("role", &B::role), field("deviceKeyIds", &B::deviceKeyIds));
    }
    // {"deviceKeyIds", "id", "role"}.
    nlohmann::json toJSON() const;
    // Every key required; the array keeps the document's order. Throws DocumentError.
    static GroupCustodyPartyBinding fromJSON(const nlohmann::json& object);

    // Every field; texts canonically equivalent, the key ids element by element.
    friend bool operator==(const GroupCustodyPartyBinding& a, const GroupCustodyPartyBinding& b);
};

}  // namespace vantle
