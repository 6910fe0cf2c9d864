#include "VantleAssistProtocol/AssistRendezvousPorts.h"

#include "VantleAssistProtocol/AccessCeremony.h"
#include "VantlePlatform/Crypto/Sha256.h"

#include <algorithm>
#include <map>

namespace vantle::AssistRendezvousPorts {

bool isPermitted(std::int64_t port) noexcept {
    return static_cast<std::uint64_t>(port) - static_cast<std::uint64_t>(rangeStart) < static_cast<std::uint64_t>(count);
}

std::int64_t hashPort(std::string_view groupId) {
    const Sha256Digest hash = Sha256::hash(ByteView(reinterpret_cast<const std::uint8_t*>(groupId.data()), groupId.size()));
    std::uint64_t prefix = 0;
    for (std::size_t i = 0; i < 8; ++i) prefix = (prefix << 8) | hash[i];
    return rangeStart + static_cast<std::int64_t>(prefix % static_cast<std::uint64_t>(legacyCount));
}

std::int64_t grantPort(const AccessRequest& request) {
    if (request.rendezvousPort && isPermitted(*request.rendezvousPort)) return *request.rendezvousPort;
    return hashPort(request.groupId);
}

std::optional<std::int64_t> freePort(std::string_view groupId, const std::set<std::int64_t>& held) {
    const std::int64_t offset = hashPort(groupId) - rangeStart;
    for (std::int64_t i = 0; i < legacyCount; ++i) {
        const std::int64_t port = rangeStart + (offset + i) % legacyCount;
        if (!held.contains(port)) return port;
    }
    for (std::int64_t port = rangeStart + legacyCount; port < rangeStart + count; ++port) {
        if (!held.contains(port)) return port;
    }
    return std::nullopt;
}

std::vector<Collision> collisions(const std::vector<CollisionEntry>& entries) {
    // An ordered map gives the ports ascending; each list keeps input order for the stable sort.
    std::map<std::int64_t, std::vector<const CollisionEntry*>> byPort;
    for (const auto& entry : entries) byPort[entry.port].push_back(&entry);
    std::vector<Collision> result;
    for (auto& [port, group] : byPort) {
        if (group.size() < 2) continue;
        std::stable_sort(group.begin(), group.end(),
                         [](const CollisionEntry* a, const CollisionEntry* b) { return a->createdAt < b->createdAt; });
        Collision collision{port, {}};
        for (const auto* entry : group) collision.requestIds.push_back(entry->requestId);
        result.push_back(std::move(collision));
    }
    return result;
}

}  // namespace vantle::AssistRendezvousPorts
