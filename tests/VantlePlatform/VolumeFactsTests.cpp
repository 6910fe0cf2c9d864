#include "VantlePlatform/Files/VolumeFacts.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <string>

namespace vantle {
namespace {

TEST(VolumeFacts, AMountTableFieldTurnsItsOctalEscapesBackIntoTheirBytesAndLeavesAnythingElse) {
    struct Case {
        std::string field;
        std::string text;
    };
    const Case cases[] = {
        {"/mnt/usb", "/mnt/usb"},
        {"/media/me/My\\040Disk", "/media/me/My Disk"},
        {"\\011\\012\\134", "\t\n\\"},
        {"/end\\040", "/end "},
        // Too short or not octal: the backslash stands for itself.
        {"/short\\04", "/short\\04"},
        {"/eight\\080", "/eight\\080"},
        {"\\", "\\"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        EXPECT_EQ(VolumeFacts::unescapedMountField(c.field), c.text);
    }
}

// Whether the kernel says this process's root is not the root of a mount: a chroot's folder,
// which no mount table lists as one. Nothing when the kernel does not tell.
bool rootIsNoMountRoot() {
    struct statx root {};
    if (::statx(AT_FDCWD, "/", 0, STATX_BASIC_STATS, &root) != 0 || (root.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) == 0) return false;
    return (root.stx_attributes & STATX_ATTR_MOUNT_ROOT) == 0;
}

TEST(VolumeFacts, TheRootIsAMountPointAndAFolderBelowItIsNot) {
    EXPECT_FALSE(VolumeFacts::isMountPoint("/nonexistent-vantle-folder"));
    struct stat table {};
    if (::stat("/proc/self/mountinfo", &table) != 0) GTEST_SKIP() << "no /proc/self/mountinfo here: /proc is not mounted";
    if (rootIsNoMountRoot()) GTEST_SKIP() << "the root here is a chroot's folder, which is no mount point";
    EXPECT_TRUE(VolumeFacts::isMountPoint("/"));
}

}  // namespace
}  // namespace vantle
