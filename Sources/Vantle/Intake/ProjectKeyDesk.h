#pragma once

// The desk of project-key requests: a project key store to authorize (projectKeyAuthorize) or one
// development key to set (projectKeySet). It holds the waiting request, the key being typed and
// the store: asked of the device owner, written to the operator Keychain, read back, recorded in
// the project-key registry and answered with a value-free receipt.

#include "Vantle/Intake/DeskHost.h"
#include "Vantle/Intake/KeyEntryDesk.h"
#include "Vantle/Keychain/KeychainStore.h"
#include "VantleProjectProtocol/ProjectKeyStore.h"
#include "Vantle/Observation/Observable.h"
#include "VantleDocuments/EnumNames.h"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vantle {

// The properties of the ProjectKeyDesk that its windows follow.
enum class ProjectKeyDeskProperty { projectKeyRequest, projectKeyValue };

constexpr auto enumNames(ProjectKeyDeskProperty) {
    return std::to_array<EnumName<ProjectKeyDeskProperty>>({
        {ProjectKeyDeskProperty::projectKeyRequest, "projectKeyRequest"},
        {ProjectKeyDeskProperty::projectKeyValue, "projectKeyValue"},
    });
}

class ProjectKeyDesk : public KeyEntryDesk<ProjectKeyDesk, ProjectKeyDeskProperty, ProjectKeyDeskProperty::projectKeyRequest,
                                           ProjectKeyDeskProperty::projectKeyValue, PromptKind::projectKey> {
    using Base = KeyEntryDesk;  // the base class, by its injected name
    friend Base;

public:
    struct Ports {
        // Where terminal receipts are recorded and the main window's "Set Again" files its request.
        std::shared_ptr<AgentRequestStore> agentStore;
        // The operator Keychain store; absent, a store fails.
        std::shared_ptr<KeychainStore> operatorKeychain;
        // The registry that key requests write (authorizations, declared keys); the default
        // registry folder when absent.
        std::optional<ProjectKeyStore> records;
        DeviceOwnerCheck askDeviceOwner;
    };

    // The host must outlive the desk (the model that holds both).
    ProjectKeyDesk(KeyDeskHost& host, Ports ports) : Base(host), ports_(std::move(ports)) {}

    // Validates a claimed request against the registry and takes it into the slot; an
    // authorization of a project already authorized is answered at once. Throws the error that
    // rejects the request.
    void activate(const AgentSecretRequest& request, bool presentPrompt);
    void presentPrompt();
    // Files a projectKeySet request for the field in the agent bridge, as an agent would, created
    // at `at`; throws when it cannot be filed.
    void fileEntryRequest(const std::string& project, const std::string& field, BridgeDate at);

    bool isReplacement() const { return isReplacement_; }
    bool canSubmit() const;
    void submit(std::function<void()> done = {});
    // Answers the request as cancelled, also while its own store waits for the device owner: the
    // owner's answer then stores nothing (decision UI-23).
    void cancel();
    // Records the receipt, reloads the registry, closes the prompt and clears the slot; throws
    // when the receipt cannot be recorded (nothing else changes then).
    void finish(const AgentSecretReceipt& receipt);

    ProjectKeyStore records() const { return ports_.records.value_or(ProjectKeyStore()); }
    // The app's busy state as the host holds it, which the desk's prompt shows.
    bool appIsBusy() const { return host_.isBusy(); }

private:
    void store(const AgentSecretRequest& request, SecretBytes normalized);
    // Whether the slot still holds this request (not cancelled or answered meanwhile).
    bool stillAsks(const AgentSecretRequest& request) const;

    Ports ports_;
    bool isReplacement_ = false;
};

}  // namespace vantle
