#pragma once

// The inviting device's pairing nonce, sent to the invitee after the inviting device admitted the
// invitee's signed join. Until then the invitee holds only the ticket's commitment to it, so the
// nonce was fixed before the inviting device saw the invitee's key, and revealed only once that
// key and the invitee's nonce were fixed. Signed by the inviting device over the ticket id, the
// group id, the invitee's key id and the nonce; the invitee checks the signature against the
// ticket's creator key and the nonce against the ticket's commitment
// (PairingCeremony::inviteeJoinWords).

#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantlePlatform/Base/Bytes.h"

#include <string>
#include <string_view>

namespace vantle {

struct JoinNonceReveal {
    static constexpr std::string_view schemaVersionLabel = "quillmark.join-nonce-reveal.v1";  // `schemaVersion` (static)

    std::string ticketId;
    std::string groupId;
    std::string inviteeKeyId;
    Bytes pairingNonce;
    Bytes signature;
    std::string schemaVersion{schemaVersionLabel};

    // "quillmark.join-nonce-reveal.v1|" ticketId "|" groupId "|" inviteeKeyId "|" the standard
    // base64 of the nonce, as UTF-8.
    static Bytes signingPayload(std::string_view ticketId, std::string_view groupId, std::string_view inviteeKeyId, ByteView pairingNonce);

    // Every member. Decoding requires every member, ignores unknown ones and checks no value; it
    // throws DocumentError.
    static constexpr auto fields() {
        using DocumentFields::field;
        return std::make_tuple(field("ticketId", &JoinNonceReveal::ticketId), field("groupId", &JoinNonceReveal::groupId),
                               field("inviteeKeyId", &JoinNonceReveal::inviteeKeyId), field("pairingNonce", &JoinNonceReveal::pairingNonce),
                               field("signature", &JoinNonceReveal::signature), field("schemaVersion", &JoinNonceReveal::schemaVersion));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    static JoinNonceReveal decode(const nlohmann::json& object) { return DocumentFields::decode<JoinNonceReveal>(object); }

    friend bool operator==(const JoinNonceReveal&, const JoinNonceReveal&) = default;
};

}  // namespace vantle
