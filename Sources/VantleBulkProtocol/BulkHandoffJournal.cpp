/*
 * Keeps the outcome of each row of one bulk plan and turns it into lines of JSON and back. A
 * journal starts with one pending entry per plan row, record() moves a row on by one attempt at a
 * time, and line() writes an entry under the plan's digest. fold() rebuilds the journal by
 * replaying such lines under the same rules that record() enforces, so the two must change
 * together. validate() ties a journal to its plan by digest and by row order.
 */
#include "VantleBulkProtocol/BulkHandoffJournal.h"

#include "VantleBulkProtocol/BulkProtocolError.h"
#include "VantleDocuments/JSONLines.h"
#include "VantleDocuments/ProjectKeyText.h"

#include <algorithm>
#include <unordered_map>

namespace vantle {

namespace {

std::optional<std::string> cutJournalMessage(std::optional<std::string> message) {
    if (!message) return std::nullopt;
    // Cutting in the constructor bounds the message of each entry that the constructor or record()
    // builds.
    return ProjectKeyText::prefix(*message, BulkHandoffJournalEntry::maximumMessageCharacters);
}

}  // namespace

BulkHandoffJournalEntry::BulkHandoffJournalEntry(std::string rowId, BulkHandoffRowState state, std::int64_t attempts,
                                                 std::optional<std::string> keyId, std::optional<std::string> transactionId,
                                                 std::optional<std::string> message, BridgeDate updatedAt)
    : rowId(std::move(rowId)), state(state), attempts(attempts), keyId(std::move(keyId)), transactionId(std::move(transactionId)),
      message(cutJournalMessage(std::move(message))), updatedAt(updatedAt) {}

BulkHandoffJournal::BulkHandoffJournal(const ResolvedBulkHandoffPlan& plan, BridgeDate now) : digest(plan.digest) {
    entries.reserve(plan.rows.size());
    for (const auto& row : plan.rows) {
        // Rows keep the plan's order, which validate() compares position by position. The attempt
        // count starts at 0, so the first recorded outcome carries 1.
        entries.emplace_back(row.rowId, BulkHandoffRowState::pending, 0, std::nullopt, std::nullopt, std::nullopt, now);
    }
}

void BulkHandoffJournal::validate(const ResolvedBulkHandoffPlan& plan) const {
    if (schemaVersion != schemaVersionLabel || digest != plan.digest) {
        throw BulkProtocolError::invalid("The bulk journal does not belong to this plan");
    }
    // The sizes are compared first because std::equal takes its length from the entries alone and
    // would read past the end of a shorter plan. The same ids in another order do not match.
    const bool same =
        entries.size() == plan.rows.size() &&
        std::equal(entries.begin(), entries.end(), plan.rows.begin(),
                   [](const BulkHandoffJournalEntry& entry, const ResolvedBulkHandoffRow& row) { return entry.rowId == row.rowId; });
    if (!same) throw BulkProtocolError::invalid("The bulk journal rows do not match the resolved plan");
}

std::optional<BulkHandoffRowState> BulkHandoffJournal::state(std::string_view rowId) const {
    if (const auto found = entry(rowId)) return found->state;
    return std::nullopt;
}

// Hands back a copy, so changing it leaves the journal as it was; changes go through record().
std::optional<BulkHandoffJournalEntry> BulkHandoffJournal::entry(std::string_view rowId) const {
    const auto found = std::find_if(entries.begin(), entries.end(), [&](const BulkHandoffJournalEntry& e) { return e.rowId == rowId; });
    if (found == entries.end()) return std::nullopt;
    return *found;
}

std::vector<std::string> BulkHandoffJournal::resumableRowIds() const {
    std::vector<std::string> ids;
    for (const auto& e : entries) {
        if (isResumable(e.state)) ids.push_back(e.rowId);
    }
    return ids;
}

bool BulkHandoffJournal::isComplete() const noexcept {
    // True for a journal without entries, as is isFullyDelivered(), because std::all_of holds on
    // an empty range.
    return std::all_of(entries.begin(), entries.end(), [](const BulkHandoffJournalEntry& e) { return isTerminal(e.state); });
}

bool BulkHandoffJournal::isFullyDelivered() const noexcept {
    return std::all_of(entries.begin(), entries.end(),
                       [](const BulkHandoffJournalEntry& e) { return e.state == BulkHandoffRowState::completed; });
}

// All checks come before the assignment, so a refused outcome leaves the row unchanged. A missing
// key or transaction id keeps the earlier one, while the message is always replaced, so a retry
// without a message clears the old text.
void BulkHandoffJournal::record(std::string_view rowId, BulkHandoffRowState newState, std::optional<std::string> keyId,
                                std::optional<std::string> transactionId, std::optional<std::string> message, BridgeDate now) {
    const auto found = std::find_if(entries.begin(), entries.end(), [&](const BulkHandoffJournalEntry& e) { return e.rowId == rowId; });
    if (found == entries.end()) throw BulkProtocolError::invalid("The bulk journal has no row " + std::string(rowId));
    // A terminal state is final; fold() drops later lines for such a row by the same test.
    if (isTerminal(found->state)) {
        throw BulkProtocolError::invalid("Row " + std::string(rowId) + " already reached the terminal state " +
                                         std::string(rawValue(found->state)));
    }
    if (newState == BulkHandoffRowState::pending) throw BulkProtocolError::invalid("A row outcome cannot return to pending");
    *found = BulkHandoffJournalEntry(found->rowId, newState, found->attempts + 1, keyId ? std::move(keyId) : found->keyId,
                                     transactionId ? std::move(transactionId) : found->transactionId, std::move(message), now);
}

BulkHandoffCounts BulkHandoffJournal::counts() const noexcept {
    BulkHandoffCounts counts;
    counts.total = static_cast<std::int64_t>(entries.size());
    for (const auto& e : entries) {
        // There is no default case, so a new state needs its own counter here or the parts no
        // longer add up to total.
        switch (e.state) {
        case BulkHandoffRowState::pending: ++counts.pending; break;
        case BulkHandoffRowState::completed: ++counts.completed; break;
        case BulkHandoffRowState::failed: ++counts.failed; break;
        case BulkHandoffRowState::blocked: ++counts.blocked; break;
        case BulkHandoffRowState::indeterminate: ++counts.indeterminate; break;
        }
    }
    return counts;
}

BulkHandoffJournal BulkHandoffJournal::decode(const nlohmann::json& json) {
    BulkHandoffJournal journal;
    // The version and digest are stored as read, without comparison; validate() is what checks
    // them against a plan.
    journal.schemaVersion = BridgeJSON::requiredString(json, "schemaVersion");
    journal.digest = BridgeJSON::requiredString(json, "digest");
    for (const nlohmann::json& e : BridgeJSON::requiredArray(json, "entries"))
        journal.entries.push_back(BulkHandoffJournalEntry::decode(e));
    return journal;
}

// Hand-written: a line holds one entry under the plan's digest, not the journal's own members.
Bytes BulkHandoffJournal::line(std::string_view digest, const BulkHandoffJournalEntry& entry) {
    BridgeJSONValue object = BridgeJSONValue::object();
    object.set("schemaVersion", BridgeJSONValue(std::string(schemaVersionLabel)));
    object.set("digest", BridgeJSONValue(std::string(digest)));
    object.set("entry", entry.toJSON());
    // The bridge encoder escapes every control character, so the document is one line.
    Bytes bytes = BridgeJSON::encode(object);
    // The newline ends the record, so lines can be joined or appended without a separator.
    bytes.push_back('\n');
    return bytes;
}

// One line per entry in journal order, each with its current state only. fold() can read this back
// because it accepts the first line of a row at whatever attempt count it carries. An empty
// journal gives no bytes.
Bytes BulkHandoffJournal::lines() const {
    Bytes all;
    for (const auto& e : entries) {
        const Bytes one = line(digest, e);
        all.insert(all.end(), one.begin(), one.end());
    }
    return all;
}

// decision BLK-01
BulkHandoffJournal BulkHandoffJournal::fold(std::string_view digest, ByteView file) {
    BulkHandoffJournal journal;
    journal.digest = std::string(digest);
    // Maps a row id to its index in entries. An index stays right when push_back reallocates the
    // vector, where a pointer would not.
    std::unordered_map<std::string, std::size_t> position;
    JSONLines::forEachLine(file, [&](std::string_view piece) {
        BulkHandoffJournalEntry entry;
        try {
            const nlohmann::json json = BridgeJSON::decode(piece);
            // A return inside this callback skips one line and the scan goes on, so lines of other
            // versions or other digests may share the file.
            if (BridgeJSON::requiredString(json, "schemaVersion") != schemaVersionLabel) return;
            if (BridgeJSON::requiredString(json, "digest") != digest) return;
            entry = BulkHandoffJournalEntry::decode(BridgeJSON::requiredMember(json, "entry"));
        } catch (const std::exception&) {
            // A line cut short by a crash, or not one of ours: not a row.
            return;
        }
        // The index is taken before the push, so it is the slot the new entry is about to fill.
        // The id is copied into the map, which leaves the entry whole for the move below.
        const auto [slot, added] = position.try_emplace(entry.rowId, journal.entries.size());
        if (added) {
            journal.entries.push_back(std::move(entry));
            return;
        }
        // Only the outcome record() could have made next is taken: one more attempt, never back
        // to pending, nothing after a terminal state. A line written twice, or any other line,
        // changes nothing, so no count of attempts overrides a later state.
        BulkHandoffJournalEntry& current = journal.entries[slot->second];
        // With a current count of 1 in a state that is not terminal, a line with attempts 1 or 3
        // is dropped and one with 2 replaces the entry.
        if (isTerminal(current.state) || entry.state == BulkHandoffRowState::pending || entry.attempts != current.attempts + 1) return;
        current = std::move(entry);
    });
    // Rows stand in the order of their first accepted line, and rows without a line are absent.
    // The plan is not consulted here, so validate() has to decide whether the result fits it.
    return journal;
}

}  // namespace vantle
