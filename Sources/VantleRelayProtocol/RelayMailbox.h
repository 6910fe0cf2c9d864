#pragma once

// A device's mailbox at the relay: the one port through which the app posts envelopes, lists and
// fetches what waits for a device in a group, and acknowledges (deletes) what it has handled. The
// app's implementation speaks HTTPS to the relay (HTTPRelayMailbox); this library never names
// HTTP.
//
// For most uses, fetch<Document>(kind, group, recipient) reads the plain tagged messages of one
// kind, and post() with one of the post helpers sends one. A plain tagged envelope carries a
// document signed by its author as readable base64 in `ciphertext`, its kind's tag in `nonce` and
// "-" as the envelope signature; the caller checks the document's own signature. Sealed envelopes
// and presence, whose envelopes are told apart by their message ids, read the whole listing.
//
// Calls block until the relay answers or the request's time limit passes: main-thread callers run
// them through their background helper. Nothing here acknowledges on its own, and results keep
// the relay's order.

#include "VantleAssistProtocol/AuthCeremony.h"
#include "VantleDeviceProtocol/JoinNonceReveal.h"
#include "VantleDeviceProtocol/JoinRequest.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/StrongId.h"
#include "VantlePlatform/Base/Bytes.h"
#include "VantleRelayProtocol/RelayEnvelope.h"
#include "VantleRelayProtocol/RelayMessageKind.h"
#include "VantleRelayProtocol/StoredRelayEnvelope.h"

#include <concepts>
#include <utility>
#include <vector>

namespace vantle {

// A payload of one kind: the relay id of its envelope and the bytes its ciphertext decodes to.
struct TaggedPayload {
    EnvelopeId envelopeId;
    Bytes payload;
    friend bool operator==(const TaggedPayload&, const TaggedPayload&) = default;
};

// A payload decoded as a document, with the bytes exactly as received.
template <class Document>
struct TaggedMessage {
    EnvelopeId envelopeId;
    Document message;
    Bytes data;
};

// A document type the relay carries as a plain tagged payload: read from its bridge JSON.
template <class Document>
concept RelayPayloadDocument = requires(const nlohmann::json& json) {
    { Document::decode(json) } -> std::convertible_to<Document>;
};

class RelayMailbox {
public:
    virtual ~RelayMailbox() = default;

    // Submits the envelope. Throws when the relay did not accept it (it may or may not be stored
    // then); the implementation names its errors.
    virtual void post(const RelayEnvelope& envelope) const = 0;
    // The whole listing of the recipient's mailbox in the group, in the relay's order. An element
    // that is not a readable stored envelope is left out and acknowledged when its id can be
    // read, a few per listing and none after the first the relay refuses (see
    // RelayEnvelopeListing), so it cannot hold up the mailbox. Throws when the relay refuses.
    virtual std::vector<StoredRelayEnvelope> list(const GroupId& group, const DeviceKeyId& recipient) const = 0;
    // Deletes the envelope. Best effort: it never throws, and an envelope whose acknowledgement
    // was lost comes back in a later listing.
    virtual void ack(const EnvelopeId& envelope) const noexcept = 0;

    // The listing's envelopes of that kind whose ciphertext is standard base64, decoded, in order;
    // others are skipped silently. Throws what list() throws.
    std::vector<TaggedPayload> fetch(const RelayMessageKind& kind, const GroupId& group, const DeviceKeyId& recipient) const;
    // As fetch, keeping only payloads that are canonical strict JSON of at most 262144 bytes.
    std::vector<TaggedPayload> fetchCanonical(const RelayMessageKind& kind, const GroupId& group, const DeviceKeyId& recipient) const;
    // As fetch, decoding each payload as Document from its bridge JSON (ISO 8601 dates); a payload
    // that does not decode is skipped without a word and stays on the relay.
    template <RelayPayloadDocument Document>
    std::vector<TaggedMessage<Document>> fetch(const RelayMessageKind& kind, const GroupId& group, const DeviceKeyId& recipient) const {
        std::vector<TaggedMessage<Document>> messages;
        for (auto& [envelopeId, payload] : fetch(kind, group, recipient)) {
            try {
                Document message = Document::decode(BridgeJSON::decode(ByteView(payload)));
                messages.push_back({std::move(envelopeId), std::move(message), std::move(payload)});
            } catch (const Error&) {
                // Not a document of this kind: skipped here, and left for the relay to expire.
            }
        }
        return messages;
    }

    // Device confirmation requests and their answers, as plain tagged envelopes built here: the
    // document's canonical JSON (checked canonical, at most 262144 bytes, before anything is
    // sent), a fresh lowercase UUID as message id, the sender's key id from the document's own key,
    // "-" as envelope signature and 86400 s to live. Throws what post() throws.
    void postAuthRequest(const AuthRequest& request, const DeviceKeyId& recipient) const;
    void postAuthResponse(const AuthResponse& response, const GroupId& group, const DeviceKeyId& recipient) const;
    // A join request to the inviting device: not sealed (the invitee holds no key of the group
    // yet) and signed by the request itself, whose signature's base64 is the envelope signature;
    // the payload is the request's bridge JSON. Throws what post() throws.
    void postJoin(const JoinRequest& join, const DeviceKeyId& recipient) const;
    // The inviting device's pairing nonce to the device of an admitted join, as a plain tagged
    // envelope from `sender` (see postAuthRequest). Throws what post() throws.
    void postJoinReveal(const JoinNonceReveal& reveal, const DeviceKeyId& sender) const;

private:
    void postPlain(const BridgeJSONValue& document, const RelayMessageKind& kind, std::string groupId, std::string senderKeyId,
                   std::string recipientKeyId) const;
};

}  // namespace vantle
