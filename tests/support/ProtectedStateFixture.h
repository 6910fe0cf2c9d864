#pragma once

// Stands in for an installed system's protected state, so that stores of secrets run in an
// unprivileged test: a private temporary folder as the protected state root (it belongs to the
// test's user and effective group and is closed to others, as mkdtemp makes it), and the test's
// own effective group as the protected group, which the test process therefore holds. Both go
// through the test build's overrides, set for this process while the stand-in lives and handed
// to the executables a test starts through environment().

#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "support/TemporaryFolder.h"

#include <grp.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace vantle::testing {

class ProtectedStateStandIn {
public:
    ProtectedStateStandIn() : root_("vt-state") {
        group_ = groupName(::getegid());
        TestHooks::setStateRootOverride(root_.path());
        TestHooks::setGroupOverride(group_);
    }
    ~ProtectedStateStandIn() {
        TestHooks::setStateRootOverride(std::nullopt);
        TestHooks::setGroupOverride(std::nullopt);
    }
    ProtectedStateStandIn(const ProtectedStateStandIn&) = delete;
    ProtectedStateStandIn& operator=(const ProtectedStateStandIn&) = delete;

    const std::filesystem::path& root() const { return root_.path(); }
    const std::string& group() const { return group_; }
    // This user's folder below the root, where the item store lives.
    std::filesystem::path userFolder() const { return Locations::protectedStateFolder(::getuid()); }

    // The variables that give an executable of the test build the same stand-in.
    std::vector<std::string> environment() const {
        return {"VANTLE_TEST_STATE_ROOT=" + root_.path().string(), "VANTLE_TEST_GROUP=" + group_};
    }

    // The name of a group from the group database.
    static std::string groupName(gid_t gid) {
        std::vector<char> buffer(16384);
        struct group entry {};
        struct group* found = nullptr;
        if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
            throw std::runtime_error("no name for group " + std::to_string(gid));
        return found->gr_name;
    }

private:
    TemporaryFolder root_;  // the test's user's own, closed to others
    std::string group_;
};

// One stand-in shared by every holder alive at the same time (two devices of one test, each with
// folders of its own below it): the overrides are the process's, so two stand-ins must not overlap.
inline std::shared_ptr<ProtectedStateStandIn> sharedProtectedState() {
    static std::weak_ptr<ProtectedStateStandIn> current;
    if (std::shared_ptr<ProtectedStateStandIn> held = current.lock()) return held;
    auto made = std::make_shared<ProtectedStateStandIn>();
    current = made;
    return made;
}

}  // namespace vantle::testing
