// The vault model's side of the requests fulfilled on this computer without production: operator
// credentials and development keys typed by the person, project key stores authorized, and plans
// of several keys approved in one sitting. Values live only in the model's wiping buffers and go
// to the operator Keychain; the agent gets receipts that never hold them.

#include "Vantle/Projects/ProjectKeyPlanModel.h"

#include "VantlePlatform/PlatformWords.h"
#include "Vantle/Projects/ProjectKeyPlanResolver.h"
#include "Vantle/VaultModel/VaultModel.h"
#include "VantleDocuments/AgentBridgeError.h"
#include "VantlePlatform/Uuid.h"
#include "VantleProjectProtocol/ProjectKeyStore.h"
#include "VantlePlatform/Unicode.h"
#include "VantlePlatform/UnicodeProperties.h"
#include "VantlePlatform/Error.h"

#include <exception>

namespace vantle {

namespace {

// Whether the value holds nothing but Unicode white space and newlines (a non-breaking or an
// ideographic space too). Decoded in place, so the value is never copied into a buffer that is
// not wiped; text that is not well-formed UTF-8 is not blank.
bool isBlankSecret(const SecretBytes& value) {
    // The view points into the value's own memory. An empty value skips the loop and counts as
    // blank.
    const std::string_view bytes = exposedText(value);
    std::size_t at = 0;
    while (at < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[at]);
        std::size_t length = 1;
        char32_t scalar = lead;
        // A byte below 0x80 is a whole character of length 1 and skips the decoding.
        if (lead >= 0x80) {
            // The sequence's length, the payload bits of its lead byte and its smallest scalar.
            struct Form {
                // A lead byte has this form when its bits under mask equal pattern; the bits
                // outside mask are payload.
                unsigned char mask, pattern;
                std::size_t length;
                char32_t smallest;
            };
            // For the lead byte 0xE3, masking with 0xE0 gives 0xE0, not 0xC0, but masking with
            // 0xF0 gives 0xE0, so the three-byte row matches. At most one row can match.
            static constexpr Form forms[] = {{0xE0, 0xC0, 2, 0x80}, {0xF0, 0xE0, 3, 0x800}, {0xF8, 0xF0, 4, 0x10000}};
            const Form* form = nullptr;
            for (const Form& candidate : forms)
                if ((lead & candidate.mask) == candidate.pattern) form = &candidate;
            // Bytes that start no sequence end here, such as a stray continuation byte 0x80 or the
            // lead 0xF8.
            if (!form) return false;
            length = form->length;
            // Inverting the mask keeps the payload: 0xE3 & 0x0F leaves 0x03.
            scalar = lead & static_cast<unsigned char>(~form->mask);
            const char32_t smallest = form->smallest;
            // Tested before the continuation bytes are read, so that a sequence cut off at the end
            // of the value is not read past its last byte.
            if (bytes.size() - at < length) return false;
            for (std::size_t i = 1; i < length; ++i) {
                const auto next = static_cast<unsigned char>(bytes[at + i]);
                if ((next & 0xC0) != 0x80) return false;
                // Each continuation byte adds six bits. The ideographic space E3 80 80 goes from
                // 0x3 to 0xC0 to 0x3000.
                scalar = (scalar << 6) | (next & 0x3F);
            }
            // The bytes C0 A0 decode to 0x20, an ordinary space, but 0x20 is below the two-byte
            // minimum of 0x80, so the value counts as not blank.
            if (scalar < smallest) return false;  // an overlong form is not a character
        }
        if (!Unicode::isWhitespaceOrNewline(scalar)) return false;
        at += length;
    }
    return true;
}

// Changes just the letters A to Z, whatever the locale. The bytes of multi-byte UTF-8 characters
// fall outside that range and pass through unchanged.
std::string asciiLowercased(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

constexpr std::string_view cancelledByOperator = "The operator cancelled the request in Vantle";

// Carries an empty item list, so the agent is told of nothing stored, only that the operator
// cancelled.
AgentSecretReceipt cancelledReceipt(const AgentSecretRequest& request, BridgeDate now) {
    return AgentSecretReceipt(request, AgentRequestTerminalStatus::cancelled, {}, std::nullopt, std::string(cancelledByOperator),
                              std::nullopt, std::nullopt, std::nullopt, std::nullopt, now);
}

}  // namespace

// The injected store wins if there is one. The default store is constructed on each call even
// then, because value_or receives its argument already evaluated.
ProjectKeyStore VaultModel::projectKeyRecords() const { return deps_.projectKeyRecords.value_or(ProjectKeyStore()); }

// Asks the device owner through the background runner and reports back through the executor. A
// null exception_ptr means approval; a set one means refusal or failure. If the model is gone by
// then, the continuation is not called, nor is any done callback it holds.
void VaultModel::authenticateDeviceOwner(std::string reason, std::function<void(VaultModel&, std::exception_ptr)> then) {
    // Copied out so that the background task reads no member of the model, which may be destroyed
    // while the owner is being asked.
    auto authenticator = deps_.deviceAuthenticator;
    std::weak_ptr<VaultModel> weak = weak_from_this();
    auto executor = deps_.executor;
    deps_.background([authenticator, reason = std::move(reason), weak, executor, then = std::move(then)]() mutable {
        std::exception_ptr failure;
        try {
            // A missing authenticator takes the same path as a refusal, so it cannot pass for
            // approval.
            if (!authenticator) throw AgentBridgeError::io("Device authentication is unavailable");
            authenticator->evaluateDeviceOwner(reason);
        } catch (...) {
            failure = std::current_exception();
        }
        // Runs outside the try block above, so an exception from the continuation is not mistaken
        // for a failed authentication.
        auto resume = [weak, failure, then = std::move(then)] {
            if (auto model = weak.lock()) then(*model, failure);
        };
        if (executor) {
            executor->post(std::move(resume));
        } else {
            // Without an executor the continuation runs wherever the background runner ran this
            // task.
            resume();
        }
    });
}

// The common end of a store attempt. The error is published first, then the storing flag is
// cleared, and done runs last, so it finds the flag already down. Without a failure errorMessage_
// is left alone, since the submit methods cleared it at their start. The request itself is not
// touched here.
void VaultModel::endKeyStore(std::optional<std::string> failure, const std::function<void()>& done) {
    if (failure) {
        errorMessage_ = std::move(failure);
        publish("errorMessage");
    }
    isStoringKey_ = false;
    publish("isBusy");
    if (done) done();
}

// ---- Operator credentials --------------------------------------------------------------------

void VaultModel::activateOperatorRequest(const AgentSecretRequest& request) {
    // The checks come before setOperatorRequest, so a request they reject does not become the
    // active one.
    request.validate(now(), false);
    if (request.fields.empty()) throw AgentBridgeError::invalid("The operator credential request names no credential");
    // The first field alone names the credential.
    const OperatorCredential credential = OperatorCredentialCatalog::credential(request.fields.front());
    setOperatorRequest(request);
    announce("Waiting for the " + credential.name + " operator credential", now());
    showPrompt(PromptKind::operatorCredential);
}

void VaultModel::setOperatorCredentialValue(SecretBytes value) {
    // Wiped explicitly before the new value replaces it. Passing an empty SecretBytes is how the
    // other methods clear the typed value.
    operatorCredentialValue_.wipe();
    operatorCredentialValue_ = std::move(value);
    publish("operatorCredentialValue");
}

bool VaultModel::canSubmitOperatorCredential() const {
    // A value of spaces and line breaks keeps submission off, while a single visible character
    // among them is enough to allow it.
    return operatorRequest_.has_value() && !isBusy() && !isBlankSecret(operatorCredentialValue_);
}

void VaultModel::submitOperatorCredential(std::function<void()> done) {
    if (!operatorRequest_) return;
    // Copied because the answer comes later, when the member may have been reset or replaced.
    const AgentSecretRequest request = *operatorRequest_;
    const auto credential = activeOperatorCredential();
    if (!credential || isBusy()) return;
    // Raised before the owner is asked. While it is set cancelOperatorRequest does nothing, and
    // the exits below go through endKeyStore, which lowers it again.
    isStoringKey_ = true;
    publish("isBusy");
    errorMessage_.reset();
    publish("errorMessage");

    SecretBytes normalized;
    try {
        if (credential->valueKind.kind == OperatorCredentialValueKind::Case::googleMailAppPassword) {
            // The mailbox check that proves an app password is not part of this build; storing an
            // unproven one would hand out a credential nobody verified.
            throw AgentBridgeError::invalid("Vantle cannot verify a Google App Password in this version; no credential was stored");
        }
        // Normalized before the owner is asked, so a value that cannot be stored fails without an
        // authentication prompt.
        normalized = credential->normalizeForStorage(operatorCredentialValue_.exposedView());
    } catch (...) {
        return endKeyStore(describe(std::current_exception()), done);
    }
    // Copies of the callback share this one buffer, so copying the callback does not duplicate the
    // secret.
    auto held = std::make_shared<SecretBytes>(std::move(normalized));
    authenticateDeviceOwner(credential->saveReason, [request, credential = *credential, held, done](VaultModel& model, std::exception_ptr failure) {
        if (failure) return model.endKeyStore(describe(failure), done);
        try {
            // Moves the secret out of the shared buffer, so this continuation can store it just
            // once.
            model.storeOperatorCredential(request, credential, std::move(*held));
        } catch (...) {
            return model.endKeyStore(describe(std::current_exception()), done);
        }
        model.endKeyStore(std::nullopt, done);
    });
}

// Writes, reads back, compares, clears the buffers and then sends the receipt. The order matters:
// a completed receipt goes out after the Keychain has returned the same value. Failures are
// thrown, and the caller turns them into the shown error.
void VaultModel::storeOperatorCredential(const AgentSecretRequest& request, const OperatorCredential& credential, SecretBytes normalized) {
    if (!deps_.operatorKeychain) throw AgentBridgeError::io("The operator Keychain is not available to this app");
    deps_.operatorKeychain->set(exposedText(normalized), credential.account);
    auto back = deps_.operatorKeychain->value(credential.account);
    // Thrown before the typed value is cleared, so it is still in the model for another attempt.
    if (!back || !back->equals(normalized)) throw AgentBridgeError::io("The " + credential.name + " credential could not be read back after storing");
    // The comparison was the last use of the normalized copy; the typed one is cleared right after
    // it.
    normalized.wipe();
    setOperatorCredentialValue(SecretBytes());
    // The item names the credential, its account and its namespace, and holds no part of the
    // value.
    const AgentSecretReceipt receipt(request, AgentRequestTerminalStatus::completed,
                                     {AgentSecretReceipt::Item{credential.name, credential.account, std::nullopt,
                                                               std::string(OperatorCredentialCatalog::namespaceName)}},
                                     std::nullopt, std::nullopt, true, std::nullopt, std::nullopt, std::nullopt, now());
    try {
        finishOperatorRequest(receipt);
    } catch (...) {
        // The credential is already in the Keychain, so the request ends and the prompt closes
        // even without a delivered receipt. Left open, the prompt would ask again for something
        // already stored.
        operatorRequest_.reset();
        publish("operatorRequest");
        closePrompt(PromptKind::operatorCredential);
        throw AgentBridgeError::io("The credential was stored, but Vantle could not deliver the value-free receipt: " +
                                   describe(std::current_exception()));
    }
    announce("Saved the " + credential.name + " operator credential in " + std::string(PlatformWords::thisComputers) + " device-only Keychain", now());
}

void VaultModel::cancelOperatorRequest() {
    // Cancelling is refused once storing has begun. The owner could still approve, and a cancelled
    // receipt would then contradict a stored credential.
    if (!operatorRequest_ || isStoringKey_) return;
    try {
        // The announcement below that nothing changed is reached only if this succeeds; a failure
        // shows an error instead.
        finishOperatorRequest(cancelledReceipt(*operatorRequest_, now()));
    } catch (...) {
        errorMessage_ = "Could not cancel the operator credential request safely: " + describe(std::current_exception());
        publish("errorMessage");
        return;
    }
    announce("Cancelled the operator credential request; the Keychain was not changed", now());
}

// ---- Project-key requests ---------------------------------------------------------------------

void VaultModel::activateProjectKeyRequest(const AgentSecretRequest& request, bool presentPrompt) {
    // Validation and the checks by kind come before any member is set, so a request refused here
    // leaves the active one in place.
    request.validate(now(), false);
    ProjectKeyStore store = projectKeyRecords();
    bool replacement = false;
    switch (request.kind) {
    case AgentRequestKind::projectKeySet: {
        auto record = store.project(request.project);
        // A key can be set only for a project that already has a record, and the error names the
        // command that creates one.
        if (!record) {
            throw AgentBridgeError::invalid("The " + request.project + " project is not authorized for project keys; run `vantle keys authorize " +
                                            request.project + "` first");
        }
        // With the keys A and B on record, a request for B is a replacement and one for C is not.
        // An empty field list leaves this false and is refused on submit.
        for (const ProjectKeyEntry& entry : record->keys)
            if (!request.fields.empty() && entry.field == request.fields.front()) replacement = true;
        break;
    }
    case AgentRequestKind::projectKeyAuthorize: {
        if (auto record = store.project(request.project)) {
            // Nothing is left to approve, so the request is answered as completed at once, with no
            // items, no prompt and no owner check.
            finishProjectKeyRequest(AgentSecretReceipt(request, AgentRequestTerminalStatus::completed, {}, std::nullopt,
                                                       record->alreadyAuthorizedReceiptMessage(), std::nullopt, std::nullopt,
                                                       std::nullopt, std::nullopt, now()));
            announce("The " + request.project + " project key store was already authorized; nothing was created", now());
            return;
        }
        break;
    }
    default: throw AgentBridgeError::invalid("The active request is not a project key request");
    }
    projectKeyRequest_ = request;
    projectKeyIsReplacement_ = replacement;
    // Clears whatever was typed for an earlier request, so it cannot be submitted for this one.
    setProjectKeyValue(SecretBytes());
    publish("projectKeyRequest");
    announce(request.kind == AgentRequestKind::projectKeyAuthorize ? "Waiting to authorize the " + request.project + " project key store"
                                                                   : "Waiting for a project key for the " + request.project + " project",
             now());
    // Without presentPrompt the request is active but no window opens; presentProjectKeyPrompt can
    // show it later.
    if (presentPrompt) presentProjectKeyPrompt();
}

void VaultModel::requestProjectKeyEntry(const std::string& project, const std::string& field) {
    // An open action item or an active request blocks a new entry before anything is queued.
    if (!actionItems().empty() || activeAgentRequest()) {
        errorMessage_ = "Finish or cancel the current request before setting another key.";
        publish("errorMessage");
        return;
    }
    const BridgeDate current = now();
    try {
        // Thrown inside the try block so that a missing store reaches the person as an error
        // message, like a failed enqueue.
        if (!deps_.agentStore) throw AgentBridgeError::io("The agent bridge is not available in this installation");
        const std::string id = Uuid::random();
        // The request lives for 900 seconds: filed at 10:00:00, it expires at 10:15:00. It names
        // the single field the person chose.
        const AgentSecretRequest request(id, current, std::nullopt, current + std::chrono::seconds(900), AgentRequestKind::projectKeySet,
                                         project, {field}, "Set the local development key for " + project, "Vantle");
        deps_.agentStore->enqueue(request, current);
    } catch (...) {
        errorMessage_ = describe(std::current_exception());
        publish("errorMessage");
        return;
    }
    // The request has only been queued so far; the poll is given the model straight away, with the
    // same timestamp as the request.
    if (deps_.bridgePolls) deps_.bridgePolls->pollAgentRequests(*this, current, true);
}

void VaultModel::presentProjectKeyPrompt() {
    if (!projectKeyRequest_) return;
    showPrompt(PromptKind::projectKey);
}

void VaultModel::setProjectKeyValue(SecretBytes value) {
    // The same wipe before replacing as for the operator credential. Activating, storing and
    // finishing a request all clear the typed key through this setter.
    projectKeyValue_.wipe();
    projectKeyValue_ = std::move(value);
    publish("projectKeyValue");
}

bool VaultModel::canSubmitProjectKey() const {
    if (!projectKeyRequest_ || isBusy()) return false;
    // Authorizing a key store involves no typed key, so it can be submitted with an empty value;
    // setting a key needs one that is not blank.
    return projectKeyRequest_->kind == AgentRequestKind::projectKeyAuthorize || !isBlankSecret(projectKeyValue_);
}

void VaultModel::submitProjectKey(std::function<void()> done) {
    if (!projectKeyRequest_ || isBusy()) return;
    // The continuations work on this copy, so they answer the request that was submitted even if
    // the slot changes while the owner is being asked.
    const AgentSecretRequest request = *projectKeyRequest_;
    isStoringKey_ = true;
    publish("isBusy");
    errorMessage_.reset();
    publish("errorMessage");

    // Authorizing has its own path because there is no key to normalize or store: the owner's
    // approval leads straight to the registry.
    if (request.kind == AgentRequestKind::projectKeyAuthorize) {
        return authenticateDeviceOwner("Authorize the " + request.project + " project key store in Vantle",
                                       [request, done](VaultModel& model, std::exception_ptr failure) {
                                           if (failure) return model.endKeyStore(describe(failure), done);
                                           try {
                                               // The registry is written before the receipt, so a
                                               // completed receipt stands for a recorded
                                               // authorization. If recording the receipt throws,
                                               // the authorization stays and the request remains
                                               // active.
                                               model.projectKeyRecords().authorize(request.project, request.requester, request.reason,
                                                                                   model.now());
                                               model.finishProjectKeyRequest(AgentSecretReceipt(
                                                   request, AgentRequestTerminalStatus::completed, {}, std::nullopt, std::nullopt,
                                                   std::nullopt, std::nullopt, std::nullopt, std::nullopt, model.now()));
                                           } catch (...) {
                                               return model.endKeyStore(describe(std::current_exception()), done);
                                           }
                                           model.announce("Authorized the " + request.project + " project key store on " + std::string(PlatformWords::thisComputer), model.now());
                                           model.endKeyStore(std::nullopt, done);
                                       });
    }
    // Also protects the call to front() below, which is undefined on an empty list.
    if (request.kind != AgentRequestKind::projectKeySet || request.fields.empty()) {
        return endKeyStore("The active request is not a project key request", done);
    }
    const std::string field = request.fields.front();
    SecretBytes normalized;
    try {
        // Refused before the device owner is asked.
        normalized = ProjectKeyCatalog::normalizeForStorage(exposedText(projectKeyValue_));
    } catch (...) {
        return endKeyStore(describe(std::current_exception()), done);
    }
    // Shared so that copies of the continuation refer to one secret buffer.
    auto held = std::make_shared<SecretBytes>(std::move(normalized));
    authenticateDeviceOwner(ProjectKeyCatalog::saveReason(request.project, field),
                            [request, held, done](VaultModel& model, std::exception_ptr failure) {
                                if (failure) return model.endKeyStore(describe(failure), done);
                                try {
                                    model.storeProjectKey(request, std::move(*held));
                                } catch (...) {
                                    return model.endKeyStore(describe(std::current_exception()), done);
                                }
                                // Reached when the key, its registry entry and the receipt have
                                // all gone through; any exception took the exit above with its
                                // message.
                                model.endKeyStore(std::nullopt, done);
                            });
}

// Follows storeOperatorCredential, with one more step: the registry entry is recorded between the
// Keychain write and the receipt.
void VaultModel::storeProjectKey(const AgentSecretRequest& request, SecretBytes normalized) {
    const std::string& field = request.fields.front();
    if (!deps_.operatorKeychain) throw AgentBridgeError::io("The operator Keychain is not available to this app");
    const std::string account = ProjectKeyCatalog::account(request.project, field);
    deps_.operatorKeychain->set(exposedText(normalized), account);
    auto back = deps_.operatorKeychain->value(account);
    // Thrown before the registry is touched, so a key that the Keychain does not return is not
    // recorded as set.
    if (!back || !back->equals(normalized)) throw AgentBridgeError::io("The " + field + " project key could not be read back after storing");
    normalized.wipe();
    // The slot may have been answered meanwhile (expiry); only its own request's value is wiped.
    if (projectKeyRequest_ && projectKeyRequest_->id == request.id) setProjectKeyValue(SecretBytes());
    // The entry supplies the account named in the receipt, so it has to be recorded before the
    // receipt is built.
    const ProjectKeyEntry entry = projectKeyRecords().recordKeySet(request.project, field, request.requester, now());
    const AgentSecretReceipt receipt(request, AgentRequestTerminalStatus::completed,
                                     {AgentSecretReceipt::Item{field, entry.account, std::nullopt, std::string(ProjectKeyCatalog::namespaceName)}},
                                     std::nullopt, std::nullopt, true, std::nullopt, std::nullopt, std::nullopt, now());
    try {
        finishProjectKeyRequest(receipt);
    } catch (...) {
        // finishProjectKeyRequest clears the request only after the receipt is recorded, so a
        // failure there leaves that to this handler. The key is stored, and the request must not
        // stay open for a second entry.
        projectKeyRequest_.reset();
        publish("projectKeyRequest");
        closePrompt(PromptKind::projectKey);
        throw AgentBridgeError::io("The key was stored, but Vantle could not deliver the value-free receipt: " + describe(std::current_exception()));
    }
    announce("Saved " + field + " for the " + request.project + " project in " + std::string(PlatformWords::thisComputers) + " device-only Keychain", now());
}

void VaultModel::cancelProjectKeyRequest() {
    // Refused while storing, since the owner's approval may still store the key after a cancelled
    // receipt was sent.
    if (!projectKeyRequest_ || isStoringKey_) return;
    try {
        // If recording the receipt throws, the request is still active and can be cancelled again.
        finishProjectKeyRequest(cancelledReceipt(*projectKeyRequest_, now()));
    } catch (...) {
        errorMessage_ = "Could not cancel the project key request safely: " + describe(std::current_exception());
        publish("errorMessage");
        return;
    }
    announce("Cancelled the project key request; the Keychain was not changed", now());
}

// The shared end of completed, cancelled and already authorized requests. The receipt is recorded
// first: if that throws, the prompt, the request and the typed key stay as they are and the caller
// handles the failure.
void VaultModel::finishProjectKeyRequest(const AgentSecretReceipt& receipt) {
    recordTerminalReceipt(receipt);
    // Once the receipt is recorded the agent has its answer: the request ends here whatever
    // follows. A registry that cannot be read again shows as its own runtime issue.
    closePrompt(PromptKind::projectKey);
    // Read before the reset. An already authorized project can arrive here without ever having
    // become the active request, and then no change of it is published.
    const bool hadRequest = projectKeyRequest_.has_value();
    projectKeyRequest_.reset();
    setProjectKeyValue(SecretBytes());
    if (hadRequest) publish("projectKeyRequest");
    reloadProjectRegistryReportingIssues();
}

// ---- Project-key plans ------------------------------------------------------------------------

void VaultModel::activateProjectKeyPlanRequest(const AgentSecretRequest& request, bool presentPrompt) {
    request.validate(now(), false);
    // The plan is optional in the request type, so it is checked before it is dereferenced below.
    if (!request.projectKeyPlan) throw AgentBridgeError::invalid("The project key plan request lost its plan");
    ProjectKeyStore store = projectKeyRecords();
    // Compares the plan with the projects on record at this moment, which separates rows that need
    // work from those that are already done.
    const ProjectKeyPlanResolution resolution = ProjectKeyPlanResolver::resolve(*request.projectKeyPlan, store.projects());
    // If a plan names three projects and all three have a key store, no row is left to act on. The
    // request completes at once with a result for each row, and no sitting is created.
    if (resolution.actionableRows().empty()) {
        finishProjectKeyPlanRequest(AgentSecretReceipt(request, AgentRequestTerminalStatus::completed, {}, std::nullopt,
                                                       std::string("Every project in this plan already has a key store; nothing was created"),
                                                       std::nullopt, std::nullopt, std::nullopt, resolution.noOpResults(), now()));
        announce("Project key plan: all " + std::to_string(resolution.rows.size()) + " project(s) were already authorized", now());
        return;
    }
    // Checked after the exit above, so a plan with nothing to create completes even without an
    // operator Keychain.
    if (!deps_.operatorKeychain) throw AgentBridgeError::io("The operator Keychain is not available to this app");
    // The model owns the sitting and the sitting keeps these callbacks, so they hold the model
    // weakly to avoid a cycle.
    std::weak_ptr<VaultModel> weak = weak_from_this();
    // Copied so that the writer and the sitting can read the time without reaching through the
    // model.
    auto clock = now_;
    // The salt is read when the writer calls this, not during activation, so a missing register
    // Keychain shows up as an error only then. It is a separate store from the operator Keychain
    // that the writer is also given.
    auto salt = [keychain = deps_.registerKeychain]() -> SecretBytes {
        if (!keychain) throw AgentBridgeError::io("The register fingerprint salt could not be read: its Keychain store is not available");
        return FingerprintSalt::read(*keychain);
    };
    auto custody = std::make_shared<KeychainProjectKeyCustodyWriter>(deps_.operatorKeychain, store, std::move(salt), clock);
    // Wraps the owner check for the sitting and holds the storing flag up while the owner is being
    // asked. If the model is already gone, the sitting gets no answer.
    auto authenticate = [weak](std::string reason, std::function<void(std::exception_ptr)> then) {
        auto model = weak.lock();
        if (!model) return;
        model->isStoringKey_ = true;
        model->publish("isBusy");
        model->authenticateDeviceOwner(std::move(reason), [then = std::move(then)](VaultModel& m, std::exception_ptr failure) {
            // Lowered before the sitting continues, on approval and refusal alike, so its next
            // step does not find the model still marked as storing.
            m.isStoringKey_ = false;
            m.publish("isBusy");
            then(failure);
        });
    };
    // The sitting reports back through two callbacks: progress lines are announced, and its
    // receipt goes to finishProjectKeyPlanRequest, which also drops the sitting.
    projectKeyPlanSitting_ = std::make_shared<ProjectKeyPlanModel>(
        request, resolution, store, std::move(custody), std::move(authenticate),
        [weak](const std::string& line) {
            if (auto model = weak.lock()) model->announce(line, model->now());
        },
        [weak](const AgentSecretReceipt& receipt) {
            if (auto model = weak.lock()) model->finishProjectKeyPlanRequest(receipt);
        },
        clock);
    publish("projectKeyPlanSitting");
    announce("Waiting for approval \u2014 " + asciiLowercased(request.projectKeyPlan->promptSummary()), now());
    if (presentPrompt) presentProjectKeyPlanPrompt();
}

void VaultModel::presentProjectKeyPlanPrompt() {
    if (!projectKeyPlanSitting_) return;
    showPrompt(PromptKind::projectKeyPlan);
}

// Unlike finishProjectKeyRequest, this does not pass a failure on to its caller. The rows have
// already run, so the error is shown and the sitting ends all the same.
void VaultModel::finishProjectKeyPlanRequest(const AgentSecretReceipt& receipt) {
    try {
        recordTerminalReceipt(receipt);
        refreshProjectKeyProjects();
    } catch (...) {
        errorMessage_ = "The sitting finished, but Vantle could not deliver the value-free receipt: " + describe(std::current_exception());
        publish("errorMessage");
    }
    // Kept alive until this call returns: the sitting may be the caller.
    auto sitting = std::move(projectKeyPlanSitting_);
    // The slot is empty before the change is published and the prompt closed, so whatever those
    // two calls trigger finds no active sitting.
    projectKeyPlanSitting_.reset();
    publish("projectKeyPlanSitting");
    closePrompt(PromptKind::projectKeyPlan);
}

}  // namespace vantle
