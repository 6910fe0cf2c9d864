/*
 * Drives one bulk handoff from entered values to a single receipt. The constructor lays the
 * journal over the plan's rows, setValue() and pasteValuesInDisplayedOrder() fill values_ for rows
 * still open, and submit() asks the device owner before deliverFilledRows() sends the values one
 * by one. Each way to end meets in finish(), which builds the receipt from journal_ and not from
 * rows_, so an outcome counts there only once it is journaled. The submitting, authenticating and
 * finished flags guard these steps against calls that come in through the observer or with a late
 * answer.
 */
#include "Vantle/Bulk/BulkHandoffModel.h"

#include "Vantle/Projects/ValuesOnlyPaste.h"
#include "VantleDocuments/ProjectKeyText.h"
#include "VantlePlatform/Base/Clock.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <stdexcept>

namespace vantle {

namespace {

BridgeDate now() { return Clock::system().now(); }

// The one test for whether a row may still take a value and be delivered. A failed row counts as
// open, so it can be tried again; the other states are settled.
bool isFillable(BulkHandoffRowState state) { return state == BulkHandoffRowState::pending || state == BulkHandoffRowState::failed; }

constexpr std::string_view middleDot = " \u00b7 ";

}  // namespace

BulkHandoffModel::BulkHandoffModel(BulkHandoffRequest request, ResolvedBulkHandoffPlan plan, BulkHandoffJournal journal,
                                   std::shared_ptr<const BulkHandoffStore> store,
                                   std::unique_ptr<BulkHandoffDestinationResolving> destination, Authenticate authenticate,
                                   std::string operatorID, std::function<void(const std::string&)> announce,
                                   std::function<void()> onFinished)
    : request_(std::move(request)), plan_(std::move(plan)), journal_(std::move(journal)), store_(std::move(store)),
      destination_(std::move(destination)), authenticate_(std::move(authenticate)), operatorID_(std::move(operatorID)),
      announce_(std::move(announce)), onFinished_(std::move(onFinished)) {
    for (const auto& resolved : plan_.rows) {
        DisplayRow display{resolved, BulkHandoffRowState::pending, std::nullopt, std::nullopt};
        // The journal wins over the initial pending state, which is how rows settled in an earlier
        // sitting stay out of this one.
        if (const auto entry = journal_.entry(resolved.rowId)) {
            display.state = entry->state;
            display.message = entry->message;
            display.keyId = entry->keyId;
        }
        rows_.push_back(std::move(display));
    }
}

void BulkHandoffModel::changed() {
    if (observer_) observer_();
}

void BulkHandoffModel::clearErrorMessage() {
    errorMessage_.reset();
    changed();
}

void BulkHandoffModel::showErrorMessage(std::string message) {
    errorMessage_ = std::move(message);
    changed();
}

// Returns copies in plan order. The paste relies on that order to match its pieces to rows by
// index.
std::vector<BulkHandoffModel::DisplayRow> BulkHandoffModel::fillableRows() const {
    std::vector<DisplayRow> result;
    for (const auto& r : rows_)
        if (isFillable(r.state)) result.push_back(r);
    return result;
}

std::vector<BulkHandoffModel::DisplayRow> BulkHandoffModel::settledRows() const {
    std::vector<DisplayRow> result;
    for (const auto& r : rows_)
        if (!isFillable(r.state)) result.push_back(r);
    return result;
}

std::vector<std::string> BulkHandoffModel::filledRowIds() const {
    std::vector<std::string> ids;
    for (const auto& r : rows_)
        if (isFillable(r.state) && hasValue(r.resolved.rowId)) ids.push_back(r.resolved.rowId);
    return ids;
}

std::int64_t BulkHandoffModel::notInEffectRowCount() const {
    return std::count_if(rows_.begin(), rows_.end(), [](const DisplayRow& r) {
        return isFillable(r.state) && r.resolved.effect == BulkHandoffRowEffect::deliveredNotInEffect;
    });
}

// The set removes duplicates and sorts the names, so the order of the plan's rows does not matter.
// Rows for d, a, c, b and a give "a, b, c +1 more".
std::string BulkHandoffModel::projectSummary() const {
    std::set<std::string> projects;
    for (const auto& r : plan_.rows) projects.insert(r.project);
    std::string text;
    std::size_t shown = 0;
    for (const auto& project : projects) {
        if (shown == 3) break;
        text += (shown++ == 0 ? "" : ", ") + project;
    }
    if (projects.size() > 3) text += " +" + std::to_string(projects.size() - 3) + " more";
    return text;
}

std::string BulkHandoffModel::title() const {
    const std::size_t n = plan_.rows.size();
    return std::string("Bulk Secret Handoff") + (plan_.dryRun ? " (dry run)" : "") + " \u2014 " + std::to_string(n) + " row" +
           (n == 1 ? "" : "s");
}

std::string BulkHandoffModel::authenticationReason(std::size_t count) const {
    if (plan_.dryRun) return "Run a synthetic bulk handoff dry run";
    return "Hand " + std::to_string(count) + " production secret" + (count == 1 ? "" : "s") + " to " + projectSummary();
}

// A stored value of zero length counts as absent, so its row is not treated as filled.
bool BulkHandoffModel::hasValue(const std::string& rowId) const {
    const auto found = values_.find(rowId);
    return found != values_.end() && found->second.size() > 0;
}

// The pointer goes into rows_, which is not resized after the constructor; deliverFilledRows()
// depends on this when it holds one across observer calls. An unknown id gives null.
BulkHandoffModel::DisplayRow* BulkHandoffModel::row(const std::string& rowId) {
    const auto found = std::find_if(rows_.begin(), rows_.end(), [&](const DisplayRow& r) { return r.resolved.rowId == rowId; });
    return found == rows_.end() ? nullptr : &*found;
}

void BulkHandoffModel::setValue(ByteView value, const std::string& rowId) {
    const DisplayRow* target = row(rowId);
    if (target == nullptr || !isFillable(target->state)) return;
    if (value.empty()) {
        values_.erase(rowId);
    } else {
        values_.insert_or_assign(rowId, SecretBytes(value));
    }
    changed();
}

std::size_t BulkHandoffModel::pasteValuesInDisplayedOrder(std::string_view pasted) {
    const auto fillable = fillableRows();
    // Splitting comes before the first write to values_, so a paste that is refused by an
    // exception leaves the earlier values alone. The row count passed here is the limit that keeps
    // fillable[i] below in range.
    const auto pieces = ValuesOnlyPaste::pieces(pasted, static_cast<std::int64_t>(fillable.size()));
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const ByteView piece(reinterpret_cast<const std::uint8_t*>(pieces[i].data()), pieces[i].size());
        values_.insert_or_assign(fillable[i].resolved.rowId, SecretBytes(piece));
    }
    const std::size_t n = pieces.size();
    statusMessage_ = "Pasted and masked " + std::to_string(n) + (n == 1 ? " value." : " values.");
    changed();
    return n;
}

