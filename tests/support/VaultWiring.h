#pragma once

// The tests' composition root: the vault model with every family of desks built on it and
// attached, as the app object wires them. A port a test leaves empty gets what the app gives it
// from elsewhere: the drafts Keychain the model probes is the intake desk's, one device-owner
// check serves every family, and access requests reach this computer through the device
// confirmations' identity, registry and relay.

#include "Vantle/VaultModel/VaultDesks.h"
#include "Vantle/VaultModel/VaultModel.h"
#include "support/VaultWiring.h"

#include <memory>
#include <utility>

namespace vantle::testing {

struct VaultWiring {
    VaultModel::Ports model;
    AgentRequestDesks::Ports requests;
    GroupDesks::Ports groups;
    AssistDesks::Ports assist;
    CustodyDesks::Ports custody;
    // Every family's device-owner check, where the family names none of its own.
    std::shared_ptr<DeviceAuthenticationEvaluating> deviceAuthenticator;
};

inline std::shared_ptr<VaultModel> wireVaultModel(VaultWiring wiring) {
    if (!wiring.requests.draftsKeychain) wiring.requests.draftsKeychain = wiring.model.keychain;
    if (!wiring.requests.deviceAuthenticator) wiring.requests.deviceAuthenticator = wiring.deviceAuthenticator;
    if (!wiring.groups.deviceAuthenticator) wiring.groups.deviceAuthenticator = wiring.deviceAuthenticator;
    if (!wiring.assist.deviceAuthenticator) wiring.assist.deviceAuthenticator = wiring.deviceAuthenticator;
    const DeviceConfirmationDesk::Ports& confirmation = wiring.groups.deviceConfirmation;
    AccessRequestPoll::Ports& requests = wiring.assist.accessRequests;
    if (!requests.identity) requests.identity = confirmation.identity;
    if (!requests.groups) requests.groups = confirmation.groups;
    if (!requests.mayHaveGroups) requests.mayHaveGroups = confirmation.mayHaveGroups;
    if (!requests.relay) requests.relay = confirmation.relay;
    auto model = VaultModel::make(std::move(wiring.model));
    VaultDesks desks{AgentRequestDesks::make(*model, std::move(wiring.requests)), GroupDesks::make(*model, std::move(wiring.groups)),
                     AssistDesks::make(*model, std::move(wiring.assist)), CustodyDesks::make(*model, std::move(wiring.custody))};
    model->attach(std::move(desks));
    return model;
}

}  // namespace vantle::testing
