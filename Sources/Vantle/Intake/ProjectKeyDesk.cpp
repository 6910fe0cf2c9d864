/*
 * Takes one project key request from activation to receipt: activate checks it and fills the slot,
 * submit asks the device owner, and the owner's answer leads to an authorization in the registry
 * or to a stored key. Both ways end by recording a receipt and emptying the slot. The slot can
 * change while the owner is being asked, so the callbacks hold the desk weakly and compare request
 * ids before they write anything. A store opened with beginStore is closed with endStore on each
 * path where the desk still lives.
 */
#include "Vantle/Intake/ProjectKeyDesk.h"

#include "VantleAgentProtocol/ReceiptBuilder.h"
#include "VantleDocuments/ProjectKeyText.h"
#include "Vantle/Intake/IntakeError.h"
#include "VantlePlatform/Base/Error.h"
#include "VantlePlatform/Text/PlatformWords.h"
#include "VantlePlatform/Crypto/Uuid.h"

#include <cstdint>

namespace vantle {

// The checks that refuse a request come before the slot is written, so a refused request leaves
// the waiting one and its typed value untouched.
void ProjectKeyDesk::activate(const AgentSecretRequest& request, bool presentPrompt) {
    request.validate(host_.now(), false);
    ProjectKeyStore store = records();
    bool replacement = false;
    switch (request.kind) {
    case AgentRequestKind::projectKeySet: {
        auto record = store.project(request.project);
        if (!record) {
            throw IntakeError::invalid(ProjectKeyText::unauthorizedProject(request.project));
        }
        // Compares with the first requested field only. With A and B recorded, a request for B is
        // a replacement and one for C is not. A request without fields passes here and is refused
        // in submit.
        for (const ProjectKeyEntry& entry : record->keys)
            if (!request.fields.empty() && entry.field == request.fields.front()) replacement = true;
        break;
    }
    case AgentRequestKind::projectKeyAuthorize: {
        if (auto record = store.project(request.project)) {
            // Completed without a prompt or an owner check, because the authorization it asks for
            // already exists.
            finish(ReceiptBuilder(request, AgentRequestTerminalStatus::completed)
                       .message(record->alreadyAuthorizedReceiptMessage())
                       .build(host_.now()));
            host_.announce("The " + request.project + " project key store was already authorized; nothing was created");
            return;
        }
        break;
    }
    default: throw IntakeError::invalid("The active request is not a project key request");
    }
    request_ = request;
    isReplacement_ = replacement;
    // Empties the entry, so that text typed for an earlier request cannot be submitted under this
    // one.
    setValue(SecretBytes());
    changed(Property::projectKeyRequest);
    host_.announce(request.kind == AgentRequestKind::projectKeyAuthorize
                       ? "Waiting to authorize the " + request.project + " project key store"
                       : "Waiting for a project key for the " + request.project + " project");
    if (presentPrompt) this->presentPrompt();
}

// Only queues the request in the agent store. The slot and the prompt change later, when activate
// is called with it.
void ProjectKeyDesk::fileEntryRequest(const std::string& project, const std::string& field, BridgeDate current) {
    if (!ports_.agentStore) throw IntakeError::io("The agent bridge is not available in this installation");
    const std::string id = Uuid::random();
    // The second time lies 900 seconds after current: a request filed at 10:00 carries 10:15.
    const AgentSecretRequest request(id, current, std::nullopt, current + std::chrono::seconds(900), AgentRequestKind::projectKeySet,
                                     project, {field}, "Set the local development key for " + project, "Vantle");
    ports_.agentStore->enqueue(request, current);
}

void ProjectKeyDesk::presentPrompt() {
    if (!request_) return;
    host_.showPrompt(PromptKind::projectKey);
}

// An authorization has no value to type, so only a key request needs text that is not blank.
bool ProjectKeyDesk::canSubmit() const {
    if (!request_ || host_.isBusy()) return false;
    return request_->kind == AgentRequestKind::projectKeyAuthorize || !isBlankSecret(value_);
}

// Works on a copy of the request, since the slot may be emptied or refilled before the owner
// answers. Without a request, or while the host is busy, it returns without calling done.
void ProjectKeyDesk::submit(std::function<void()> done) {
    if (!request_ || host_.isBusy()) return;
    const AgentSecretRequest request = *request_;
    beginStore();
    std::weak_ptr<ProjectKeyDesk> weak = weak_from_this();

    if (request.kind == AgentRequestKind::projectKeyAuthorize) {
        return ports_.askDeviceOwner("Authorize the " + request.project + " project key store in Vantle", [weak, request, done](
                                                                                                              std::exception_ptr failure) {
            auto desk = weak.lock();
            if (!desk) return;
            // Asked before the failure is looked at: a request that ended meanwhile closes its
            // store without an error message.
            if (!desk->stillAsks(request)) return desk->endStore(std::nullopt, done);
            if (failure) return desk->endStore(describe(failure), done);
            try {
                desk->records().authorize(request.project, request.requester, request.reason, desk->host_.now());
                desk->finish(ReceiptBuilder(request, AgentRequestTerminalStatus::completed).build(desk->host_.now()));
            } catch (...) {
                return desk->endStore(describe(std::current_exception()), done);
            }
            desk->host_.announce("Authorized the " + request.project + " project key store on " + std::string(PlatformWords::thisComputer));
            desk->endStore(std::nullopt, done);
        });
    }
    // activate lets a key request without fields through, so this check has to come before front()
    // is read.
    if (request.kind != AgentRequestKind::projectKeySet || request.fields.empty()) {
        return endStore("The active request is not a project key request", done);
    }
    const std::string field = request.fields.front();
    SecretBytes normalized;
    try {
        // Refused before the device owner is asked.
        normalized = ProjectKeyCatalog::normalizeForStorage(exposedText(value_));
    } catch (...) {
        return endStore(describe(std::current_exception()), done);
    }
    // Copies of the callback share this one buffer, so the key itself is not duplicated and can be
    // wiped in one place.
    auto held = std::make_shared<SecretBytes>(std::move(normalized));
    ports_.askDeviceOwner(ProjectKeyCatalog::saveReason(request.project, field), [weak, request, held, done](std::exception_ptr failure) {
        auto desk = weak.lock();
        if (!desk) return;
        if (!desk->stillAsks(request)) {
            // Cancelled while the owner was asked: the value is not stored.
            held->wipe();
            return desk->endStore(std::nullopt, done);
        }
        if (failure) return desk->endStore(describe(failure), done);
        try {
            desk->store(request, std::move(*held));
        } catch (...) {
            return desk->endStore(describe(std::current_exception()), done);
        }
        desk->endStore(std::nullopt, done);
    });
}

// The order matters: the Keychain write is read back first, then the registry is written, then the
// receipt is built. A throw at one step leaves the later ones undone, so a key that failed to
// store is not recorded as set.
void ProjectKeyDesk::store(const AgentSecretRequest& request, SecretBytes normalized) {
    const std::string& field = request.fields.front();
    storeReadingBack(ports_.operatorKeychain, normalized, ProjectKeyCatalog::account(request.project, field),
                     "The " + field + " project key could not be read back after storing");
    // The slot may have been answered meanwhile (expiry); only its own request's value is wiped.
    if (request_ && request_->id == request.id) setValue(SecretBytes());
    // The receipt takes its account from this entry, so the registry is written before the receipt
    // is built.
    const ProjectKeyEntry entry = records().recordKeySet(request.project, field, request.requester, host_.now());
    const AgentSecretReceipt receipt =
        ReceiptBuilder(request, AgentRequestTerminalStatus::completed)
            .items({AgentSecretReceipt::Item{field, entry.account, std::nullopt, std::string(ProjectKeyCatalog::namespaceName)}})
            .readBackVerified()
            .build(host_.now());
    finishStored(receipt, "key");
    host_.announce("Saved " + field + " for the " + request.project + " project in " + std::string(PlatformWords::thisComputers) +
                   " device-only key store");
}

// A cancel while the owner is asked ends the request, and with it the prompt and its check.
void ProjectKeyDesk::cancel() { cancelRequest("the project key request", isStoring_); }

// Compares ids, because a different request may have taken the slot since the owner was asked.
bool ProjectKeyDesk::stillAsks(const AgentSecretRequest& request) const { return request_ && request_->id == request.id; }

void ProjectKeyDesk::finish(const AgentSecretReceipt& receipt) {
    // Goes first because it can throw; the prompt, the request and the typed value then stay as
    // they are.
    recordTerminalReceipt(ports_.agentStore.get(), receipt);
    // Once the receipt is recorded the agent has its answer: the request ends here whatever
    // follows. A registry that cannot be read again shows as its own runtime issue.
    host_.closePrompt(PromptKind::projectKey);
    // Read before the reset, so that windows are told of a change only when a request was there.
    const bool hadRequest = request_.has_value();
    request_.reset();
    setValue(SecretBytes());
    if (hadRequest) changed(Property::projectKeyRequest);
    host_.reloadProjectRegistryReportingIssues();
}

}  // namespace vantle
