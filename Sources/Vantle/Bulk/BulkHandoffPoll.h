#pragma once

// The bulk bridge's poll, run on the app's runtime tick. It keeps at most one bulk handoff open:
//   - while one is open and idle, it ends it "cancelled" when the agent's tool asked to cancel and
//     "expired" when the request's window has passed (a submission in progress runs to its own
//     finish: the model refuses an end meanwhile);
//   - while none is open, it claims the next request and activates it; an activation that fails
//     answers the request "rejected" with the failure's sentence.
// Main thread only; the production tool runs inside the activation's drift check.

#include "Vantle/Bulk/BulkHandoffActivation.h"

#include <functional>
#include <memory>
#include <string>

namespace vantle {

class BulkHandoffPoll {
public:
    // `present` shows the prompt of a newly opened handoff (the caller owns the window).
    BulkHandoffPoll(BulkHandoffActivation::Inputs inputs, std::function<void(const std::shared_ptr<BulkHandoffModel>&)> present)
        : inputs_(std::move(inputs)), present_(std::move(present)) {}

    void poll(BridgeDate now);
    const std::shared_ptr<BulkHandoffModel>& open() const noexcept { return open_; }

    static constexpr std::string_view cancelledReason = "The requester cancelled the bulk handoff";
    static constexpr std::string_view expiredReason = "The bulk handoff request expired before every row was delivered";

private:
    void reject(const BulkHandoffRequest& request, const std::string& message, BridgeDate now);

    BulkHandoffActivation::Inputs inputs_;
    std::function<void(const std::shared_ptr<BulkHandoffModel>&)> present_;
    std::shared_ptr<BulkHandoffModel> open_;
};

}  // namespace vantle
