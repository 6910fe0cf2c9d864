#pragma once

// The app's own client of the relay server over HTTPS, for plain tagged messages: it posts
// envelopes, lists the envelopes stored for this device in a group and picks out those of one
// message tag, and acknowledges (deletes) envelopes. A plain tagged envelope carries a document
// signed by its author as readable base64 in `ciphertext`, its tag in `nonce` and "-" as the
// envelope signature; the caller checks the document's own signature.
//
// A small immutable value; every call is one independent blocking request on the shared session
// with the relay time limit (RelayHTTP::requestTimeLimit), so main-thread callers run it through
// their background helper. Nothing here acknowledges on its own, and results keep the relay's
// order. A runtime given the runtime loop's rotation (RelayListingCycle) takes a listing of that
// rotation instead of asking again while the rotation is open.

#include "Vantle/Relay/RelayListingCycle.h"
#include "VantleAssistProtocol/AuthCeremony.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantleDeviceProtocol/EnrollmentTicket.h"
#include "VantleDeviceProtocol/JoinNonceReveal.h"
#include "VantleDeviceProtocol/JoinRequest.h"
#include "VantlePlatform/Bytes.h"
#include "VantlePlatform/Clock.h"
#include "VantlePlatform/Error.h"
#include "VantlePlatform/VantleHTTP.h"
#include "VantleRelayProtocol/RelayEnvelope.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

// One message kind carried through the relay: its tag in the envelope's `nonce` field and the
// time to live its sender gives the envelope (none where the sender works it out per message).
struct RelayMessageKind {
    std::string_view tag;
    std::optional<std::int64_t> ttlSeconds;
    bool sealed = false;  // sealed with RelayWrap rather than plain tagged
};

namespace RelayMessageKinds {
inline constexpr RelayMessageKind authRequest{"auth-req", 86400};
inline constexpr RelayMessageKind authResponse{"auth-resp", 86400};
// Its envelope signature is the standard base64 of the join request's own signature.
inline constexpr RelayMessageKind join{"join", 86400};
// The inviting device's pairing nonce, to the device whose join it admitted.
inline constexpr RelayMessageKind joinReveal{"join-reveal", 86400};
inline constexpr RelayMessageKind accessRequest{"access-req", 172800};
// Chosen by the granter for each grant.
inline constexpr RelayMessageKind accessGrant{"access-grant", std::nullopt};
inline constexpr RelayMessageKind accessObservation{"access-observation-v1", 600};
inline constexpr RelayMessageKind assistCut{"assist-cut", 604800};
inline constexpr RelayMessageKind assistTunnelKeyOffer{"assist-tunnel-key-offer", 3600};
// The offer's lifetime: its expiresAt minus its createdAt, in whole seconds.
inline constexpr RelayMessageKind custodyPairOffer{"custody-pair-offer-v1", std::nullopt};
inline constexpr RelayMessageKind custodyPairConfirm{"custody-pair-confirm-v1", 86400};
inline constexpr RelayMessageKind custodyPairReceipt{"custody-pair-receipt-v1", 86400};
inline constexpr RelayMessageKind peerSecretRequest{"peer-secret-req", 172800};
inline constexpr RelayMessageKind peerSecretReply{"peer-secret-reply", 172800, true};

inline constexpr std::array all{authRequest,       authResponse,       join,
                                joinReveal,        accessRequest,      accessGrant,
                                accessObservation, assistCut,          assistTunnelKeyOffer,
                                custodyPairOffer,  custodyPairConfirm, custodyPairReceipt,
                                peerSecretRequest, peerSecretReply};
}  // namespace RelayMessageKinds

// The runtime's own error: an unexpected status, or no pending invite for a code.
class PairingError : public Error {
public:
    enum class Case { badResponse, noTicket };
    // "The relay returned HTTP <status>." (0 when the answer was not HTTP).
    static PairingError badResponse(long status);
    // "That code didn't match a pending invite (it may have expired)."
    static PairingError noTicket();
    Case kind() const noexcept { return kind_; }
    long status() const noexcept { return status_; }

private:
    PairingError(Case c, std::string description, long status);
    Case kind_;
    long status_ = 0;
};

// A payload of one tag: the relay id of its envelope and the bytes its ciphertext decodes to.
struct TaggedPayload {
    std::string envelopeId;
    Bytes payload;
    friend bool operator==(const TaggedPayload&, const TaggedPayload&) = default;
};

// A payload decoded as a document, with the bytes exactly as received.
template <class Document>
struct TaggedMessage {
    std::string envelopeId;
    Document message;
    Bytes data;
};

// A document type the relay carries as a plain tagged payload: read from its bridge JSON.
template <class Document>
concept RelayPayloadDocument = requires(const nlohmann::json& json) {
    { Document::decode(json) } -> std::convertible_to<Document>;
};

class PairingRuntime {
public:
    // The relay base URL setting and, by default, the process's shared session.
    explicit PairingRuntime(std::string baseURL, const HTTPSession& session = VantleHTTP::session());
    // As above, sharing the runtime loop's rotation: while it is open, each group's listing for
    // a device is fetched once and handed to every fetch of the rotation.
    PairingRuntime(std::string baseURL, std::shared_ptr<RelayListingCycle> rotation, const HTTPSession& session = VantleHTTP::session());

    const std::string& baseURL() const noexcept { return baseURL_; }

    // GETs the enrollment ticket stored under the code's lookup key for the UTC day of `now`,
    // and when the relay has none there, for the day before (the code itself never travels). 404, or a ticket that has expired at `now`:
    // PairingError::noTicket; any other status but 200: PairingError::badResponse. A body that does not decode throws its decoding error,
    // and a ticket that fails its own validation its validation error.
    EnrollmentTicket fetchTicket(std::string_view code, BridgeDate now = Clock::system().now()) const;

