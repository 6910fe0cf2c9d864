/*
 * Builds the exact bytes that the inviting device signs and the invitee rebuilds to verify, so a
 * changed separator, field order or base64 form breaks verification between them.
 */
#include "VantleDeviceProtocol/JoinNonceReveal.h"

#include "VantlePlatform/Crypto/Base64.h"

namespace vantle {

Bytes JoinNonceReveal::signingPayload(std::string_view ticketId, std::string_view groupId, std::string_view inviteeKeyId,
                                      ByteView pairingNonce) {
    std::string text(schemaVersionLabel);
    text.append("|").append(ticketId).append("|").append(groupId).append("|").append(inviteeKeyId);
    text.append("|").append(Base64::encode(pairingNonce));
    return bytesOf(text);
}

}  // namespace vantle
