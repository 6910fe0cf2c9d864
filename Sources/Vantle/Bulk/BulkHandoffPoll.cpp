#include "Vantle/Bulk/BulkHandoffPoll.h"

#include "VantleDocuments/ProjectKeyText.h"

#include <algorithm>

namespace vantle {

void BulkHandoffPoll::poll(BridgeDate now) {
    if (open_ && open_->isFinished()) open_.reset();
    if (open_) {
        if (open_->isSubmitting()) return;
        const BulkHandoffRequest& request = open_->request();
        if (inputs_.store->cancellationRequested(request.id)) {
            open_->end(BulkHandoffStatus::cancelled, std::string(cancelledReason));
        } else if (request.expiresAt <= now) {
            open_->end(BulkHandoffStatus::expired, std::string(expiredReason));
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
    if (open_ && present_) present_(open_);
}

void BulkHandoffPoll::reject(const BulkHandoffRequest& request, const std::string& message, BridgeDate now) {
    std::optional<ResolvedBulkHandoffPlan> plan;
    try {
        plan = inputs_.store->plan(request.digest);
    } catch (const std::exception&) {
    }
    if (!plan) {
        plan = ResolvedBulkHandoffPlan{};
        plan->digest = request.digest;
        plan->requester = "Vantle";
    }
    try {
        inputs_.store->finish(BulkHandoffReceipt(request, *plan, BulkHandoffStatus::rejected, {}, ProjectKeyText::prefix(message, 500),
                                                 std::max(now, request.createdAt)));
    } catch (const std::exception&) {
        // The request stays claimed; the tool's own deadline answers it.
    }
}

}  // namespace vantle
