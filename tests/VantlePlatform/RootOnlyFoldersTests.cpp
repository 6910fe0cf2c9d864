// A folder counts as root's alone only when it, every folder above it and every folder that holds
// a name of the path as given (a link included) belong to root and no group or other user may
// change them.

#include "VantlePlatform/Files/RootOnlyFolders.h"

#include "support/BuildPaths.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vantle {
namespace {

namespace fs = std::filesystem;

constexpr uid_t someoneElse = 65534;

TEST(RootOnlyFolders, OnlyAFolderNoGroupOrOtherUserMayChangeOnTheWholeWayCounts) {
    if (::geteuid() != 0) GTEST_SKIP() << "runs as root: the folders must belong to root";
    // The build tree, when root's alone all the way up, holds the fixture: below /tmp nothing is.
    const fs::path base = fs::path(VANTLE_BINARY_DIR) / "tests";
    fs::create_directories(base);
    if (!RootOnlyFolders::isRootOnly(base)) GTEST_SKIP() << base << " is not root's alone all the way up";
    const struct group* staff = ::getgrnam("staff");
    const gid_t group = staff != nullptr ? staff->gr_gid : 50;

    const testing::TemporaryFolder fixture("vt-root-only", base);
    ASSERT_EQ(::chmod(fixture.path().c_str(), 0755), 0);
    const auto folder = [&](const std::string& name, mode_t mode, uid_t owner = 0, gid_t folderGroup = 0) {
        const fs::path made = fixture.path() / name;
        fs::create_directory(made);
        EXPECT_EQ(::chown(made.c_str(), owner, folderGroup), 0);
        EXPECT_EQ(::chmod(made.c_str(), mode), 0);
        return made;
    };
    const fs::path plain = folder("plain", 0755);
    const fs::path changeable = folder("changeable", 0755, someoneElse);
    const fs::path link = changeable / "to-plain";
    fs::create_symlink(plain, link);
    const fs::path linkInRootsFolder = fixture.path() / "to-plain";
    fs::create_symlink(plain, linkInRootsFolder);

    struct Row {
        const char* what;
        fs::path folder;
        bool rootOnly;
    };
    const std::vector<Row> rows = {
        {"a root 0755 folder", plain, true},
        {"the same, group-writable (0775)", folder("group-writable", 0775), false},
        {"the same, writable by others (0757)", folder("other-writable", 0757), false},
        {"root's, writable by its group (root:staff 2775)", folder("staff", 02775, 0, group), false},
        {"root's 0755 below a folder of another user's", folder("changeable/inner", 0755), false},
        {"a link to a root-only folder, in a folder another user may change", link, false},
        {"a link to a root-only folder, in a folder of root's alone", linkInRootsFolder, true},
        {"a relative path", fs::path("usr/bin"), false},
        {"a folder that is not there", fixture.path() / "missing", false},
    };
    for (const Row& row : rows) EXPECT_EQ(RootOnlyFolders::isRootOnly(row.folder), row.rootOnly) << row.what << ": " << row.folder;

    // The search path keeps the root-only folders in their order and drops the others.
    EXPECT_EQ(RootOnlyFolders::searchPath(plain.string() + "::" + link.string() + ":" + linkInRootsFolder.string() + ":usr/bin"),
              plain.string() + ":" + linkInRootsFolder.string());
}

}  // namespace
}  // namespace vantle
