#pragma once

// A browser connector's manifest: which provider it is, on which HTTPS origins and page targets
// it may fill passwords, which field names it may fill or capture into, and which pinned browser
// signing keys (capture sources) may vouch for a capture. The person trusts one exact manifest,
// named by its digest; the import and capture flows then ask it what it permits. Pure values.

#include "VantleBrowserProtocol/BrowserSecretImportPublicJWK.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantlePlatform/Base/Bytes.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace vantle {

struct BrowserSecretCaptureRule {
    std::string target;
    std::string property;  // "inputValue" or "textContent"
    std::optional<std::string> fieldSuffix;
    std::optional<std::string> operatorCredential;

    static BrowserSecretCaptureRule intoField(std::string target, std::string property, std::string fieldSuffix);
    static BrowserSecretCaptureRule intoOperatorCredential(std::string target, std::string property, std::string operatorCredential);

    // Throws BrowserCredentialError, or the operator credential catalog's refusal.
    void validate() const;
    static constexpr auto fields() {
        return std::make_tuple(DocumentFields::field("target", &BrowserSecretCaptureRule::target),
                               DocumentFields::field("property", &BrowserSecretCaptureRule::property),
                               DocumentFields::field("fieldSuffix", &BrowserSecretCaptureRule::fieldSuffix),
                               DocumentFields::field("operatorCredential", &BrowserSecretCaptureRule::operatorCredential));
    }
    BridgeJSONValue toJSON() const;
    static BrowserSecretCaptureRule decode(const nlohmann::json& object);
    friend bool operator==(const BrowserSecretCaptureRule&, const BrowserSecretCaptureRule&) = default;
};

struct BrowserSecretCaptureSource {
    static constexpr std::string_view schemaVersionLabel = "browser-gateway.secret-capture-source-issuer/v1";
    static constexpr std::string_view ostrelLocalSchemaVersion = "ostrel-browser.secret-capture-source-issuer/v1";

    std::string schemaVersion;
    std::string keyId;
    BrowserSecretImportPublicJWK publicKeyJwk;

    // The version label this source's attestations carry.
    std::string attestationVersion() const;
    // Throws BrowserCredentialError "The browser capture source is invalid" or "... point is invalid".
    void validate() const;
    static constexpr auto fields() {
        return std::make_tuple(DocumentFields::field("schemaVersion", &BrowserSecretCaptureSource::schemaVersion),
                               DocumentFields::field("keyId", &BrowserSecretCaptureSource::keyId),
                               DocumentFields::field("publicKeyJwk", &BrowserSecretCaptureSource::publicKeyJwk));
    }
    BridgeJSONValue toJSON() const;
    static BrowserSecretCaptureSource decode(const nlohmann::json& object);
    friend bool operator==(const BrowserSecretCaptureSource&, const BrowserSecretCaptureSource&) = default;
};

struct BrowserCredentialManifest {
    static constexpr std::string_view schemaVersionLabel = "vantle.browser-credential-manifest.v1";
    static constexpr std::string_view captureSchemaVersion = "vantle.browser-credential-manifest.v2";
    static constexpr std::string_view authenticatedCaptureSchemaVersion = "vantle.browser-credential-manifest.v3";
    static constexpr std::string_view operatorCaptureSchemaVersion = "vantle.browser-credential-manifest.v4";
    static constexpr std::string_view captureSourceSetSchemaVersion = "vantle.browser-credential-manifest.v5";
    static constexpr std::size_t maxCaptureSources = 8;
    static constexpr std::size_t maxBytes = 32768;

    std::string schemaVersion;
    std::string provider;
    std::vector<std::string> origins;
    std::vector<std::string> passwordTargets;
    std::string fieldSuffix;
    std::optional<std::vector<BrowserSecretCaptureRule>> secretCaptureRules;
    std::optional<BrowserSecretCaptureSource> secretCaptureSource;
    std::optional<std::vector<BrowserSecretCaptureSource>> secretCaptureSources;

    // Chooses the schema label from the content; does not validate.
    static BrowserCredentialManifest make(std::string provider, std::vector<std::string> origins, std::vector<std::string> passwordTargets,
                                          std::string fieldSuffix,
                                          std::optional<std::vector<BrowserSecretCaptureRule>> rules = std::nullopt,
                                          std::optional<BrowserSecretCaptureSource> source = std::nullopt,
                                          std::optional<std::vector<BrowserSecretCaptureSource>> sources = std::nullopt);
    // A validated manifest from its document's bytes, or throws.
    static BrowserCredentialManifest parse(ByteView bytes);
    // Throws BrowserCredentialError at the first failing check.
    void validate() const;
    // "sha256:" and the lowercase hex SHA-256 of the canonical bytes of the bridge encoding.
    std::string digest() const;
    // What the person approves when trusting the connector.
    std::string humanTrustDescription() const;
    std::vector<BrowserSecretCaptureSource> trustedCaptureSources() const;

    bool permits(std::string_view field, std::string_view origin, std::string_view target) const;
    bool permitsCapture(std::string_view field, std::string_view origin, std::string_view target, std::string_view property) const;
    bool permitsOperatorCapture(std::string_view credential, std::string_view origin, std::string_view target,
                                std::string_view property) const;

    static constexpr auto fields() {
        return std::make_tuple(DocumentFields::field("schemaVersion", &BrowserCredentialManifest::schemaVersion),
                               DocumentFields::field("provider", &BrowserCredentialManifest::provider),
                               DocumentFields::field("origins", &BrowserCredentialManifest::origins),
                               DocumentFields::field("passwordTargets", &BrowserCredentialManifest::passwordTargets),
                               DocumentFields::field("fieldSuffix", &BrowserCredentialManifest::fieldSuffix),
                               DocumentFields::field("secretCaptureRules", &BrowserCredentialManifest::secretCaptureRules),
                               DocumentFields::field("secretCaptureSource", &BrowserCredentialManifest::secretCaptureSource),
                               DocumentFields::field("secretCaptureSources", &BrowserCredentialManifest::secretCaptureSources));
    }
    BridgeJSONValue toJSON() const;
    static BrowserCredentialManifest decode(const nlohmann::json& object);
    friend bool operator==(const BrowserCredentialManifest&, const BrowserCredentialManifest&) = default;
};

}  // namespace vantle
