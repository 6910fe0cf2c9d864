#pragma once

// The capture of a secret that the person types into a page of a trusted connector.
//
// When a capture begins, this computer draws a one-time P-256 key-agreement key and signs, with
// its device identity, a statement naming that key and the capture's binding (session,
// namespace, provider, account, connector digest, transaction, project field, origin, page
// element and property, expiry): the capture attestation that the connector receives. The
// connector seals the typed value to the one-time key (ECDH P-256, HKDF-SHA256, AES-256-GCM) in a
// capture envelope "browser-gateway-secret-envelope/v1", and a capture source that the trusted
// manifest pins signs a source statement over the sealed payload, the namespace and the session.
// The pending capture, held only in memory, opens that envelope within the capture's lifetime.

#include "VantleBrowserProtocol/BrowserCredentialManifest.h"
#include "VantleBrowserProtocol/BrowserSecretImportPublicJWK.h"
#include "VantleDeviceProtocol/DeviceIdentity.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Crypto/P256.h"
#include "VantlePlatform/Crypto/SecretBytes.h"

#include <chrono>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace vantle {

struct BrowserSecretCaptureBinding {
    std::string issuerKeyId;
    std::string sessionId;
    std::string namespaceId;  // "namespace"
    std::string provider;
    std::string account;
    std::string connectorDigest;
    std::string transactionId;
    std::string project;
    std::string field;
    std::string origin;
    std::string target;
    std::string property;
    std::string purpose;
    std::string expiresAt;

    static constexpr auto fields() {
        return std::make_tuple(DocumentFields::field("issuerKeyId", &BrowserSecretCaptureBinding::issuerKeyId),
                               DocumentFields::field("sessionId", &BrowserSecretCaptureBinding::sessionId),
                               DocumentFields::field("namespace", &BrowserSecretCaptureBinding::namespaceId),
                               DocumentFields::field("provider", &BrowserSecretCaptureBinding::provider),
                               DocumentFields::field("account", &BrowserSecretCaptureBinding::account),
                               DocumentFields::field("connectorDigest", &BrowserSecretCaptureBinding::connectorDigest),
                               DocumentFields::field("transactionId", &BrowserSecretCaptureBinding::transactionId),
                               DocumentFields::field("project", &BrowserSecretCaptureBinding::project),
                               DocumentFields::field("field", &BrowserSecretCaptureBinding::field),
                               DocumentFields::field("origin", &BrowserSecretCaptureBinding::origin),
                               DocumentFields::field("target", &BrowserSecretCaptureBinding::target),
                               DocumentFields::field("property", &BrowserSecretCaptureBinding::property),
                               DocumentFields::field("purpose", &BrowserSecretCaptureBinding::purpose),
                               DocumentFields::field("expiresAt", &BrowserSecretCaptureBinding::expiresAt));
    }
    BridgeJSONValue toJSON() const;
    static BrowserSecretCaptureBinding decode(const nlohmann::json& object);
    friend bool operator==(const BrowserSecretCaptureBinding&, const BrowserSecretCaptureBinding&) = default;
};

struct BrowserSecretCaptureStatement {
    BrowserSecretImportPublicJWK recipientPublicKeyJwk;
    BrowserSecretCaptureBinding binding;

    // Throws BrowserCredentialError at the first rule broken, in the fixed order.
    void validate(std::chrono::system_clock::time_point now) const;
    // The signed bytes: the bridge encoding brought into the system's canonical form.
    Bytes canonicalData() const;
    static constexpr auto fields() {
        return std::make_tuple(DocumentFields::field("recipientPublicKeyJwk", &BrowserSecretCaptureStatement::recipientPublicKeyJwk),
                               DocumentFields::field("binding", &BrowserSecretCaptureStatement::binding));
    }
    BridgeJSONValue toJSON() const;
    static BrowserSecretCaptureStatement decode(const nlohmann::json& object);
    friend bool operator==(const BrowserSecretCaptureStatement&, const BrowserSecretCaptureStatement&) = default;
};

struct BrowserSecretCaptureAttestation {
    static constexpr std::string_view version = "vantle.browser-secret-capture-attestation/v1";
    static constexpr std::string_view algorithm = "ECDSA-P256-SHA256";

    std::string versionLabel;    // "version"
    std::string algorithmLabel;  // "algorithm"
    std::string issuerKeyId;
    std::string statement;  // base64url of the signed bytes
    std::string signature;  // base64url of the raw r || s

