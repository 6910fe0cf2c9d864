// The vault model's side of agent intake: activating a claimed secret request against the live
// schema, the draft prefill, and ending the active request with exactly one terminal receipt.

#include "Vantle/Requests/RequestedFieldResolver.h"
#include "Vantle/Production/TollhouseClientError.h"
#include "Vantle/VaultModel/VaultModel.h"
#include "Vantle/Projects/ProjectKeyPlanModel.h"
#include "VantleDocuments/AgentBridgeError.h"

#include <exception>

namespace vantle {

std::optional<AgentSecretRequest> VaultModel::activeAgentRequest() const {
    if (agentRequest_) return agentRequest_;
    if (operatorRequest_) return operatorRequest_;
    if (projectKeyRequest_) return projectKeyRequest_;
    if (projectKeyPlanSitting_) return projectKeyPlanSitting_->request();
    return std::nullopt;
}

void VaultModel::presentActivePromptIfHidden() {
    if (!agentRequest_ && !operatorRequest_ && (projectKeyRequest_ || projectKeyPlanSitting_)) {
        const PromptKind local = projectKeyRequest_ ? PromptKind::projectKey : PromptKind::projectKeyPlan;
        if (auto found = promptWindows_.find(local); found != promptWindows_.end() && found->second && found->second->isVisible()) return;
        return projectKeyRequest_ ? presentProjectKeyPrompt() : presentProjectKeyPlanPrompt();
    }
    const PromptKind kind = agentRequest_ ? PromptKind::agentSecret : PromptKind::operatorCredential;
    if (!agentRequest_ && !operatorRequest_) return;
    if (auto found = promptWindows_.find(kind); found != promptWindows_.end() && found->second && found->second->isVisible()) return;
    if (kind == PromptKind::agentSecret) return presentAgentPrompt();
    // An operator prompt needs its credential; without one nothing is shown.
    if (activeOperatorCredential()) showPrompt(PromptKind::operatorCredential);
}

void VaultModel::presentAgentPrompt() {
    if (!agentRequest_) return;
    showPrompt(PromptKind::agentSecret);
}

void VaultModel::refreshCatalogAndActivateAgentRequest(AgentSecretRequest request, bool presentPrompt,
                                                       std::function<void(std::exception_ptr)> done) {
    hasCurrentCatalog_ = false;
    switch (request.kind) {
    case AgentRequestKind::secretIntake:
    case AgentRequestKind::secretReplacement:
        break;
    case AgentRequestKind::operatorCredentialSet:
        return done(std::make_exception_ptr(AgentBridgeError::invalid("Operator credential work cannot enter the production secret lane")));
    case AgentRequestKind::projectKeyAuthorize:
    case AgentRequestKind::projectKeySet:
    case AgentRequestKind::projectKeyPlan:
        return done(std::make_exception_ptr(AgentBridgeError::invalid("Project key work cannot enter the production secret lane")));
    case AgentRequestKind::generatedSecret:
    case AgentRequestKind::credentialPlan:
        return done(std::make_exception_ptr(
            AgentBridgeError::invalid("A generated credential is placed by its own lane, not the typed secret lane")));
    }
    std::shared_ptr<ProductionSchemaSource> schemas = deps_.schemas;
    if (!schemas) schemas = deps_.production;
    if (!schemas) {
        return done(std::make_exception_ptr(
            TollhouseClientError::failed("The production tool is not available to this app, so the request cannot be resolved.")));
    }
    std::weak_ptr<VaultModel> weak = weak_from_this();
    auto executor = deps_.executor;
    deps_.background([schemas, weak, executor, request = std::move(request), presentPrompt, done = std::move(done)]() mutable {
        std::optional<SecretSchema> schema;
        std::exception_ptr failure;
        try {
            schema = schemas->schema(request.project, std::nullopt);
        } catch (...) {
            failure = std::current_exception();
        }
        auto resume = [weak, request = std::move(request), schema = std::move(schema), failure, presentPrompt, done = std::move(done)] {
            auto model = weak.lock();
            if (!model) return;
            if (failure) return done(failure);
            model->landAgentActivation(request, *schema, presentPrompt, done);
        };
        if (executor) {
            executor->post(std::move(resume));
        } else {
            resume();
        }
    });
}

void VaultModel::landAgentActivation(const AgentSecretRequest& request, const SecretSchema& schema, bool presentPrompt,
                                     const std::function<void(std::exception_ptr)>& done) {
    if (isSubmitting_) {
        // The form on screen is being written to production; the new request takes it over only
        // once that submission has ended (and then still has to be valid).
        std::weak_ptr<VaultModel> weak = weak_from_this();
        afterSubmission_.push_back([weak, request, schema, presentPrompt, done] {
            if (auto model = weak.lock()) model->landAgentActivation(request, schema, presentPrompt, done);
        });
        return;
    }
    try {
        resolveAndActivate(request, schema, presentPrompt);
    } catch (...) {
        return done(std::current_exception());
    }
    done(nullptr);
}

void VaultModel::resolveAndActivate(const AgentSecretRequest& request, const SecretSchema& schema, bool presentPrompt) {
    const bool intake = request.kind == AgentRequestKind::secretIntake;
    if (schema.project != request.project || schema.version != 1 || schema.plane != "host") {
        throw TollhouseClientError::invalidResponse(intake ? "Tollhouse returned an intake schema for the wrong project or plane"
                                                           : "Tollhouse returned a replacement schema for the wrong project or plane");
    }
    std::vector<SecretCatalogField> fields = intake ? resolveInitialIntakeFields(request.fields, schema.fields, request.project)
                                                    : resolveReplacementFields(request.fields, schema.fields, request.project);
    hasCurrentCatalog_ = true;
    activateAgentRequest(request, std::move(fields), presentPrompt);
}

void VaultModel::finishOperatorRequest(const AgentSecretReceipt& receipt) {
    recordTerminalReceipt(receipt);
    closePrompt(PromptKind::operatorCredential);
    operatorRequest_.reset();
    operatorCredentialValue_.wipe();
    operatorCredentialValue_ = SecretBytes();
    publish("operatorRequest");
    publish("operatorCredentialValue");
}

void VaultModel::finishActiveAgentRequest(const AgentSecretReceipt& receipt) {
    if (operatorRequest_) return finishOperatorRequest(receipt);
    if (!agentRequest_ && projectKeyRequest_) return finishProjectKeyRequest(receipt);
    if (!agentRequest_ && projectKeyPlanSitting_) {
        // The sitting writes its own receipt, with the per-row results so far.
        auto sitting = projectKeyPlanSitting_;
        sitting->end(receipt.status == AgentRequestTerminalStatus::expired ? "The project keys sitting expired before it was submitted"
                                                                           : receipt.message.value_or("The requesting agent cancelled or stopped waiting"));
        return;
    }
    finishAgentRequest(receipt);
}

}  // namespace vantle
