#pragma once

// Parties for the groups tests seed into a registry by hand.

#include "VantleDeviceProtocol/SecretGroup.h"

#include <string>

namespace vantle::testing {

// An equal party of one device, the key id alone (no public key retained), both added at `when`.
inline Party equalPartyOfOneDevice(std::string id, std::string displayName, std::string deviceKeyId, BridgeDate when) {
    Party party;
    party.id = std::move(id);
    party.displayName = std::move(displayName);
    party.role = PartyRole::equal;
    DeviceKeyReference device;
    device.id = std::move(deviceKeyId);
    device.addedAt = when;
    party.devices = {device};
    party.addedAt = when;
    return party;
}

}  // namespace vantle::testing
