#pragma once

// A provider probe manifest ("vantle.probe-manifest.v1"): a small recipe for sending one
// credential to one provider's fixed https address to learn who it belongs to (identify) or
// whether it is live (liveness), changing nothing. A recipe decides where a credential goes, so
// it runs only after a person approved that exact recipe, bound by its digest; this file holds
// the recipe, its strict reader and rules, the digest, the record of an approval and the words
// of the approval prompt.
//
// New callers: ProviderProbeManifest::parse for outside bytes (the only way they become a
// manifest), digest() for the identity an approval binds, parseApproved when the digest a person
// previewed must still hold.

#include "VantleCredentialProofs/Probes/ConnectivityProbe.h"
#include "VantleCredentialProofs/Probes/CredentialProviderIdentify.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantleDocuments/EnumNames.h"
#include "VantlePlatform/Base/Bytes.h"

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

// A recipe's status codes: an array of integers, each of which must fit an int (typeMismatch
// naming the member otherwise).
struct ProviderProbeStatusList {
    static BridgeJSONValue write(const std::vector<int>& statuses) { return BridgeJSONValue(statuses); }
    static std::vector<int> read(const nlohmann::json& object, std::string_view key);
};

class ProviderProbeManifest {
public:
    enum class Kind { identify, liveness };
    friend constexpr auto enumNames(Kind) {
        return std::to_array<EnumName<Kind>>({{Kind::identify, "identify"}, {Kind::liveness, "liveness"}});
    }

    static constexpr std::string_view schemaVersionLabel = "vantle.probe-manifest.v1";
    static constexpr std::size_t maxBytes = 65536;
    static constexpr std::size_t maxFixedFields = 8;

    std::string schemaVersion{schemaVersionLabel};
    std::string provider;
    std::string host;
    std::string url;
    std::string headerName;
    std::string headerValuePrefix;
    std::vector<int> successStatuses;
    std::vector<int> rejectedStatuses;
    std::optional<std::string> idPointer;
    std::optional<std::string> statusPointer;
    std::optional<Kind> kind;
    std::optional<std::string> credentialFormField;
    std::optional<std::map<std::string, std::string>> fixedFields;
    std::optional<std::string> liveWhenBodyContains;
    std::optional<std::vector<std::string>> rejectedWhenBodyContains;
    std::optional<std::vector<std::string>> sourceNotPermittedWhenBodyContains;

    // Outside bytes to a validated manifest. Throws CredentialError::invalid with the manifest's
    // sentences (size, JSON, a value-shaped member at any depth, not an object, an unknown
    // member, every rule of validate()), DocumentRuleError for the value-shaped member, and
    // DocumentError for a missing or mistyped member or an unknown kind.
    static ProviderProbeManifest parse(ByteView bytes);
    // parse, then the digest compared with the one the person previewed: a recipe that changed
    // after it was validated is refused, however it changed.
    static ProviderProbeManifest parseApproved(ByteView bytes, std::string_view previewedDigest);

    // Every rule in order; throws the first failure (CredentialError::invalid).
    void validate() const;
    // "sha256:" and the lower-case hex SHA-256 of the bridge encoding of the decoded manifest, so
    // white space, member order and an explicit null do not change it, and any value does.
    std::string digest() const;

    Kind effectiveKind() const noexcept { return kind.value_or(Kind::identify); }
    std::string method() const { return credentialFormField ? "POST" : "GET"; }
    // The identify probe, for an identify recipe with both pointers.
    std::optional<CredentialProviderIdentifyProbe> probe() const;
    // The liveness probe, only for a recipe whose kind is written as liveness.
    std::optional<ConnectivityProbe> livenessProbe() const;

    static constexpr auto fields() {
        using DocumentFields::field;
        using M = ProviderProbeManifest;
        return std::make_tuple(
            field("schemaVersion", &M::schemaVersion), field("provider", &M::provider), field("host", &M::host), field("url", &M::url),
            field("headerName", &M::headerName), field("headerValuePrefix", &M::headerValuePrefix),
            field("successStatuses", &M::successStatuses, ProviderProbeStatusList{}),
            field("rejectedStatuses", &M::rejectedStatuses, ProviderProbeStatusList{}), field("idPointer", &M::idPointer),
            field("statusPointer", &M::statusPointer), field("kind", &M::kind), field("credentialFormField", &M::credentialFormField),
            field("fixedFields", &M::fixedFields, DocumentFields::TextMap{}), field("liveWhenBodyContains", &M::liveWhenBodyContains),
            field("rejectedWhenBodyContains", &M::rejectedWhenBodyContains),
            field("sourceNotPermittedWhenBodyContains", &M::sourceNotPermittedWhenBodyContains));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    // The members of the manifest, required and optional, from an object (other members are not
    // looked at). Throws DocumentError.
    static ProviderProbeManifest decode(const nlohmann::json& json) { return DocumentFields::decode<ProviderProbeManifest>(json); }

    friend bool operator==(const ProviderProbeManifest&, const ProviderProbeManifest&) = default;
};

// The record of one person's approval of one recipe.
struct ProviderProbeRegistration {
    ProviderProbeManifest manifest;
    std::string digest;
    BridgeDate registeredAt{};
    std::string registeredBy;

    BridgeJSONValue toJSON() const;
    static ProviderProbeRegistration decode(const nlohmann::json& json);
    friend bool operator==(const ProviderProbeRegistration&, const ProviderProbeRegistration&) = default;
};

namespace ProviderProbeRegistrationPrompt {
// What the person approves: the provider, the host and any fixed form fields; the path and the
// header are not shown.
std::string reason(const ProviderProbeManifest& manifest);
}  // namespace ProviderProbeRegistrationPrompt

}  // namespace vantle