// Parts with a count of zero are left out: 3 completed, 1 failed and 1 blocked of 5 read "3/5
// delivered · 1 failed · 1 blocked".
std::string BulkHandoffModel::summary() const {
    const BulkHandoffCounts counts = journal_.counts();
    std::string text = std::to_string(counts.completed) + "/" + std::to_string(counts.total) + " delivered";
    auto part = [&](std::int64_t count, std::string_view word) {
        if (count >= 1) text += std::string(middleDot) + std::to_string(count) + std::string(word);
    };
    part(counts.pending, " still pending");
    part(counts.failed, " failed");
    part(counts.blocked, " blocked");
    part(counts.indeterminate, " indeterminate");
    return text;
}

std::string BulkHandoffModel::auditLine(const BulkHandoffReceipt& receipt) {
    const BulkHandoffCounts& c = receipt.counts;
    std::string text = receipt.dryRun ? "Bulk handoff dry run" : "Bulk handoff";
    text += ": " + std::to_string(c.completed) + " of " + std::to_string(c.total) + " delivered";
    if (c.pending >= 1) text += ", " + std::to_string(c.pending) + " pending";
    if (c.unresolved() >= 1) text += ", " + std::to_string(c.unresolved()) + " unresolved";
    if (c.deliveredNotInEffect >= 1) text += " \u2014 " + std::to_string(c.deliveredNotInEffect) + " delivered but NOT in effect";
    return text;
}

void BulkHandoffModel::recordOutcome(const std::string& rowId, BulkHandoffRowState state, const std::string& message) {
    try {
        // The outcome is recorded on a copy, which replaces journal_ only after the save has
        // returned. Changing journal_ directly would let it run ahead of the stored journal when
        // the save throws.
        BulkHandoffJournal next = journal_;
        next.record(rowId, state, std::nullopt, std::nullopt, message, now());
        store_->saveJournal(next);
        journal_ = std::move(next);
        if (DisplayRow* display = row(rowId)) {
            display->state = state;
            display->message = message;
            display->keyId.reset();
        }
    } catch (...) {
        // The journal keeps the row as it was; so does the display.
    }
}

