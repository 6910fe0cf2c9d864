/*
 * Encodes, checks and decodes sealed messages. One field writer produces both the full document
 * and the header used as additional data, so the two share key order and spelling. The header
 * leaves out ciphertext and tag and can be built before sealing, while canonicalData needs the
 * finished tag. Decoding takes the reverse path and accepts only input that re-encodes to the same
 * bytes.
 */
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
    // Keys must ascend, so the two sealed fields are written apart: ciphertext comes before
    // direction, and tag falls between sequence and transactionId.
    if (sealedFields) {
        writer.key("ciphertext");
        writer.bytes(envelope.ciphertext);
    }
    writer.key("direction");
    writer.text(rawValue(envelope.direction));
    writer.key("handshakeDigest");
    writer.text(envelope.handshakeDigest);
    writer.key("kind");
    writer.text(rawValue(envelope.kind));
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

// Does not check validity, so decodeCanonical can compare bytes before it judges the fields. The
// largest ciphertext, 6291456 bytes, becomes 8388608 base64 characters, which leaves 1048576 bytes
// of the limit for everything else.
Bytes encode(const CustodyEnvelope& envelope) {
    return CustodyCanonicalJSON::document([&](CustodyCanonicalJSON::Writer& writer) { writeHeaderFields(writer, envelope, true); },
                                          CustodyEnvelope::maximumCanonicalBytes);
}

}  // namespace

bool CustodyEnvelope::valid(const CustodyEnvelope& envelope) {
    // Both sequence bounds are inclusive and an empty ciphertext passes, but nonce and tag must
    // have their exact lengths.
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
    const auto direction = fromRawValue<CustodyProcessDirection>(CustodyCanonicalJSON::requireText(document, "direction"));
    envelope.handshakeDigest = CustodyCanonicalJSON::requireText(document, "handshakeDigest");
    const auto kind = fromRawValue<CustodyMessageKind>(CustodyCanonicalJSON::requireText(document, "kind"));
    // An unknown name yields an empty optional, so both must be tested before they are
    // dereferenced below.
    if (!direction || !kind) throw CustodyProtocolError(Case::invalidDocument);
    envelope.direction = *direction;
    envelope.kind = *kind;
    envelope.nonce = CustodyCanonicalJSON::requireBytes(document, "nonce");
    envelope.schemaVersion = CustodyCanonicalJSON::requireText(document, "schemaVersion");
    envelope.sequence = CustodyCanonicalJSON::requireInteger(document, "sequence");
    envelope.tag = CustodyCanonicalJSON::requireBytes(document, "tag");
    envelope.transactionId = CustodyCanonicalJSON::requireText(document, "transactionId");
    // The parser tolerates whitespace and the fields above ignore unknown members; neither
    // reappears in the re-encoding, so such input is refused here.
    CustodyCanonicalJSON::requireSame(encode(envelope), bytes);
    if (!valid(envelope)) throw CustodyProtocolError(Case::invalidDocument);
    return envelope;
}

// Skips the validity check, so it works while the tag is still empty.
Bytes CustodyEnvelope::authenticatedData() const {
    return CustodyCanonicalJSON::document([&](CustodyCanonicalJSON::Writer& writer) { writeHeaderFields(writer, *this, false); },
                                          maximumHeaderBytes);
}

}  // namespace vantle
