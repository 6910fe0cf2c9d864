#pragma once

// The access request that travels with an invite: once the invitee has joined, this machine sends
// the signed access request for that many days. The invite receipt and the records of pending
// invites carry it in its JSON form.

#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vantle {

struct InviteAccessRequest {
    // The reason when the invite names days but no reason.
    static constexpr std::string_view defaultReason = "Help with the machine";

    std::int64_t requestedDays = 0;  // 1 to 3650 when the invite grammar made it
    std::string reason;              // display text of at most 200 characters when the grammar made it

    // {"requestedDays": integer, "reason": string}; member order is the encoder's.
    static constexpr auto fields() {
        using DocumentFields::field;
        return std::make_tuple(field("requestedDays", &InviteAccessRequest::requestedDays), field("reason", &InviteAccessRequest::reason));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    // Both members required with those JSON types; the grammar's bounds are not checked again.
    // Throws DocumentError.
    static InviteAccessRequest decode(const nlohmann::json& object) { return DocumentFields::decode<InviteAccessRequest>(object); }

    friend bool operator==(const InviteAccessRequest&, const InviteAccessRequest&) = default;
};

}  // namespace vantle
