#pragma once

// The two documents of a successful authorization: the result, which carries the signed
// authorization (a compact JWS) with its digest and, when asked for, the public root; and the
// receipt inside it, a value-free record of what was authorized, by which root, when and for whom.

#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantleInfrastructureProtocol/InfrastructureControlPublicRoot.h"

#include <cstdint>
#include <optional>
#include <string>

namespace vantle {

struct InfrastructureControlAuthorizationReceipt {
    std::string schemaVersion = std::string(InfrastructureControlProfile::receiptSchema);
    std::string status = "authorized";
    std::string authorizationType = std::string(InfrastructureControlProfile::authorizationType);
    std::string authorizationKeyId;
    std::int64_t generation = 0;
    std::string policyDigest;
    std::string authorizationDigest;
    std::int64_t authorizedAt = 0;
    std::string caller;
    std::string purpose = std::string(InfrastructureControlIdentityConfiguration::purpose);

    InfrastructureControlAuthorizationReceipt() = default;
    // The given facts with the four constants. Never fails.
    InfrastructureControlAuthorizationReceipt(std::string authorizationKeyId, std::int64_t generation, std::string policyDigest,
                                              std::string authorizationDigest, std::int64_t authorizedAt, std::string caller);

    static constexpr auto fields() {
        using DocumentFields::field;
        using R = InfrastructureControlAuthorizationReceipt;
        return std::make_tuple(field("schemaVersion", &R::schemaVersion), field("authorizationDigest", &R::authorizationDigest),
                               field("authorizationKeyId", &R::authorizationKeyId), field("authorizationType", &R::authorizationType),
                               field("authorizedAt", &R::authorizedAt), field("caller", &R::caller), field("generation", &R::generation),
                               field("policyDigest", &R::policyDigest), field("purpose", &R::purpose), field("status", &R::status));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    // Every member required (DocumentError otherwise); values are taken as they are, but a
    // document under another schema label is no receipt.
    static InfrastructureControlAuthorizationReceipt fromJSON(const nlohmann::json& object);

    friend bool operator==(const InfrastructureControlAuthorizationReceipt&, const InfrastructureControlAuthorizationReceipt&) = default;
};

struct InfrastructureControlAuthorizationResult {
    std::string authorization;  // the compact JWS
    std::string digest;         // lower-case hex SHA-256 of the JWS text
    std::optional<InfrastructureControlPublicRoot> publicRoot;
    InfrastructureControlAuthorizationReceipt receipt;

    static constexpr auto fields() {
        using DocumentFields::field;
        using R = InfrastructureControlAuthorizationResult;
        return std::make_tuple(field("authorization", &R::authorization), field("digest", &R::digest), field("publicRoot", &R::publicRoot),
                               field("receipt", &R::receipt));
    }
    // publicRoot is left out when absent, never written as null.
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    static InfrastructureControlAuthorizationResult fromJSON(const nlohmann::json& object) {
        return DocumentFields::decode<InfrastructureControlAuthorizationResult>(object);
    }

    friend bool operator==(const InfrastructureControlAuthorizationResult&, const InfrastructureControlAuthorizationResult&) = default;
};

}  // namespace vantle
