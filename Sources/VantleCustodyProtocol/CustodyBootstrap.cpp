/*
 * Builds, checks and serialises the bootstrap document as canonical JSON. Decoding reads the four
 * members, encodes them again and demands the input's exact bytes, which refuses extra or repeated
 * members, another order and added whitespace. The field rules in valid() run before encoding in
 * canonicalData() and after that comparison in decodeCanonical().
 */
#include "VantleCustodyProtocol/CustodyBootstrap.h"

#include "VantleCustodyProtocol/CustodyCanonicalJSON.h"
#include "VantleCustodyProtocol/CustodyIdentifiers.h"
#include "VantleCustodyProtocol/CustodyProtocolError.h"
#include "VantlePlatform/Crypto/CryptoError.h"
#include "VantlePlatform/Crypto/P256.h"

namespace vantle {

namespace {

using Case = CustodyProtocolError::Case;

// Member order is part of the format, since decodeCanonical() compares its input with this output.
// Nothing is validated here.
Bytes encode(const CustodyBootstrap& bootstrap) {
    return CustodyCanonicalJSON::document(
        [&](CustodyCanonicalJSON::Writer& writer) {
            writer.beginObject();
            writer.key("mainNonce");
            writer.bytes(bootstrap.mainNonce);
            writer.key("mainPublicKey");
            writer.bytes(bootstrap.mainPublicKey);
            writer.key("schemaVersion");
            writer.text(bootstrap.schemaVersion);
            writer.key("transactionId");
            writer.text(bootstrap.transactionId);
            writer.endObject();
        },
        CustodyBootstrap::maximumCanonicalBytes);
}

}  // namespace

CustodyBootstrap::CustodyBootstrap(std::string transactionId, const CustodyProcessEndpoint& mainEndpoint)
    : transactionId(std::move(transactionId)), mainPublicKey(mainEndpoint.publicKey()), mainNonce(mainEndpoint.nonce()) {
    // The parameter of the same name has been moved from, so this-> is needed to check the stored
    // member. The key is checked by length alone; canonicalData() later tests that it is a curve
    // point.
    if (!CustodyIdentifiers::valid(this->transactionId, CustodyIdentifiers::transactionPrefix) ||
        mainPublicKey.size() != CustodyProcessEndpoint::publicKeyBytes || mainNonce.size() != CustodyProcessEndpoint::nonceBytes) {
        throw CustodyProtocolError(Case::invalidDocument);
    }
}

std::string CustodyBootstrap::makeTransactionId() { return CustodyIdentifiers::make(CustodyIdentifiers::transactionPrefix); }

bool CustodyBootstrap::valid(const CustodyBootstrap& bootstrap) {
    return bootstrap.schemaVersion == schema && CustodyIdentifiers::valid(bootstrap.transactionId, CustodyIdentifiers::transactionPrefix) &&
           bootstrap.mainNonce.size() == CustodyProcessEndpoint::nonceBytes && validPublicKey(bootstrap.mainPublicKey);
}

bool CustodyBootstrap::validPublicKey(ByteView key) {
    if (key.size() != CustodyProcessEndpoint::publicKeyBytes) return false;
    // A key that fails to parse as a point becomes false; exceptions other than CryptoError pass
    // through.
    try {
        (void)P256PublicKey::fromX963(key);
        return true;
    } catch (const CryptoError&) {
        return false;
    }
}

Bytes CustodyBootstrap::canonicalData() const {
    if (!valid(*this)) throw CustodyProtocolError(Case::invalidDocument);
    return encode(*this);
}

CustodyBootstrap CustodyBootstrap::decodeCanonical(ByteView bytes) {
    CustodyCanonicalJSON::requireSize(bytes, maximumCanonicalBytes);
    const auto document = CustodyCanonicalJSON::parse(bytes);
    CustodyBootstrap bootstrap;
    bootstrap.mainNonce = CustodyCanonicalJSON::requireBytes(document, "mainNonce");
    bootstrap.mainPublicKey = CustodyCanonicalJSON::requireBytes(document, "mainPublicKey");
    // Replaces the default schema, so valid() judges the version the document really carries.
    bootstrap.schemaVersion = CustodyCanonicalJSON::requireText(document, "schemaVersion");
    bootstrap.transactionId = CustodyCanonicalJSON::requireText(document, "transactionId");
    CustodyCanonicalJSON::requireSame(encode(bootstrap), bytes);
    if (!valid(bootstrap)) throw CustodyProtocolError(Case::invalidDocument);
    return bootstrap;
}

}  // namespace vantle
