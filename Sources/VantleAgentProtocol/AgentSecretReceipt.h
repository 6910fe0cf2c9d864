#pragma once

// The terminal, value-free answer to one agent request. Its check enforces, per request kind
// and terminal status, exactly what a receipt may claim, so an over-claiming receipt is refused
// wherever it is read.

#include "VantleAgentProtocol/AgentSecretRequest.h"
#include "VantleCredentialProofs/Plans/CredentialPlan.h"
#include "VantleCredentialProofs/Generation/GeneratedSecretOutcome.h"
#include "VantleDocuments/EnumNames.h"
#include "VantleProjectProtocol/ProjectKeyPlan.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantle {

enum class AgentRequestTerminalStatus { completed, cancelled, rejected, expired, partial };

constexpr auto enumNames(AgentRequestTerminalStatus) {
    return std::to_array<EnumName<AgentRequestTerminalStatus>>({
        {AgentRequestTerminalStatus::completed, "completed"},
        {AgentRequestTerminalStatus::cancelled, "cancelled"},
        {AgentRequestTerminalStatus::rejected, "rejected"},
        {AgentRequestTerminalStatus::expired, "expired"},
        {AgentRequestTerminalStatus::partial, "partial"},
    });
}

// The command-line tool's exit status for a receipt read from the bridge: 0, 2 or 4.
std::int32_t exitCode(AgentRequestTerminalStatus status) noexcept;

struct AgentSecretReceipt {
    static constexpr std::string_view schemaVersionLabel = "quillmark.agent-receipt.v1";  // `schemaVersion` (static)
    // The latest a receipt may end after its request began: one hour beyond the longest lifetime.
    static constexpr std::chrono::seconds maximumCompletionDelay{90000};

    struct Item {
        std::string fieldId;
        std::string key;
        std::optional<std::string> keyId;
        std::string namespaceName;  // "namespace" in JSON

        static constexpr auto fields() {
            using DocumentFields::field;
            return std::make_tuple(field("fieldId", &Item::fieldId), field("key", &Item::key), field("keyId", &Item::keyId),
                                   field("namespace", &Item::namespaceName));
        }
        BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
        static Item decode(const nlohmann::json& object) { return DocumentFields::decode<Item>(object); }
        friend bool operator==(const Item&, const Item&) = default;
    };

    BridgeDate completedAt;
    BridgeDate createdAt;
    std::string id;
    std::vector<Item> items;
    AgentRequestKind kind = AgentRequestKind::secretIntake;
    std::optional<std::string> message;
    std::string project;
    std::optional<bool> readBackVerified;
    std::string requester;
    std::string schemaVersion{schemaVersionLabel};
    AgentRequestTerminalStatus status = AgentRequestTerminalStatus::rejected;
    std::optional<std::string> transactionId;
    std::optional<AgentRequestOrigin> origin;
    std::optional<GeneratedSecretOutcome> generation;
    std::optional<std::vector<CredentialPlanRowResult>> planResults;
    std::optional<std::vector<ProjectKeyPlanRowResult>> projectKeyResults;

    AgentSecretReceipt() = default;
    // Copies id, kind, project, requester, origin and createdAt from the request and cleans the
    // message into one line of at most 500 characters. Checks nothing.
    AgentSecretReceipt(const AgentSecretRequest& request, AgentRequestTerminalStatus status, std::vector<Item> items,
                       std::optional<std::string> transactionId, std::optional<std::string> message, std::optional<bool> readBackVerified,
                       std::optional<GeneratedSecretOutcome> generation, std::optional<std::vector<CredentialPlanRowResult>> planResults,
                       std::optional<std::vector<ProjectKeyPlanRowResult>> projectKeyResults, BridgeDate completedAt);

    // One line: split at whitespace and control characters, joined by single spaces, cut to 500
    // characters, trimmed; nothing when nothing is left.
    static std::optional<std::string> cleanMessage(std::string_view text);

    // Throws AgentBridgeError::invalid with the first broken rule, or a nested check's error.
    void validate() const;

    static constexpr auto fields() {
        using DocumentFields::field;
        using R = AgentSecretReceipt;
        return std::make_tuple(
            field("completedAt", &R::completedAt), field("createdAt", &R::createdAt), field("id", &R::id), field("items", &R::items),
            field("kind", &R::kind, DocumentFields::OrWhenAbsent<AgentRequestKind::secretIntake>{}), field("message", &R::message),
            field("project", &R::project), field("readBackVerified", &R::readBackVerified), field("requester", &R::requester),
            field("schemaVersion", &R::schemaVersion), field("status", &R::status), field("transactionId", &R::transactionId),
            field("origin", &R::origin), field("generation", &R::generation), field("planResults", &R::planResults),
            field("projectKeyResults", &R::projectKeyResults));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    Bytes encoded() const { return BridgeJSON::encode(toJSON()); }
    template <std::same_as<nlohmann::json> Json>
    static AgentSecretReceipt decode(const Json& object) {
        return DocumentFields::decode<AgentSecretReceipt>(object);
    }
    static AgentSecretReceipt decode(ByteView bytes) { return decode(BridgeJSON::decode(bytes)); }

    friend bool operator==(const AgentSecretReceipt&, const AgentSecretReceipt&) = default;
};

}  // namespace vantle
