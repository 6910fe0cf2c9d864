#pragma once

// The invitee's answer to an enrollment ticket: the joining device's public key and a fresh nonce
// of its own, signed by that device over the ticket id, the group id, its own key id, the role it
// joins as and the nonce. The nonce enters the join's six words: drawn after the ticket's
// commitment was fixed, it keeps a relay that knows this device's key from choosing the words of
// this side in advance. The name and
// the device label are carried unsigned: they are what the invitee calls itself, and the owner's
// formation and device rules, not these texts, decide what the request may change.

#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantleDeviceProtocol/DevicePublicKey.h"
#include "VantlePlatform/Base/Bytes.h"

#include <optional>
#include <string>
#include <string_view>

namespace vantle {

struct JoinRequest {
    static constexpr std::string_view schemaVersionLabel = "quillmark.join-request.v1";  // `schemaVersion` (static)

    std::string ticketId;
    std::string groupId;
    std::string inviteeDisplayName;
    std::string inviteeRole;  // a PartyRole raw value, as the ticket carried it
    DevicePublicKey inviteePublicKey{Bytes{}};
    Bytes inviteeNonce;  // 32 random bytes that feed the six words
    std::optional<std::string> deviceLabel;
    Bytes signature;
    std::string schemaVersion{schemaVersionLabel};

    // "quillmark.join.v1|" ticketId "|" groupId "|" key id of the public key "|" role "|" the
    // standard base64 of the invitee nonce, as UTF-8.
    static Bytes signingPayload(std::string_view ticketId, std::string_view groupId, std::string_view keyID, std::string_view inviteeRole,
                                ByteView inviteeNonce);

    // The signature under inviteePublicKey over the payload rebuilt from this request's fields.
    // Never throws.
    bool verifySignature() const noexcept;

    // Every member; "deviceLabel" only when present.
    static constexpr auto fields() {
        using DocumentFields::field;
        return std::make_tuple(field("ticketId", &JoinRequest::ticketId), field("groupId", &JoinRequest::groupId),
                               field("inviteeDisplayName", &JoinRequest::inviteeDisplayName),
                               field("inviteeRole", &JoinRequest::inviteeRole), field("inviteePublicKey", &JoinRequest::inviteePublicKey),
                               field("inviteeNonce", &JoinRequest::inviteeNonce), field("deviceLabel", &JoinRequest::deviceLabel),
                               field("signature", &JoinRequest::signature), field("schemaVersion", &JoinRequest::schemaVersion));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    // Requires every member but "deviceLabel" (a join without "inviteeNonce", from a version
    // without one, does not decode); ignores unknown members and checks no value.
    // Throws DocumentError.
    static JoinRequest decode(const nlohmann::json& object) { return DocumentFields::decode<JoinRequest>(object); }

    friend bool operator==(const JoinRequest&, const JoinRequest&) = default;
};

}  // namespace vantle
