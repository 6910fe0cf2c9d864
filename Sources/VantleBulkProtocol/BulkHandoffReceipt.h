/*
 * Declares the request and the receipt as plain structs whose JSON form comes from one list per
 * type: fields() pairs each JSON name with a member, and toJSON() and decode() both work from it.
 * Decoding applies no content rule, so the order is decode, then validate(), then use. Row
 * receipts have no validate() of their own; the receipt that holds them checks them, because some
 * rules, such as unique row ids, span several rows.
 */
#pragma once

// The request for one bulk prompt, which names an accepted plan by its digest and carries a
// validity window, and its one terminal answer: an overall status, the row counts and a receipt
// for each reported row. Both are value-free: rows, fields, destinations, key identities,
// transaction ids and short display messages only. Decoding checks shapes (unknown keys are
// ignored); every content rule is in validate().

#include "VantleBulkProtocol/BulkHandoffJournal.h"
#include "VantleBulkProtocol/BulkHandoffPlan.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vantle {

struct BulkHandoffRequest {
    // Compared exactly by validate(), so changing this label makes requests already on disk fail
    // validation.
    static constexpr std::string_view schemaVersionLabel = "quillmark.bulk-request.v1";
    // 24 hours; a window of exactly this length is still accepted.
    static constexpr std::chrono::seconds maximumLifetime{86400};
    // Applies only to a createdAt ahead of the reader's clock. Expiry gets no such grace.
    static constexpr std::chrono::seconds allowedClockSkew{60};

    std::string schemaVersion{schemaVersionLabel};
    std::string id;
    std::string digest;
    // Both dates start out equal, and validate() demands an expiry later than creation, so a
    // default-constructed request cannot pass until they are set.
    BridgeDate createdAt{};
    BridgeDate expiresAt{};

    BulkHandoffRequest() = default;
    BulkHandoffRequest(std::string id, std::string digest, BridgeDate createdAt, BridgeDate expiresAt);

    // Schema, id, digest, window, then (unless permitted) expiry. Throws BulkProtocolError::invalid.
    void validate(BridgeDate now, bool permitExpired) const;

    // A member added to the struct needs an entry here as well, or it is neither written nor read.
    // The strings are the stored names, so renaming one breaks documents already written, while
    // renaming a member does not.
    static constexpr auto fields() {
        using DocumentFields::field;
        using R = BulkHandoffRequest;
        return std::make_tuple(field("schemaVersion", &R::schemaVersion), field("id", &R::id), field("digest", &R::digest),
                               field("createdAt", &R::createdAt), field("expiresAt", &R::expiresAt));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    Bytes encoded() const { return BridgeJSON::encode(toJSON()); }
    static BulkHandoffRequest decode(const nlohmann::json& json) { return DocumentFields::decode<BulkHandoffRequest>(json); }
    friend bool operator==(const BulkHandoffRequest&, const BulkHandoffRequest&) = default;
};

// The first three can be derived from rows by BulkHandoffReceipt::statusFor(). Cancelled, expired
// and rejected describe how the request itself ended and have to be chosen by the caller.
enum class BulkHandoffStatus { completed, partial, unresolved, cancelled, expired, rejected };
// The unnamed parameter only selects the overload for this enum; its value is never used. A new
// status needs a name here and a case in the receipt's validate().
constexpr auto enumNames(BulkHandoffStatus) {
    using enum BulkHandoffStatus;
    return std::to_array<EnumName<BulkHandoffStatus>>({{completed, "completed"},
                                                       {partial, "partial"},
                                                       {unresolved, "unresolved"},
                                                       {cancelled, "cancelled"},
                                                       {expired, "expired"},
                                                       {rejected, "rejected"}});
}
// Partial is acceptable because it means rows are still pending but none failed, was blocked or is
// indeterminate.
constexpr bool isAcceptableOutcome(BulkHandoffStatus status) noexcept {
    return status == BulkHandoffStatus::completed || status == BulkHandoffStatus::partial;
}

// Carries the row's identity itself, so a receipt can be read without the plan at hand. keyId and
// transactionId belong to completed rows alone, which the enclosing receipt's validate() enforces.
struct BulkHandoffRowReceipt {
    std::string rowId;
    std::string project;
    // The trailing underscore is there because the plain word is a C++ keyword.
    std::string namespace_;  // "namespace"
    std::string key;
    std::string fieldId;
    BulkHandoffRowAction action = BulkHandoffRowAction::create;
    BulkHandoffRowState state = BulkHandoffRowState::pending;
    BulkHandoffRowEffect effect = BulkHandoffRowEffect::inEffect;
    std::string destinationId;
    std::optional<std::string> keyId;
    std::optional<std::string> priorKeyId;
    std::optional<std::string> transactionId;
    std::optional<std::string> message;

