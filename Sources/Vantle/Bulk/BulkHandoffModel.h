#pragma once

// The state of one claimed bulk handoff, which the bulk prompt shows: its rows with their journal
// states, the typed or pasted values (in wiping memory, by row id, never written anywhere but the
// destination), and the submission that delivers every filled row one at a time after the device
// owner has answered, recording each outcome in the journal before the next row is tried. A
// sitting cut short (a quit, a crash) resumes from the journal: completed, blocked and
// indeterminate rows are never delivered again. The model finishes once, with one value-free
// receipt. Used from one thread (the app's main thread); observers hear every change. The device
// owner is asked through `Authenticate`, whose answer comes back later on that thread (the app
// runs the evaluation off it), so the prompt stays responsive while the question is open.

#include "Vantle/Bulk/BulkHandoffDestination.h"
#include "VantleBulkProtocol/BulkHandoffJournal.h"
#include "VantleBulkProtocol/BulkHandoffReceipt.h"
#include "VantleBulkProtocol/BulkHandoffStore.h"
#include "VantlePlatform/Crypto/SecretBytes.h"
#include "VantlePlatform/Session/DeviceAuthenticationEvaluating.h"
#include "VantlePlatform/Session/DeviceOwnerStep.h"

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantle {

class BulkHandoffModel {
public:
    struct DisplayRow {
        ResolvedBulkHandoffRow resolved;
        BulkHandoffRowState state = BulkHandoffRowState::pending;
        std::optional<std::string> message;
        std::optional<std::string> keyId;
    };

    // Asks the device owner with the reason shown to them; `then` runs on the model's thread with
    // nothing or the check's error (the desks' device-owner check has this form). It is asked for
    // the handoff's step (DeviceOwnerStep::current on the calling thread), which the handoff's end
    // withdraws.
    using Authenticate = std::function<void(std::string reason, std::function<void(std::exception_ptr)> then)>;
    // A check that evaluates in place on the calling thread (the headless lane and tests).
    static Authenticate authenticateInPlace(std::shared_ptr<DeviceAuthenticationEvaluating> authenticator);

    BulkHandoffModel(BulkHandoffRequest request, ResolvedBulkHandoffPlan plan, BulkHandoffJournal journal,
                     std::shared_ptr<const BulkHandoffStore> store, std::unique_ptr<BulkHandoffDestinationResolving> destination,
                     Authenticate authenticate, std::string operatorID, std::function<void(const std::string&)> announce,
                     std::function<void()> onFinished);
    BulkHandoffModel(const BulkHandoffModel&) = delete;
    BulkHandoffModel& operator=(const BulkHandoffModel&) = delete;

    const ResolvedBulkHandoffPlan& plan() const noexcept { return plan_; }
    const BulkHandoffRequest& request() const noexcept { return request_; }
    const std::vector<DisplayRow>& rows() const noexcept { return rows_; }
    bool isSubmitting() const noexcept { return isSubmitting_; }
    // While the device owner's answer is awaited.
    bool isAuthenticating() const noexcept { return isAuthenticating_; }
    bool isFinished() const noexcept { return isFinished_; }
    std::int64_t completedInThisSession() const noexcept { return completedInThisSession_; }
    const std::optional<std::string>& submittingRowId() const noexcept { return submittingRowId_; }
    const std::optional<std::string>& errorMessage() const noexcept { return errorMessage_; }
    const std::optional<std::string>& statusMessage() const noexcept { return statusMessage_; }
    void clearErrorMessage();
    // An error of the prompt's own (an empty clipboard, a paste that does not fit).
    void showErrorMessage(std::string message);

    std::vector<DisplayRow> fillableRows() const;
    std::vector<DisplayRow> settledRows() const;
    std::vector<std::string> filledRowIds() const;
    std::int64_t notInEffectRowCount() const;
    std::string projectSummary() const;
    std::string title() const;
    // The authentication reason of a submission of `count` rows.
    std::string authenticationReason(std::size_t count) const;

    bool hasValue(const std::string& rowId) const;
    // Only for a fillable row; an empty value removes it.
    void setValue(ByteView value, const std::string& rowId);
    // One value a line for the fillable rows in displayed order; throws ValuesOnlyPasteError and
    // then changes nothing. Returns the number of values placed.
    std::size_t pasteValuesInDisplayedOrder(std::string_view pasted);
    // Asks the device owner, then delivers every filled row; ignored while a question or a
    // submission is open. Never throws.
    void submit();
    // The person closed the prompt; nothing while submitting.
    void cancel();
    // The intake ends the handoff (expired, cancelled by the requester, nothing left).
    void end(std::optional<BulkHandoffStatus> status, const std::string& reason);

    // Called after every change of what the prompt shows.
    void setObserver(std::function<void()> observer) { observer_ = std::move(observer); }

    // The audit line of a receipt.
    static std::string auditLine(const BulkHandoffReceipt& receipt);

private:
    void deliverFilledRows();
    void changed();
    void finish(std::optional<BulkHandoffStatus> explicitStatus, const std::optional<std::string>& reason, BridgeDate completedAt);
    std::string summary() const;
    DisplayRow* row(const std::string& rowId);
    void recordOutcome(const std::string& rowId, BulkHandoffRowState state, const std::string& message);

    BulkHandoffRequest request_;
    ResolvedBulkHandoffPlan plan_;
    BulkHandoffJournal journal_;
    std::shared_ptr<const BulkHandoffStore> store_;
    std::unique_ptr<BulkHandoffDestinationResolving> destination_;
    Authenticate authenticate_;
    std::string operatorID_;
    std::function<void(const std::string&)> announce_;
    std::function<void()> onFinished_;
    std::function<void()> observer_;

    std::vector<DisplayRow> rows_;
    std::map<std::string, SecretBytes> values_;
    bool isSubmitting_ = false;
    bool isAuthenticating_ = false;
    // The step of the device-owner check: it goes with the handoff (delivered, cancelled, expired,
    // its requester gone), and the desktop's agent stops asking.
    std::shared_ptr<DeviceOwnerStep> step_;
    // Dropped with the model: an answer that arrives after it is gone does nothing.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool isFinished_ = false;
    std::int64_t completedInThisSession_ = 0;
    std::optional<std::string> submittingRowId_;
    std::optional<std::string> errorMessage_;
    std::optional<std::string> statusMessage_;
};

}  // namespace vantle
