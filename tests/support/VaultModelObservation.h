#pragma once

// Follows the vault model and every desk it holds by property name, as the app's relay does, so a
// test can record what changed in the order it was published.

#include "Vantle/VaultModel/VaultModel.h"
#include "VantleDocuments/EnumNames.h"

#include <functional>
#include <string_view>
#include <vector>

namespace vantle::testing {

inline std::vector<Subscription> followVaultModel(VaultModel& model, std::function<void(std::string_view)> record) {
    std::vector<Subscription> following;
    auto follow = [&](auto& observed) {
        using Property = typename std::remove_reference_t<decltype(observed)>::Property;
        following.push_back(observed.observeAll([record](Property property) { record(rawValue(property)); }));
    };
    follow(model);
    follow(*model.secretIntakeDesk());
    follow(*model.operatorCredentialDesk());
    follow(*model.projectKeyDesk());
    follow(*model.planSittingDesk());
    follow(*model.assistDesk());
    follow(*model.deviceConfirmationDesk());
    follow(*model.accessApprovalDesk());
    follow(*model.peerSecretEntryDesk());
    follow(*model.assistConnectorDesk());
    follow(*model.generatedSecretDesk());
    follow(*model.credentialPlanDesk());
    return following;
}

}  // namespace vantle::testing
