/*
 * Turns a sealed envelope into its canonical document and back, and produces the bytes its tag
 * covers. authenticatedData and canonicalData both start from envelopeHeader, so the header that
 * is authenticated and the header that is written come from the same members. Decoding checks form
 * and ranges but not the tag, so a decoded envelope still has to be opened before its contents
 * count as authentic.
 */
#include "VantleRecoveryChannel/RecoveryProcessEnvelope.h"

#include "VantleRecoveryChannel/RecoveryChannelDocuments.h"
#include "VantleRecoveryProtocol/RecoveryIdentifiers.h"
#include "VantleRecoveryChannel/RecoveryProcessChannelError.h"
#include "VantleRecoveryProtocol/RecoveryVaultCrypto.h"

namespace vantle {

namespace {

using EnvelopeCase = RecoveryProcessChannelError::Case;
namespace EnvelopeDocuments = RecoveryChannelDocuments;

constexpr std::size_t envelopeNonceBytes = 12;
constexpr std::size_t envelopeTagBytes = 16;

// Leaves out ciphertext and tag, which canonicalData adds afterwards. A member added here changes
// the authenticated bytes for both sides and must also join the key list in decodeCanonical.
StrictJSONObject envelopeHeader(const RecoveryProcessEnvelope& envelope) {
    return StrictJSONObject{
        {"direction", std::string(rawValue(envelope.direction))},
        {"handshakeDigest", envelope.handshakeDigest},
        {"kind", std::string(rawValue(envelope.kind))},
        {"nonce", EnvelopeDocuments::base64URL(envelope.nonce)},
        {"purpose", std::string(rawValue(envelope.purpose))},
        {"schemaVersion", std::string(RecoveryProcessEnvelope::schema)},
        {"sequence", envelope.sequence},
        {"transactionId", envelope.transactionId},
    };
}

}  // namespace

// Holds the limits for both writing and reading. The sequence range includes both ends, while
// nonce and tag sizes must match exactly. An empty ciphertext passes here, but decodeCanonical
// refuses its empty text earlier.
bool RecoveryProcessEnvelope::valid(const RecoveryProcessEnvelope& envelope) {
    return RecoveryIdentifiers::validTransactionId(envelope.transactionId) &&
           RecoveryVaultProfile::validateDigest(envelope.handshakeDigest) && envelope.sequence >= 0 &&
           envelope.sequence <= maximumSequence && envelope.nonce.size() == envelopeNonceBytes &&
           envelope.ciphertext.size() <= maximumPlaintextBytes && envelope.tag.size() == envelopeTagBytes;
}

// Does not call valid, so it can run while ciphertext and tag are still empty; the nonce and the
// other header members must already be final.
Bytes RecoveryProcessEnvelope::authenticatedData() const { return EnvelopeDocuments::canonical(envelopeHeader(*this)); }

Bytes RecoveryProcessEnvelope::canonicalData() const {
    if (ciphertext.size() > maximumPlaintextBytes || !valid(*this)) throw RecoveryProcessChannelError(EnvelopeCase::invalidDocument);
    StrictJSONObject object = envelopeHeader(*this);
    object.emplace("ciphertext", EnvelopeDocuments::base64URL(ciphertext));
    object.emplace("tag", EnvelopeDocuments::base64URL(tag));
    return EnvelopeDocuments::canonical(std::move(object));
}

RecoveryProcessEnvelope RecoveryProcessEnvelope::decodeCanonical(ByteView bytes) {
    const StrictJSONValue value = EnvelopeDocuments::parseCanonical(bytes, maximumCanonicalBytes);
    const StrictJSONObject* object =
        EnvelopeDocuments::objectWithKeys(value, {"ciphertext", "direction", "handshakeDigest", "kind", "nonce", "purpose", "schemaVersion",
                                                  "sequence", "tag", "transactionId"});
    const auto refuse = [] { return RecoveryProcessChannelError(EnvelopeCase::invalidDocument); };
    // A missing or non-text schemaVersion gives an empty optional, which never equals schema, so
    // it is refused by the same comparison.
    if (object == nullptr || EnvelopeDocuments::text(*object, "schemaVersion") != schema) throw refuse();
    const std::optional<std::string_view> transactionId = EnvelopeDocuments::text(*object, "transactionId");
    const std::optional<std::string_view> handshakeDigest = EnvelopeDocuments::text(*object, "handshakeDigest");
    const auto purpose = EnvelopeDocuments::named<RecoveryIsolationPurpose>(*object, "purpose");
    const auto direction = EnvelopeDocuments::named<RecoveryProcessDirection>(*object, "direction");
    const auto kind = EnvelopeDocuments::named<RecoveryProcessMessageKind>(*object, "kind");
    if (!transactionId || !handshakeDigest || !purpose || !direction || !kind) throw refuse();
    const std::optional<std::int64_t> sequence = EnvelopeDocuments::integer(*object, "sequence");
    if (!sequence) throw refuse();
    // The maximum is an upper bound, not an exact size: a 13-byte nonce is refused here, while an
    // 11-byte one decodes and is refused by valid below.
    const auto read = [&](std::string_view key, std::size_t maximum) -> Bytes {
        const std::optional<std::string_view> text = EnvelopeDocuments::text(*object, key);
        if (!text) throw refuse();
        std::optional<Bytes> bytes = RecoveryProcessBase64URL::decode(*text, maximum);
        if (!bytes) throw refuse();
        return std::move(*bytes);
    };
    RecoveryProcessEnvelope envelope{std::string(*transactionId),
                                     *purpose,
                                     std::string(*handshakeDigest),
                                     *direction,
                                     *sequence,
                                     *kind,
                                     read("nonce", envelopeNonceBytes),
                                     read("ciphertext", maximumPlaintextBytes),
                                     read("tag", envelopeTagBytes)};
    // Catches what the single reads let through: the form of the transaction id and digest, the
    // sequence range, and a nonce or tag that is too short.
    if (!valid(envelope)) throw refuse();
    return envelope;
}

}  // namespace vantle
