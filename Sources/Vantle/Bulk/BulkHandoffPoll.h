#pragma once

// The bulk bridge's poll, run on the app's runtime tick. It keeps at most one bulk handoff open:
//   - while one is open and idle, it ends it "expired" when the request's window has passed and
//     otherwise "cancelled" when the agent's tool asked to cancel, expiry first (a submission in
//     progress runs to its own finish: the model refuses an end meanwhile), and brings its prompt
//     back when it is missing or hidden;
//   - while none is open, it claims the next request and activates it; an activation that fails
//     answers the request "rejected" with the failure's sentence.
// A failure to claim, to look for a cancellation or to write a rejection is thrown to the caller,
// which shows it while it lasts; a claimed request then stays claimed and is activated afresh on
// the next tick.
// Main thread only; the production tool runs inside the activation's drift check.

#include "Vantle/Bulk/BulkHandoffActivation.h"

#include <functional>
#include <memory>
#include <string>

namespace vantle {

class BulkHandoffPoll {
public:
    using Present = std::function<void(const std::shared_ptr<BulkHandoffModel>&)>;
    // Whether the prompt of this handoff is on screen.
    using IsPresented = std::function<bool(const std::shared_ptr<BulkHandoffModel>&)>;

    // `present` shows the prompt of a handoff (the caller owns the window); `isPresented` tells
    // whether it still shows, so that a prompt that is missing or hidden is shown again and an open
    // one is left alone. Without it, the prompt is shown once, when the handoff opens.
    BulkHandoffPoll(BulkHandoffActivation::Inputs inputs, Present present, IsPresented isPresented = nullptr)
        : inputs_(std::move(inputs)), present_(std::move(present)), isPresented_(std::move(isPresented)) {}

    void poll(BridgeDate now, bool presentPrompt = true);
    const std::shared_ptr<BulkHandoffModel>& open() const noexcept { return open_; }

    static constexpr std::string_view cancelledReason = "The requesting agent cancelled or stopped waiting";
    static constexpr std::string_view expiredReason = "The bulk handoff expired before the operator submitted it";
    static constexpr std::string_view expiredAnnouncement = "Bulk handoff expired; nothing further was delivered";
    static constexpr std::string_view endedAnnouncement = "Bulk handoff ended; nothing further was delivered";
    static constexpr std::string_view rejectedPlanReason = "Bulk handoff rejected before any value entry";

private:
    void reject(const BulkHandoffRequest& request, const std::string& message, BridgeDate now);
    void announce(std::string_view line) const;

    BulkHandoffActivation::Inputs inputs_;
    Present present_;
    IsPresented isPresented_;
    std::shared_ptr<BulkHandoffModel> open_;
};

}  // namespace vantle
