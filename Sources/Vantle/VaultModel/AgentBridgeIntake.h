#pragma once

// The intake poll of the agent bridge, run by the vault runtime on every tick. It keeps at most
// one agent request active in the app:
//   - while one is active, it answers it "expired" or "cancelled" once it expires or its agent
//     withdraws it, and otherwise only brings back its prompt when that is missing or hidden;
//     while the model is busy (a submission is writing to production) neither is applied, so the
//     receipt follows what production really did;
//   - while none is active and the model is not busy, it claims the next request and hands it,
//     by kind, to its activation; an activation that fails answers the request "rejected" with
//     the failure's sentence. Nothing is claimed while a submission writes to production, so no
//     new request can take over the form, or the receipt, of that submission.
//   - a project-key plan sitting that it ends writes its own receipt and activity line.
// A failure of the bridge itself shows as the runtime issue "agent-bridge" while it lasts; the
// request stays where it was and the next tick tries again. Main thread only.

#include "Vantle/VaultModel/RequestBridgePolls.h"
#include "VantleAgentProtocol/AgentRequestStore.h"

#include <exception>
#include <functional>
#include <map>
#include <memory>

namespace vantle {

class AgentBridgeIntake final : public RequestBridgePolls {
public:
    // Activates a claimed request of one kind; calls `done` on the main thread with nothing or
    // the error that rejects the request.
    using Activation =
        std::function<void(VaultModel&, const AgentSecretRequest&, bool presentPrompt, std::function<void(std::exception_ptr)> done)>;

    // Secret intake and replacement go to the model's own activation; the kinds whose
    // activations other features install (setActivation) are rejected until then.
    explicit AgentBridgeIntake(std::shared_ptr<AgentRequestStore> store);

    void setActivation(AgentRequestKind kind, Activation activation);
    // Installs the activations of the requests fulfilled on this computer: operator credentials,
    // project-key authorizations and keys, project-key plans, generated secrets and credential plans.
    void installKeyRequestActivations();

    void pollAgentRequests(VaultModel& model, BridgeDate now, bool presentPrompt) override;
    // The bulk bridge has its own store and slot: the bulk feature installs its poll here (the
    // app does). Without one there is nothing to claim, and an idle poll clears the "bulk-bridge"
    // issue; a poll that fails shows that issue until one succeeds.
    using BulkPoll = std::function<void(BridgeDate now, bool presentPrompt)>;
    void setBulkPoll(BulkPoll poll) { bulkPoll_ = std::move(poll); }
    void pollBulkHandoff(VaultModel& model, BridgeDate now, bool presentPrompt) override;
    // Whether the bulk poll holds nothing (no handoff open, none waiting); the bulk feature
    // installs it with its poll. Without one a bulk poll holds nothing.
    void setBulkHoldsNothing(std::function<bool()> check) { bulkHoldsNothing_ = std::move(check); }
    // No agent poll in progress, no agent request waiting or claimed, and the bulk poll holds nothing.
    bool holdsNothing() const override;

    // The message of a rejection receipt for an activation failure.
    static std::string rejectionMessage(const AgentSecretRequest& request, const std::exception_ptr& error);

    static constexpr std::string_view agentArea = "agent-bridge";
    static constexpr std::string_view bulkArea = "bulk-bridge";

private:
    void handleActive(VaultModel& model, const AgentSecretRequest& active, BridgeDate now, bool presentPrompt);
    void reject(VaultModel& model, const AgentSecretRequest& request, const std::exception_ptr& error, BridgeDate now);
    void reportFailure(VaultModel& model, const std::exception_ptr& error);

    std::shared_ptr<AgentRequestStore> store_;
    std::map<AgentRequestKind, Activation> activations_;
    BulkPoll bulkPoll_;
    std::function<bool()> bulkHoldsNothing_;
    // True while a poll runs, through an activation that completes later.
    std::shared_ptr<bool> agentPollInProgress_ = std::make_shared<bool>(false);
};

}  // namespace vantle
