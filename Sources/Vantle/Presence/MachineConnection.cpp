/*
 * Answers whether and where a device key belongs, by asking PresenceRegistry::party about the
 * groups one after another.
 */
#include "Vantle/Presence/MachineConnection.h"

#include "VantleRelayProtocol/PresenceRegistry.h"

namespace vantle::MachineConnection {

// Stops at the first match; no groups means false.
bool isConnected(const std::vector<SecretGroup>& groups, std::string_view localDeviceKeyID) {
    for (const auto& group : groups) {
        if (PresenceRegistry::party(localDeviceKeyID, group)) return true;
    }
    return false;
}

// For the same input the list is empty exactly when isConnected() is false.
std::vector<std::string> projectNames(const std::vector<SecretGroup>& groups, std::string_view localDeviceKeyID) {
    std::vector<std::string> names;
    for (const auto& group : groups) {
        if (PresenceRegistry::party(localDeviceKeyID, group)) names.push_back(group.displayName);
    }
    return names;
}

bool seedFromDefaults(const UserDefaults& defaults) { return defaults.boolean(isConnectedDefaultsKey).value_or(true); }

}  // namespace vantle::MachineConnection
