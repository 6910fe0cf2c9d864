/*
 * Builds the broker's hello from a bootstrap and the broker's endpoint, and checks on arrival that
 * it answers the expected bootstrap. The constructor only fills fields; canonicalData validates
 * them before encoding. Decoding runs in a fixed order: size, parsing, byte-for-byte re-encoding,
 * field validity, then binding to the bootstrap.
 */
#include "VantleCustodyProtocol/CustodyHello.h"

#include "VantleCustodyProtocol/CustodyCanonicalJSON.h"
#include "VantleCustodyProtocol/CustodyDigest.h"
#include "VantleCustodyProtocol/CustodyIdentifiers.h"
#include "VantleCustodyProtocol/CustodyProtocolError.h"

namespace vantle {

namespace {

using Case = CustodyProtocolError::Case;

// Writes keys in ascending order without validating the values; a change of order here changes the
// accepted byte form, because decodeCanonical compares against this output.
Bytes encode(const CustodyHello& hello) {
    return CustodyCanonicalJSON::document(
        [&](CustodyCanonicalJSON::Writer& writer) {
            writer.beginObject();
            writer.key("bootstrapDigest");
            writer.text(hello.bootstrapDigest);
            writer.key("brokerNonce");
            writer.bytes(hello.brokerNonce);
            writer.key("brokerPublicKey");
            writer.bytes(hello.brokerPublicKey);
            writer.key("mainNonce");
            writer.bytes(hello.mainNonce);
            writer.key("mainPublicKey");
            writer.bytes(hello.mainPublicKey);
            writer.key("schemaVersion");
            writer.text(hello.schemaVersion);
            writer.key("transactionId");
            writer.text(hello.transactionId);
            writer.endObject();
        },
        CustodyHello::maximumCanonicalBytes);
}

}  // namespace

// Main-side values are copied from the bootstrap and broker-side values from the endpoint. The
// digest covers the bootstrap's canonical bytes, so the receiver can recompute it from its own
// bootstrap.
CustodyHello::CustodyHello(const CustodyBootstrap& bootstrap, const CustodyProcessEndpoint& brokerEndpoint)
    : transactionId(bootstrap.transactionId), mainPublicKey(bootstrap.mainPublicKey), brokerPublicKey(brokerEndpoint.publicKey()),
      mainNonce(bootstrap.mainNonce), brokerNonce(brokerEndpoint.nonce()),
      bootstrapDigest(CustodyDigest::sha256(bootstrap.canonicalData())) {}

bool CustodyHello::valid(const CustodyHello& hello) {
    return hello.schemaVersion == schema && CustodyIdentifiers::valid(hello.transactionId, CustodyIdentifiers::transactionPrefix) &&
           hello.mainNonce.size() == CustodyProcessEndpoint::nonceBytes && hello.brokerNonce.size() == CustodyProcessEndpoint::nonceBytes &&
           CustodyDigest::valid(hello.bootstrapDigest) && CustodyBootstrap::validPublicKey(hello.mainPublicKey) &&
           CustodyBootstrap::validPublicKey(hello.brokerPublicKey);
}

Bytes CustodyHello::canonicalData() const {
    // A default-constructed hello has empty nonces and is refused here with invalidDocument.
    if (!valid(*this)) throw CustodyProtocolError(Case::invalidDocument);
    return encode(*this);
}

CustodyHello CustodyHello::decodeCanonical(ByteView bytes, const CustodyBootstrap& expectedBootstrap) {
    CustodyCanonicalJSON::requireSize(bytes, maximumCanonicalBytes);
    const auto document = CustodyCanonicalJSON::parse(bytes);
    CustodyHello hello;
    hello.bootstrapDigest = CustodyCanonicalJSON::requireText(document, "bootstrapDigest");
    hello.brokerNonce = CustodyCanonicalJSON::requireBytes(document, "brokerNonce");
    hello.brokerPublicKey = CustodyCanonicalJSON::requireBytes(document, "brokerPublicKey");
    hello.mainNonce = CustodyCanonicalJSON::requireBytes(document, "mainNonce");
    hello.mainPublicKey = CustodyCanonicalJSON::requireBytes(document, "mainPublicKey");
    hello.schemaVersion = CustodyCanonicalJSON::requireText(document, "schemaVersion");
    hello.transactionId = CustodyCanonicalJSON::requireText(document, "transactionId");
    // Uses encode rather than canonicalData, which would raise invalidDocument for bad field
    // values; those must reach the next check and raise wrongBinding instead.
    CustodyCanonicalJSON::requireSame(encode(hello), bytes);
    // Only the echoed fields can be compared with the bootstrap. The broker's key and nonce are
    // new to the receiver, so they are checked for form alone.
    if (!valid(hello) || hello.transactionId != expectedBootstrap.transactionId || hello.mainPublicKey != expectedBootstrap.mainPublicKey ||
        hello.mainNonce != expectedBootstrap.mainNonce) {
        throw CustodyProtocolError(Case::wrongBinding);
    }
    // The digest extends the match to the whole bootstrap document, beyond the three fields
    // compared above.
    if (hello.bootstrapDigest != CustodyDigest::sha256(expectedBootstrap.canonicalData())) throw CustodyProtocolError(Case::wrongBinding);
    return hello;
}

}  // namespace vantle
