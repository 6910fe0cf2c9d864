/*
 * Builds signed requests, turns an entrant's answer into a reply, and carries that reply through
 * encryption and back. buildRequest fills and signs a request, makeReply copies its coordinates
 * into a payload, sealReply encrypts the payload to the key held in the request, and openReply
 * reverses that on the requesting device. makeReply and openReply both check the payload against
 * the request, so the requester has to keep its request until the answer arrives. No state is held
 * here between calls.
 */
#include "VantleRelayProtocol/PeerSecretEntryCeremony.h"

#include "VantleRelayProtocol/RelayProtocolError.h"
#include "VantlePlatform/Crypto/SecureRandom.h"
#include "VantleRelayProtocol/PeerSecretEntryPolicy.h"
#include "VantleRelayProtocol/RelayError.h"
#include "VantleRelayProtocol/RelayWrap.h"

namespace vantle::PeerSecretEntryCeremony {

namespace {
// Equals the length that PeerSecretEntryRequest::validate demands, so a caller's own nonce of
// another length is refused there.
constexpr std::size_t builtNonceBytes = 32;
}

PeerSecretEntryRequest buildRequest(const RequestFields& fields, const DeviceIdentity& requester) {
    PeerSecretEntryRequest request;
    request.id = fields.id;
    request.groupId = fields.groupId;
    request.project = fields.project;
    request.fieldId = fields.fieldId;
    request.fieldKey = fields.fieldKey;
    request.expectedKeyId = fields.expectedKeyId;
    request.requesterDisplayName = fields.requesterDisplayName;
    request.requesterPublicKey = requester.publicKey();
    request.requester = fields.requesterLabel;
    request.reason = fields.reason;
    request.origin = fields.origin;
    request.nonce = fields.nonce ? *fields.nonce : SecureRandom::bytes(builtNonceBytes);
    request.createdAt = fields.createdAt;
    // Signing follows the assignments above because the payload is computed from those fields,
    // including the key id derived from requesterPublicKey. Changing a signed field afterwards
    // would break verification.
    request.signature = requester.sign(ByteView(request.signingPayload()));
    request.validate();
    return request;
}

PeerSecretEntrySealedPayload makeReply(const PeerSecretEntryRequest& request, PeerSecretEntryOutcome outcome,
                                       std::optional<std::string_view> value, const DeviceIdentity& entrant,
                                       const std::string& entrantDisplayName, BridgeDate now) {
    // The deadline itself is already too late: with createdAt at second 1000, respondBy is 173800,
    // so an answer at 173799 passes and one at 173800 is refused.
    if (!(now < request.respondBy())) RelayProtocolError::refuse("This secret request has expired. Ask the requester to send a new one.");
    PeerSecretEntrySealedPayload payload;
    if (outcome == PeerSecretEntryOutcome::entered) {
        // A missing value and an unacceptable one both become nullopt and meet the same refusal.
        // Surrounding white space is dropped here, so validate below finds a value that is already
        // normalised.
        std::optional<SecretBytes> normalised = value ? PeerSecretEntryPolicy::normalizeValue(*value) : std::nullopt;
        if (!normalised) RelayProtocolError::refuse("Paste a valid value");
        payload.value = std::move(normalised);
    }
    payload.requestId = request.id;
    payload.groupId = request.groupId;
    payload.project = request.project;
    payload.fieldId = request.fieldId;
    payload.outcome = outcome;
    payload.entrantDisplayName = entrantDisplayName;
    payload.entrantKeyId = entrant.publicKey().keyID();
    payload.completedAt = now;
    payload.validate(request);
    return payload;
}

RelayEnvelope sealReply(const PeerSecretEntrySealedPayload& payload, const DeviceIdentity& from, const PeerSecretEntryRequest& to,
                        const std::string& messageId) {
    const SecretBytes plaintext = payload.encode();
    return RelayWrap::seal(plaintext.exposedView(), from, to.requesterPublicKey, to.groupId, messageId,
                           PeerSecretEntryPolicy::relayTTLSeconds, PeerSecretEntryPolicy::replyTag);
}

PeerSecretEntrySealedPayload openReply(const StoredRelayEnvelope& envelope, const DeviceIdentity& as, const DevicePublicKey& expectedSender,
                                       const PeerSecretEntryRequest& request) {
    // The request's group, not the envelope's own claim, is also what the unwrap below is given.
    if (envelope.groupId != request.groupId || envelope.senderKeyId != expectedSender.keyID()) throw RelayError::senderMismatch();
    const SecretBytes plaintext = RelayWrap::open(envelope, as, expectedSender, request.groupId);
    PeerSecretEntrySealedPayload payload;
    try {
        // Only decoding errors are translated to RelayError; failures from the unwrap above or the
        // validation below reach the caller unchanged.
        payload = PeerSecretEntrySealedPayload::decode(plaintext.exposedView());
    } catch (const DocumentError&) {
        throw RelayError::malformed("peer secret-entry reply");
    }
    payload.validate(request);
    // validate checks only the form of entrantKeyId, so this comparison is what ties the entrant
    // named inside the payload to the sender key.
    if (payload.entrantKeyId != expectedSender.keyID())
        RelayProtocolError::refuse("The peer secret-entry reply names a different entrant than its sender");
    return payload;
}

}  // namespace vantle::PeerSecretEntryCeremony
