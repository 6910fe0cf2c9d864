#pragma once

// Whether this computer is connected: its device key belongs to a party of at least one of its
// groups. The presence model publishes the answer after each refresh and stores it under
// "vt.machine.isConnected"; at launch, before any refresh, the stored answer is the seed, but
// only while at least one group exists.

#include "VantleDeviceProtocol/SecretGroup.h"
#include "VantlePlatform/Session/UserDefaults.h"

#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::MachineConnection {

inline constexpr std::string_view isConnectedDefaultsKey = "vt.machine.isConnected";

// True when a party of some group, tried in order, lists the key id among its devices.
bool isConnected(const std::vector<SecretGroup>& groups, std::string_view localDeviceKeyID);

// The displayName of every group with a party that lists the key id, in order, duplicates kept.
std::vector<std::string> projectNames(const std::vector<SecretGroup>& groups, std::string_view localDeviceKeyID);

// The seed once the registry holds at least one group: the stored boolean, or true when nothing
// of that type is stored.
bool seedFromDefaults(const UserDefaults& defaults);

// The connected state to show before the first refresh. False when the registry's groups
// cannot be read or there is none, whatever is stored; otherwise seedFromDefaults(). The
// registry is the group store (anything whose groups() gives the groups or throws).
template <class Registry>
bool seedIsConnected(const Registry& registry, const UserDefaults& defaults) {
    try {
        if (registry.groups().empty()) return false;
    } catch (const std::exception&) {
        return false;
    }
    return seedFromDefaults(defaults);
}

}  // namespace vantle::MachineConnection
