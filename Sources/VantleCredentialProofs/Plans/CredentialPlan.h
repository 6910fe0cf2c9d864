#pragma once

// A value-free plan of up to 25 credential operations (generate, rotate, retire), reviewed as
// one list and approved once, and the per-row results the app reports for it.

#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/AgentRequestOrigin.h"
#include "VantleDocuments/ApprovalPlanFrame.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantleCredentialProofs/Generation/GeneratedSecretDestination.h"
#include "VantleCredentialProofs/Generation/GeneratedSecretOutcome.h"
#include "VantleDocuments/EnumNames.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace vantle {

enum class CredentialOperation { generate, rotate, retire };

constexpr auto enumNames(CredentialOperation) {
    return std::to_array<EnumName<CredentialOperation>>({
        {CredentialOperation::generate, "generate"},
        {CredentialOperation::rotate, "rotate"},
        {CredentialOperation::retire, "retire"},
    });
}

// "Create", "Replace", "Delete".
std::string_view promptVerb(CredentialOperation operation) noexcept;
inline bool isDestructive(CredentialOperation operation) noexcept { return operation == CredentialOperation::retire; }

struct CredentialPlanRow {
    std::string rowId;
    CredentialOperation op = CredentialOperation::generate;
    std::optional<std::string> policy;
    std::vector<GeneratedSecretDestination> destinations;

    void validate() const;
    std::vector<GeneratedSecretDestination> orderedDestinations() const;
    bool hasProductionDestination() const noexcept;

    static constexpr auto fields() {
        using DocumentFields::field;
        return std::make_tuple(field("rowId", &CredentialPlanRow::rowId), field("op", &CredentialPlanRow::op),
                               field("policy", &CredentialPlanRow::policy), field("destinations", &CredentialPlanRow::destinations));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    // Throws DocumentError, or a destination's refusal; validates nothing.
    static CredentialPlanRow decode(const nlohmann::json& json) { return DocumentFields::decode<CredentialPlanRow>(json); }
    friend bool operator==(const CredentialPlanRow&, const CredentialPlanRow&) = default;
};

struct CredentialPlan {
    static constexpr std::string_view schemaVersionLabel = "vantle.credential-plan.v1";  // `schemaVersion` (static)
    static constexpr std::size_t maximumRows = 25;

    std::string schemaVersion{schemaVersionLabel};
    std::string reason;
    std::string requester;
    std::vector<CredentialPlanRow> rows;
    std::optional<AgentRequestOrigin> origin;

    CredentialPlan() = default;
    CredentialPlan(std::string reason, std::string requester, std::vector<CredentialPlanRow> rows,
                   std::optional<AgentRequestOrigin> origin);

    // Reads a plan document: JSON, no value-shaped member anywhere, typed decoding (members the
    // plan does not declare are ignored), then validate(). Throws CredentialError::invalid, or
    // the nested checks' own errors unchanged.
    static CredentialPlan parse(ByteView bytes);
    // Throws CredentialError::invalid with the first fault, or a row's or the origin's error.
    void validate() const;
    // 64 lower-case hexadecimal characters: SHA-256 of the plan's canonical JSON.
    std::string digest() const;
    // Numbers of generate, rotate and retire rows.
    std::array<std::size_t, 3> counts() const;
    std::string promptSummary() const;
    bool hasDestructiveRow() const noexcept;

    static constexpr auto fields() {
        using DocumentFields::field;
        return std::make_tuple(field("schemaVersion", &CredentialPlan::schemaVersion), field("reason", &CredentialPlan::reason),
                               field("requester", &CredentialPlan::requester), field("rows", &CredentialPlan::rows),
                               field("origin", &CredentialPlan::origin, ApprovalPlanFrame::OriginCodec{}));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    // Throws DocumentError, or a nested document's refusal; validates nothing.
    static CredentialPlan decode(const nlohmann::json& json) { return DocumentFields::decode<CredentialPlan>(json); }
    friend bool operator==(const CredentialPlan&, const CredentialPlan&) = default;
};

struct CredentialPlanRowResult {
    std::string rowId;
    CredentialOperation op = CredentialOperation::generate;
    GeneratedSecretPlacement::Outcome outcome = GeneratedSecretPlacement::Outcome::failed;
    std::vector<GeneratedSecretPlacement> placements;
    std::optional<std::string> supersededKeyId;
    std::optional<std::string> policy;
    std::optional<std::int64_t> entropyBits;
    std::optional<std::string> message;

    void validate() const;

    static constexpr auto fields() {
        using DocumentFields::field;
        using R = CredentialPlanRowResult;
        return std::make_tuple(field("rowId", &R::rowId), field("op", &R::op), field("outcome", &R::outcome),
                               field("placements", &R::placements), field("supersededKeyId", &R::supersededKeyId),
                               field("policy", &R::policy), field("entropyBits", &R::entropyBits), field("message", &R::message));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    static CredentialPlanRowResult decode(const nlohmann::json& json) { return DocumentFields::decode<CredentialPlanRowResult>(json); }
    friend bool operator==(const CredentialPlanRowResult&, const CredentialPlanRowResult&) = default;
};

}  // namespace vantle
