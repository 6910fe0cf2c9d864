/*
 * Talks to the relay in blocking requests: sends end in post, while message fetches start from
 * listing and narrow its result by tag, base64 and, for typed fetches, decoding. When a rotation
 * is present, a listing is looked for there before the relay is asked and stored there afterwards,
 * and posts and acknowledgements are reported to it before their requests go out. Payloads that
 * fail a filter are dropped without an error, so an empty result can mean that nothing was stored
 * or that nothing was usable.
 */
#include "Vantle/Relay/PairingRuntime.h"

#include "Vantle/Relay/RelayHTTP.h"
#include "VantleDeviceProtocol/OneTimeCode.h"
#include "VantlePlatform/Base64.h"
#include "VantleRelayProtocol/RelayEnvelopeListing.h"
#include "VantleRelayProtocol/StoredRelayEnvelope.h"
#include "VantlePlatform/Uuid.h"

namespace vantle {

PairingError::PairingError(Case c, std::string description, long status) : Error(std::move(description)), kind_(c), status_(status) {}

PairingError PairingError::badResponse(long status) {
    return PairingError(Case::badResponse, "The relay returned HTTP " + std::to_string(status) + ".", status);
}

PairingError PairingError::noTicket() {
    return PairingError(Case::noTicket, "That code didn't match a pending invite (it may have expired).", 0);
}

// Only the session's address is kept, so the session must outlive this object and its copies.
// Without a rotation, each listing is a new request.
PairingRuntime::PairingRuntime(std::string baseURL, const HTTPSession& session) : baseURL_(std::move(baseURL)), session_(&session) {}

PairingRuntime::PairingRuntime(std::string baseURL, std::shared_ptr<RelayListingCycle> rotation, const HTTPSession& session)
    : baseURL_(std::move(baseURL)), session_(&session), rotation_(std::move(rotation)) {}

EnrollmentTicket PairingRuntime::fetchTicket(std::string_view code, BridgeDate now) const {
    // The lookup key depends on the day the ticket was made, and a live ticket was made today or
    // yesterday (UTC): today's key is tried first, yesterday's only when the relay has nothing
    // under it.
    HTTPResponse response;
    for (int daysBack = 0; daysBack < 2; ++daysBack) {
        const std::string key = OneTimeCode::lookupKey(code, now - std::chrono::days(daysBack));
        response = session_->perform(RelayHTTP::enrollmentLookup(baseURL_, key));
        // No HTTP answer ends the lookup at once; the second day's key is not tried.
        if (response.status <= 0) throw PairingError::badResponse(0);
        if (response.status != 404) break;
    }
    // Still 404 here means both keys missed: a code made on Monday and looked up on Wednesday is
    // tried under Wednesday and Tuesday only.
    if (response.status == 404) throw PairingError::noTicket();
    if (response.status != 200) throw PairingError::badResponse(response.status);
    EnrollmentTicket ticket = EnrollmentTicket::decode(BridgeJSON::decode(ByteView(response.body)));
    // Validation comes before the expiry test, so a ticket that is both invalid and expired
    // reports its validation error, not noTicket.
    ticket.validate();
    if (ticket.isExpired(now)) throw PairingError::noTicket();
    return ticket;
}

void PairingRuntime::post(const RelayEnvelope& envelope, std::string_view path) const {
    // The rotation is told before the request is made, so it hears of the post even when the
    // request then throws or is refused.
    if (rotation_) rotation_->posted(baseURL_, GroupId(envelope.groupId), DeviceKeyId(envelope.recipientKeyId));
    const HTTPResponse response = session_->perform(RelayHTTP::submit(baseURL_, path, envelope));
    if (response.status <= 0) throw PairingError::badResponse(0);
    if (response.status != 202) throw PairingError::badResponse(response.status);
}

void PairingRuntime::ack(std::string_view envelopeId) const noexcept {
    try {
        // Building the id can throw, so it stays inside the try: an exception leaving this
        // noexcept function would terminate the process. A throw here also skips the request
        // below.
        if (rotation_) rotation_->acknowledged(EnvelopeId(std::string(envelopeId)));
        (void)session_->perform(RelayHTTP::acknowledge(baseURL_, envelopeId));
    } catch (...) {
        // Best effort by design: receivers tolerate seeing an envelope again.
    }
}

std::vector<StoredRelayEnvelope> PairingRuntime::listing(std::string_view groupId, std::string_view recipientKeyId) const {
    if (rotation_) {
        // The test is whether a listing is held, not whether it has entries, so a held empty list
        // also answers without a request.
        if (auto held = rotation_->held(baseURL_, GroupId(std::string(groupId)), DeviceKeyId(std::string(recipientKeyId))))
            return std::move(*held);
    }
    const HTTPResponse response = session_->perform(RelayHTTP::list(baseURL_, groupId, recipientKeyId));
    if (response.status <= 0) throw PairingError::badResponse(0);
    if (response.status != 200) throw PairingError::badResponse(response.status);
    RelayEnvelopeListing listing = RelayEnvelopeListing::read(ByteView(response.body));
    // One element that is not a readable stored envelope is skipped, so it cannot block the rest
    // of the device's mailbox, and deleted, so it does not come back on every poll: a few per
    // listing, so that a mailbox filled with them cannot hold a pass past its time limit.
    (void)listing.acknowledgeUnreadable(
        [this](std::string_view id) { return session_->perform(RelayHTTP::acknowledge(baseURL_, id)).status == 204; });
    // This must come before the return, which moves the envelopes out. Failed requests and
    // unreadable bodies have thrown by now, so only a listing that was read is kept.
    if (rotation_) rotation_->keep(baseURL_, GroupId(std::string(groupId)), DeviceKeyId(std::string(recipientKeyId)), listing.envelopes);
    // The explicit move is needed because a member of a local object is not moved implicitly on
    // return.
    return std::move(listing.envelopes);
}

std::vector<TaggedPayload> PairingRuntime::fetchTaggedPayloads(std::string_view tag, std::string_view groupId,
                                                               std::string_view recipientKeyId) const {
    std::vector<StoredRelayEnvelope> envelopes = listing(groupId, recipientKeyId);
    std::vector<TaggedPayload> payloads;
    for (auto& envelope : envelopes) {
        if (envelope.nonce != tag) continue;
        auto bytes = Base64::decode(envelope.ciphertext);
        // The envelope is passed over but not acknowledged. With "join", "auth-req" and a second
        // "join" whose ciphertext is not base64, asking for "join" returns one payload.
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
            // Throws for a payload to be dropped, so the move into the result happens only after
            // the check has passed.
            BridgeJSON::requireCanonical(payload.payload);
            kept.push_back(std::move(payload));
        } catch (const Error&) {
        }
    }
    return kept;
}

