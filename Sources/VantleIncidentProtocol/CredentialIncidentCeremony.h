#pragma once

// The incident ceremony ("vantle.incident-plan.v2"): one document that records several facts of
// the incident register under one approval — it may open incidents, record remediations,
// supersessions and revocations, and resolve incidents, for several credentials at once. A row
// targets an incident of the register by its literal id, or one that an earlier open row of the
// same document opens, by "@" and that row's id. The document is value-free: a superseded row's
// replacement value travels in the values envelope (CredentialIncidentCeremonyValues).
//
// Checking is whole or nothing; recording is row by row. Calling order of the preview and the
// apply: parse, digest(), rejections(); only when that is empty resolve() against the register
// (CredentialIncidentCeremonyResolution.h); only when that succeeds the prompt, the values
// envelope and event() for each row.

#include "VantleCredentialProofs/Plans/BulkHandoffRejection.h"
#include "VantleCredentialProofs/Coordinates/CredentialFingerprint.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantleDocuments/EnumNames.h"
#include "VantleIncidentProtocol/CredentialIncident.h"
#include "VantleIncidentProtocol/CredentialIncidentEvent.h"
#include "VantlePlatform/Base/Bytes.h"

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

enum class CredentialIncidentCeremonyOp { open, remediate, superseded, revoked, resolve };
constexpr auto enumNames(CredentialIncidentCeremonyOp) {
    using enum CredentialIncidentCeremonyOp;
    return std::to_array<EnumName<CredentialIncidentCeremonyOp>>(
        {{open, "open"}, {remediate, "remediate"}, {superseded, "superseded"}, {revoked, "revoked"}, {resolve, "resolve"}});
}

namespace CredentialIncidentCeremonyOps {
inline constexpr auto allCases = allValues<CredentialIncidentCeremonyOp>();
// Only a resolution closes an incident for good; the prompt marks it so.
constexpr bool isIrreversibleClosure(CredentialIncidentCeremonyOp op) noexcept { return op == CredentialIncidentCeremonyOp::resolve; }
// The register event kind an op records.
CredentialIncidentEventKind eventKind(CredentialIncidentCeremonyOp op) noexcept;
}  // namespace CredentialIncidentCeremonyOps

// One row, every field as the document gives it; only `op` is required.
struct CredentialIncidentCeremonyRow {
    std::optional<std::string> rowId;
    std::string op;
    std::optional<std::string> coordinate;
    std::optional<std::string> exposure;
    std::optional<std::string> compromise;
    std::optional<std::string> narrative;
    std::optional<std::string> doc;
    std::optional<std::string> fingerprint;
    std::optional<std::string> incident;
    std::optional<std::string> action;
    std::optional<std::string> evidence;

    static constexpr auto fields() {
        using DocumentFields::field;
        using R = CredentialIncidentCeremonyRow;
        return std::make_tuple(field("rowId", &R::rowId), field("op", &R::op), field("coordinate", &R::coordinate),
                               field("exposure", &R::exposure), field("compromise", &R::compromise), field("narrative", &R::narrative),
                               field("doc", &R::doc), field("fingerprint", &R::fingerprint), field("incident", &R::incident),
                               field("action", &R::action), field("evidence", &R::evidence));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    static CredentialIncidentCeremonyRow decode(const nlohmann::json& json) {
        return DocumentFields::decode<CredentialIncidentCeremonyRow>(json);
    }
    friend bool operator==(const CredentialIncidentCeremonyRow&, const CredentialIncidentCeremonyRow&) = default;
};

struct ResolvedIncidentCeremonyRow;

struct CredentialIncidentCeremonyRequest {
    static constexpr std::string_view schemaVersionLabel = "vantle.incident-plan.v2";
    static constexpr std::size_t maxRows = 25;
    static constexpr std::string_view trialIncidentId = "inc-19700101-00000000";
    // The new value's fingerprint exists only once the values envelope is read; the trial build
    // of a superseded row stands in with this one.
    static constexpr std::string_view placeholderFingerprint = "hmac-sha256:000000000000";

    std::string schemaVersion{schemaVersionLabel};
    std::string requester;
    std::string reason;
    std::vector<CredentialIncidentCeremonyRow> rows;

    static CredentialIncidentCeremonyRequest make(std::string requester, std::string reason,
                                                  std::vector<CredentialIncidentCeremonyRow> rows);

    // The strict reader: throws CredentialError::invalid with one message at the first fault of
    // the bytes, the JSON, the members, the shape (all shape problems in one composed message) or
    // the types (DocumentRuleError for a value-shaped member name). The label, the row count, the
    // ops and every value are judged by rejections().
    static CredentialIncidentCeremonyRequest parse(ByteView bytes);

    Bytes canonicalData() const;
    // "sha256:" and 64 lower-case hex digits over canonicalData(): the digest that binds an apply
    // to the previewed document.
    std::string digest() const;

    // The row's own id, else "row-%03d" of its 1-based position. The index lies inside the rows.
    std::string effectiveRowId(std::size_t index) const;

    // Every static problem: the document's first, then each row's in row order. Never throws.
    std::vector<BulkHandoffRejection> rejections() const;

    // The register event of one row; throws CredentialError::invalid at the first rule the row or
    // the event breaks, building nothing.
    static CredentialIncidentEvent event(CredentialIncidentCeremonyOp op, const CredentialIncidentCeremonyRow& row,
                                         const std::string& incidentId, const std::string& actor, BridgeDate at,
                                         const std::optional<CredentialFingerprint>& newFingerprint);

    // The register's folded incident of a literal id, nothing when it has none; may throw.
    using IncidentLookup = std::function<std::optional<CredentialIncident>(const std::string&)>;
    // Every row tied to its credential and target (CredentialIncidentCeremonyResolution.h), or
    // CredentialIncidentCeremonyResolutionError with every "unknown-incident" record; the
    // look-up's own error passes unchanged.
    std::vector<ResolvedIncidentCeremonyRow> resolve(const IncidentLookup& existingIncident) const;

    static constexpr auto fields() {
        using DocumentFields::field;
        using C = CredentialIncidentCeremonyRequest;
        return std::make_tuple(field("schemaVersion", &C::schemaVersion), field("requester", &C::requester), field("reason", &C::reason),
                               field("rows", &C::rows));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    friend bool operator==(const CredentialIncidentCeremonyRequest&, const CredentialIncidentCeremonyRequest&) = default;
};

}  // namespace vantle
