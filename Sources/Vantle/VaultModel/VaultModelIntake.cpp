// The vault model's side of the request desks: which desk holds the active request, the prompt
// that shows it, ending it with exactly one terminal receipt, and the model's part as their host.

#include "Vantle/Projects/ProjectKeyPlanModel.h"
#include "Vantle/VaultModel/VaultModel.h"
#include "VantlePlatform/Base/Error.h"
#include "VantlePlatform/TestHooks/TestHooks.h"

#include <exception>

namespace vantle {

// Routes request calls on the vault model to whichever desk holds the active request, found by
// probing the desks in turn. The first match wins, and the probe order differs between reading,
// presenting and finishing, so these agree as long as one desk at a time holds a request. The
// later methods are what the desks call back into: the error message, the combined storing state
// and the catalog refresh after a write.
std::optional<AgentSecretRequest> VaultModel::activeAgentRequest() const {
    if (desks_->secretIntake->request()) return desks_->secretIntake->request();
    if (desks_->operatorCredential->request()) return desks_->operatorCredential->request();
    if (desks_->projectKey->request()) return desks_->projectKey->request();
    if (desks_->planSitting->sitting()) return desks_->planSitting->sitting()->request();
    if (desks_->generatedSecret->request()) return desks_->generatedSecret->request();
    return desks_->credentialPlan->request();
}

// Tells whether the device owner's answer is the one thing outstanding. A busy model, a peer entry
// being answered or an intake request rules it out at once; then the plan sitting is judged, and
// after it the single desk chosen by the flags below.
bool VaultModel::activeRequestWaitsOnlyForTheOwner() const {
    if (isBusy_ || desks_->peerSecretEntry->isAnswering() || desks_->secretIntake->request()) return false;
    // A plan sitting's desk is storing exactly while its owner is asked; its rows run afterwards.
    if (!desks_->operatorCredential->request() && !desks_->projectKey->request() && desks_->planSitting->sitting())
        return desks_->planSitting->isStoring() && !desks_->planSitting->sitting()->isSubmitting() &&
               !desks_->operatorCredential->isStoring() && !desks_->projectKey->isStoring() && !desks_->generatedSecret->isSubmitting() &&
               !desks_->credentialPlan->isSubmitting() && deviceOwnerSteps_->asks(PromptKind::projectKeyPlan);
    // Reached when there is no sitting, or when an operator credential or project key request
    // outranks it. A plan desk that is storing then counts as other work.
    if (desks_->planSitting->isStoring()) return false;
    // The one desk of the active request, and no other at work.
    const bool credential = desks_->operatorCredential->request().has_value();
    // Each flag excludes those before it, so at most one is true. With both an operator credential
    // and a project key request, credential is true and key is false, and a project key desk that
    // is storing makes the answer false.
    const bool key = !credential && desks_->projectKey->request();
    const bool generated = !credential && !key && desks_->generatedSecret->request();
    const bool plan = !credential && !key && !generated && desks_->credentialPlan->request();
    if ((!credential && desks_->operatorCredential->isStoring()) || (!key && desks_->projectKey->isStoring()) ||
        (!generated && desks_->generatedSecret->isSubmitting()) || (!plan && desks_->credentialPlan->isSubmitting()))
        return false;
    if (credential) return deviceOwnerSteps_->asks(PromptKind::operatorCredential);
    if (key) return deviceOwnerSteps_->asks(PromptKind::projectKey);
    if (generated) return deviceOwnerSteps_->asks(PromptKind::generatedSecret);
    if (plan) return deviceOwnerSteps_->asks(PromptKind::credentialPlan);
    // No desk holds a request, so there is nothing to wait for.
    return false;
}

void VaultModel::presentActivePromptIfHidden() {
    if (const bool generated = desks_->generatedSecret->request().has_value(); generated || desks_->credentialPlan->request()) {
        auto found = promptWindows_.find(generated ? PromptKind::generatedSecret : PromptKind::credentialPlan);
        // An entry in the map may be null or hold a hidden window, so it takes all three tests
        // before the prompt counts as shown.
        if (found != promptWindows_.end() && found->second && found->second->isVisible()) return;
        return generated ? desks_->generatedSecret->presentPrompt() : desks_->credentialPlan->presentPrompt();
    }
    const bool agent = desks_->secretIntake->request().has_value();
    const bool operatorCredential = desks_->operatorCredential->request().has_value();
    if (!agent && !operatorCredential && (desks_->projectKey->request() || desks_->planSitting->sitting())) {
        // The project key request outranks the sitting both here and in the presentPrompt choice
        // below, so the window tested belongs to the desk that would present.
        const PromptKind local = desks_->projectKey->request() ? PromptKind::projectKey : PromptKind::projectKeyPlan;
        if (auto found = promptWindows_.find(local); found != promptWindows_.end() && found->second && found->second->isVisible()) return;
        return desks_->projectKey->request() ? desks_->projectKey->presentPrompt() : desks_->planSitting->presentPrompt();
    }
    // The kind falls back to operatorCredential even when that desk is empty; the next line stops
    // that case before the kind is used.
    const PromptKind kind = agent ? PromptKind::agentSecret : PromptKind::operatorCredential;
    if (!agent && !operatorCredential) return;
    if (auto found = promptWindows_.find(kind); found != promptWindows_.end() && found->second && found->second->isVisible()) return;
    if (kind == PromptKind::agentSecret) return presentAgentPrompt();
    // An operator prompt needs its credential; without one nothing is shown.
    if (desks_->operatorCredential->activeCredential()) showPrompt(PromptKind::operatorCredential);
}

void VaultModel::presentAgentPrompt() {
    if (!desks_->secretIntake->request()) return;
    showPrompt(PromptKind::agentSecret);
}

// Hands the receipt to one desk and returns. The project key and sitting branches first require an
// empty intake desk, so an intake request goes before them. The intake desk is also the
// fallthrough, reached when no other desk holds a request.
void VaultModel::finishActiveAgentRequest(const AgentSecretReceipt& receipt) {
    if (desks_->operatorCredential->request()) return desks_->operatorCredential->finish(receipt);
    if (desks_->generatedSecret->request()) return desks_->generatedSecret->endFromIntake(receipt);
    if (desks_->credentialPlan->request()) return desks_->credentialPlan->endFromIntake(receipt);
    if (!desks_->secretIntake->request() && desks_->projectKey->request()) return desks_->projectKey->finish(receipt);
    if (!desks_->secretIntake->request() && desks_->planSitting->sitting()) {
        // The sitting writes its own receipt, with the per-row results so far.
        auto sitting = desks_->planSitting->sitting();
        // Expiry gets a fixed text. Another status passes on the receipt's own message, so a
        // cancellation without one ends with the default wording about the agent.
        sitting->end(receipt.status == AgentRequestTerminalStatus::expired
                         ? "The project keys sitting expired before it was submitted"
                         : receipt.message.value_or("The requesting agent cancelled or stopped waiting"));
        return;
    }
    desks_->secretIntake->finish(receipt);
}

void VaultModel::requestProjectKeyEntry(const std::string& project, const std::string& field) {
    // One request at a time: any open action item or active request blocks a new one, and nothing
    // is filed.
    if (!actionItems().empty() || activeAgentRequest()) {
        return setErrorMessage("Finish or cancel the current request before setting another key.");
    }
    const BridgeDate current = now();
    try {
        desks_->projectKey->fileEntryRequest(project, field, current);
    } catch (...) {
        return setErrorMessage(describe(std::current_exception()));
    }
    // Polls with the same timestamp the request was filed with. This is skipped when filing
    // failed, and when no poller is set the request is just filed.
    if (ports_.bridgePolls) ports_.bridgePolls->pollAgentRequests(*this, current, true);
}

void VaultModel::deleteLocalDrafts(const std::string& project) {
    // Drafts of any project are left alone while the intake desk holds a request.
    if (desks_->secretIntake->request()) return;
    auto catalog = catalogByProject_.find(project);
    // The catalog supplies the field list to delete by, so a project that is not in it is left as
    // it is.
    if (catalog == catalogByProject_.end()) return;
    desks_->secretIntake->deleteLocalDrafts(project, catalog->second.fields);
}

// ---- The desks' host ----------------------------------------------------------------------------

void VaultModel::setErrorMessage(std::optional<std::string> message) {
#if defined(VANTLE_TEST_HOOKS)
    // Clearing the message passes no text and leaves no journal entry.
    if (message) TestHooks::journalActivity("error", *message);
#endif
    errorMessage_ = std::move(message);
    changed(Property::errorMessage);
}

// Combines the write states of five desks. The intake desk and the peer secret entry are not part
// of it.
bool VaultModel::isStoringKey() const {
    return desks_->operatorCredential->isStoring() || desks_->projectKey->isStoring() || desks_->planSitting->isStoring() ||
           desks_->generatedSecret->isSubmitting() || desks_->credentialPlan->isSubmitting();
}

void VaultModel::refreshCatalogAfterWrite(const std::string& project, std::function<void(std::optional<std::string>)> done) {
    // Each path through this callback calls done once. The success call sits outside the try
    // block, so an exception thrown by done itself is not caught here and reported to it a second
    // time.
    fetchLiveCatalog([project, done = std::move(done)](VaultModel& model, std::optional<SecretCatalog> catalog,
                                                       std::optional<std::string> failure) mutable {
        if (failure) return done(std::move(failure));
        try {
            // Relies on a fetch without a failure delivering a catalog. If applying throws, the
            // cache and hasCurrentCatalog_ stay as they were; if saving throws, the catalog is
            // applied but the flag is not set.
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