    // POSTs the envelope to <base>/<path> (every caller gives "v1/envelopes"). Only 202 counts;
    // the answer's body is not read. Throws PairingError::badResponse otherwise, and the HTTP
    // session's errors as they come.
    void post(const RelayEnvelope& envelope, std::string_view path = "v1/envelopes") const;
    // DELETEs the envelope. Best effort: whatever comes back is dropped, and it never throws; an
    // envelope whose acknowledgement was lost comes back in a later fetch.
    void ack(std::string_view envelopeId) const noexcept;

    // One GET of the device's whole list in the group. Keeps, in order, the envelopes whose
    // nonce is exactly `tag` and whose ciphertext is standard base64; skips others silently. A
    // list element that is not a readable stored envelope is skipped and acknowledged when its id
    // can be read, a few per call and none after the first the relay does not confirm with 204,
    // so it cannot hold up the mailbox (see RelayEnvelopeListing).
    // Throws PairingError::badResponse for a status other than 200 and the JSON decoding error
    // (DocumentError) for a body that is not an envelope list.
    std::vector<TaggedPayload> fetchTaggedPayloads(std::string_view tag, std::string_view groupId, std::string_view recipientKeyId) const;
    // As fetchTaggedPayloads, keeping only payloads that are canonical strict JSON of at most
    // 262144 bytes.
    std::vector<TaggedPayload> fetchCanonicalMessages(std::string_view tag, std::string_view groupId,
                                                      std::string_view recipientKeyId) const;

    // As fetchTaggedPayloads, decoding each payload as Document from its bridge JSON (ISO 8601
    // dates); a payload that does not decode is skipped without a word and stays on the relay.
    template <RelayPayloadDocument Document>
    std::vector<TaggedMessage<Document>> fetchMessagesWithData(std::string_view tag, std::string_view groupId,
                                                               std::string_view recipientKeyId) const {
        std::vector<TaggedMessage<Document>> messages;
        for (auto& [envelopeId, payload] : fetchTaggedPayloads(tag, groupId, recipientKeyId)) {
            try {
                Document message = Document::decode(BridgeJSON::decode(ByteView(payload)));
                messages.push_back({std::move(envelopeId), std::move(message), std::move(payload)});
            } catch (const Error&) {
            }
        }
        return messages;
    }

    // As fetchMessagesWithData, without the bytes.
    template <RelayPayloadDocument Document>
    std::vector<std::pair<std::string, Document>> fetchMessages(std::string_view tag, std::string_view groupId,
                                                                std::string_view recipientKeyId) const {
        std::vector<std::pair<std::string, Document>> messages;
        for (auto& item : fetchMessagesWithData<Document>(tag, groupId, recipientKeyId))
            messages.emplace_back(std::move(item.envelopeId), std::move(item.message));
        return messages;
    }

    // Device confirmation requests and their answers, as plain tagged envelopes built here: the
    // document's canonical JSON (checked canonical, at most 262144 bytes, before anything is
    // sent), a fresh lowercase UUID as message id, the sender's key id from the document's own key,
    // "-" as envelope signature and 86400 s to live. Throws what post() throws.
    void postAuthRequest(const AuthRequest& request, std::string_view recipientKeyId) const;
    void postAuthResponse(const AuthResponse& response, std::string_view recipientKeyId, std::string_view groupId) const;
    // The "auth-req" and "auth-resp" payloads addressed to `myKeyID` in the group that decode, in
    // relay order; the caller checks their signatures.
    std::vector<std::pair<std::string, AuthRequest>> fetchAuthRequests(std::string_view groupId, std::string_view myKeyID) const;
    std::vector<std::pair<std::string, AuthResponse>> fetchAuthResponses(std::string_view groupId, std::string_view myKeyID) const;

    // A join request to the inviting device: not sealed (the invitee holds no key of the group
    // yet) and signed by the request itself, whose signature's base64 is the envelope signature;
    // the payload is the request's bridge JSON. Throws what post() throws.
    void postJoin(const JoinRequest& join, std::string_view recipientKeyId) const;
    // The "join" payloads addressed to `myKeyID` in the group that decode, in relay order; the
    // caller checks them.
    std::vector<std::pair<std::string, JoinRequest>> fetchJoins(std::string_view groupId, std::string_view myKeyID) const;

    // The inviting device's pairing nonce to the device of an admitted join, as a plain tagged
    // envelope from `senderKeyId` (see postAuthRequest). Throws what post() throws.
    void postJoinReveal(const JoinNonceReveal& reveal, std::string_view senderKeyId) const;
    // The "join-reveal" payloads addressed to `myKeyID` in the group that decode, in relay order;
    // the caller checks them.
    std::vector<std::pair<std::string, JoinNonceReveal>> fetchJoinReveals(std::string_view groupId, std::string_view myKeyID) const;

private:
    void postPlain(const BridgeJSONValue& document, const RelayMessageKind& kind, std::string groupId, std::string senderKeyId,
                   std::string_view recipientKeyId) const;
    template <class Document>
    std::vector<std::pair<std::string, Document>> fetchDecoded(const RelayMessageKind& kind, std::string_view groupId,
                                                               std::string_view myKeyID) const;
    // The device's listing in the group: the rotation's, or one GET (see fetchTaggedPayloads).
    std::vector<StoredRelayEnvelope> listing(std::string_view groupId, std::string_view recipientKeyId) const;

    std::string baseURL_;
    const HTTPSession* session_;
    std::shared_ptr<RelayListingCycle> rotation_;
};

}  // namespace vantle
