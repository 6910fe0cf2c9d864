#include "VantleRelayProtocol/RelayMailbox.h"

#include "VantlePlatform/Crypto/Base64.h"
#include "VantlePlatform/Crypto/Uuid.h"

namespace vantle {

std::vector<TaggedPayload> RelayMailbox::fetch(const RelayMessageKind& kind, const GroupId& group, const DeviceKeyId& recipient) const {
    std::vector<StoredRelayEnvelope> envelopes = list(group, recipient);
    std::vector<TaggedPayload> payloads;
    for (auto& envelope : envelopes) {
        if (envelope.kind() != kind) continue;
        auto bytes = Base64::decode(envelope.ciphertext);
        if (!bytes) continue;
        payloads.push_back({EnvelopeId(std::move(envelope.id)), std::move(*bytes)});
    }
    return payloads;
}

std::vector<TaggedPayload> RelayMailbox::fetchCanonical(const RelayMessageKind& kind, const GroupId& group,
                                                        const DeviceKeyId& recipient) const {
    std::vector<TaggedPayload> kept;
    for (auto& payload : fetch(kind, group, recipient)) {
        try {
            BridgeJSON::requireCanonical(payload.payload);
            kept.push_back(std::move(payload));
        } catch (const Error&) {
        }
    }
    return kept;
}

void RelayMailbox::postPlain(const BridgeJSONValue& document, const RelayMessageKind& kind, std::string groupId, std::string senderKeyId,
                             std::string recipientKeyId) const {
    const Bytes canonical = BridgeJSON::canonicalData(document);
    BridgeJSON::requireCanonical(canonical);
    post(RelayEnvelope::make(std::move(groupId), Uuid::random(), std::move(senderKeyId), std::move(recipientKeyId), std::string(kind.tag),
                             Base64::encode(canonical), "-", *kind.ttlSeconds));
}

void RelayMailbox::postAuthRequest(const AuthRequest& request, const DeviceKeyId& recipient) const {
    postPlain(request.toJSON(), RelayMessageKinds::authRequest, request.groupId, request.requesterKeyId(), recipient.value());
}

void RelayMailbox::postAuthResponse(const AuthResponse& response, const GroupId& group, const DeviceKeyId& recipient) const {
    postPlain(response.toJSON(), RelayMessageKinds::authResponse, group.value(), response.responderKeyId(), recipient.value());
}

void RelayMailbox::postJoin(const JoinRequest& join, const DeviceKeyId& recipient) const {
    post(RelayEnvelope::make(join.groupId, Uuid::random(), join.inviteePublicKey.keyID(), recipient.value(),
                             std::string(RelayMessageKinds::join.tag), Base64::encode(BridgeJSON::encode(join.toJSON())),
                             Base64::encode(join.signature), *RelayMessageKinds::join.ttlSeconds));
}

void RelayMailbox::postJoinReveal(const JoinNonceReveal& reveal, const DeviceKeyId& sender) const {
    postPlain(reveal.toJSON(), RelayMessageKinds::joinReveal, reveal.groupId, sender.value(), reveal.inviteeKeyId);
}

}  // namespace vantle
