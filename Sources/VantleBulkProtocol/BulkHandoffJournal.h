#pragma once

// How far each row of one resolved bulk plan has come: still pending, delivered, failed in a way
// that is safe to retry, blocked until the plan is corrected, or ended with an unknown outcome,
// with the attempts counted and the key identity and transaction of the last delivery. A plain
// value; the store persists it.
//
// On disk the journal is append-only JSON lines: each line is one row's entry as it stood after
// an outcome ({"digest", "entry", "schemaVersion"}). A store accepting a plan writes one pending
// line per row; every recorded outcome appends that row's new line, fsynced before the store
// returns. Reading folds the lines in file order: the row order is that of first appearance, the
// first line sets the row, and a later line is taken only when it is the outcome record() could
// have made next (one more attempt, not pending, the row not terminal yet). So a line written
// twice counts once, a line count never overrides a later state, and a line cut short by a crash
// (not JSON) is only skipped, never taken for a row.

#include "VantleBulkProtocol/BulkHandoffPlan.h"
#include "VantleCredentialProofs/Plans/BulkHandoffRowState.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

constexpr bool isTerminal(BulkHandoffRowState state) noexcept {
    return state == BulkHandoffRowState::completed || state == BulkHandoffRowState::blocked || state == BulkHandoffRowState::indeterminate;
}
constexpr bool isResumable(BulkHandoffRowState state) noexcept {
    return state == BulkHandoffRowState::pending || state == BulkHandoffRowState::failed;
}

struct BulkHandoffJournalEntry {
    static constexpr std::size_t maximumMessageCharacters = 500;

    std::string rowId;
    BulkHandoffRowState state = BulkHandoffRowState::pending;
    std::int64_t attempts = 0;
    std::optional<std::string> keyId;
    std::optional<std::string> transactionId;
    std::optional<std::string> message;
    BridgeDate updatedAt{};

    BulkHandoffJournalEntry() = default;
    // The message is cut to its first 500 characters.
    BulkHandoffJournalEntry(std::string rowId, BulkHandoffRowState state, std::int64_t attempts, std::optional<std::string> keyId,
                            std::optional<std::string> transactionId, std::optional<std::string> message, BridgeDate updatedAt);

    static constexpr auto fields() {
        using DocumentFields::field;
        using E = BulkHandoffJournalEntry;
        return std::make_tuple(field("rowId", &E::rowId), field("state", &E::state), field("attempts", &E::attempts),
                               field("keyId", &E::keyId), field("transactionId", &E::transactionId), field("message", &E::message),
                               field("updatedAt", &E::updatedAt));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    static BulkHandoffJournalEntry decode(const nlohmann::json& json) { return DocumentFields::decode<BulkHandoffJournalEntry>(json); }
    friend bool operator==(const BulkHandoffJournalEntry&, const BulkHandoffJournalEntry&) = default;
};

struct BulkHandoffCounts {
    std::int64_t total = 0;
    std::int64_t completed = 0;
    std::int64_t pending = 0;
    std::int64_t failed = 0;
    std::int64_t blocked = 0;
    std::int64_t indeterminate = 0;
    std::int64_t deliveredNotInEffect = 0;

    std::int64_t unresolved() const noexcept { return failed + blocked + indeterminate; }

    static constexpr auto fields() {
        using DocumentFields::field;
        using C = BulkHandoffCounts;
        return std::make_tuple(field("total", &C::total), field("completed", &C::completed), field("pending", &C::pending),
                               field("failed", &C::failed), field("blocked", &C::blocked), field("indeterminate", &C::indeterminate),
                               field("deliveredNotInEffect", &C::deliveredNotInEffect));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    static BulkHandoffCounts decode(const nlohmann::json& json) { return DocumentFields::decode<BulkHandoffCounts>(json); }
    friend bool operator==(const BulkHandoffCounts&, const BulkHandoffCounts&) = default;
};

struct BulkHandoffJournal {
    static constexpr std::string_view schemaVersionLabel = "quillmark.bulk-journal.v1";

    std::string schemaVersion{schemaVersionLabel};
    std::string digest;
    std::vector<BulkHandoffJournalEntry> entries;

    BulkHandoffJournal() = default;
    // Every row of the plan pending, with no attempt, at `now`.
    BulkHandoffJournal(const ResolvedBulkHandoffPlan& plan, BridgeDate now);

    // Throws BulkProtocolError::invalid: "The bulk journal does not belong to this plan", "The bulk
    // journal rows do not match the resolved plan".
    void validate(const ResolvedBulkHandoffPlan& plan) const;
    std::optional<BulkHandoffRowState> state(std::string_view rowId) const;
    std::optional<BulkHandoffJournalEntry> entry(std::string_view rowId) const;
    std::vector<std::string> resumableRowIds() const;
    bool isComplete() const noexcept;
    bool isFullyDelivered() const noexcept;
    // One outcome for a row that is not terminal yet: a new state other than pending, one more
    // attempt, the key id and transaction kept when none is given, the message replaced. Throws
    // BulkProtocolError::invalid and changes nothing on a refusal.
    void record(std::string_view rowId, BulkHandoffRowState state, std::optional<std::string> keyId,
                std::optional<std::string> transactionId, std::optional<std::string> message, BridgeDate now);
    // deliveredNotInEffect is 0: the journal does not know the rows' effects.
    BulkHandoffCounts counts() const noexcept;

    // The whole journal as one document (schemaVersion, digest, entries).
    static constexpr auto fields() {
        using DocumentFields::field;
        return std::make_tuple(field("schemaVersion", &BulkHandoffJournal::schemaVersion), field("digest", &BulkHandoffJournal::digest),
                               field("entries", &BulkHandoffJournal::entries));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    static BulkHandoffJournal decode(const nlohmann::json& json);

    // One line of the journal file: the entry under the journal's digest and schema, and "\n".
    static Bytes line(std::string_view digest, const BulkHandoffJournalEntry& entry);
    // The journal's lines for every entry, in order.
    Bytes lines() const;
    // The journal the file's lines make for `digest` (see above). Lines that are not JSON, not an
    // entry, or of another digest or schema are skipped. Never throws for the file's content.
    static BulkHandoffJournal fold(std::string_view digest, ByteView file);

    friend bool operator==(const BulkHandoffJournal&, const BulkHandoffJournal&) = default;
};

}  // namespace vantle
