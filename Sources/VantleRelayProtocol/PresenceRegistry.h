#pragma once

// Who is who among the devices of this computer's groups, for presence and peer documents.

#include "VantleDeviceProtocol/DevicePublicKey.h"
#include "VantleDeviceProtocol/SecretGroup.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::PresenceRegistry {

// The party of `group` whose devices list `deviceKeyID`, or nothing when none does. Key ids are
// compared whole and case-sensitively.
std::optional<Party> party(std::string_view deviceKeyID, const SecretGroup& group);

// Every device of every party, in party and then device order, but the one whose id is
// `localKeyId`. Devices without a retained key are peers too.
std::vector<DeviceKeyReference> peerDevices(const SecretGroup& group, std::string_view localKeyId);

// The group with `publicKey` retained on the device row that its key id names (the first such
// row, in the first party that lists it). A row that already holds the same key and keeps its
// label comes back unchanged, updatedAt included; otherwise the label (when given) and the key
// are set, updatedAt is now, and the group is validated. Throws RelayProtocolError::invalid "The
// device is not a member of this group" and "The existing device key does not match" (a
// retained key is never replaced), or the group's validation error.
SecretGroup retaining(const DevicePublicKey& publicKey, const std::optional<std::string>& label, const SecretGroup& group);

}  // namespace vantle::PresenceRegistry
