#pragma once

// How infrastructure knows the identity: its P-256 public key as a JSON Web Key, the key id that
// infrastructure pins (the RFC 7638 SHA-256 thumbprint of that JWK, 43 characters of unpadded
// base64url), and the public-root document that carries both with the algorithm, the purpose and
// the key's protection. Unpadded base64url, read only in its canonical form, is the one text form
// of bytes in infrastructure control.

#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantleDocuments/StrictJSON.h"
#include "VantleInfrastructureProtocol/InfrastructureControlIdentity.h"
#include "VantlePlatform/Base/Bytes.h"

#include <optional>
#include <string>
#include <string_view>

namespace vantle {

namespace InfrastructureControlBase64URL {
// RFC 4648 base64url without "=".
std::string encode(ByteView bytes);
// Only the canonical unpadded text of some bytes: nothing for "=", white space, the standard
// alphabet's "+" or "/", or spare bits set in the last character. The empty text is no bytes.
std::optional<Bytes> decode(std::string_view text);
}  // namespace InfrastructureControlBase64URL

struct InfrastructureControlPublicJWK {
    std::string crv;
    std::string kty;
    std::string x;
    std::string y;

    // The four members as a strict value: the key id's input and a signer key's `jwk`.
    StrictJSONValue json() const;
    static constexpr auto fields() {
        using DocumentFields::field;
        using J = InfrastructureControlPublicJWK;
        return std::make_tuple(field("crv", &J::crv), field("kty", &J::kty), field("x", &J::x), field("y", &J::y));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    static InfrastructureControlPublicJWK fromJSON(const nlohmann::json& object) {
        return DocumentFields::decode<InfrastructureControlPublicJWK>(object);
    }

    friend bool operator==(const InfrastructureControlPublicJWK&, const InfrastructureControlPublicJWK&) = default;
};

// The JWK of 65 bytes of uncompressed X9.63 (0x04, x, y). Throws InfrastructureControlError
// "Infrastructure-control public key is not an uncompressed P-256 point" for another length or
// prefix, and the platform's CryptoError for a point off the curve.
InfrastructureControlPublicJWK infrastructureControlPublicJWK(ByteView x963);
// The RFC 7638 thumbprint: SHA-256 over the canonical {"crv","kty","x","y"}, unpadded base64url.
std::string infrastructureControlKeyID(const InfrastructureControlPublicJWK& jwk);

struct InfrastructureControlPublicRoot {
    std::string schemaVersion = std::string(InfrastructureControlProfile::publicRootSchema);
    std::string algorithm = std::string(InfrastructureControlProfile::algorithm);
    std::string purpose = std::string(InfrastructureControlIdentityConfiguration::purpose);
    InfrastructureControlIdentityProtection protection = InfrastructureControlIdentityProtection::tpm2UserPresence;
    std::string keyId;
    InfrastructureControlPublicJWK jwk;

    InfrastructureControlPublicRoot() = default;
    // The given fields, unchecked, with the three constants.
    InfrastructureControlPublicRoot(std::string keyId, InfrastructureControlPublicJWK jwk,
                                    InfrastructureControlIdentityProtection protection);
    // From the identity's public key: throws what the JWK and key id derivations throw.
    static InfrastructureControlPublicRoot fromPublicKey(ByteView publicKeyX963Representation,
                                                         InfrastructureControlIdentityProtection protection);

    static constexpr auto fields() {
        using DocumentFields::field;
        using R = InfrastructureControlPublicRoot;
        return std::make_tuple(field("algorithm", &R::algorithm), field("jwk", &R::jwk), field("keyId", &R::keyId),
                               field("protection", &R::protection), field("purpose", &R::purpose),
                               field("schemaVersion", &R::schemaVersion));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    // All six members required; nothing further is checked. Throws DocumentError.
    static InfrastructureControlPublicRoot fromJSON(const nlohmann::json& object) {
        return DocumentFields::decode<InfrastructureControlPublicRoot>(object);
    }

    friend bool operator==(const InfrastructureControlPublicRoot&, const InfrastructureControlPublicRoot&) = default;
};

}  // namespace vantle
