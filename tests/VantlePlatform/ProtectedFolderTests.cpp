// Reaching a folder of the protected state, over real files: each component and lock file is
// left in its private mode, and one already in it is not written again (every start reaches the
// same folders, and a change of mode is an inode write).

#include "VantlePlatform/ItemStore/ProtectedFolder.h"
#include "support/FileContents.h"
#include "support/ProtectedStateFixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <thread>

namespace vantle {
namespace {

namespace fs = std::filesystem;

using testing::modeOf;

// When the inode of a file or folder itself last changed, in nanoseconds.
std::int64_t changeTimeOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_ctim.tv_sec * 1'000'000'000LL + status.st_ctim.tv_nsec;
}

TEST(ProtectedFolder, EachFolderAndLockIsPutInItsModeAndNoneAlreadyInItIsWritten) {
    testing::ProtectedStateStandIn state;
    {
        const ProtectedFolder folder = ProtectedFolder::open("Things/v1");
        (void)folder.lockFile("things.lock");
    }
    const fs::path outer = ProtectedFolder::pathOf("Things");
    const fs::path inner = ProtectedFolder::pathOf("Things/v1");
    const fs::path lock = inner / "things.lock";
    fs::permissions(outer, fs::perms(0750), fs::perm_options::replace);
    fs::permissions(lock, fs::perms(0640), fs::perm_options::replace);
    const std::int64_t innerBefore = changeTimeOf(inner);
    // A write of the mode would move the change time past this.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

    {
        const ProtectedFolder folder = ProtectedFolder::open("Things/v1");
        (void)folder.lockFile("things.lock");
    }
    EXPECT_EQ(modeOf(outer), 0700u);
    EXPECT_EQ(modeOf(lock), 0600u);
    EXPECT_EQ(modeOf(inner), 0700u);
    EXPECT_EQ(changeTimeOf(inner), innerBefore) << "a folder already 0700 was written";

    const std::int64_t lockBefore = changeTimeOf(lock);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    {
        const ProtectedFolder folder = ProtectedFolder::open("Things/v1");
        (void)folder.lockFile("things.lock");
    }
    EXPECT_EQ(changeTimeOf(lock), lockBefore) << "a lock file already 0600 was written";
}

}  // namespace
}  // namespace vantle
