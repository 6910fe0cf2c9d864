#include "VantleRelayProtocol/RelayWrap.h"

#include "VantleAssistProtocol/PeerPayload.h"
#include "VantlePlatform/Crypto/Base64.h"
#include "VantleRelayProtocol/RelayError.h"

namespace vantle::RelayWrap {

Bytes binding(std::string_view groupId, std::string_view messageId, std::string_view recipientKeyId, std::string_view ciphertextB64) {
    return PeerPayload::joined(bindingLabel, {groupId, messageId, recipientKeyId, ciphertextB64});
}

Bytes encode(const WrappedEnvelope& wrapped) { return BridgeJSON::encode(wrapped.toJSON()); }

RelayEnvelope seal(ByteView payload, const DeviceIdentity& sender, const DevicePublicKey& recipient, std::string_view groupId,
                   std::string_view messageId, std::int64_t ttlSeconds, std::optional<std::string_view> tag) {
    const WrappedEnvelope wrapped = sender.wrap(payload, recipient);
    std::string ciphertext = Base64::encode(encode(wrapped));
    std::string recipientKeyId = recipient.keyID();
    const Bytes signature = sender.sign(binding(groupId, messageId, recipientKeyId, ciphertext));
    std::string nonce = tag ? std::string(*tag) : Base64::encode(wrapped.nonce);
    return RelayEnvelope::make(std::string(groupId), std::string(messageId), sender.publicKey().keyID(), std::move(recipientKeyId),
                               std::move(nonce), std::move(ciphertext), Base64::encode(signature), ttlSeconds);
}

SecretBytes open(const StoredRelayEnvelope& envelope, const DeviceIdentity& identity, const DevicePublicKey& expectedSender,
                 std::string_view groupId) {
    // decision DOC-04
    if (envelope.senderKeyId != expectedSender.keyID()) throw RelayError::senderMismatch();
    const auto signature = Base64::decode(envelope.signature);
    if (!signature) throw RelayError::malformed("signature");
    // The caller's group id, not the stored one: an envelope of another group fails here.
    const Bytes bound = binding(groupId, envelope.messageId, envelope.recipientKeyId, envelope.ciphertext);
    if (!expectedSender.isValidSignature(*signature, bound)) throw RelayError::signatureInvalid();
    const auto wrappedJSON = Base64::decode(envelope.ciphertext);
    if (!wrappedJSON) throw RelayError::malformed("ciphertext");
    std::optional<WrappedEnvelope> wrapped;
    try {
        wrapped = WrappedEnvelope::decode(BridgeJSON::decode(ByteView(*wrappedJSON)));
    } catch (const Error&) {
        throw RelayError::malformed("wrapped envelope");
    }
    // The signer must also be the wrap's sender: otherwise a device could re-sign another
    // device's sealed message to this device under a new message id and pass it off as its own.
    if (!(wrapped->senderPublicKey == expectedSender)) throw RelayError::senderMismatch();
    // The same bytes: the expected sender's copy carries its point, checked and built already.
    wrapped->senderPublicKey = expectedSender;
    return identity.unwrap(*wrapped);
}

}  // namespace vantle::RelayWrap