    // The decoded and validated statement; the signature is not examined here.
    BrowserSecretCaptureStatement decodedStatement(std::chrono::system_clock::time_point now) const;
    static constexpr auto fields() {
        return std::make_tuple(DocumentFields::field("version", &BrowserSecretCaptureAttestation::versionLabel),
                               DocumentFields::field("algorithm", &BrowserSecretCaptureAttestation::algorithmLabel),
                               DocumentFields::field("issuerKeyId", &BrowserSecretCaptureAttestation::issuerKeyId),
                               DocumentFields::field("statement", &BrowserSecretCaptureAttestation::statement),
                               DocumentFields::field("signature", &BrowserSecretCaptureAttestation::signature));
    }
    BridgeJSONValue toJSON() const;
    static BrowserSecretCaptureAttestation decode(const nlohmann::json& object);
    friend bool operator==(const BrowserSecretCaptureAttestation&, const BrowserSecretCaptureAttestation&) = default;
};

struct BrowserSecretCaptureEnvelopeBinding {
    std::string transactionId;
    std::string project;
    std::string field;
    std::string origin;
    std::string target;
    std::string property;

    static constexpr auto fields() {
        return std::make_tuple(DocumentFields::field("transactionId", &BrowserSecretCaptureEnvelopeBinding::transactionId),
                               DocumentFields::field("project", &BrowserSecretCaptureEnvelopeBinding::project),
                               DocumentFields::field("field", &BrowserSecretCaptureEnvelopeBinding::field),
                               DocumentFields::field("origin", &BrowserSecretCaptureEnvelopeBinding::origin),
                               DocumentFields::field("target", &BrowserSecretCaptureEnvelopeBinding::target),
                               DocumentFields::field("property", &BrowserSecretCaptureEnvelopeBinding::property));
    }
    BridgeJSONValue toJSON() const;
    static BrowserSecretCaptureEnvelopeBinding decode(const nlohmann::json& object);
    friend bool operator==(const BrowserSecretCaptureEnvelopeBinding&, const BrowserSecretCaptureEnvelopeBinding&) = default;
};

struct BrowserSecretCaptureEnvelopePayload {
    std::string version;
    std::string algorithm;
    BrowserSecretCaptureEnvelopeBinding binding;
    BrowserSecretImportPublicJWK ephemeralPublicKeyJwk;
    std::string salt;
    std::string iv;
    std::string ciphertext;

    // The additional data of the seal: {"algorithm":…,"binding":{six members},"version":…}.
    Bytes additionalData() const;
    static constexpr auto fields() {
        return std::make_tuple(DocumentFields::field("version", &BrowserSecretCaptureEnvelopePayload::version),
                               DocumentFields::field("algorithm", &BrowserSecretCaptureEnvelopePayload::algorithm),
                               DocumentFields::field("binding", &BrowserSecretCaptureEnvelopePayload::binding),
                               DocumentFields::field("ephemeralPublicKeyJwk", &BrowserSecretCaptureEnvelopePayload::ephemeralPublicKeyJwk),
                               DocumentFields::field("salt", &BrowserSecretCaptureEnvelopePayload::salt),
                               DocumentFields::field("iv", &BrowserSecretCaptureEnvelopePayload::iv),
                               DocumentFields::field("ciphertext", &BrowserSecretCaptureEnvelopePayload::ciphertext));
    }
    BridgeJSONValue toJSON() const;
    static BrowserSecretCaptureEnvelopePayload decode(const nlohmann::json& object);
    friend bool operator==(const BrowserSecretCaptureEnvelopePayload&, const BrowserSecretCaptureEnvelopePayload&) = default;
};

struct BrowserSecretCaptureSourceStatement {
    static constexpr std::string_view defaultVersion = "browser-gateway.secret-capture-source-attestation/v1";

    std::string version;
    std::string namespaceId;  // "namespace"
    std::string sessionId;
    BrowserSecretCaptureEnvelopePayload envelope;

    static constexpr auto fields() {
        return std::make_tuple(DocumentFields::field("version", &BrowserSecretCaptureSourceStatement::version),
                               DocumentFields::field("namespace", &BrowserSecretCaptureSourceStatement::namespaceId),
                               DocumentFields::field("sessionId", &BrowserSecretCaptureSourceStatement::sessionId),
                               DocumentFields::field("envelope", &BrowserSecretCaptureSourceStatement::envelope));
    }
    BridgeJSONValue toJSON() const;
    static BrowserSecretCaptureSourceStatement decode(const nlohmann::json& object);
    friend bool operator==(const BrowserSecretCaptureSourceStatement&, const BrowserSecretCaptureSourceStatement&) = default;
};

struct BrowserSecretCaptureSourceAttestation {
    static constexpr std::string_view defaultVersion = "browser-gateway.secret-capture-source-attestation/v1";
    static constexpr std::string_view algorithm = "ECDSA-P256-SHA256";

    std::string version;
    std::string algorithmLabel;  // "algorithm"
    std::string keyId;
    std::string statement;
    std::string signature;