BulkHandoffModel::Authenticate BulkHandoffModel::authenticateInPlace(std::shared_ptr<DeviceAuthenticationEvaluating> authenticator) {
    return [authenticator = std::move(authenticator)](std::string reason, std::function<void(std::exception_ptr)> then) {
        std::exception_ptr failure;
        try {
            // An absent authenticator takes the same path as a refused check: the error reaches
            // the callback and nothing is thrown to the caller.
            if (!authenticator) throw std::runtime_error("Device authentication is unavailable");
            authenticator->evaluateDeviceOwner(reason);
        } catch (...) {
            failure = std::current_exception();
        }
        // Called outside the try, so an exception from the callback is not taken for a failed
        // check and cannot lead to a second call.
        then(failure);
    };
}

void BulkHandoffModel::submit() {
    if (isSubmitting_ || isAuthenticating_ || isFinished_) return;
    if (filledRowIds().empty()) return;
    errorMessage_.reset();
    // Set before the question is put, since a check that evaluates in place answers before
    // authenticate_ returns.
    isAuthenticating_ = true;
    changed();
    const std::weak_ptr<bool> alive = alive_;
    auto answered = [this, alive](std::exception_ptr failure) {
        // This test must come before any use of a member: the answer may arrive after the model is
        // destroyed, and then `this` is dangling.
        if (alive.expired()) return;
        isAuthenticating_ = false;
        if (isFinished_) return;  // ended while the question was open: every value is gone
        // A failed check leaves values_ and the journal untouched and the handoff unfinished, so
        // the operator can submit again without entering the values anew.
        if (failure) {
            errorMessage_ = "Device authentication did not complete; nothing was delivered.";
            changed();
            return;
        }
        deliverFilledRows();
    };
    try {
        step_ = std::make_shared<DeviceOwnerStep>();
        // This object lasts only for the call that puts the question, while step_ outlives it so
        // that finish() can withdraw a question still open.
        const DeviceOwnerStep::Asking asking(step_);
        authenticate_(authenticationReason(filledRowIds().size()), std::move(answered));
    } catch (...) {
        isAuthenticating_ = false;
        errorMessage_ = "Device authentication did not complete; nothing was delivered.";
        changed();
    }
}

void BulkHandoffModel::deliverFilledRows() {
    // The ids are fixed before the loop. A rejected row remains fillable and keeps its value for
    // the moment, yet it is tried only once in this run.
    const std::vector<std::string> ids = filledRowIds();
    // The values may have been removed while the question was open. The handoff then stays open
    // and no receipt is written.
    if (ids.empty()) return changed();
    isSubmitting_ = true;
    changed();
    for (const auto& id : ids) {
        DisplayRow* display = row(id);
        if (display == nullptr) continue;
        const auto value = values_.find(id);
        // The observer runs between deliveries and may have cleared this value through setValue(),
        // which is not blocked during a submission. Such a row is skipped and keeps its state.
        if (value == values_.end() || value->second.size() == 0) continue;
        submittingRowId_ = id;
        changed();
        const ResolvedBulkHandoffRow resolved = display->resolved;
        try {
            // The delivery holds references only, so `resolved` and the entry in values_ must
            // outlive this call.
            const BulkHandoffDeliveryReceipt receipt = destination_->deliver({resolved, value->second, operatorID_, plan_.reason});
            // Erased as soon as the destination has taken it, before the journal is written, so a
            // failing save does not keep the value in memory. The iterator `value` must not be
            // used after this.
            values_.erase(id);
            BulkHandoffJournal next = journal_;
            next.record(id, BulkHandoffRowState::completed, receipt.keyId, receipt.transactionId, std::nullopt, now());
            store_->saveJournal(next);
            // From here on the completion is stored, and only now do the display and the session
            // count follow it.
            journal_ = std::move(next);
            display->state = BulkHandoffRowState::completed;
            display->message.reset();
            display->keyId = receipt.keyId;
            ++completedInThisSession_;
        } catch (const BulkHandoffDeliveryFailure& failure) {
            const std::string message = failure.what();
            switch (failure.kind()) {
            // Stops the whole run. This row and those after it get no journal entry for the
            // attempt and keep their earlier state. If the third of 5 filled rows ends here after
            // two deliveries, the status message reports 2.
            case BulkHandoffDeliveryFailure::Case::unavailable:
                errorMessage_ = message;
                statusMessage_ = "Stopped: the destination is unavailable. " + std::to_string(completedInThisSession_) +
                                 " row(s) were delivered; the rest stay pending.";
                finish(std::nullopt, message, now());
                isSubmitting_ = false;
                submittingRowId_.reset();
                changed();
                return;
            // The value is not erased here, unlike in the two cases below, because the row may be
            // tried again; finish() still clears it when the run ends.
            case BulkHandoffDeliveryFailure::Case::rejected: recordOutcome(id, BulkHandoffRowState::failed, message); break;
            case BulkHandoffDeliveryFailure::Case::blocked:
                recordOutcome(id, BulkHandoffRowState::blocked, message);
                values_.erase(id);
                break;
            case BulkHandoffDeliveryFailure::Case::indeterminate:
                recordOutcome(id, BulkHandoffRowState::indeterminate, message);
                values_.erase(id);
                break;
            }
        } catch (const std::exception& error) {
            // A save that fails after a successful delivery also lands here. Production may have
            // changed by then, so the row is marked indeterminate and not pending, which would
            // invite a second delivery.
            recordOutcome(id, BulkHandoffRowState::indeterminate, ProjectKeyText::prefix(error.what(), 400));
            values_.erase(id);
        }
        changed();
    }
    // Must be set before finish(), which uses statusMessage_ as the receipt's message when it is
    // given no reason.
    statusMessage_ = summary();
    finish(std::nullopt, std::nullopt, now());
    // Members are still used after finish() has called onFinished_, so that callback must not
    // destroy the model directly. Clearing the flag only now also makes cancel() and end() do
    // nothing when called from within it.
    isSubmitting_ = false;
    submittingRowId_.reset();
    changed();
}

