#pragma once

// The document with which an agent asks the person for something that involves a secret. It
// carries names, identities, attribution and value-free plans, never a value, and lives at
// most one day.

#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/AgentRequestOrigin.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantleCredentialProofs/Plans/CredentialPlan.h"
#include "VantleCredentialProofs/Generation/GeneratedSecretDestination.h"
#include "VantleDocuments/EnumNames.h"
#include "VantleProjectProtocol/ProjectKeyPlan.h"

#include <array>
#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

enum class AgentRequestKind {
    secretIntake,
    secretReplacement,
    operatorCredentialSet,
    projectKeyAuthorize,
    projectKeySet,
    projectKeyPlan,
    generatedSecret,
    credentialPlan,
};

constexpr auto enumNames(AgentRequestKind) {
    return std::to_array<EnumName<AgentRequestKind>>({
        {AgentRequestKind::secretIntake, "secretIntake"},
        {AgentRequestKind::secretReplacement, "secretReplacement"},
        {AgentRequestKind::operatorCredentialSet, "operatorCredentialSet"},
        {AgentRequestKind::projectKeyAuthorize, "projectKeyAuthorize"},
        {AgentRequestKind::projectKeySet, "projectKeySet"},
        {AgentRequestKind::projectKeyPlan, "projectKeyPlan"},
        {AgentRequestKind::generatedSecret, "generatedSecret"},
        {AgentRequestKind::credentialPlan, "credentialPlan"},
    });
}

struct AgentSecretRequest {
    static constexpr std::string_view schemaVersionLabel = "quillmark.agent-request.v1";  // `schemaVersion` (static)

    BridgeDate createdAt;
    std::optional<std::string> expectedKeyId;
    BridgeDate expiresAt;
    std::vector<std::string> fields;
    std::string id;
    AgentRequestKind kind = AgentRequestKind::secretIntake;
    std::string project;
    std::string reason;
    std::string requester;
    std::string schemaVersion{schemaVersionLabel};
    std::optional<AgentRequestOrigin> origin;
    std::optional<GeneratedSecretPlan> generation;
    std::optional<CredentialPlan> credentialPlan;
    std::optional<ProjectKeyPlan> projectKeyPlan;

    AgentSecretRequest() = default;
    // Builds a request from its parts; checks nothing (call validate next).
    AgentSecretRequest(std::string id, BridgeDate createdAt, std::optional<std::string> expectedKeyId, BridgeDate expiresAt,
                       AgentRequestKind kind, std::string project, std::vector<std::string> fields, std::string reason,
                       std::string requester, std::optional<AgentRequestOrigin> origin = std::nullopt,
                       std::optional<GeneratedSecretPlan> generation = std::nullopt,
                       std::optional<CredentialPlan> credentialPlan = std::nullopt,
                       std::optional<ProjectKeyPlan> projectKeyPlan = std::nullopt);

    // Throws AgentBridgeError::invalid with the first broken rule, or a nested check's error.
    // permitExpired skips only the last rule (expiresAt later than now).
    void validate(BridgeDate now, bool permitExpired = false) const;
    // Throws AgentBridgeError::invalid("The agent request ID is invalid") unless the text is a
    // canonical lower-case UUID.
    static void validateID(std::string_view id);
    static bool isValidID(std::string_view id) noexcept;

    // Its fields are listed below the type (DocumentFields::FieldList): `fields` is a member.
    BridgeJSONValue toJSON() const;
    Bytes encoded() const { return BridgeJSON::encode(toJSON()); }
    // Lenient: undeclared keys are ignored; a missing kind reads as secretIntake. Throws
    // DocumentError (or a nested document's error) before any rule runs.
    template <std::same_as<nlohmann::json> Json>
    static AgentSecretRequest decode(const Json& object);
    static AgentSecretRequest decode(ByteView bytes) { return decode(BridgeJSON::decode(bytes)); }

    friend bool operator==(const AgentSecretRequest&, const AgentSecretRequest&) = default;
};

template <>
struct DocumentFields::FieldList<AgentSecretRequest> {
    static constexpr auto get() {
        using DocumentFields::field;
        using R = AgentSecretRequest;
        return std::make_tuple(field("createdAt", &R::createdAt), field("expectedKeyId", &R::expectedKeyId),
                               field("expiresAt", &R::expiresAt), field("fields", &R::fields), field("id", &R::id),
                               field("kind", &R::kind, DocumentFields::OrWhenAbsent<AgentRequestKind::secretIntake>{}),
                               field("project", &R::project), field("reason", &R::reason), field("requester", &R::requester),
                               field("schemaVersion", &R::schemaVersion), field("origin", &R::origin), field("generation", &R::generation),
                               field("credentialPlan", &R::credentialPlan), field("projectKeyPlan", &R::projectKeyPlan));
    }
};

template <std::same_as<nlohmann::json> Json>
AgentSecretRequest AgentSecretRequest::decode(const Json& object) {
    return DocumentFields::decode<AgentSecretRequest>(object);
}

}  // namespace vantle
