#pragma once

// The open-only incident plan ("vantle.incident-plan.v1"): one document that opens several
// credential incidents under one approval, each row naming one exposed credential, how far its
// value travelled and what happened. It opens incidents and does nothing else; the mixed ceremony
// (CredentialIncidentCeremonyRequest) records the other facts. A plan is accepted whole or not at
// all, and it holds facts, never values.
//
// Calling order of an applying lane: parse; rejections() (not empty: answer with the
// CredentialIncidentPlanRejectionOutput of digest(), open nothing); per row a new incident id and
// event(from:…) with the requester as actor and one moment for all rows; one approval; the
// appends in row order, each answered by a row receipt; the CredentialIncidentPlanReceipt.

#include "VantleCredentialProofs/Plans/BulkHandoffRejection.h"
#include "VantleCredentialProofs/Plans/BulkHandoffRowState.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantleIncidentProtocol/CredentialIncidentEvent.h"
#include "VantlePlatform/Base/Bytes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

// One incident to open, every field as the document wrote it: words become vocabulary cases
// only when the row becomes an event.
struct CredentialIncidentPlanRow {
    std::string coordinate;
    std::string exposure;
    std::optional<std::string> compromise;
    std::string narrative;
    std::optional<std::string> evidence;
    std::optional<std::string> doc;

    static constexpr auto fields() {
        using DocumentFields::field;
        using R = CredentialIncidentPlanRow;
        return std::make_tuple(field("coordinate", &R::coordinate), field("exposure", &R::exposure), field("compromise", &R::compromise),
                               field("narrative", &R::narrative), field("evidence", &R::evidence), field("doc", &R::doc));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    static CredentialIncidentPlanRow decode(const nlohmann::json& json) { return DocumentFields::decode<CredentialIncidentPlanRow>(json); }
    friend bool operator==(const CredentialIncidentPlanRow&, const CredentialIncidentPlanRow&) = default;
};

struct CredentialIncidentPlanRequest {
    static constexpr std::string_view schemaVersionLabel = "vantle.incident-plan.v1";
    static constexpr std::size_t maxRows = 50;
    // Row keys that exist only in the mixed ceremony; a plan row that uses one is pointed there.
    static constexpr std::array<std::string_view, 5> ceremonyOnlyRowProperties = {"rowId", "op", "incident", "action", "fingerprint"};
    // The incident id of the trial build that rejections() runs for each row.
    static constexpr std::string_view trialIncidentId = "inc-19700101-00000000";

    std::string schemaVersion{schemaVersionLabel};
    std::string requester;
    std::string reason;
    std::vector<CredentialIncidentPlanRow> rows;

    // A plan under the fixed label; no checks.
    static CredentialIncidentPlanRequest make(std::string requester, std::string reason, std::vector<CredentialIncidentPlanRow> rows);

    // The strict reader: throws CredentialError::invalid at the first fault of the bytes, the
    // JSON, the members or their types (DocumentRuleError for a value-shaped member name). The
    // label, the texts and the number of rows are judged by rejections().
    static CredentialIncidentPlanRequest parse(ByteView bytes);

    // Every static problem, in the documented order; empty means the plan may be applied.
    std::vector<BulkHandoffRejection> rejections() const;

    // The bridge encoder's bytes of the plan, and "sha256:" with their SHA-256 in lower-case hex.
    Bytes canonicalData() const;
    std::string digest() const;

    // The opening event of a row; throws CredentialError::invalid with the first row or event
    // rule it breaks, building nothing.
    static CredentialIncidentEvent event(const CredentialIncidentPlanRow& row, const std::string& incidentId, const std::string& actor,
                                         BridgeDate at);

    static constexpr auto fields() {
        using DocumentFields::field;
        using P = CredentialIncidentPlanRequest;
        return std::make_tuple(field("schemaVersion", &P::schemaVersion), field("requester", &P::requester), field("reason", &P::reason),
                               field("rows", &P::rows));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    friend bool operator==(const CredentialIncidentPlanRequest&, const CredentialIncidentPlanRequest&) = default;
};

struct CredentialIncidentPlanRowReceipt {
    static constexpr std::size_t maximumMessageCharacters = 500;
    // The message a failed row carries: the error's sentence, cut shorter than the receipt allows.
    static constexpr std::size_t failureMessageCharacters = 400;

    std::string rowId;
    std::string coordinate;
    BulkHandoffRowState state = BulkHandoffRowState::pending;
    std::optional<std::string> incidentId;
    std::optional<std::string> message;

    // A message is cut to its first 500 characters.
    static CredentialIncidentPlanRowReceipt make(std::string rowId, std::string coordinate, BulkHandoffRowState state,
                                                 std::optional<std::string> incidentId, std::optional<std::string> message);

    static constexpr auto fields() {
        using DocumentFields::field;
        using R = CredentialIncidentPlanRowReceipt;
        return std::make_tuple(field("rowId", &R::rowId), field("coordinate", &R::coordinate), field("state", &R::state),
                               field("incidentId", &R::incidentId), field("message", &R::message));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    static CredentialIncidentPlanRowReceipt decode(const nlohmann::json& json) {
        return DocumentFields::decode<CredentialIncidentPlanRowReceipt>(json);
    }
    friend bool operator==(const CredentialIncidentPlanRowReceipt&, const CredentialIncidentPlanRowReceipt&) = default;
};

struct CredentialIncidentPlanReceipt {
    std::string status;
    std::string digest;
    std::string requester;
    std::int64_t opened = 0;
    std::int64_t failed = 0;
    std::vector<CredentialIncidentPlanRowReceipt> rows;

    // Counts the completed rows and the others; "completed" when none failed, else "partial".
    static CredentialIncidentPlanReceipt make(std::string digest, std::string requester,
                                              std::vector<CredentialIncidentPlanRowReceipt> rows);

    static constexpr auto fields() {
        using DocumentFields::field;
        using R = CredentialIncidentPlanReceipt;
        return std::make_tuple(field("status", &R::status), field("digest", &R::digest), field("requester", &R::requester),
                               field("opened", &R::opened), field("failed", &R::failed), field("rows", &R::rows));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    static CredentialIncidentPlanReceipt decode(const nlohmann::json& json) {
        return DocumentFields::decode<CredentialIncidentPlanReceipt>(json);
    }
    friend bool operator==(const CredentialIncidentPlanReceipt&, const CredentialIncidentPlanReceipt&) = default;
};

struct CredentialIncidentPlanRejectionNote {
    static constexpr std::string_view text = "No incident was opened. An incident plan is accepted whole or not at all.";
};
using CredentialIncidentPlanRejectionOutput = PlanRejectionOutput<CredentialIncidentPlanRejectionNote>;

}  // namespace vantle
