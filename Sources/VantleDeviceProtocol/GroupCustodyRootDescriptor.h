#pragma once

// The public face of a group custody root: the project and group it serves, its epoch, the key
// id that commits to the root, the group's formation and, per party, the devices that hold it.
// It carries no secret. Every custody document that names a root embeds one, and every custody
// operation validates it before it trusts anything else in that document.
// Hand-written: its custody canonical JSON bytes are inside the seals and ids of the documents that embed it.

#include "VantleDeviceProtocol/GroupCustodyJSON.h"
#include "VantleDeviceProtocol/GroupCustodyDate.h"
#include "VantleDeviceProtocol/GroupCustodyPartyBinding.h"
#include "VantlePlatform/Base/Bytes.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

struct GroupCustodyRootDescriptor : GroupCustodyJSON::CanonicalDocument<GroupCustodyRootDescriptor> {
    static constexpr std::string_view schemaVersionLabel = "quillmark.group-custody-root.v2";

    std::string schemaVersion{schemaVersionLabel};
    std::string project;
    std::string groupId;
    std::int64_t epoch = 0;
    std::string rootKeyId;
    std::string formation;
    std::vector<GroupCustodyPartyBinding> parties;  // ascending by id; not re-sorted here
    GroupCustodyDate createdAt{};

    GroupCustodyRootDescriptor() = default;
    // Every argument unchanged; the label is the constant.
    GroupCustodyRootDescriptor(std::string project, std::string groupId, std::int64_t epoch, std::string rootKeyId, std::string formation,
                               std::vector<GroupCustodyPartyBinding> parties, GroupCustodyDate createdAt);

    // The rules in their fixed order (label, project, group, epoch, root key id, formation,
    // parties present, ordered, distinct, each binding's rules, device key ids distinct across
    // bindings). Throws GroupCustodyError(invalidDescriptor) at the first broken one.
    void validate() const;
    // Whether some binding lists exactly this device key id (canonically equivalent text).
    bool contains(std::string_view deviceKeyId) const;

    static constexpr auto fields() {
        using DocumentFields::field;
        using D = GroupCustodyRootDescriptor;
        return std::make_tuple(field("schemaVersion", &D::schemaVersion), field("project", &D::project), field("groupId", &D::groupId),
                               field("epoch", &D::epoch), field("rootKeyId", &D::rootKeyId), field("formation", &D::formation),
                               field("parties", &D::parties, GroupCustodyJSON::Elements<GroupCustodyPartyBinding>{}),
                               field("createdAt", &D::createdAt, GroupCustodyJSON::Date{}));
    }
    nlohmann::json toJSON() const;
    // Every key required, others passed over, nothing checked. Throws DocumentError.
    static GroupCustodyRootDescriptor fromJSON(const nlohmann::json& object);

    friend bool operator==(const GroupCustodyRootDescriptor& a, const GroupCustodyRootDescriptor& b);
};

}  // namespace vantle
