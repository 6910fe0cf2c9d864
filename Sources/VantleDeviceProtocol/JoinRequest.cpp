/*
 * Builds the bytes a joining device signs and checks a received join against them; signer and
 * verifier share signingPayload, so they cannot drift apart.
 */
#include "VantleDeviceProtocol/JoinRequest.h"

#include "VantlePlatform/Crypto/Base64.h"

namespace vantle {

Bytes JoinRequest::signingPayload(std::string_view ticketId, std::string_view groupId, std::string_view keyID, std::string_view inviteeRole,
                                  ByteView inviteeNonce) {
    // This prefix differs from schemaVersionLabel; exchanging one for the other would invalidate
    // signatures.
    std::string text = "quillmark.join.v1|";
    text.append(ticketId).append("|").append(groupId).append("|").append(keyID).append("|").append(inviteeRole);
    text.append("|").append(Base64::encode(inviteeNonce));  // decision DOC-09
    return bytesOf(text);
}

bool JoinRequest::verifySignature() const noexcept {
    try {
        return inviteePublicKey.isValidSignature(signature,
                                                 signingPayload(ticketId, groupId, inviteePublicKey.keyID(), inviteeRole, inviteeNonce));
    } catch (...) {
        return false;
    }
}

}  // namespace vantle
