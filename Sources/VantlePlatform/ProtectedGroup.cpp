/*
 * Resolves the configured group name to an id and compares that id with the effective group of
 * this or another process. The group is looked up anew at each check, and a missing group makes
 * the check answer false.
 */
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
    // getgrnam_r also returns 0 when no such group exists; only the null `found` tells that.
    if (::getgrnam_r(groupName.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return std::nullopt;
    return found->gr_gid;
}

bool isHeldByThisProcess() {
    const auto gid = id();
    return gid && ::getegid() == *gid;
}

bool isHeldBy(uid_t user, gid_t effectiveGroup) {
    if (user != ::getuid()) return false;
    const auto gid = id();
    return gid && effectiveGroup == *gid;
}

bool isHeldByPeer(int connection) {
    const auto peer = UnixSocket::peerCredentials(connection);
    return peer && isHeldBy(peer->uid, peer->gid);
}

}  // namespace vantle::ProtectedGroup
