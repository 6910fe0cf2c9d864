#pragma once

// A device's own record that it stored a capsule, and what it signs a possession receipt from.
// Nothing compares its label or its status.
// Hand-written: its bytes are custody canonical JSON, the form custody ids, signatures and seals are taken over.

#include "VantleDeviceProtocol/GroupCustodyJSON.h"
#include "VantleDeviceProtocol/DeviceCustodyCapsule.h"
#include "VantleDeviceProtocol/GroupCustodyDate.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace vantle {

struct GroupCustodyCapsuleReceipt : GroupCustodyJSON::CanonicalDocument<GroupCustodyCapsuleReceipt> {
    static constexpr std::string_view schemaVersionLabel = "quillmark.group-custody-capsule-receipt.v1";
    static constexpr std::string_view storedStatus = "stored";

    std::string schemaVersion{schemaVersionLabel};
    std::string status{storedStatus};
    std::string project;
    std::string groupId;
    std::int64_t epoch = 0;
    std::string rootKeyId;
    std::string deviceKeyId;
    std::string capsuleId;
    GroupCustodyDate storedAt{};

    GroupCustodyCapsuleReceipt() = default;
    // Copies the capsule descriptor's project, group id, epoch and root key id and the capsule's
    // recipient; the capsule id is the caller's (GroupCustodyCrypto::capsuleID), not computed here.
    GroupCustodyCapsuleReceipt(const DeviceCustodyCapsule& capsule, std::string capsuleId, GroupCustodyDate storedAt);

    static constexpr auto fields() {
        using DocumentFields::field;
        using R = GroupCustodyCapsuleReceipt;
        return std::make_tuple(field("schemaVersion", &R::schemaVersion), field("status", &R::status), field("project", &R::project),
                               field("groupId", &R::groupId), field("epoch", &R::epoch), field("rootKeyId", &R::rootKeyId),
                               field("deviceKeyId", &R::deviceKeyId), field("capsuleId", &R::capsuleId),
                               field("storedAt", &R::storedAt, GroupCustodyJSON::Date{}));
    }
    nlohmann::json toJSON() const;
    static GroupCustodyCapsuleReceipt fromJSON(const nlohmann::json& object);

    friend bool operator==(const GroupCustodyCapsuleReceipt& a, const GroupCustodyCapsuleReceipt& b);
};

}  // namespace vantle
