#pragma once

// The import exchange "browser-gateway-secret-import/v1": a trusted connector asks for a value
// kept on this computer to fill one password field of one page, with a one-time P-256 key and a
// binding (connector, project and field, origin and target, purpose, expiry); the app seals the
// value to that key (ECDH P-256, HKDF-SHA256 with the binding as info, AES-256-GCM with the
// binding as additional data), so only that connector can open it, and only for that binding.

#include "VantleBrowserProtocol/BrowserCredentialRegistrationStore.h"
#include "VantleBrowserProtocol/BrowserSecretImportPublicJWK.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantlePlatform/Base/Bytes.h"

#include <chrono>
#include <string>
#include <string_view>
#include <tuple>

namespace vantle {

struct BrowserSecretImportBinding {
    std::string keyId;
    std::string sessionId;
    std::string namespaceId;  // "namespace"
    std::string provider;
    std::string connectorDigest;
    std::string transactionId;
    std::string project;
    std::string field;
    std::string origin;
    std::string target;
    std::string purpose;
    std::string expiresAt;

    static constexpr auto fields() {
        return std::make_tuple(DocumentFields::field("keyId", &BrowserSecretImportBinding::keyId),
                               DocumentFields::field("sessionId", &BrowserSecretImportBinding::sessionId),
                               DocumentFields::field("namespace", &BrowserSecretImportBinding::namespaceId),
                               DocumentFields::field("provider", &BrowserSecretImportBinding::provider),
                               DocumentFields::field("connectorDigest", &BrowserSecretImportBinding::connectorDigest),
                               DocumentFields::field("transactionId", &BrowserSecretImportBinding::transactionId),
                               DocumentFields::field("project", &BrowserSecretImportBinding::project),
                               DocumentFields::field("field", &BrowserSecretImportBinding::field),
                               DocumentFields::field("origin", &BrowserSecretImportBinding::origin),
                               DocumentFields::field("target", &BrowserSecretImportBinding::target),
                               DocumentFields::field("purpose", &BrowserSecretImportBinding::purpose),
                               DocumentFields::field("expiresAt", &BrowserSecretImportBinding::expiresAt));
    }
    BridgeJSONValue toJSON() const;
    static BrowserSecretImportBinding decode(const nlohmann::json& object);
    friend bool operator==(const BrowserSecretImportBinding&, const BrowserSecretImportBinding&) = default;
};

struct BrowserSecretImportRequest {
    static constexpr std::size_t maxBytes = 32768;

    std::string version;
    std::string algorithm;
    BrowserSecretImportPublicJWK publicKeyJwk;
    BrowserSecretImportBinding binding;

    // A validated request from its document's bytes, or throws BrowserCredentialError.
    static BrowserSecretImportRequest parse(ByteView bytes, std::chrono::system_clock::time_point now);
    void validate(std::chrono::system_clock::time_point now) const;
    // {"algorithm":…,"binding":{twelve members in key order},"version":…}, compact, the solidus
    // unescaped, every value exactly as received.
    Bytes canonicalAdditionalData() const;

    static constexpr auto fields() {
        return std::make_tuple(DocumentFields::field("version", &BrowserSecretImportRequest::version),
                               DocumentFields::field("algorithm", &BrowserSecretImportRequest::algorithm),
                               DocumentFields::field("publicKeyJwk", &BrowserSecretImportRequest::publicKeyJwk),
                               DocumentFields::field("binding", &BrowserSecretImportRequest::binding));
    }
    BridgeJSONValue toJSON() const;
    static BrowserSecretImportRequest decode(const nlohmann::json& object);
    friend bool operator==(const BrowserSecretImportRequest&, const BrowserSecretImportRequest&) = default;
};

struct BrowserSecretImportEnvelope {
    static constexpr std::string_view version = "browser-gateway-secret-import/v1";
    static constexpr std::string_view algorithm = "ECDH-P256+HKDF-SHA256+A256GCM";

    std::string versionLabel;    // "version"
    std::string algorithmLabel;  // "algorithm"
    BrowserSecretImportBinding binding;
    BrowserSecretImportPublicJWK senderPublicKeyJwk;
    std::string salt;
    std::string iv;
    std::string ciphertext;

    static constexpr auto fields() {
        return std::make_tuple(DocumentFields::field("version", &BrowserSecretImportEnvelope::versionLabel),
                               DocumentFields::field("algorithm", &BrowserSecretImportEnvelope::algorithmLabel),
                               DocumentFields::field("binding", &BrowserSecretImportEnvelope::binding),
                               DocumentFields::field("senderPublicKeyJwk", &BrowserSecretImportEnvelope::senderPublicKeyJwk),
                               DocumentFields::field("salt", &BrowserSecretImportEnvelope::salt),
                               DocumentFields::field("iv", &BrowserSecretImportEnvelope::iv),
                               DocumentFields::field("ciphertext", &BrowserSecretImportEnvelope::ciphertext));
    }
    BridgeJSONValue toJSON() const;
    static BrowserSecretImportEnvelope decode(const nlohmann::json& object);
    friend bool operator==(const BrowserSecretImportEnvelope&, const BrowserSecretImportEnvelope&) = default;
};

class BrowserCredentialEnvelopeOperation {
public:
    explicit BrowserCredentialEnvelopeOperation(BrowserCredentialRegistrationStore registrations)
        : registrations_(std::move(registrations)) {}
    // Validates the request again, checks the field's project scope, the connector's trust by its
    // exact digest and what its manifest permits, then seals the value. Nothing is written
    // anywhere; no message holds the value.
    BrowserSecretImportEnvelope makeEnvelope(const BrowserSecretImportRequest& request, ByteView value,
                                             std::chrono::system_clock::time_point now) const;

private:
    BrowserCredentialRegistrationStore registrations_;
};

}  // namespace vantle
