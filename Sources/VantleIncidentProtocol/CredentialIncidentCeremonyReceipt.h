#pragma once

// What an incident ceremony ends in, besides a lane's plain error document: the refusal output
// when the document fails its checks or its resolution (nothing was recorded), or the receipt
// with one row receipt per row once the approved document was recorded row by row. Neither ever
// holds a credential value.

#include "VantleCredentialProofs/Plans/BulkHandoffRejection.h"
#include "VantleCredentialProofs/Plans/BulkHandoffRowState.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

struct CredentialIncidentCeremonyRowReceipt {
    static constexpr std::size_t maximumMessageCharacters = 500;
    // A failed row's message: the error's sentence cut to this many characters.
    static constexpr std::size_t failureMessageCharacters = 400;

    std::string rowId;
    std::string op;
    std::optional<std::string> incidentId;
    BulkHandoffRowState state = BulkHandoffRowState::pending;
    std::optional<std::string> message;

    // A message is cut to its first 500 characters (user-perceived characters, never bytes).
    static CredentialIncidentCeremonyRowReceipt make(std::string rowId, std::string op, std::optional<std::string> incidentId,
                                                     BulkHandoffRowState state, std::optional<std::string> message);
    // The row that targets "@<id>" of an open row whose own event was not recorded.
    static std::string unrecordedOpeningMessage(std::string_view openRowId);

    static constexpr auto fields() {
        using DocumentFields::field;
        using R = CredentialIncidentCeremonyRowReceipt;
        return std::make_tuple(field("rowId", &R::rowId), field("op", &R::op), field("incidentId", &R::incidentId),
                               field("state", &R::state), field("message", &R::message));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    static CredentialIncidentCeremonyRowReceipt decode(const nlohmann::json& json) {
        return DocumentFields::decode<CredentialIncidentCeremonyRowReceipt>(json);
    }
    friend bool operator==(const CredentialIncidentCeremonyRowReceipt&, const CredentialIncidentCeremonyRowReceipt&) = default;
};

struct CredentialIncidentCeremonyReceipt {
    std::string status;
    std::string digest;
    std::string requester;
    std::int64_t recorded = 0;
    std::int64_t failed = 0;
    std::vector<CredentialIncidentCeremonyRowReceipt> rows;

    // Counts "completed" rows as recorded and every other state as failed; "completed" when none
    // failed, else "partial" (also when every row failed). The rows keep the order given.
    static CredentialIncidentCeremonyReceipt make(std::string digest, std::string requester,
                                                  std::vector<CredentialIncidentCeremonyRowReceipt> rows);

    static constexpr auto fields() {
        using DocumentFields::field;
        using R = CredentialIncidentCeremonyReceipt;
        return std::make_tuple(field("status", &R::status), field("digest", &R::digest), field("requester", &R::requester),
                               field("recorded", &R::recorded), field("failed", &R::failed), field("rows", &R::rows));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    static CredentialIncidentCeremonyReceipt decode(const nlohmann::json& json) {
        return DocumentFields::decode<CredentialIncidentCeremonyReceipt>(json);
    }
    friend bool operator==(const CredentialIncidentCeremonyReceipt&, const CredentialIncidentCeremonyReceipt&) = default;
};

struct CredentialIncidentCeremonyRejectionNote {
    static constexpr std::string_view text = "Nothing was recorded. An incident ceremony is accepted whole or not at all.";
};
using CredentialIncidentCeremonyRejectionOutput = PlanRejectionOutput<CredentialIncidentCeremonyRejectionNote>;

}  // namespace vantle
