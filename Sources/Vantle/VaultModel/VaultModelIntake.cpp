// The vault model's side of the request desks: which desk holds the active request, the prompt
// that shows it, ending it with exactly one terminal receipt, and the model's part as their host.

#include "Vantle/Projects/ProjectKeyPlanModel.h"
#include "Vantle/VaultModel/VaultModel.h"
#include "VantlePlatform/Error.h"
#include "VantlePlatform/TestHooks.h"

#include <exception>

namespace vantle {

std::optional<AgentSecretRequest> VaultModel::activeAgentRequest() const {
    if (agentRequest()) return agentRequest();
    if (operatorDesk_->request()) return operatorDesk_->request();
    if (projectKeyRequest()) return projectKeyRequest();
    if (projectKeyPlanSitting()) return projectKeyPlanSitting()->request();
    if (generatedSecretRequest()) return generatedSecretRequest();
    return credentialPlanRequest();
}

void VaultModel::presentActivePromptIfHidden() {
    if (const bool generated = generatedSecretRequest().has_value(); generated || credentialPlanRequest()) {
        auto found = promptWindows_.find(generated ? PromptKind::generatedSecret : PromptKind::credentialPlan);
        if (found != promptWindows_.end() && found->second && found->second->isVisible()) return;
        return generated ? presentGeneratedSecretPrompt() : presentCredentialPlanPrompt();
    }
    const bool agent = agentRequest().has_value();
    const bool operatorCredential = operatorDesk_->request().has_value();
    if (!agent && !operatorCredential && (projectKeyRequest() || projectKeyPlanSitting())) {
        const PromptKind local = projectKeyRequest() ? PromptKind::projectKey : PromptKind::projectKeyPlan;
        if (auto found = promptWindows_.find(local); found != promptWindows_.end() && found->second && found->second->isVisible()) return;
        return projectKeyRequest() ? presentProjectKeyPrompt() : presentProjectKeyPlanPrompt();
    }
    const PromptKind kind = agent ? PromptKind::agentSecret : PromptKind::operatorCredential;
    if (!agent && !operatorCredential) return;
    if (auto found = promptWindows_.find(kind); found != promptWindows_.end() && found->second && found->second->isVisible()) return;
    if (kind == PromptKind::agentSecret) return presentAgentPrompt();
    // An operator prompt needs its credential; without one nothing is shown.
    if (activeOperatorCredential()) showPrompt(PromptKind::operatorCredential);
}

void VaultModel::presentAgentPrompt() {
    if (!agentRequest()) return;
    showPrompt(PromptKind::agentSecret);
}

void VaultModel::finishActiveAgentRequest(const AgentSecretReceipt& receipt) {
    if (operatorDesk_->request()) return operatorDesk_->finish(receipt);
    if (generatedSecretRequest()) return mintDesk_->endFromIntake(receipt);
    if (credentialPlanRequest()) return credentialPlanDesk_->endFromIntake(receipt);
    if (!agentRequest() && projectKeyRequest()) return finishProjectKeyRequest(receipt);
    if (!agentRequest() && projectKeyPlanSitting()) {
        // The sitting writes its own receipt, with the per-row results so far.
        auto sitting = projectKeyPlanSitting();
        sitting->end(receipt.status == AgentRequestTerminalStatus::expired
                         ? "The project keys sitting expired before it was submitted"
                         : receipt.message.value_or("The requesting agent cancelled or stopped waiting"));
        return;
    }
    finishAgentRequest(receipt);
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
    if (deps_.bridgePolls) deps_.bridgePolls->pollAgentRequests(*this, current, true);
}

void VaultModel::deleteLocalDrafts(const std::string& project) {
    if (agentRequest()) return;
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
    publish("errorMessage");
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
            if (model.deps_.cache) model.deps_.cache->save(*catalog, model.now());
            model.hasCurrentCatalog_ = true;
        } catch (...) {
            return done(describe(std::current_exception()));
        }
        done(std::nullopt);
    });
}

}  // namespace vantle
