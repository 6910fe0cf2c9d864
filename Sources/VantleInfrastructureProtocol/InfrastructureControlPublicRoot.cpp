/*
 * Derives the public-root document from raw public key bytes: the point becomes a JWK, the JWK's
 * hash becomes the key id, and both go into the root. The key id therefore depends only on the
 * JWK, not on the protection or purpose stored beside it.
 */
#include "VantleInfrastructureProtocol/InfrastructureControlPublicRoot.h"

#include "VantleInfrastructureProtocol/InfrastructureControlError.h"
#include "VantlePlatform/Crypto/Base64.h"
#include "VantlePlatform/Crypto/P256.h"
#include "VantlePlatform/Crypto/Sha256.h"

namespace vantle {

namespace InfrastructureControlBase64URL {

std::string encode(ByteView bytes) { return Base64::encode(bytes, Base64::urlUnpadded); }

std::optional<Bytes> decode(std::string_view text) { return Base64::decode(text, Base64::urlUnpadded); }

}  // namespace InfrastructureControlBase64URL

StrictJSONValue InfrastructureControlPublicJWK::json() const {
    return StrictJSONValue(StrictJSONObject{
        {"crv", StrictJSONValue(crv)}, {"kty", StrictJSONValue(kty)}, {"x", StrictJSONValue(x)}, {"y", StrictJSONValue(y)}});
}

InfrastructureControlPublicJWK infrastructureControlPublicJWK(ByteView x963) {
    // The length is tested first, so an empty view is never indexed.
    if (x963.size() != 65 || x963[0] != 0x04)
        InfrastructureControlError::refuse("Infrastructure-control public key is not an uncompressed P-256 point");
    // A point off the curve is the platform's refusal, passed on as it stands.
    (void)P256PublicKey::fromX963(x963);
    // Byte 0 is the prefix, bytes 1 to 32 are x and 33 to 64 are y. The fixed width keeps leading
    // zero bytes, without which the same key would get another id.
    return {std::string(InfrastructureControlProfile::curve), "EC", InfrastructureControlBase64URL::encode(x963.subspan(1, 32)),
            InfrastructureControlBase64URL::encode(x963.subspan(33, 32))};
}

std::string infrastructureControlKeyID(const InfrastructureControlPublicJWK& jwk) {
    // Canonical strict JSON orders the members crv, kty, x, y without white space: exactly the
    // bytes RFC 7638 hashes for an EC key.
    const Bytes canonical = jwk.json().canonicalData();
    const Sha256Digest digest = Sha256::hash(canonical);
    // 32 bytes are 256 bits; at 6 bits a character that makes 43 characters without padding.
    return InfrastructureControlBase64URL::encode(ByteView(digest.data(), digest.size()));
}

InfrastructureControlPublicRoot::InfrastructureControlPublicRoot(std::string keyId, InfrastructureControlPublicJWK jwk,
                                                                 InfrastructureControlIdentityProtection protection)
    : protection(protection), keyId(std::move(keyId)), jwk(std::move(jwk)) {}

InfrastructureControlPublicRoot InfrastructureControlPublicRoot::fromPublicKey(ByteView publicKeyX963Representation,
                                                                               InfrastructureControlIdentityProtection protection) {
    InfrastructureControlPublicJWK jwk = infrastructureControlPublicJWK(publicKeyX963Representation);
    // Must come before the next line, which moves the JWK away.
    std::string keyId = infrastructureControlKeyID(jwk);
    return InfrastructureControlPublicRoot(std::move(keyId), std::move(jwk), protection);
}

}  // namespace vantle
