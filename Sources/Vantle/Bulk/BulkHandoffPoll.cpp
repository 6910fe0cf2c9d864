#include "Vantle/Bulk/BulkHandoffPoll.h"

#include "VantleDocuments/ProjectKeyText.h"

#include <algorithm>

namespace vantle {

void BulkHandoffPoll::poll(BridgeDate now, bool presentPrompt) {
    if (open_ && open_->isFinished()) open_.reset();
    if (open_) {
        if (open_->isSubmitting()) return;
        // Expiry first: a request past its window is answered "expired" whether or not its
        // requester has also asked to cancel.
        if (open_->request().expiresAt <= now) {
            open_->end(BulkHandoffStatus::expired, std::string(expiredReason));
            announce(expiredAnnouncement);
        } else if (inputs_.store->cancellationRequested(open_->request().id)) {
            open_->end(BulkHandoffStatus::cancelled, std::string(cancelledReason));
            announce(endedAnnouncement);
        } else if (presentPrompt && present_ && isPresented_ && !isPresented_(open_)) {
            present_(open_);
        }
        if (open_ && open_->isFinished()) open_.reset();
        return;
    }
    const std::optional<BulkHandoffRequest> claimed = inputs_.store->claimNext(now);
    if (!claimed) return;
    try {
        // The slot is freed by the next poll once the model has finished, never from inside the
        // model's own finish.
        open_ = BulkHandoffActivation::activate(*claimed, now, inputs_);
    } catch (const std::exception& error) {
        open_.reset();
        reject(*claimed, error.what(), now);
        return;
    }
    if (open_ && presentPrompt && present_) present_(open_);
}

void BulkHandoffPoll::reject(const BulkHandoffRequest& request, const std::string& message, BridgeDate now) {
    // No value was asked for: the receipt names the request's digest with no rows, whatever the
    // stored plan (if any) holds.
    const ResolvedBulkHandoffPlan plan(request.digest, request.createdAt, false, std::string(rejectedPlanReason), "Vantle", {},
                                       std::nullopt);
    // A request may be stamped up to the allowed clock skew ahead of this clock; its receipt
    // still may not be completed before it was created. A failure to write it is the caller's to
    // show; the request stays claimed and is tried again.
    inputs_.store->finish(BulkHandoffReceipt(request, plan, BulkHandoffStatus::rejected, {}, ProjectKeyText::prefix(message, 500),
                                             std::max(now, request.createdAt)));
}

void BulkHandoffPoll::announce(std::string_view line) const {
    if (inputs_.announce) inputs_.announce(std::string(line));
}

}  // namespace vantle
