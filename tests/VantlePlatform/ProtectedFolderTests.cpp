// Reaching a folder of the protected state, over real files: each component and lock file is
// left in its private mode, and one already in it is not written again (every start reaches the
// same folders, and a change of mode is an inode write).

#include "VantlePlatform/ItemStore/ProtectedFolder.h"
#include "support/ProtectedStateFixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace vantle {
namespace {

namespace fs = std::filesystem;

struct stat statusOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status;
}

bool sameChangeTime(const struct stat& a, const struct stat& b) {
    return a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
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
    const struct stat innerBefore = statusOf(inner);
    // A write of the mode would move the change time past this.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

    {
        const ProtectedFolder folder = ProtectedFolder::open("Things/v1");
        (void)folder.lockFile("things.lock");
    }
    EXPECT_EQ(statusOf(outer).st_mode & 07777, 0700u);
    EXPECT_EQ(statusOf(lock).st_mode & 07777, 0600u);
    const struct stat innerAfter = statusOf(inner);
    EXPECT_EQ(innerAfter.st_mode & 07777, 0700u);
    EXPECT_TRUE(sameChangeTime(innerBefore, innerAfter)) << "a folder already 0700 was written";

    const struct stat lockBefore = statusOf(lock);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    {
        const ProtectedFolder folder = ProtectedFolder::open("Things/v1");
        (void)folder.lockFile("things.lock");
    }
    EXPECT_TRUE(sameChangeTime(lockBefore, statusOf(lock))) << "a lock file already 0600 was written";
}

}  // namespace
}  // namespace vantle
