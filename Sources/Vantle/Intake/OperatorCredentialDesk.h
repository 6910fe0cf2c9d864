#pragma once

// The desk of operator credential requests (operatorCredentialSet): the one request waiting for
// the person, the credential text they type, and the store that normalises it, asks the device
// owner, writes it to the operator key store, reads it back and answers the agent with a receipt
// that never holds the value. The value lives only here and in the prompt's field; it is wiped
// when the request ends and after a successful store.

#include "Vantle/Intake/DeskHost.h"
#include "Vantle/Intake/KeyEntryDesk.h"
#include "Vantle/Keychain/KeychainStore.h"
#include "Vantle/Operator/Credentials/MailAppPasswordCheck.h"
#include "VantleOperatorProtocol/OperatorCredentialCatalog.h"
#include "Vantle/Observation/Observable.h"
#include "VantleDocuments/EnumNames.h"

#include <array>
#include <functional>
#include <memory>
#include <optional>

namespace vantle {

// The properties of the OperatorCredentialDesk that its windows follow.
// Checks a normalised value with its provider before it is stored (a mail app password logs in
// once); `then` runs on the main thread with nothing or the check's error. The value is only read.
using OperatorValueCheck = std::function<void(OperatorCredential credential, std::shared_ptr<const SecretBytes> value,
                                              std::function<void(std::exception_ptr)> then)>;

// The check of the running app: a mail app password's login through `verifier`, run through
// `background` and answered on `executor` (in place without one).
OperatorValueCheck mailAppPasswordCheck(std::shared_ptr<const GoogleMailAppPasswordVerifying> verifier, BackgroundRunner background,
                                        std::shared_ptr<MainExecutor> executor);

enum class OperatorCredentialDeskProperty { operatorRequest, operatorCredentialValue };

constexpr auto enumNames(OperatorCredentialDeskProperty) {
    return std::to_array<EnumName<OperatorCredentialDeskProperty>>({
        {OperatorCredentialDeskProperty::operatorRequest, "operatorRequest"},
        {OperatorCredentialDeskProperty::operatorCredentialValue, "operatorCredentialValue"},
    });
}

class OperatorCredentialDesk
    : public KeyEntryDesk<OperatorCredentialDesk, OperatorCredentialDeskProperty, OperatorCredentialDeskProperty::operatorRequest,
                          OperatorCredentialDeskProperty::operatorCredentialValue, PromptKind::operatorCredential> {
    using Base = KeyEntryDesk;  // the base class, by its injected name
    friend Base;

public:
    struct Ports {
        // Where the terminal receipt is recorded.
        std::shared_ptr<AgentRequestStore> agentStore;
        // The operator Keychain store; absent, a store fails with "The operator Keychain is not
        // available to this app".
        std::shared_ptr<KeychainStore> operatorKeychain;
        DeviceOwnerCheck askDeviceOwner;
        // Proves a mail app password before the device owner is asked; absent, such a value is
        // refused and nothing is stored.
        OperatorValueCheck checkValue;
    };

    // The host must outlive the desk (the model that holds both).
    OperatorCredentialDesk(KeyDeskHost& host, Ports ports) : Base(host), ports_(std::move(ports)) {}

    // Puts a request in the slot (or empties it) and wipes the value typed so far.
    void setRequest(std::optional<AgentSecretRequest> request);
    // The catalog entry of the request's credential, if the slot holds a request for a known one.
    std::optional<OperatorCredential> activeCredential() const;
    // Validates a claimed request, takes it into the slot, announces it and shows the prompt.
    // Throws the error that rejects it.
    void activate(const AgentSecretRequest& request);

    bool canSubmit() const;
    // Normalises, asks the device owner, stores, reads back and answers the agent; `done` runs on
    // the main thread when the attempt has ended (not for a call refused at once).
    void submit(std::function<void()> done = {});
    void cancel();
    // Records the receipt, closes the prompt and empties the slot; throws when the receipt cannot
    // be recorded (nothing else changes then).
    void finish(const AgentSecretReceipt& receipt);
    // The app's busy state as the host holds it, which the desk's prompt shows.
    bool appIsBusy() const { return host_.isBusy(); }

private:
    void approveAndStore(const AgentSecretRequest& request, const OperatorCredential& credential, std::shared_ptr<SecretBytes> held,
                         std::function<void()> done);
    void store(const AgentSecretRequest& request, const OperatorCredential& credential, SecretBytes normalized);
    // Whether `request` is still the one in the slot.
    bool stillAsks(const AgentSecretRequest& request) const;

    Ports ports_;
};

}  // namespace vantle