void BulkHandoffModel::cancel() {
    // During a run the loop holds an iterator into values_ and the destination a reference to a
    // value; clearing the map from an observer call would leave both dangling.
    if (isSubmitting_) return;
    values_.clear();
    finish(BulkHandoffStatus::cancelled, std::string("The operator closed the bulk handoff window; nothing further was delivered"), now());
}

void BulkHandoffModel::end(std::optional<BulkHandoffStatus> status, const std::string& reason) {
    if (isSubmitting_) return;
    values_.clear();
    finish(status, reason, now());
}

void BulkHandoffModel::finish(std::optional<BulkHandoffStatus> explicitStatus, const std::optional<std::string>& reason,
                              BridgeDate completedAt) {
    if (isFinished_) return;
    // Set before any callback runs, so a nested call returns at once and a late answer from the
    // device owner delivers nothing.
    isFinished_ = true;
    values_.clear();
    if (step_) step_->withdraw();
    // A request may be stamped up to the allowed clock skew ahead of this clock; its receipt
    // still may not be completed before it was created.
    completedAt = std::max(completedAt, request_.createdAt);
    std::vector<BulkHandoffRowReceipt> receipts;
    for (const auto& resolved : plan_.rows) {
        const auto entry = journal_.entry(resolved.rowId);
        if (!entry) {
            receipts.emplace_back(resolved, BulkHandoffRowState::pending, std::nullopt, std::nullopt, std::nullopt);
            continue;
        }
        // Key and transaction ids go into the receipt for completed rows only; for other states
        // just the state and the message are passed on.
        const bool completed = entry->state == BulkHandoffRowState::completed;
        receipts.emplace_back(resolved, entry->state, completed ? entry->keyId : std::nullopt,
                              completed ? entry->transactionId : std::nullopt, entry->message);
    }
    // Has to be computed before the receipts are moved into the receipt below.
    const BulkHandoffStatus computed = BulkHandoffReceipt::statusFor(receipts);
    // An explicit status holds only if this sitting delivered nothing. With 2 rows completed in an
    // earlier sitting and none now, closing the window gives cancelled; with 1 completed now, the
    // status comes from the rows.
    const BulkHandoffStatus status = explicitStatus && completedInThisSession_ == 0 ? *explicitStatus : computed;
    const std::optional<std::string> message = reason ? reason : statusMessage_;
    try {
        const BulkHandoffReceipt receipt(request_, plan_, status, std::move(receipts), message, completedAt);
        // The receipt is stored before the plan is removed, so if storing throws, the plan and
        // journal remain. A plan with undelivered rows is kept as well, for a later sitting to
        // resume.
        store_->finish(receipt);
        if (journal_.isFullyDelivered()) store_->removePlan(plan_.digest);
        if (announce_) announce_(auditLine(receipt));
    } catch (const std::exception& error) {
        // The error is shown, not thrown, and isFinished_ stays set, so the receipt is not
        // attempted again by this model.
        errorMessage_ = std::string("The batch completed, but Vantle could not deliver the value-free receipt: ") + error.what();
    }
    changed();
    // Runs last, and also when the receipt could not be stored, so the owner hears of the end in
    // both cases.
    if (onFinished_) onFinished_();
}

}  // namespace vantle
