#pragma once

// Probe plans ("vantle.probe-plan.v1"): up to 25 rows, each asking whose credential one candidate
// value is, optionally with a provider's identify probe. The plan is value-free and travels as a
// file; the values travel apart, in a candidates envelope on stdin keyed by row id, read into
// wiping memory and never written anywhere. A plan is run whole or refused whole.
//
// New callers: CredentialProbePlanRequest::parse, then rejections(); when empty, rows() and
// CredentialProbePlanCandidates::parse with their ids; digest() for either answer.

#include "VantleCredentialProofs/Plans/BulkHandoffRejection.h"
#include "VantleCredentialProofs/Probes/CredentialIdentifySweep.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Crypto/SecretBytes.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantle {

struct CredentialProbePlanRow {
    std::optional<std::string> rowId;
    std::optional<std::string> provider;

    static constexpr auto fields() {
        using DocumentFields::field;
        return std::make_tuple(field("rowId", &CredentialProbePlanRow::rowId), field("provider", &CredentialProbePlanRow::provider));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    friend bool operator==(const CredentialProbePlanRow&, const CredentialProbePlanRow&) = default;
};

class CredentialProbePlanRequest {
public:
    static constexpr std::string_view schemaVersionLabel = "vantle.probe-plan.v1";
    static constexpr std::size_t maxRows = 25;
    static constexpr std::size_t maximumDocumentBytes = 524288;

    std::string schemaVersion{schemaVersionLabel};
    std::string requester;
    std::string reason;
    std::vector<CredentialProbePlanRow> rowsRaw;

    // Throws CredentialError::invalid with the plan's own sentences (size, JSON, shape, unknown
    // members), DocumentRuleError for a member that announces a value, and DocumentError for a
    // missing or mistyped member.
    static CredentialProbePlanRequest parse(ByteView bytes);

    // Every broken rule, in the order of the checks; empty when the plan may run.
    std::vector<BulkHandoffRejection> rejections() const;
    // (row id, provider) in plan order; a missing id is "row-" and the 1-based position in at
    // least three digits.
    std::vector<std::pair<std::string, std::optional<std::string>>> rows() const;
    static constexpr auto fields() {
        using DocumentFields::field;
        using Self = CredentialProbePlanRequest;
        return std::make_tuple(field("schemaVersion", &Self::schemaVersion), field("requester", &Self::requester),
                               field("reason", &Self::reason),
                               field("rows", &Self::rowsRaw, DocumentFields::OneWayList<CredentialProbePlanRow>{}));
    }
    // The bridge encoder's bytes of the plan as decoded (missing row ids stay missing).
    Bytes canonicalData() const;
    // "sha256:" and the lower-case hex SHA-256 of canonicalData().
    std::string digest() const;

    friend bool operator==(const CredentialProbePlanRequest&, const CredentialProbePlanRequest&) = default;
};

namespace CredentialProbePlanCandidates {

inline constexpr std::size_t maximumEnvelopeBytes = 4194304;

// The text without line breaks (U+000A to U+000D, U+0085, U+2028, U+2029) at either end; spaces
// and tabs stay.
std::string_view trimmedLineBreaks(std::string_view text) noexcept;

// The candidate of every row, keyed by row id, each trimmed of line breaks at its ends. Throws
// CredentialError::invalid; no sentence holds a value. Every copy the reader makes is wiped.
std::map<std::string, SecretBytes> parse(const SecretBytes& envelope, const std::vector<std::string>& rowIds);

}  // namespace CredentialProbePlanCandidates

struct CredentialProbePlanRowReceipt {
    std::string rowId;
    CredentialIdentifyReport report;

    static constexpr auto fields() {
        using DocumentFields::field;
        using R = CredentialProbePlanRowReceipt;
        return std::make_tuple(field("rowId", &R::rowId), field("report", &R::report));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    static CredentialProbePlanRowReceipt decode(const nlohmann::json& json) {
        return DocumentFields::decode<CredentialProbePlanRowReceipt>(json);
    }
    friend bool operator==(const CredentialProbePlanRowReceipt&, const CredentialProbePlanRowReceipt&) = default;
};

struct CredentialProbePlanReceipt {
    std::string status = "ok";
    std::string digest;
    std::string requester;
    std::int64_t matched = 0;
    std::vector<CredentialProbePlanRowReceipt> rows;

    // `matched` counts the rows whose report has at least one match.
    static CredentialProbePlanReceipt make(std::string digest, std::string requester, std::vector<CredentialProbePlanRowReceipt> rows);

    static constexpr auto fields() {
        using DocumentFields::field;
        using R = CredentialProbePlanReceipt;
        return std::make_tuple(field("status", &R::status), field("digest", &R::digest), field("requester", &R::requester),
                               field("matched", &R::matched), field("rows", &R::rows));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    static CredentialProbePlanReceipt decode(const nlohmann::json& json) {
        return DocumentFields::decode<CredentialProbePlanReceipt>(json);
    }
    friend bool operator==(const CredentialProbePlanReceipt&, const CredentialProbePlanReceipt&) = default;
};

struct CredentialProbePlanRejectionNote {
    static constexpr std::string_view text = "Nothing was probed. A probe plan is accepted whole or not at all.";
};
using CredentialProbePlanRejectionOutput = PlanRejectionOutput<CredentialProbePlanRejectionNote>;

}  // namespace vantle