    BulkHandoffRowReceipt() = default;
    // The row's facts copied; the effect kept only for a completed row; the message cut to 500.
    BulkHandoffRowReceipt(const ResolvedBulkHandoffRow& row, BulkHandoffRowState state, std::optional<std::string> keyId,
                          std::optional<std::string> transactionId, std::optional<std::string> message);

    // The state test is needed beside the effect test: the constructor resets the effect of a row
    // that is not completed, but a decoded row holds whatever the JSON said.
    bool isDeliveredNotInEffect() const noexcept {
        return state == BulkHandoffRowState::completed && effect == BulkHandoffRowEffect::deliveredNotInEffect;
    }

    static constexpr auto fields() {
        using DocumentFields::field;
        using R = BulkHandoffRowReceipt;
        return std::make_tuple(field("rowId", &R::rowId), field("project", &R::project), field("namespace", &R::namespace_),
                               field("key", &R::key), field("fieldId", &R::fieldId), field("action", &R::action), field("state", &R::state),
                               field("effect", &R::effect), field("destinationId", &R::destinationId), field("keyId", &R::keyId),
                               field("priorKeyId", &R::priorKeyId), field("transactionId", &R::transactionId),
                               field("message", &R::message));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    static BulkHandoffRowReceipt decode(const nlohmann::json& json) { return DocumentFields::decode<BulkHandoffRowReceipt>(json); }
    friend bool operator==(const BulkHandoffRowReceipt&, const BulkHandoffRowReceipt&) = default;
};

struct BulkHandoffReceipt {
    static constexpr std::string_view schemaVersionLabel = "quillmark.bulk-receipt.v1";
    // 90000 seconds is the request's longest lifetime, 86400, plus 3600. The delay runs from the
    // request's createdAt, not from when work on it began.
    static constexpr std::chrono::seconds maximumCompletionDelay{90000};

    std::string schemaVersion{schemaVersionLabel};
    std::string id;
    std::string digest;
    std::string requester;
    bool dryRun = false;
    // Starting as rejected keeps a receipt whose status was never set from reading as a success,
    // and it agrees with the empty default row list.
    BulkHandoffStatus status = BulkHandoffStatus::rejected;
    // Keep this ahead of rows: the constructor counts its parameter here and moves it into the
    // next member.
    BulkHandoffCounts counts;
    std::vector<BulkHandoffRowReceipt> rows;
    BridgeDate createdAt{};
    BridgeDate completedAt{};
    std::optional<std::string> message;
    std::optional<std::string> effectWarning;

    BulkHandoffReceipt() = default;
    // Counts from the rows, the message cut to 500, the effect warning of the rows delivered but
    // not in effect. The status is the caller's.
    BulkHandoffReceipt(const BulkHandoffRequest& request, const ResolvedBulkHandoffPlan& plan, BulkHandoffStatus status,
                       std::vector<BulkHandoffRowReceipt> rows, std::optional<std::string> message, BridgeDate completedAt);

    // For completed, partial or unresolved, pass this result to the constructor; validate()
    // refuses any other value for those three.
    static BulkHandoffStatus statusFor(const std::vector<BulkHandoffRowReceipt>& rows) noexcept;
    // Expects rows already filtered with isDeliveredNotInEffect() and does not test them again;
    // unfiltered rows would put keys that are in effect into the warning.
    static std::optional<std::string> effectWarningFor(const std::vector<BulkHandoffRowReceipt>& notInEffectRows);

    // Throws BulkProtocolError::invalid naming the first broken rule.
    void validate() const;

    static constexpr auto fields() {
        using DocumentFields::field;
        using R = BulkHandoffReceipt;
        return std::make_tuple(field("schemaVersion", &R::schemaVersion), field("id", &R::id), field("digest", &R::digest),
                               field("requester", &R::requester), field("dryRun", &R::dryRun), field("status", &R::status),
                               field("counts", &R::counts), field("rows", &R::rows), field("createdAt", &R::createdAt),
                               field("completedAt", &R::completedAt), field("message", &R::message),
                               field("effectWarning", &R::effectWarning));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    Bytes encoded() const { return BridgeJSON::encode(toJSON()); }
    static BulkHandoffReceipt decode(const nlohmann::json& json) { return DocumentFields::decode<BulkHandoffReceipt>(json); }
    friend bool operator==(const BulkHandoffReceipt&, const BulkHandoffReceipt&) = default;
};

}  // namespace vantle
