// The vault model's side of the request desks: which desk holds the active request, the prompt
// that shows it, ending it with exactly one terminal receipt, and the model's part as their host.

#include "Vantle/Projects/ProjectKeyPlanModel.h"
#include "Vantle/VaultModel/VaultModel.h"
#include "VantlePlatform/Base/Error.h"
#include "VantlePlatform/TestHooks/TestHooks.h"

#include <exception>

namespace vantle {

std::optional<AgentSecretRequest> VaultModel::activeAgentRequest() const {
    if (intake_->request()) return intake_->request();
    if (operatorDesk_->request()) return operatorDesk_->request();
    if (projectKeyDesk_->request()) return projectKeyDesk_->request();
    if (planDesk_->sitting()) return planDesk_->sitting()->request();
    if (mintDesk_->request()) return mintDesk_->request();
    return credentialPlanDesk_->request();
}

void VaultModel::presentActivePromptIfHidden() {
    if (const bool generated = mintDesk_->request().has_value(); generated || credentialPlanDesk_->request()) {
        auto found = promptWindows_.find(generated ? PromptKind::generatedSecret : PromptKind::credentialPlan);
        if (found != promptWindows_.end() && found->second && found->second->isVisible()) return;
        return generated ? mintDesk_->presentPrompt() : credentialPlanDesk_->presentPrompt();
    }
    const bool agent = intake_->request().has_value();
    const bool operatorCredential = operatorDesk_->request().has_value();
    if (!agent && !operatorCredential && (projectKeyDesk_->request() || planDesk_->sitting())) {
        const PromptKind local = projectKeyDesk_->request() ? PromptKind::projectKey : PromptKind::projectKeyPlan;
        if (auto found = promptWindows_.find(local); found != promptWindows_.end() && found->second && found->second->isVisible()) return;
        return projectKeyDesk_->request() ? projectKeyDesk_->presentPrompt() : planDesk_->presentPrompt();
    }
    const PromptKind kind = agent ? PromptKind::agentSecret : PromptKind::operatorCredential;
    if (!agent && !operatorCredential) return;
    if (auto found = promptWindows_.find(kind); found != promptWindows_.end() && found->second && found->second->isVisible()) return;
    if (kind == PromptKind::agentSecret) return presentAgentPrompt();
    // An operator prompt needs its credential; without one nothing is shown.
    if (operatorDesk_->activeCredential()) showPrompt(PromptKind::operatorCredential);
}

void VaultModel::presentAgentPrompt() {
    if (!intake_->request()) return;
    showPrompt(PromptKind::agentSecret);
}

void VaultModel::finishActiveAgentRequest(const AgentSecretReceipt& receipt) {
    if (operatorDesk_->request()) return operatorDesk_->finish(receipt);
    if (mintDesk_->request()) return mintDesk_->endFromIntake(receipt);
    if (credentialPlanDesk_->request()) return credentialPlanDesk_->endFromIntake(receipt);
    if (!intake_->request() && projectKeyDesk_->request()) return projectKeyDesk_->finish(receipt);
    if (!intake_->request() && planDesk_->sitting()) {
        // The sitting writes its own receipt, with the per-row results so far.
        auto sitting = planDesk_->sitting();
        sitting->end(receipt.status == AgentRequestTerminalStatus::expired
                         ? "The project keys sitting expired before it was submitted"
                         : receipt.message.value_or("The requesting agent cancelled or stopped waiting"));
        return;
    }
    intake_->finish(receipt);
}

void VaultModel::requestProjectKeyEntry(const std::string& project, const std::string& field) {
    if (!actionItems().empty() || activeAgentRequest()) {
        return setErrorMessage("Finish or cancel the current request before setting another key.");
    }
    const BridgeDate current = now();
    try {
        projectKeyDesk_->fileEntryRequest(project, field, current);
    } catch (...) {
        return setErrorMessage(describe(std::current_exception()));
    }
    if (ports_.bridgePolls) ports_.bridgePolls->pollAgentRequests(*this, current, true);
}

void VaultModel::deleteLocalDrafts(const std::string& project) {
    if (intake_->request()) return;
    auto catalog = catalogByProject_.find(project);
    if (catalog == catalogByProject_.end()) return;
    intake_->deleteLocalDrafts(project, catalog->second.fields);
}

// ---- The desks' host ----------------------------------------------------------------------------

void VaultModel::setErrorMessage(std::optional<std::string> message) {
#if defined(VANTLE_TEST_HOOKS)
    if (message) TestHooks::journalActivity("error", *message);
#endif
    errorMessage_ = std::move(message);
    changed(Property::errorMessage);
}

bool VaultModel::isStoringKey() const {
    return operatorDesk_->isStoring() || projectKeyDesk_->isStoring() || planDesk_->isStoring() || mintDesk_->isSubmitting() ||
           credentialPlanDesk_->isSubmitting();
}

void VaultModel::refreshCatalogAfterWrite(const std::string& project, std::function<void(std::optional<std::string>)> done) {
    fetchLiveCatalog([project, done = std::move(done)](VaultModel& model, std::optional<SecretCatalog> catalog,
                                                       std::optional<std::string> failure) mutable {
        if (failure) return done(std::move(failure));
        try {
            model.applyCatalog(*catalog, project);
            if (model.ports_.cache) model.ports_.cache->save(*catalog, model.now());
            model.hasCurrentCatalog_ = true;
        } catch (...) {
            return done(describe(std::current_exception()));
        }
        done(std::nullopt);
    });
}

}  // namespace vantle
