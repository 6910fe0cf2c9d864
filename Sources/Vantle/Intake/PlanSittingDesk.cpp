/*
 * Turns a project key plan request into either an immediate receipt or an open sitting. activate()
 * resolves the plan against the registry and, when some row needs work, builds a model whose
 * callbacks lead back here for the device-owner check, announcements and the final receipt. Both
 * routes end in finish(), which records the receipt, drops the sitting and closes the prompt. The
 * desk owns the model, and the callbacks hold the desk only weakly.
 */
#include "Vantle/Intake/PlanSittingDesk.h"

#include "Vantle/Projects/ProjectKeyPlanModel.h"
#include "Vantle/Projects/ProjectKeyPlanResolver.h"
#include "VantleAgentProtocol/ReceiptBuilder.h"
#include "Vantle/Intake/IntakeError.h"
#include "VantlePlatform/Base/Error.h"

namespace vantle {

namespace {

// Changes only the bytes A to Z, so UTF-8 text beyond ASCII passes through intact: "É" stays as it
// is while "Store KEYS" becomes "store keys".
std::string asciiLowercased(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

}  // namespace

// Every check that rejects the request throws before sitting_ is assigned, so a rejected request
// leaves the current sitting in place.
void PlanSittingDesk::activate(const AgentSecretRequest& request, bool presentPrompt) {
    request.validate(host_.now(), false);
    if (!request.projectKeyPlan) throw IntakeError::invalid("The project key plan request lost its plan");
    ProjectKeyStore store = ports_.records.value_or(ProjectKeyStore());
    const ProjectKeyPlanResolution resolution = ProjectKeyPlanResolver::resolve(*request.projectKeyPlan, store.projects());
    // Decided before the operator key store is required: a plan with nothing to write completes
    // without one.
    if (resolution.actionableRows().empty()) {
        finish(ReceiptBuilder(request, AgentRequestTerminalStatus::completed)
                   .message(std::string("Every project in this plan already has a key store; nothing was created"))
                   .projectKeyResults(resolution.noOpResults())
                   .build(host_.now()));
        host_.announce("Project key plan: all " + std::to_string(resolution.rows.size()) + " project(s) were already authorized");
        return;
    }
    if (!ports_.operatorKeychain) throw IntakeError::io("The operator key store is not available to this app");
    // A strong reference here would form a cycle, desk to sitting to callback to desk, and neither
    // would be freed.
    std::weak_ptr<PlanSittingDesk> weak = weak_from_this();
    // Runs only when the custody writer asks for the salt, so a missing key store does not stop
    // the sitting from opening.
    auto salt = [keychain = ports_.registerKeychain]() -> SecretBytes {
        if (!keychain) throw IntakeError::io("The register fingerprint salt could not be read: its key store is not available");
        return FingerprintSalt::read(*keychain);
    };
    auto custody = std::make_shared<KeychainProjectKeyCustodyWriter>(ports_.operatorKeychain, store, std::move(salt), ports_.now);
    auto authenticate = [weak](std::string reason, std::function<void(std::exception_ptr)> then) {
        auto desk = weak.lock();
        if (!desk) return;
        desk->isStoring_ = true;
        desk->host_.busyChanged();
        desk->ports_.askDeviceOwner(std::move(reason), [weak, then = std::move(then)](std::exception_ptr failure) {
            auto current = weak.lock();
            if (!current) return;
            // Cleared before the continuation runs, on success and failure alike, so the sitting
            // resumes with the desk no longer busy.
            current->isStoring_ = false;
            current->host_.busyChanged();
            then(failure);
        });
    };
    sitting_ = std::make_shared<ProjectKeyPlanModel>(
        request, resolution, store, std::move(custody), std::move(authenticate),
        [weak](const std::string& line) {
            if (auto desk = weak.lock()) desk->host_.announce(line);
        },
        [weak](const AgentSecretReceipt& receipt) {
            if (auto desk = weak.lock()) desk->finish(receipt);
        },
        ports_.now);
    changed(Property::projectKeyPlanSitting);
    host_.announce("Waiting for approval \u2014 " + asciiLowercased(request.projectKeyPlan->promptSummary()));
    if (presentPrompt) this->presentPrompt();
}

void PlanSittingDesk::presentPrompt() {
    if (!sitting_) return;
    host_.showPrompt(PromptKind::projectKeyPlan);
}

void PlanSittingDesk::cancel() {
    // Held as its own reference: the sitting's end clears the desk's.
    if (auto sitting = sitting_) sitting->cancel();
}

void PlanSittingDesk::finish(const AgentSecretReceipt& receipt) {
    try {
        recordTerminalReceipt(ports_.agentStore.get(), receipt);
        host_.refreshProjectKeyProjects();
    } catch (...) {
        host_.setErrorMessage("The sitting finished, but Vantle could not deliver the value-free receipt: " +
                              describe(std::current_exception()));
    }
    // Kept alive until this call returns: the sitting may be the caller.
    auto sitting = std::move(sitting_);
    sitting_.reset();
    // Observers are told after sitting_ is emptied, so a cancel() made from here on finds nothing
    // to end.
    changed(Property::projectKeyPlanSitting);
    host_.closePrompt(PromptKind::projectKeyPlan);
}

}  // namespace vantle