    // The source statement, verified against the pinned source whose keyId the caller matched.
    BrowserSecretCaptureSourceStatement verifiedStatement(const BrowserSecretCaptureSource& source) const;
    static constexpr auto fields() {
        return std::make_tuple(DocumentFields::field("version", &BrowserSecretCaptureSourceAttestation::version),
                               DocumentFields::field("algorithm", &BrowserSecretCaptureSourceAttestation::algorithmLabel),
                               DocumentFields::field("keyId", &BrowserSecretCaptureSourceAttestation::keyId),
                               DocumentFields::field("statement", &BrowserSecretCaptureSourceAttestation::statement),
                               DocumentFields::field("signature", &BrowserSecretCaptureSourceAttestation::signature));
    }
    BridgeJSONValue toJSON() const;
    static BrowserSecretCaptureSourceAttestation decode(const nlohmann::json& object);
    friend bool operator==(const BrowserSecretCaptureSourceAttestation&, const BrowserSecretCaptureSourceAttestation&) = default;
};

struct BrowserSecretCaptureEnvelope {
    static constexpr std::string_view version = "browser-gateway-secret-envelope/v1";
    static constexpr std::string_view algorithm = "ECDH-P256+HKDF-SHA256+A256GCM";
    static constexpr std::size_t maxBytes = 32768;

    std::string versionLabel;    // "version"
    std::string algorithmLabel;  // "algorithm"
    BrowserSecretCaptureEnvelopeBinding binding;
    BrowserSecretImportPublicJWK ephemeralPublicKeyJwk;
    std::string salt;
    std::string iv;
    std::string ciphertext;
    BrowserSecretCaptureSourceAttestation sourceAttestation;

    BrowserSecretCaptureEnvelopePayload payload() const;
    static constexpr auto fields() {
        return std::make_tuple(DocumentFields::field("version", &BrowserSecretCaptureEnvelope::versionLabel),
                               DocumentFields::field("algorithm", &BrowserSecretCaptureEnvelope::algorithmLabel),
                               DocumentFields::field("binding", &BrowserSecretCaptureEnvelope::binding),
                               DocumentFields::field("ephemeralPublicKeyJwk", &BrowserSecretCaptureEnvelope::ephemeralPublicKeyJwk),
                               DocumentFields::field("salt", &BrowserSecretCaptureEnvelope::salt),
                               DocumentFields::field("iv", &BrowserSecretCaptureEnvelope::iv),
                               DocumentFields::field("ciphertext", &BrowserSecretCaptureEnvelope::ciphertext),
                               DocumentFields::field("sourceAttestation", &BrowserSecretCaptureEnvelope::sourceAttestation));
    }
    BridgeJSONValue toJSON() const;
    static BrowserSecretCaptureEnvelope decode(const nlohmann::json& object);
    friend bool operator==(const BrowserSecretCaptureEnvelope&, const BrowserSecretCaptureEnvelope&) = default;
};

// A capture in progress: the attestation the connector gets, its statement, and the one-time
// private key, which never leaves this object. Held in memory only; moved, never copied.
class BrowserSecretCapturePending {
public:
    BrowserSecretCapturePending(BrowserSecretCaptureAttestation attestation, BrowserSecretCaptureStatement statement,
                                P256KeyAgreementPrivateKey recipient)
        : attestation_(std::move(attestation)), statement_(std::move(statement)), recipient_(std::move(recipient)) {}
    BrowserSecretCapturePending(BrowserSecretCapturePending&&) noexcept = default;
    BrowserSecretCapturePending& operator=(BrowserSecretCapturePending&&) noexcept = default;

    const BrowserSecretCaptureAttestation& attestation() const noexcept { return attestation_; }
    const BrowserSecretCaptureStatement& statement() const noexcept { return statement_; }

    // The captured value, or throws BrowserCredentialError; a refused envelope leaves the capture as it
    // was, usable again until its expiry.
    SecretBytes open(ByteView envelope, const std::vector<BrowserSecretCaptureSource>& sources,
                     std::chrono::system_clock::time_point now) const;
    SecretBytes open(ByteView envelope, const BrowserSecretCaptureSource& source, std::chrono::system_clock::time_point now) const;

private:
    BrowserSecretCaptureAttestation attestation_;
    BrowserSecretCaptureStatement statement_;
    P256KeyAgreementPrivateKey recipient_;
};

namespace BrowserSecretCaptureOperation {
// Draws the one-time key, writes and checks the statement, signs its canonical bytes with the
// device identity. Throws the statement's refusals (a lifetime of zero or less, or over 600 s,
// among them) and signs nothing then.
BrowserSecretCapturePending begin(const DeviceIdentity& issuer, std::string sessionId, std::string namespaceId, std::string provider,
                                  std::string account, std::string connectorDigest, std::string transactionId, std::string project,
                                  std::string field, std::string origin, std::string target, std::string property,
                                  std::chrono::system_clock::time_point now, double lifetime);
// The device identity's public key as a JWK ("ext" true).
BrowserSecretImportPublicJWK issuerPublicJWK(const DeviceIdentity& issuer);
}  // namespace BrowserSecretCaptureOperation

}  // namespace vantle
