/*
 * Takes one operator credential from a claimed request to a recorded receipt. activate() fills the
 * slot and shows the prompt, and submit() normalises the typed value, has a mail app password
 * checked by login, asks the device owner, then stores the value and reads it back. The check and
 * the owner's answer arrive through callbacks that hold the desk weakly and compare the request's
 * id with the slot before going on. An attempt that has begun ends in endStore() as long as the
 * desk still exists.
 */
#include "Vantle/Intake/OperatorCredentialDesk.h"

#include "VantleAgentProtocol/ReceiptBuilder.h"
#include "Vantle/Intake/IntakeError.h"
#include "VantlePlatform/Base/Error.h"
#include "VantlePlatform/Text/PlatformWords.h"

namespace vantle {

OperatorValueCheck mailAppPasswordCheck(std::shared_ptr<const GoogleMailAppPasswordVerifying> verifier, BackgroundRunner background,
                                        std::shared_ptr<MainExecutor> executor) {
    return [verifier, background, executor](OperatorCredential credential, std::shared_ptr<const SecretBytes> value,
                                            std::function<void(std::exception_ptr)> then) {
        // The job shares ownership of the verifier and the value, so both outlive the caller while
        // the login runs. An exception from verify() is what `then` receives as the failure.
        runCheckOffMain(
            background, executor,
            [verifier, credential = std::move(credential), value = std::move(value)] {
                verifier->verify(credential.valueKind.mailbox, *value);
            },
            std::move(then));
    };
}

void OperatorCredentialDesk::setRequest(std::optional<AgentSecretRequest> request) {
    request_ = std::move(request);
    value_.wipe();
    value_ = SecretBytes();
    changed(Property::operatorRequest);
}

// Only the first field counts: a request with fields A and B resolves to A. A name outside the
// catalog gives nullopt here, and submit() then returns without starting.
std::optional<OperatorCredential> OperatorCredentialDesk::activeCredential() const {
    if (!request_ || request_->fields.empty()) return std::nullopt;
    const std::string& name = request_->fields.front();
    if (!OperatorCredentialCatalog::contains(name)) return std::nullopt;
    return OperatorCredentialCatalog::credential(name);
}

void OperatorCredentialDesk::activate(const AgentSecretRequest& request) {
    request.validate(host_.now(), false);
    if (request.fields.empty()) throw IntakeError::invalid("The operator credential request names no credential");
    const OperatorCredential credential = OperatorCredentialCatalog::credential(request.fields.front());
    // Reached only after the checks and the catalog lookup have passed, so a rejected request
    // leaves the slot and the typed value as they were.
    setRequest(request);
    host_.announce("Waiting for the " + credential.name + " operator credential");
    host_.showPrompt(PromptKind::operatorCredential);
}

// A value that passes here can still be refused by normalizeForStorage() in submit(), which
// reports that as the attempt's error.
bool OperatorCredentialDesk::canSubmit() const { return request_.has_value() && !host_.isBusy() && !isBlankSecret(value_); }

void OperatorCredentialDesk::submit(std::function<void()> done) {
    if (!request_) return;
    const AgentSecretRequest request = *request_;
    const auto credential = activeCredential();
    if (!credential || host_.isBusy()) return;
    beginStore();

    SecretBytes normalized;
    try {
        normalized = credential->normalizeForStorage(value_.exposedView());
    } catch (...) {
        return endStore(describe(std::current_exception()), done);
    }
    // Shared so that the login check and the owner's callback work on one normalised buffer
    // instead of passing copies of the secret along.
    auto held = std::make_shared<SecretBytes>(std::move(normalized));
    if (credential->valueKind.kind != OperatorCredentialValueKind::Case::googleMailAppPassword)
        return approveAndStore(request, *credential, std::move(held), std::move(done));
    // A mail app password is stored only once it has logged in: one nobody verified would be
    // handed out as if it worked.
    if (!ports_.checkValue)
        return endStore("Vantle could not reach Google Mail to verify the App Password; no credential was stored", done);
    std::weak_ptr<OperatorCredentialDesk> weak = weak_from_this();
    ports_.checkValue(*credential, held, [weak, request, credential = *credential, held, done](std::exception_ptr failure) {
        auto desk = weak.lock();
        if (!desk) return;
        // Tested before the failure: if the request has left the slot, the result of its login no
        // longer matters, and the attempt ends without an error message.
        if (!desk->stillAsks(request)) return desk->endStore(std::nullopt, done);
        if (failure) return desk->endStore(describe(failure), done);
        desk->approveAndStore(request, credential, held, done);
    });
}

void OperatorCredentialDesk::approveAndStore(const AgentSecretRequest& request, const OperatorCredential& credential,
                                             std::shared_ptr<SecretBytes> held, std::function<void()> done) {
    std::weak_ptr<OperatorCredentialDesk> weak = weak_from_this();
    ports_.askDeviceOwner(credential.saveReason, [weak, request, credential, held, done](std::exception_ptr failure) {
        auto desk = weak.lock();
        if (!desk) return;
        if (!desk->stillAsks(request)) {
            // The request ended while the owner was asked (it expired, or its requester went): the
            // value is not stored.
            held->wipe();
            return desk->endStore(std::nullopt, done);
        }
        if (failure) return desk->endStore(describe(failure), done);
        try {
            // The bytes are moved into store()'s by-value parameter, so they go away when it
            // returns or throws.
            desk->store(request, credential, std::move(*held));
        } catch (...) {
            return desk->endStore(describe(std::current_exception()), done);
        }
        desk->endStore(std::nullopt, done);
    });
}

void OperatorCredentialDesk::store(const AgentSecretRequest& request, const OperatorCredential& credential, SecretBytes normalized) {
    storeReadingBack(ports_.operatorKeychain, normalized, credential.account,
                     "The " + credential.name + " credential could not be read back after storing");
    // The typed text goes only after the read-back has succeeded. It goes before the receipt is
    // recorded, because the credential is already in the key store by then.
    setValue(SecretBytes());
    const AgentSecretReceipt receipt = ReceiptBuilder(request, AgentRequestTerminalStatus::completed)
                                           .items({AgentSecretReceipt::Item{credential.name, credential.account, std::nullopt,
                                                                            std::string(OperatorCredentialCatalog::namespaceName)}})
                                           .readBackVerified()
                                           .build(host_.now());
    finishStored(receipt, "credential");
    host_.announce("Saved the " + credential.name + " operator credential in " + std::string(PlatformWords::thisComputers) +
                   " device-only key store");
}

// Compares ids alone, so an empty slot or a newer request with another id both count as no longer
// asking.
bool OperatorCredentialDesk::stillAsks(const AgentSecretRequest& request) const { return request_ && request_->id == request.id; }

void OperatorCredentialDesk::cancel() { cancelRequest("the operator credential request"); }

void OperatorCredentialDesk::finish(const AgentSecretReceipt& receipt) {
    recordTerminalReceipt(ports_.agentStore.get(), receipt);
    host_.closePrompt(PromptKind::operatorCredential);
    request_.reset();
    value_.wipe();
    value_ = SecretBytes();
    // Both changes are published after the slot and the value are empty, so an observer that reads
    // the desk in response sees the final state.
    changed(Property::operatorRequest);
    changed(Property::operatorCredentialValue);
}

}  // namespace vantle
