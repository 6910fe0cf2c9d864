#pragma once

// A P-256 public key as a JSON Web Key: "kty" "EC", "crv" "P-256", "x" and "y" the unpadded
// base64url of the 32-byte coordinates, and the optional boolean "ext" (left out when absent).
// The key is rebuilt as the uncompressed point 0x04 || x || y.

#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantlePlatform/Crypto/P256.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tuple>

namespace vantle {

struct BrowserSecretImportPublicJWK {
    std::string kty;
    std::string crv;
    std::string x;
    std::string y;
    std::optional<bool> ext;

    // "EC", "P-256" and 32-byte coordinates ("ext" is not looked at).
    bool isWellFormed() const;
    // The validated point, when the form is right and the point lies on the curve.
    std::optional<P256PublicKey> publicKey() const;
    // The JWK of a key, with "ext" true, as this system writes every key.
    static BrowserSecretImportPublicJWK of(const P256PublicKey& key);

    static constexpr auto fields() {
        return std::make_tuple(
            DocumentFields::field("kty", &BrowserSecretImportPublicJWK::kty),
            DocumentFields::field("crv", &BrowserSecretImportPublicJWK::crv), DocumentFields::field("x", &BrowserSecretImportPublicJWK::x),
            DocumentFields::field("y", &BrowserSecretImportPublicJWK::y), DocumentFields::field("ext", &BrowserSecretImportPublicJWK::ext));
    }
    BridgeJSONValue toJSON() const;
    // Throws DocumentError for a missing member or one of another type.
    static BrowserSecretImportPublicJWK decode(const nlohmann::json& object);
    friend bool operator==(const BrowserSecretImportPublicJWK&, const BrowserSecretImportPublicJWK&) = default;
};

}  // namespace vantle
