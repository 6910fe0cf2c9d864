#pragma once

// A device's signed statement, to the device that relayed it a custody root, that it stored the
// root as a capsule. It travels back through the relay and is kept as evidence; its signature
// and id cover the exact stored time, so nothing may round it.
// Hand-written: its bytes are custody canonical JSON, which its id and signature cover.

#include "VantleDeviceProtocol/GroupCustodyJSON.h"
#include "VantleDeviceProtocol/GroupCustodyDate.h"
#include "VantlePlatform/Base/Bytes.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace vantle {

struct GroupCustodyPossessionReceipt : GroupCustodyJSON::CanonicalDocument<GroupCustodyPossessionReceipt> {
    static constexpr std::string_view schemaVersionLabel = "quillmark.group-custody-possession-receipt.v1";

    std::string schemaVersion{schemaVersionLabel};
    std::string receiptId;
    std::string project;
    std::string groupId;
    std::int64_t epoch = 0;
    std::string rootKeyId;
    std::string senderDeviceKeyId;     // sent the root; receives this receipt
    std::string recipientDeviceKeyId;  // stored the capsule; signs
    std::string capsuleId;
    GroupCustodyDate storedAt{};
    Bytes signature;  // raw P-256 ECDSA r || s

    GroupCustodyPossessionReceipt() = default;
    GroupCustodyPossessionReceipt(std::string receiptId, std::string project, std::string groupId, std::int64_t epoch,
                                  std::string rootKeyId, std::string senderDeviceKeyId, std::string recipientDeviceKeyId,
                                  std::string capsuleId, GroupCustodyDate storedAt, Bytes signature);

    static constexpr auto fields() {
        using DocumentFields::field;
        using R = GroupCustodyPossessionReceipt;
        return std::make_tuple(field("schemaVersion", &R::schemaVersion), field("receiptId", &R::receiptId), field("project", &R::project),
                               field("groupId", &R::groupId), field("epoch", &R::epoch), field("rootKeyId", &R::rootKeyId),
                               field("senderDeviceKeyId", &R::senderDeviceKeyId), field("recipientDeviceKeyId", &R::recipientDeviceKeyId),
                               field("capsuleId", &R::capsuleId), field("storedAt", &R::storedAt, GroupCustodyJSON::Date{}),
                               field("signature", &R::signature));
    }
    nlohmann::json toJSON() const;
    static GroupCustodyPossessionReceipt fromJSON(const nlohmann::json& object);

    friend bool operator==(const GroupCustodyPossessionReceipt& a, const GroupCustodyPossessionReceipt& b);
};

}  // namespace vantle
