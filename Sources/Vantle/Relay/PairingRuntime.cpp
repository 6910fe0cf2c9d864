#include "Vantle/Relay/PairingRuntime.h"

#include "Vantle/Relay/RelayHTTP.h"
#include "VantleDeviceProtocol/OneTimeCode.h"
#include "VantleDeviceProtocol/StandardBase64.h"
#include "VantleRelayProtocol/StoredRelayEnvelope.h"

namespace vantle {

PairingError::PairingError(Case c, std::string description, long status)
    : Error(std::move(description)), kind_(c), status_(status) {}

PairingError PairingError::badResponse(long status) {
    return PairingError(Case::badResponse, "The relay returned HTTP " + std::to_string(status) + ".", status);
}

PairingError PairingError::noTicket() {
    return PairingError(Case::noTicket, "That code didn't match a pending invite (it may have expired).", 0);
}

PairingRuntime::PairingRuntime(std::string baseURL, const HTTPSession& session)
    : baseURL_(std::move(baseURL)), session_(&session) {}

EnrollmentTicket PairingRuntime::fetchTicket(std::string_view code, BridgeDate now) const {
    const HTTPResponse response = session_->perform(RelayHTTP::enrollmentLookup(baseURL_, OneTimeCode::lookupKey(code)));
    if (response.status <= 0) throw PairingError::badResponse(0);
    if (response.status == 404) throw PairingError::noTicket();
    if (response.status != 200) throw PairingError::badResponse(response.status);
    EnrollmentTicket ticket = EnrollmentTicket::decode(AgentBridgeJSON::decode(ByteView(response.body)));
    ticket.validate();
    if (ticket.isExpired(now)) throw PairingError::noTicket();
    return ticket;
}

void PairingRuntime::post(const RelayEnvelope& envelope, std::string_view path) const {
    const HTTPResponse response = session_->perform(RelayHTTP::submit(baseURL_, path, envelope));
    if (response.status <= 0) throw PairingError::badResponse(0);
    if (response.status != 202) throw PairingError::badResponse(response.status);
}

void PairingRuntime::ack(std::string_view envelopeId) const noexcept {
    try {
        (void)session_->perform(RelayHTTP::acknowledge(baseURL_, envelopeId));
    } catch (...) {
        // Best effort by design: receivers tolerate seeing an envelope again.
    }
}

std::vector<TaggedPayload> PairingRuntime::fetchTaggedPayloads(std::string_view tag, std::string_view groupId,
                                                               std::string_view recipientKeyId) const {
    const HTTPResponse response = session_->perform(RelayHTTP::list(baseURL_, groupId, recipientKeyId));
    if (response.status <= 0) throw PairingError::badResponse(0);
    if (response.status != 200) throw PairingError::badResponse(response.status);
    const nlohmann::json body = AgentBridgeJSON::decode(ByteView(response.body));
    std::vector<StoredRelayEnvelope> envelopes;
    for (const auto& element : AgentBridgeJSON::requiredArray(body, "envelopes")) {
        // One element that is not a complete stored envelope is skipped like any other bad
        // envelope, so it cannot block the rest of the device's mailbox.
        try {
            envelopes.push_back(StoredRelayEnvelope::fromJSON(element));
        } catch (const Error&) {
        }
    }

    std::vector<TaggedPayload> payloads;
    for (auto& envelope : envelopes) {
        if (envelope.nonce != tag) continue;
        auto bytes = StandardBase64::decode(envelope.ciphertext);
        if (!bytes) continue;
        payloads.push_back({std::move(envelope.id), std::move(*bytes)});
    }
    return payloads;
}

std::vector<TaggedPayload> PairingRuntime::fetchCanonicalMessages(std::string_view tag, std::string_view groupId,
                                                                  std::string_view recipientKeyId) const {
    std::vector<TaggedPayload> kept;
    for (auto& payload : fetchTaggedPayloads(tag, groupId, recipientKeyId)) {
        try {
            AgentBridgeJSON::requireCanonical(payload.payload);
            kept.push_back(std::move(payload));
        } catch (const Error&) {
        }
    }
    return kept;
}

}  // namespace vantle
