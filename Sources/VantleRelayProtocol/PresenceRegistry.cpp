#include "VantleRelayProtocol/PresenceRegistry.h"

#include "VantleRelayProtocol/RelayProtocolError.h"
#include "VantlePlatform/Base/Clock.h"

#include <chrono>

namespace vantle::PresenceRegistry {

std::optional<Party> party(std::string_view deviceKeyID, const SecretGroup& group) {
    for (const auto& member : group.parties) {
        for (const auto& device : member.devices) {
            if (device.id == deviceKeyID) return member;
        }
    }
    return std::nullopt;
}

std::vector<DeviceKeyReference> peerDevices(const SecretGroup& group, std::string_view localKeyId) {
    std::vector<DeviceKeyReference> peers;
    for (const auto& member : group.parties) {
        for (const auto& device : member.devices) {
            if (device.id != localKeyId) peers.push_back(device);
        }
    }
    return peers;
}

SecretGroup retaining(const DevicePublicKey& publicKey, const std::optional<std::string>& label, const SecretGroup& group) {
    const std::string keyId = publicKey.keyID();
    SecretGroup updated = group;
    for (auto& member : updated.parties) {
        for (auto& device : member.devices) {
            if (device.id != keyId) continue;
            if (device.publicKey) {
                if (*device.publicKey != publicKey) RelayProtocolError::refuse("The existing device key does not match");
                if (!label || label == device.label) return group;
            }
            if (label) device.label = label;
            device.publicKey = publicKey;
            updated.updatedAt = std::chrono::time_point_cast<std::chrono::seconds>(Clock::system().now());
            updated.validate();
            return updated;
        }
    }
    RelayProtocolError::refuse("The device is not a member of this group");
}

}  // namespace vantle::PresenceRegistry
