#include "VantleCustodyProtocol/CustodyEnvelope.h"

#include "VantleCustodyProtocol/CustodyCanonicalJSON.h"
#include "VantleCustodyProtocol/CustodyDigest.h"
#include "VantleCustodyProtocol/CustodyIdentifiers.h"
#include "VantleCustodyProtocol/CustodyProtocolError.h"

namespace vantle {

namespace {

using Case = CustodyProtocolError::Case;

void writeHeaderFields(CustodyCanonicalJSON::Writer& writer, const CustodyEnvelope& envelope, bool sealedFields) {
    writer.beginObject();
    if (sealedFields) {
        writer.key("ciphertext");
        writer.bytes(envelope.ciphertext);
    }
    writer.key("direction");
    writer.text(wireName(envelope.direction));
    writer.key("handshakeDigest");
    writer.text(envelope.handshakeDigest);
    writer.key("kind");
    writer.text(wireName(envelope.kind));
    writer.key("nonce");
    writer.bytes(envelope.nonce);
    writer.key("schemaVersion");
    writer.text(envelope.schemaVersion);
    writer.key("sequence");
    writer.integer(envelope.sequence);
    if (sealedFields) {
        writer.key("tag");
        writer.bytes(envelope.tag);
    }
    writer.key("transactionId");
    writer.text(envelope.transactionId);
    writer.endObject();
}

Bytes encode(const CustodyEnvelope& envelope) {
    return CustodyCanonicalJSON::document([&](CustodyCanonicalJSON::Writer& writer) { writeHeaderFields(writer, envelope, true); },
                                          CustodyEnvelope::maximumCanonicalBytes);
}

}  // namespace

std::string_view wireName(CustodyProcessDirection direction) noexcept {
    return direction == CustodyProcessDirection::mainToBroker ? "main-to-broker" : "broker-to-main";
}

std::optional<CustodyProcessDirection> custodyProcessDirection(std::string_view name) noexcept {
    if (name == "main-to-broker") return CustodyProcessDirection::mainToBroker;
    if (name == "broker-to-main") return CustodyProcessDirection::brokerToMain;
    return std::nullopt;
}

std::string_view wireName(CustodyMessageKind kind) noexcept { return kind == CustodyMessageKind::request ? "request" : "response"; }

std::optional<CustodyMessageKind> custodyMessageKind(std::string_view name) noexcept {
    if (name == "request") return CustodyMessageKind::request;
    if (name == "response") return CustodyMessageKind::response;
    return std::nullopt;
}

bool CustodyEnvelope::valid(const CustodyEnvelope& envelope) {
    return envelope.schemaVersion == schema && CustodyIdentifiers::valid(envelope.transactionId, CustodyIdentifiers::transactionPrefix) &&
           CustodyDigest::valid(envelope.handshakeDigest) && envelope.sequence >= 0 && envelope.sequence <= maximumSequence &&
           envelope.nonce.size() == 12 && envelope.ciphertext.size() <= maximumPlaintextBytes && envelope.tag.size() == 16;
}

Bytes CustodyEnvelope::canonicalData() const {
    if (!valid(*this)) throw CustodyProtocolError(Case::invalidDocument);
    return encode(*this);
}

CustodyEnvelope CustodyEnvelope::decodeCanonical(ByteView bytes) {
    CustodyCanonicalJSON::requireSize(bytes, maximumCanonicalBytes);
    const auto document = CustodyCanonicalJSON::parse(bytes);
    CustodyEnvelope envelope;
    envelope.ciphertext = CustodyCanonicalJSON::requireBytes(document, "ciphertext");
    const auto direction = custodyProcessDirection(CustodyCanonicalJSON::requireText(document, "direction"));
    envelope.handshakeDigest = CustodyCanonicalJSON::requireText(document, "handshakeDigest");
    const auto kind = custodyMessageKind(CustodyCanonicalJSON::requireText(document, "kind"));
    if (!direction || !kind) throw CustodyProtocolError(Case::invalidDocument);
    envelope.direction = *direction;
    envelope.kind = *kind;
    envelope.nonce = CustodyCanonicalJSON::requireBytes(document, "nonce");
    envelope.schemaVersion = CustodyCanonicalJSON::requireText(document, "schemaVersion");
    envelope.sequence = CustodyCanonicalJSON::requireInteger(document, "sequence");
    envelope.tag = CustodyCanonicalJSON::requireBytes(document, "tag");
    envelope.transactionId = CustodyCanonicalJSON::requireText(document, "transactionId");
    CustodyCanonicalJSON::requireSame(encode(envelope), bytes);
    if (!valid(envelope)) throw CustodyProtocolError(Case::invalidDocument);
    return envelope;
}

Bytes CustodyEnvelope::authenticatedData() const {
    return CustodyCanonicalJSON::document([&](CustodyCanonicalJSON::Writer& writer) { writeHeaderFields(writer, *this, false); },
                                          maximumHeaderBytes);
}

}  // namespace vantle
