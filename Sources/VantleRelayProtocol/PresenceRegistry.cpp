#include "VantleRelayProtocol/PresenceRegistry.h"

namespace vantle::PresenceRegistry {

std::optional<Party> party(std::string_view deviceKeyID, const SecretGroup& group) {
    for (const auto& member : group.parties) {
        for (const auto& device : member.devices) {
            if (device.id == deviceKeyID) return member;
        }
    }
    return std::nullopt;
}

}  // namespace vantle::PresenceRegistry
