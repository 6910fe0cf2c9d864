#include "VantleCustodyProtocol/CustodyHello.h"

#include "VantleCustodyProtocol/CustodyCanonicalJSON.h"
#include "VantleCustodyProtocol/CustodyDigest.h"
#include "VantleCustodyProtocol/CustodyIdentifiers.h"
#include "VantleCustodyProtocol/CustodyProtocolError.h"
#include "VantlePlatform/Crypto/CryptoError.h"
#include "VantlePlatform/Crypto/P256.h"

namespace vantle {

namespace {

using Case = CustodyProtocolError::Case;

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

bool isPoint(const Bytes& key) {
    try {
        (void)P256PublicKey::fromX963(key);
        return true;
    } catch (const CryptoError&) {
        return false;
    }
}

}  // namespace

CustodyHello::CustodyHello(const CustodyBootstrap& bootstrap, const CustodyProcessEndpoint& brokerEndpoint)
    : transactionId(bootstrap.transactionId), mainPublicKey(bootstrap.mainPublicKey), brokerPublicKey(brokerEndpoint.publicKey()),
      mainNonce(bootstrap.mainNonce), brokerNonce(brokerEndpoint.nonce()),
      bootstrapDigest(CustodyDigest::sha256(bootstrap.canonicalData())) {}

bool CustodyHello::valid(const CustodyHello& hello) {
    return hello.schemaVersion == schema && CustodyIdentifiers::valid(hello.transactionId, CustodyIdentifiers::transactionPrefix) &&
           hello.mainPublicKey.size() == CustodyProcessEndpoint::publicKeyBytes &&
           hello.brokerPublicKey.size() == CustodyProcessEndpoint::publicKeyBytes &&
           hello.mainNonce.size() == CustodyProcessEndpoint::nonceBytes && hello.brokerNonce.size() == CustodyProcessEndpoint::nonceBytes &&
           CustodyDigest::valid(hello.bootstrapDigest) && isPoint(hello.mainPublicKey) && isPoint(hello.brokerPublicKey);
}

Bytes CustodyHello::canonicalData() const {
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
    CustodyCanonicalJSON::requireSame(encode(hello), bytes);
    if (!valid(hello) || hello.transactionId != expectedBootstrap.transactionId || hello.mainPublicKey != expectedBootstrap.mainPublicKey ||
        hello.mainNonce != expectedBootstrap.mainNonce) {
        throw CustodyProtocolError(Case::wrongBinding);
    }
    if (hello.bootstrapDigest != CustodyDigest::sha256(expectedBootstrap.canonicalData())) throw CustodyProtocolError(Case::wrongBinding);
    return hello;
}

}  // namespace vantle
