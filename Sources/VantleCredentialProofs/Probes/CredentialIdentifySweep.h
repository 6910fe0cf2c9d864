#pragma once

// The identify sweep: a candidate's fingerprint compared with every fingerprint this computer
// holds or has recorded (stored operator credentials, stored project keys, the incident
// register's fingerprints), and the value-free report of what matched. Gathering the references
// is the app's lanes' job; the sweep treats every label and coordinate as opaque text.
//
// New callers: CredentialIdentifySweep::report with the candidate's fingerprint and the
// gathered references.

#include "VantleCredentialProofs/Coordinates/CredentialFingerprint.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

// What a provider's identify endpoint said the candidate is.
struct CredentialProviderIdentity {
    std::string status;
    std::string provider;
    std::optional<std::string> providerReportedId;
    std::optional<std::string> providerReportedStatus;
    std::optional<std::int64_t> httpStatusCode;
    std::string note;

    static constexpr auto fields() {
        using DocumentFields::field;
        using R = CredentialProviderIdentity;
        return std::make_tuple(field("status", &R::status), field("provider", &R::provider),
                               field("providerReportedId", &R::providerReportedId),
                               field("providerReportedStatus", &R::providerReportedStatus), field("httpStatusCode", &R::httpStatusCode),
                               field("note", &R::note));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    static CredentialProviderIdentity decode(const nlohmann::json& json) {
        return DocumentFields::decode<CredentialProviderIdentity>(json);
    }
    friend bool operator==(const CredentialProviderIdentity&, const CredentialProviderIdentity&) = default;
};

struct CredentialIdentifyMatch {
    std::string coordinate;
    std::string source;
    std::string fingerprint;
    std::optional<std::string> incidentId;

    static constexpr auto fields() {
        using DocumentFields::field;
        using R = CredentialIdentifyMatch;
        return std::make_tuple(field("coordinate", &R::coordinate), field("source", &R::source), field("fingerprint", &R::fingerprint),
                               field("incidentId", &R::incidentId));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    static CredentialIdentifyMatch decode(const nlohmann::json& json) { return DocumentFields::decode<CredentialIdentifyMatch>(json); }
    friend bool operator==(const CredentialIdentifyMatch&, const CredentialIdentifyMatch&) = default;
};

// One class of references and how many of its rows were swept.
struct CredentialIdentifySweptClass {
    std::string referenceClass;
    std::int64_t rows = 0;

    static constexpr auto fields() {
        using DocumentFields::field;
        using R = CredentialIdentifySweptClass;
        return std::make_tuple(field("referenceClass", &R::referenceClass), field("rows", &R::rows));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    static CredentialIdentifySweptClass decode(const nlohmann::json& json) {
        return DocumentFields::decode<CredentialIdentifySweptClass>(json);
    }
    friend bool operator==(const CredentialIdentifySweptClass&, const CredentialIdentifySweptClass&) = default;
};

// A local credential the sweep left out because no lane may read its value.
struct CredentialIdentifyUnswept {
    std::string coordinate;
    std::string reason;

    static constexpr auto fields() {
        using DocumentFields::field;
        using R = CredentialIdentifyUnswept;
        return std::make_tuple(field("coordinate", &R::coordinate), field("reason", &R::reason));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    static CredentialIdentifyUnswept decode(const nlohmann::json& json) { return DocumentFields::decode<CredentialIdentifyUnswept>(json); }
    friend bool operator==(const CredentialIdentifyUnswept&, const CredentialIdentifyUnswept&) = default;
};

struct CredentialIdentifyReport {
    std::string status = "ok";
    std::vector<CredentialIdentifyMatch> matches;
    std::vector<CredentialIdentifySweptClass> swept;
    std::vector<CredentialIdentifyUnswept> unswept;
    std::optional<CredentialProviderIdentity> providerIdentity;
    std::string note;

    // Status "ok" and the note that the matches and the swept counts call for; the provider
    // identity never changes the note, which speaks of the local sweep only.
    static CredentialIdentifyReport make(std::vector<CredentialIdentifyMatch> matches, std::vector<CredentialIdentifySweptClass> swept,
                                         std::vector<CredentialIdentifyUnswept> unswept,
                                         std::optional<CredentialProviderIdentity> providerIdentity);

    static constexpr auto fields() {
        using DocumentFields::field;
        using R = CredentialIdentifyReport;
        return std::make_tuple(field("status", &R::status), field("matches", &R::matches), field("swept", &R::swept),
                               field("unswept", &R::unswept), field("providerIdentity", &R::providerIdentity), field("note", &R::note));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    static CredentialIdentifyReport decode(const nlohmann::json& json) { return DocumentFields::decode<CredentialIdentifyReport>(json); }
    friend bool operator==(const CredentialIdentifyReport&, const CredentialIdentifyReport&) = default;
};

namespace CredentialIdentifySweep {

// The labels the app's lanes give the sweep's inputs; the report's note presumes them.
inline constexpr std::string_view keychainSource = "keychain";
inline constexpr std::string_view projectKeysSource = "project-keys";
inline constexpr std::string_view registerDiscoverySource = "register-discovery";
inline constexpr std::string_view registerSupersededSource = "register-superseded";
inline constexpr std::string_view operatorCredentialsClass = "stored operator credentials";
inline constexpr std::string_view projectKeysClass = "stored project keys";
inline constexpr std::string_view registerFingerprintsClass = "register fingerprints";
inline constexpr std::string_view internalOperationReason = "internal-operation delivery class: this lane has no value-read path for it";

// One fingerprint this computer holds or recorded.
struct Reference {
    std::string coordinate;
    std::string source;
    CredentialFingerprint fingerprint;
    std::optional<std::string> incidentId;
};

// Every reference is compared in constant time, none skipped after a match; the matches keep the
// references' order. Never fails.
CredentialIdentifyReport report(const CredentialFingerprint& candidate, const std::vector<Reference>& references,
                                std::vector<CredentialIdentifySweptClass> swept, std::vector<CredentialIdentifyUnswept> unswept,
                                std::optional<CredentialProviderIdentity> providerIdentity);

}  // namespace CredentialIdentifySweep

}  // namespace vantle
