#include "Vantle/VaultModel/AgentBridgeIntake.h"

#include "Vantle/Production/TollhouseClientError.h"
#include "Vantle/Projects/ProjectKeyPlanModel.h"
#include "Vantle/VaultModel/VaultModel.h"
#include "VantleAgentProtocol/ReceiptBuilder.h"
#include "Vantle/VaultModel/VaultModelError.h"
#include "VantleDocuments/AgentGrammar.h"
#include "VantlePlatform/Text/Unicode.h"
#include "VantlePlatform/Base/Error.h"

namespace vantle {

namespace {

constexpr std::string_view expiredMessage = "The agent request expired before completion";
constexpr std::string_view cancelledMessage = "The requesting agent cancelled or stopped waiting";
constexpr std::string_view endedAnnouncement = "Agent request ended; production was not changed";

// The first `count` user-perceived characters of a text.
std::string prefixOf(const std::string& text, std::size_t count) {
    if (text.size() <= count) return text;
    const auto clusters = Unicode::graphemeClusters(text);
    if (clusters.size() <= count) return text;
    std::string cut;
    for (std::size_t i = 0; i < count; ++i) cut += clusters[i];
    return cut;
}

AgentSecretReceipt terminalReceipt(const AgentSecretRequest& request, AgentRequestTerminalStatus status, const std::string& message,
                                   BridgeDate now) {
    return ReceiptBuilder(request, status).message(message).build(now);
}

struct ClearsFlag {
    std::shared_ptr<bool> flag;
    ~ClearsFlag() {
        if (flag) *flag = false;
    }
};

}  // namespace

AgentBridgeIntake::AgentBridgeIntake(std::shared_ptr<AgentRequestStore> store) : store_(std::move(store)) {
    auto secret = [](VaultModel& model, const AgentSecretRequest& request, bool presentPrompt,
                     std::function<void(std::exception_ptr)> done) {
        model.secretIntakeDesk()->refreshCatalogAndActivate(request, presentPrompt, std::move(done));
    };
    activations_[AgentRequestKind::secretIntake] = secret;
    activations_[AgentRequestKind::secretReplacement] = secret;
}

void AgentBridgeIntake::setActivation(AgentRequestKind kind, Activation activation) { activations_[kind] = std::move(activation); }

void AgentBridgeIntake::installKeyRequestActivations() {
    // Each runs at once on the main thread; what it throws rejects the request.
    auto wrap = [](std::function<void(VaultModel&, const AgentSecretRequest&, bool)> body) -> Activation {
        return [body = std::move(body)](VaultModel& model, const AgentSecretRequest& request, bool presentPrompt,
                                        std::function<void(std::exception_ptr)> done) {
            try {
                body(model, request, presentPrompt);
            } catch (...) {
                return done(std::current_exception());
            }
            done(nullptr);
        };
    };
    setActivation(AgentRequestKind::operatorCredentialSet, wrap([](VaultModel& model, const AgentSecretRequest& request, bool) {
                      model.operatorCredentialDesk()->activate(request);
                  }));
    auto projectKey = wrap([](VaultModel& model, const AgentSecretRequest& request, bool presentPrompt) {
        model.projectKeyDesk()->activate(request, presentPrompt);
    });
    setActivation(AgentRequestKind::projectKeySet, projectKey);
    setActivation(AgentRequestKind::projectKeyAuthorize, projectKey);
    setActivation(AgentRequestKind::projectKeyPlan, wrap([](VaultModel& model, const AgentSecretRequest& request, bool presentPrompt) {
                      model.planSittingDesk()->activate(request, presentPrompt);
                  }));
    // Minted values read the production schema off the main thread and answer `done` later.
    setActivation(AgentRequestKind::generatedSecret, [](VaultModel& model, const AgentSecretRequest& request, bool presentPrompt,
                                                        std::function<void(std::exception_ptr)> done) {
        model.generatedSecretDesk()->activate(request, presentPrompt, std::move(done));
    });
    setActivation(AgentRequestKind::credentialPlan, [](VaultModel& model, const AgentSecretRequest& request, bool presentPrompt,
                                                       std::function<void(std::exception_ptr)> done) {
        model.credentialPlanDesk()->activate(request, presentPrompt, std::move(done));
    });
}

std::string AgentBridgeIntake::rejectionMessage(const AgentSecretRequest& request, const std::exception_ptr& error) {
    const bool secretKind = request.kind == AgentRequestKind::secretIntake || request.kind == AgentRequestKind::secretReplacement;
    if (!secretKind) return prefixOf(describe(error), 500);
    try {
        std::rethrow_exception(error);
    } catch (const TollhouseClientError& failure) {
        if (failure.kind() == TollhouseClientError::Case::unknownProject && !request.fields.empty() &&
            AgentGrammar::isIdentifier(request.fields.front(), 128)) {
            const std::string& field = request.fields.front();
            return "No production contract exists for " + request.project + ". For this local development key, use `vantle keys set " +
                   request.project + " " + field + "`. Production keys must first be declared in Tollhouse.";
        }
    } catch (...) {
    }
    return describe(error);
}

void AgentBridgeIntake::reportFailure(VaultModel& model, const std::exception_ptr& error) {
    model.reportRuntimeIssue(std::string(agentArea), "Agent requests need attention: " + describe(error));
}

void AgentBridgeIntake::pollAgentRequests(VaultModel& model, BridgeDate now, bool presentPrompt) {
    if (*agentPollInProgress_) return;
    *agentPollInProgress_ = true;
    ClearsFlag clears{agentPollInProgress_};

    if (auto active = model.activeAgentRequest()) return handleActive(model, *active, now, presentPrompt);
    // Nothing is claimed while a submission (or another production operation) runs: a request
    // activated now would take over the form whose values production is writing, and could be
    // answered with that submission's receipt. The next tick after it claims as usual.
    if (model.isBusy()) return model.removeRuntimeIssue(std::string(agentArea));

    std::optional<AgentSecretRequest> claimed;
    try {
        claimed = store_->claimNext(now);
    } catch (...) {
        return reportFailure(model, std::current_exception());
    }
    if (!claimed) return model.removeRuntimeIssue(std::string(agentArea));

    auto found = activations_.find(claimed->kind);
    if (found == activations_.end() || !found->second) {
        reject(model, *claimed,
               std::make_exception_ptr(VaultModelError::invalid("This app cannot fulfil " + std::string(rawValue(claimed->kind)) +
                                                                " requests yet; nothing was changed.")),
               now);
        return;
    }
    // The poll stays in progress until the activation has answered, which may be a later turn of
    // the main thread: no second claim starts meanwhile.
    clears.flag.reset();
    std::weak_ptr<VaultModel> weak = model.weak_from_this();
    auto flag = agentPollInProgress_;
    const AgentSecretRequest request = *claimed;
    found->second(model, request, presentPrompt, [this, weak, flag, request, now](std::exception_ptr error) {
        ClearsFlag done{flag};
        auto model = weak.lock();
        if (!model) return;
        if (error) return reject(*model, request, error, now);
        model->removeRuntimeIssue(std::string(agentArea));
    });
}

void AgentBridgeIntake::reject(VaultModel& model, const AgentSecretRequest& request, const std::exception_ptr& error, BridgeDate now) {
    try {
        // Written straight to the bridge: no slot was filled.
        store_->finish(terminalReceipt(request, AgentRequestTerminalStatus::rejected, rejectionMessage(request, error), now));
    } catch (...) {
        return reportFailure(model, std::current_exception());
    }
    model.removeRuntimeIssue(std::string(agentArea));
}

void AgentBridgeIntake::handleActive(VaultModel& model, const AgentSecretRequest& active, BridgeDate now, bool presentPrompt) {
    // While a submission writes to production, its outcome decides the receipt: a cancel or expiry
    // applied now would tell the agent that nothing changed when production may already hold the
    // value. Both are looked at again on the first tick after it. A desk that only waits for the
    // device owner has written nothing: its request ends, and the owner is no longer asked.
    if (model.isBusy() && !model.activeRequestWaitsOnlyForTheOwner()) return model.removeRuntimeIssue(std::string(agentArea));

    bool cancelled = false;
    try {
        cancelled = store_->cancellationRequested(active.id);
    } catch (...) {
        return reportFailure(model, std::current_exception());
    }
    const bool expired = active.expiresAt <= now;
    if (!cancelled && !expired) {
        if (presentPrompt) model.presentActivePromptIfHidden();
        return model.removeRuntimeIssue(std::string(agentArea));
    }
    const auto receipt = expired ? terminalReceipt(active, AgentRequestTerminalStatus::expired, std::string(expiredMessage), now)
                                 : terminalReceipt(active, AgentRequestTerminalStatus::cancelled, std::string(cancelledMessage), now);
    // A project-key plan sitting ends through its own end, which writes its receipt and its own
    // activity line; the general line would only bury that one.
    // So does a minted request whose run already placed values: its kept receipt is recorded and announced.
    const bool sitting = (model.planSittingDesk()->sitting() && model.planSittingDesk()->sitting()->request().id == active.id) ||
                         model.generatedSecretDesk()->keepsReceipt() || model.credentialPlanDesk()->keepsReceipt();
    try {
        model.finishActiveAgentRequest(receipt);
    } catch (...) {
        return reportFailure(model, std::current_exception());
    }
    if (!sitting) model.announce(std::string(endedAnnouncement), now);
    model.removeRuntimeIssue(std::string(agentArea));
}

bool AgentBridgeIntake::holdsNothing() const {
    if (*agentPollInProgress_ || store_->hasWaitingRequest()) return false;
    if (!bulkPoll_) return true;
    return bulkHoldsNothing_ && bulkHoldsNothing_();
}

void AgentBridgeIntake::pollBulkHandoff(VaultModel& model, BridgeDate now, bool presentPrompt) {
    if (bulkPoll_) {
        try {
            bulkPoll_(now, presentPrompt);
        } catch (...) {
            return model.reportRuntimeIssue(std::string(bulkArea), "Bulk requests need attention: " + describe(std::current_exception()));
        }
    }
    model.removeRuntimeIssue(std::string(bulkArea));
}

}  // namespace vantle
