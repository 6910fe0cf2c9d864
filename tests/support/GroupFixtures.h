#pragma once

// Parties and groups the tests seed into a registry by hand.

#include "VantleDeviceProtocol/DeviceIdentity.h"
#include "VantleDeviceProtocol/SecretGroup.h"

#include <string>
#include <utility>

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

// A device row that holds the key id alone.
inline DeviceKeyReference deviceOf(const DeviceIdentity& device) {
    DeviceKeyReference reference;
    reference.id = device.publicKey().keyID();
    return reference;
}

// A party of one device, known by its key id.
inline Party partyOf(std::string id, std::string displayName, const DeviceIdentity& device) {
    return Party{.id = std::move(id), .displayName = std::move(displayName), .devices = {deviceOf(device)}};
}

// A group of the two parties given, in that order.
inline SecretGroup groupOf(std::string id, std::string project, std::string displayName, Party first, Party second) {
    SecretGroup group;
    group.id = std::move(id);
    group.project = std::move(project);
    group.displayName = std::move(displayName);
    group.parties = {std::move(first), std::move(second)};
    return group;
}

}  // namespace vantle::testing
