#include "VantlePlatform/ProtectedGroup.h"

#include "VantlePlatform/TestHooks.h"
#include "VantlePlatform/UnixSocket.h"

#include <grp.h>
#include <unistd.h>

#include <vector>

namespace vantle::ProtectedGroup {

std::string name() {
#if defined(VANTLE_TEST_HOOKS)
    if (auto group = TestHooks::groupOverride()) return *group;
#endif
    return VANTLE_GROUP_DEFAULT;
}

std::optional<gid_t> id() {
    const std::string groupName = name();
    std::vector<char> buffer(16384);
    struct group entry {};
    struct group* found = nullptr;
    if (::getgrnam_r(groupName.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return std::nullopt;
    return found->gr_gid;
}

bool isHeldByThisProcess() {
    const auto gid = id();
    return gid && ::getegid() == *gid;
}

bool isHeldByPeer(int connection) {
    const auto peer = UnixSocket::peerCredentials(connection);
    if (!peer || !peer->isCurrentUser()) return false;
    const auto gid = id();
    return gid && peer->gid == *gid;
}

}  // namespace vantle::ProtectedGroup