void PairingRuntime::postPlain(const BridgeJSONValue& document, const RelayMessageKind& kind, std::string groupId, std::string senderKeyId,
                               std::string_view recipientKeyId) const {
    const Bytes canonical = BridgeJSON::canonicalData(document);
    // This is the same check fetchCanonicalMessages applies on receipt, so a document that fetch
    // would drop fails here instead.
    BridgeJSON::requireCanonical(canonical);
    // The lifetime is read without a test, so the kind must have one: authRequest, authResponse
    // and joinReveal do, accessGrant and custodyPairOffer do not.
    post(RelayEnvelope::make(std::move(groupId), Uuid::random(), std::move(senderKeyId), std::string(recipientKeyId), std::string(kind.tag),
                             Base64::encode(canonical), "-", *kind.ttlSeconds));
}

void PairingRuntime::postAuthRequest(const AuthRequest& request, std::string_view recipientKeyId) const {
    postPlain(request.toJSON(), RelayMessageKinds::authRequest, request.groupId, request.requesterKeyId(), recipientKeyId);
}

void PairingRuntime::postAuthResponse(const AuthResponse& response, std::string_view recipientKeyId, std::string_view groupId) const {
    postPlain(response.toJSON(), RelayMessageKinds::authResponse, std::string(groupId), response.responderKeyId(), recipientKeyId);
}

// Unlike postPlain, this encodes without the canonical check; fetchJoins reads the payload through
// fetchDecoded, which does not ask for canonical form.
void PairingRuntime::postJoin(const JoinRequest& join, std::string_view recipientKeyId) const {
    post(RelayEnvelope::make(join.groupId, Uuid::random(), join.inviteePublicKey.keyID(), std::string(recipientKeyId),
                             std::string(RelayMessageKinds::join.tag), Base64::encode(BridgeJSON::encode(join.toJSON())),
                             Base64::encode(join.signature), *RelayMessageKinds::join.ttlSeconds));
}

// Defined here and only declared in the header, so a fetch for a further document type through it
// belongs in this file.
template <class Document>
std::vector<std::pair<std::string, Document>> PairingRuntime::fetchDecoded(const RelayMessageKind& kind, std::string_view groupId,
                                                                           std::string_view myKeyID) const {
    std::vector<std::pair<std::string, Document>> messages;
    for (auto& [envelopeId, payload] : fetchTaggedPayloads(kind.tag, groupId, myKeyID)) {
        try {
            // If decoding throws, emplace_back is never entered, so no partial entry is left in
            // the result.
            messages.emplace_back(std::move(envelopeId), Document::decode(BridgeJSON::decode(ByteView(payload))));
        } catch (const Error&) {
            // Not a document of this kind: skipped here, and left for the relay to expire.
        }
    }
    return messages;
}

// Calling all four typed fetches for one group and key takes four GETs without a rotation, but can
// take one while a rotation holds the listing.
std::vector<std::pair<std::string, AuthRequest>> PairingRuntime::fetchAuthRequests(std::string_view groupId,
                                                                                   std::string_view myKeyID) const {
    return fetchDecoded<AuthRequest>(RelayMessageKinds::authRequest, groupId, myKeyID);
}

std::vector<std::pair<std::string, JoinRequest>> PairingRuntime::fetchJoins(std::string_view groupId, std::string_view myKeyID) const {
    return fetchDecoded<JoinRequest>(RelayMessageKinds::join, groupId, myKeyID);
}

// The reveal itself supplies the group and the recipient; only the sender's key id comes from the
// caller.
void PairingRuntime::postJoinReveal(const JoinNonceReveal& reveal, std::string_view senderKeyId) const {
    postPlain(reveal.toJSON(), RelayMessageKinds::joinReveal, reveal.groupId, std::string(senderKeyId), reveal.inviteeKeyId);
}

// Finds a reveal only when `myKeyID` equals the inviteeKeyId it was posted with, since that is the
// envelope's recipient.
std::vector<std::pair<std::string, JoinNonceReveal>> PairingRuntime::fetchJoinReveals(std::string_view groupId,
                                                                                      std::string_view myKeyID) const {
    return fetchDecoded<JoinNonceReveal>(RelayMessageKinds::joinReveal, groupId, myKeyID);
}

std::vector<std::pair<std::string, AuthResponse>> PairingRuntime::fetchAuthResponses(std::string_view groupId,
                                                                                     std::string_view myKeyID) const {
    return fetchDecoded<AuthResponse>(RelayMessageKinds::authResponse, groupId, myKeyID);
}

}  // namespace vantle
