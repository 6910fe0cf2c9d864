/*
 * Builds and checks the two documents of a bulk handoff, the request that opens it and the receipt
 * that closes it. The receipt constructor derives the counts and the effect warning from the rows
 * it is given, but takes the status as the caller states it. Building a receipt checks nothing;
 * validate() later recounts the rows, derives the status again where the rows determine it, and
 * throws on the first disagreement. Both paths use the same counting and status helpers, so a
 * change to one of those helpers changes what is written and what is accepted together.
 */
#include "VantleBulkProtocol/BulkHandoffReceipt.h"

#include "VantleBulkProtocol/BulkProtocolError.h"
#include "VantleAgentProtocol/AgentSecretRequest.h"
#include "VantleDocuments/AgentGrammar.h"
#include "VantleDocuments/ProjectKeyText.h"
#include "VantlePlatform/Text/JoinedText.h"

#include <algorithm>
#include <set>

namespace vantle {

namespace {

// Must not exceed the 500 that validate() allows for a row message, or a row built here with a
// long message would fail its receipt's validation.
constexpr std::size_t maximumMessageCharacters = 500;

[[noreturn]] void refuseReceipt(std::string message) { throw BulkProtocolError::invalid(std::move(message)); }

// An absent message stays absent instead of becoming an empty string, so a reader can still tell
// whether one was given.
std::optional<std::string> cutReceiptMessage(std::optional<std::string> message) {
    if (!message) return std::nullopt;
    return ProjectKeyText::prefix(*message, maximumMessageCharacters);
}

std::int64_t countState(const std::vector<BulkHandoffRowReceipt>& rows, BulkHandoffRowState state) {
    return std::count_if(rows.begin(), rows.end(), [&](const BulkHandoffRowReceipt& row) { return row.state == state; });
}

// The deliveredNotInEffect count overlaps completed, so the fields do not add up to total. Three
// completed rows, one of them not in effect, plus one pending row give total 4, completed 3,
// pending 1 and deliveredNotInEffect 1.
BulkHandoffCounts countsOf(const std::vector<BulkHandoffRowReceipt>& rows) {
    BulkHandoffCounts counts;
    counts.total = static_cast<std::int64_t>(rows.size());
    counts.completed = countState(rows, BulkHandoffRowState::completed);
    counts.pending = countState(rows, BulkHandoffRowState::pending);
    counts.failed = countState(rows, BulkHandoffRowState::failed);
    counts.blocked = countState(rows, BulkHandoffRowState::blocked);
    counts.indeterminate = countState(rows, BulkHandoffRowState::indeterminate);
    counts.deliveredNotInEffect =
        std::count_if(rows.begin(), rows.end(), [](const BulkHandoffRowReceipt& row) { return row.isDeliveredNotInEffect(); });
    return counts;
}

}  // namespace

BulkHandoffRequest::BulkHandoffRequest(std::string id, std::string digest, BridgeDate createdAt, BridgeDate expiresAt)
    : id(std::move(id)), digest(std::move(digest)), createdAt(createdAt), expiresAt(expiresAt) {}

void BulkHandoffRequest::validate(BridgeDate now, bool permitExpired) const {
    if (schemaVersion != schemaVersionLabel) refuseReceipt("Unsupported bulk handoff request schema");
    AgentSecretRequest::validateID(id);
    (void)BulkHandoffPlanRequest::digestStem(digest);
    // The window must be longer than zero, and createdAt may lie up to 60 seconds ahead of now for
    // clocks that disagree. With now at second 1000, a createdAt of 1060 passes and 1061 is
    // refused.
    if (expiresAt <= createdAt || expiresAt - createdAt > maximumLifetime || createdAt > now + allowedClockSkew) {
        refuseReceipt("The bulk handoff request expiry is invalid");
    }
    // The boundary already counts as expired: expiresAt equal to now is refused. Setting
    // permitExpired lifts this test alone; the window rules above still apply.
    if (!permitExpired && expiresAt <= now) refuseReceipt("The bulk handoff request expired");
}

// priorKeyId is the plan row's expectedKeyId whatever the state. keyId and transactionId are
// stored as passed, so giving them for a row that is not completed goes unnoticed until the
// receipt's validate().
BulkHandoffRowReceipt::BulkHandoffRowReceipt(const ResolvedBulkHandoffRow& row, BulkHandoffRowState state, std::optional<std::string> keyId,
                                             std::optional<std::string> transactionId, std::optional<std::string> message)
    : rowId(row.rowId), project(row.project), namespace_(row.namespace_), key(row.key), fieldId(row.fieldId), action(row.action),
      state(state), effect(state == BulkHandoffRowState::completed ? row.effect : BulkHandoffRowEffect::inEffect),
      destinationId(row.destinationId), keyId(std::move(keyId)), priorKeyId(row.expectedKeyId), transactionId(std::move(transactionId)),
      message(cutReceiptMessage(std::move(message))) {}

// Relies on counts being declared before rows in the struct, since members are initialised in
// declaration order. With the two swapped, the parameter would already be moved from when it is
// counted, and every count would be zero.
BulkHandoffReceipt::BulkHandoffReceipt(const BulkHandoffRequest& request, const ResolvedBulkHandoffPlan& plan, BulkHandoffStatus status,
                                       std::vector<BulkHandoffRowReceipt> rows, std::optional<std::string> message, BridgeDate completedAt)
    : id(request.id), digest(plan.digest), requester(plan.requester), dryRun(plan.dryRun), status(status), counts(countsOf(rows)),
      rows(std::move(rows)), createdAt(request.createdAt), completedAt(completedAt), message(cutReceiptMessage(std::move(message))) {
    // The this-> prefix matters: the parameter of the same name has been moved from and is empty
    // by now, so using it would silently lose the warning.
    std::vector<BulkHandoffRowReceipt> notInEffect;
    std::copy_if(this->rows.begin(), this->rows.end(), std::back_inserter(notInEffect),
                 [](const BulkHandoffRowReceipt& row) { return row.isDeliveredNotInEffect(); });
    effectWarning = BulkHandoffReceipt::effectWarningFor(notInEffect);
}

// The worst state decides. Two completed rows and one pending row give partial; add one failed row
// and the result is unresolved. An empty list counts as completed.
BulkHandoffStatus BulkHandoffReceipt::statusFor(const std::vector<BulkHandoffRowReceipt>& rows) noexcept {
    if (rows.empty()) return BulkHandoffStatus::completed;
    const bool unresolved = std::any_of(rows.begin(), rows.end(), [](const BulkHandoffRowReceipt& row) {
        return row.state == BulkHandoffRowState::failed || row.state == BulkHandoffRowState::blocked ||
               row.state == BulkHandoffRowState::indeterminate;
    });
    if (unresolved) return BulkHandoffStatus::unresolved;
    const bool pending =
        std::any_of(rows.begin(), rows.end(), [](const BulkHandoffRowReceipt& row) { return row.state == BulkHandoffRowState::pending; });
    return pending ? BulkHandoffStatus::partial : BulkHandoffStatus::completed;
}

std::optional<std::string> BulkHandoffReceipt::effectWarningFor(const std::vector<BulkHandoffRowReceipt>& notInEffectRows) {
    if (notInEffectRows.empty()) return std::nullopt;
    std::vector<std::string> keys;
    for (const auto& row : notInEffectRows) keys.push_back(row.key);
    // Sorting keeps the text the same for the same set of keys, whatever order the rows came in.
    std::sort(keys.begin(), keys.end());
    const std::string text = std::to_string(notInEffectRows.size()) + " row(s) were delivered into the governed plane but are NOT " +
                             "in effect: the consuming service still reads these keys from its per-app settings " + "table (" +
                             joined(keys, ", ") + "). Do not revoke the old credential and do not report these as " +
                             "rotated until the read path is changed and proven.";
    // The row count leads the text, so it survives the cut even when a long list of keys fills the
    // 500 characters.
    return ProjectKeyText::prefix(text, maximumMessageCharacters);
}

void BulkHandoffReceipt::validate() const {
    if (schemaVersion != schemaVersionLabel) refuseReceipt("Unsupported bulk handoff receipt schema");
    AgentSecretRequest::validateID(id);
    (void)BulkHandoffPlanRequest::digestStem(digest);
    if (!AgentGrammar::isDisplayText(requester, 100)) refuseReceipt("The bulk receipt attribution is invalid");
    // Equal timestamps pass, so a request may be answered at the very moment it was created.
    if (completedAt < createdAt || completedAt - createdAt > maximumCompletionDelay)
        refuseReceipt("The bulk receipt timestamps are invalid");
    // A decoded receipt brings its own counts, so they are recomputed here; the later checks can
    // then rely on them.
    if (counts != countsOf(rows)) refuseReceipt("The bulk receipt counts do not match its rows");
    std::set<std::string> rowIds;
    for (const auto& row : rows) {
        if (!rowIds.insert(row.rowId).second) refuseReceipt("The bulk receipt repeats a row id");
    }
    // A second pass, so a repeated row id anywhere in the list is reported before any fault inside
    // a single row.
    for (const auto& row : rows) {
        const bool identifiers = AgentGrammar::isFieldReference(row.rowId) && AgentGrammar::isIdentifier(row.project, 128) &&
                                 AgentGrammar::isIdentifier(row.namespace_, 128) && AgentGrammar::isFieldReference(row.key) &&
                                 AgentGrammar::isFieldReference(row.fieldId) && AgentGrammar::isFieldReference(row.destinationId) &&
                                 (!row.keyId || AgentGrammar::isFieldReference(*row.keyId)) &&
                                 (!row.transactionId || AgentGrammar::isFieldReference(*row.transactionId)) &&
                                 (!row.message || AgentGrammar::isDisplayText(*row.message, 500));
        if (!identifiers) refuseReceipt("The bulk receipt row " + row.rowId + " carries an invalid identifier");
        // The two ids are tied to the completed state in both directions. A completed row with
        // only a keyId is refused, and so is a pending row with only a transactionId.
        if (row.state == BulkHandoffRowState::completed) {
            if (!row.keyId || !row.transactionId) refuseReceipt("A completed bulk row must bind a key identity and a transaction");
        } else if (row.keyId || row.transactionId) {
            refuseReceipt("A non-completed bulk row cannot claim a production key identity or transaction");
        }
    }
    if (isAcceptableOutcome(status) && counts.unresolved() != 0)
        refuseReceipt("A bulk receipt cannot report success while a row is unresolved");
    // Only the presence of the warning is tested, so rewording it does not invalidate receipts
    // already stored.
    if (counts.deliveredNotInEffect >= 1 && !effectWarning) {
        refuseReceipt("A bulk receipt with delivered-but-not-in-effect rows must carry the effect warning");
    }
    // Completed, partial and unresolved must equal what the rows yield. Cancelled and expired are
    // not derived from rows and may accompany any mix of row states.
    switch (status) {
    case BulkHandoffStatus::rejected:
        if (!rows.empty()) refuseReceipt("A rejected bulk receipt cannot carry rows");
        break;
    case BulkHandoffStatus::cancelled:
    case BulkHandoffStatus::expired: break;
    case BulkHandoffStatus::completed:
    case BulkHandoffStatus::partial:
    case BulkHandoffStatus::unresolved:
        if (status != BulkHandoffReceipt::statusFor(rows)) refuseReceipt("The bulk receipt status does not match its rows");
        break;
    }
}

}  // namespace vantle
