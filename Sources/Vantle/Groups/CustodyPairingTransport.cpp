/*
 * Sends the three pairing documents through the relay and collects them again. Each post turns its
 * document into canonical bytes, wraps them in Base64 and posts one envelope: offers and receipts
 * go from initiator to recipient, confirmations the other way. Each fetch goes through one
 * template that keeps the envelope id beside the decoded document, and the caller later hands that
 * id to acknowledge; no fetch acknowledges by itself. The shared mailbox is the object's one piece
 * of state, and the constructor refuses a null one, so the other methods dereference it without a
 * check.
 */
#include "Vantle/Groups/CustodyPairingTransport.h"

#include "VantlePlatform/Crypto/Base64.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/StrictJSONValue.h"
#include "VantlePlatform/Crypto/Uuid.h"
#include "VantleRelayProtocol/RelayEnvelope.h"

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <utility>

namespace vantle {

namespace {

// Counts bytes of JSON text, before Base64 makes the payload about a third longer: 262144 bytes
// become roughly 349500 characters.
constexpr std::int64_t payloadLimit = 262144;

// Draws a new random UUID on each call, so posting one document twice gives two different
// envelopes.
void postDocument(const RelayMailbox& mailbox, const BridgeJSONValue& document, const RelayMessageKind& kind, std::string groupId,
                  std::string senderKeyId, std::string recipientKeyId, std::int64_t ttlSeconds) {
    const Bytes payload = RelayCustodyPairingTransport::canonicalPayload(document);
    mailbox.post(RelayEnvelope::make(std::move(groupId), Uuid::random(), std::move(senderKeyId), std::move(recipientKeyId),
                                     std::string(kind.tag), Base64::encode(payload), "-", ttlSeconds));
}

// The documents of one tag that decode as Document, in relay order; the rest stay on the relay.
template <class Document>
std::vector<std::pair<EnvelopeId, Document>> fetchDocuments(const RelayMailbox& mailbox, const RelayMessageKind& kind, const GroupId& group,
                                                            const DeviceKeyId& recipient) {
    std::vector<std::pair<EnvelopeId, Document>> documents;
    for (auto& item : mailbox.fetch<Document>(kind, group, recipient))
        documents.emplace_back(std::move(item.envelopeId), std::move(item.message));
    return documents;
}

}  // namespace

RelayCustodyPairingTransport::RelayCustodyPairingTransport(std::shared_ptr<const RelayMailbox> mailbox) : mailbox_(std::move(mailbox)) {
    // Tests the member, because the parameter has been moved from by now and would be null even
    // for a good mailbox.
    if (!mailbox_) throw std::invalid_argument("RelayCustodyPairingTransport needs a relay mailbox");
}

Bytes RelayCustodyPairingTransport::canonicalPayload(const BridgeJSONValue& document) {
    // The encoded bytes are a temporary that lives until the end of this statement, so the view on
    // them must be parsed and rendered within it.
    const Bytes first = StrictJSONValue::parse(ByteView(BridgeJSON::encode(document)), payloadLimit).canonicalData();
    const Bytes second = StrictJSONValue::parse(ByteView(first), payloadLimit).canonicalData();
    if (first != second) StrictJSONValue::parseCanonical(ByteView(first), payloadLimit);  // throws notCanonical
    return first;
}

void RelayCustodyPairingTransport::postOffer(const CustodyPairingOffer& offer) {
    // An offer sets its own envelope lifetime: created at 12:00:00 and expiring at 12:10:00, it
    // gets 600 seconds. The other two documents take the lifetime of their message kind.
    const auto lifetime = std::chrono::duration_cast<std::chrono::seconds>(offer.expiresAt - offer.createdAt).count();
    postDocument(*mailbox_, offer.toJSON(), RelayMessageKinds::custodyPairOffer, offer.groupId, offer.initiatorKeyId, offer.recipientKeyId,
                 lifetime);
}

void RelayCustodyPairingTransport::postConfirmation(const CustodyPairingResponderConfirmation& confirmation) {
    // The direction is reversed here: the responder sends and the initiator receives. The kind
    // must have ttlSeconds set, since the dereference relies on it.
    postDocument(*mailbox_, confirmation.toJSON(), RelayMessageKinds::custodyPairConfirm, confirmation.groupId, confirmation.responderKeyId,
                 confirmation.initiatorKeyId, *RelayMessageKinds::custodyPairConfirm.ttlSeconds);
}

void RelayCustodyPairingTransport::postReceipt(const CustodyPairingReceipt& receipt) {
    // The addresses come from the documents nested in the receipt: group and sender from the
    // offer, recipient from the confirmation.
    postDocument(*mailbox_, receipt.toJSON(), RelayMessageKinds::custodyPairReceipt, receipt.offer.groupId, receipt.offer.initiatorKeyId,
                 receipt.responderConfirmation.responderKeyId, *RelayMessageKinds::custodyPairReceipt.ttlSeconds);
}

std::vector<StoredCustodyPairingOffer> RelayCustodyPairingTransport::fetchOffers(const GroupId& group, const DeviceKeyId& recipient) {
    std::vector<StoredCustodyPairingOffer> result;
    // Binds by non-const reference so that the moves below really move; the returned vector lives
    // until the loop ends.
    for (auto& [id, offer] : fetchDocuments<CustodyPairingOffer>(*mailbox_, RelayMessageKinds::custodyPairOffer, group, recipient))
        result.push_back({std::move(id), std::move(offer)});
    return result;
}

std::vector<StoredCustodyPairingConfirmation> RelayCustodyPairingTransport::fetchConfirmations(const GroupId& group,
                                                                                               const DeviceKeyId& recipient) {
    std::vector<StoredCustodyPairingConfirmation> result;
    for (auto& [id, confirmation] :
         fetchDocuments<CustodyPairingResponderConfirmation>(*mailbox_, RelayMessageKinds::custodyPairConfirm, group, recipient))
        result.push_back({std::move(id), std::move(confirmation)});
    return result;
}

std::vector<StoredCustodyPairingReceipt> RelayCustodyPairingTransport::fetchReceipts(const GroupId& group, const DeviceKeyId& recipient) {
    std::vector<StoredCustodyPairingReceipt> result;
    for (auto& [id, receipt] : fetchDocuments<CustodyPairingReceipt>(*mailbox_, RelayMessageKinds::custodyPairReceipt, group, recipient))
        result.push_back({std::move(id), std::move(receipt)});
    return result;
}

void RelayCustodyPairingTransport::acknowledge(const EnvelopeId& envelope) { mailbox_->ack(envelope); }

}  // namespace vantle
