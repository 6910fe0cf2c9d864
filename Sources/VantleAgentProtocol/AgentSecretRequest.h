#pragma once

// The document with which an agent asks the person for something that involves a secret. It
// carries names, identities, attribution and value-free plans, never a value, and lives at
// most one day.

#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/AgentRequestOrigin.h"
#include "VantleCredentialProtocol/CredentialPlan.h"
#include "VantleCredentialProtocol/GeneratedSecretDestination.h"
#include "VantleDocuments/EnumNames.h"
#include "VantleProjectProtocol/ProjectKeyPlan.h"

#include <array>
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

    BridgeJSONValue toJSON() const;
    // Lenient: undeclared keys are ignored; a missing kind reads as secretIntake. Throws
    // DocumentError (or a nested document's error) before any rule runs.
    static AgentSecretRequest fromJSON(const nlohmann::json& json);
    Bytes encoded() const { return BridgeJSON::encode(toJSON()); }
    static AgentSecretRequest decode(ByteView bytes) { return fromJSON(BridgeJSON::decode(bytes)); }

    friend bool operator==(const AgentSecretRequest&, const AgentSecretRequest&) = default;
};

}  // namespace vantle
