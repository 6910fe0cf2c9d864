#include "VantlePlatform/Files/VolumeFacts.h"

#include <gtest/gtest.h>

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

// Whether this process's root is a folder inside another root (a chroot), told by the first
// process's root where this process may look at it; a chroot's root is a mount point only when
// something was mounted there.
bool rootIsAChrootFolder() {
    struct stat own {
    }, first{};
    if (::stat("/", &own) != 0 || ::stat("/proc/1/root/", &first) != 0) return false;
    return own.st_dev != first.st_dev || own.st_ino != first.st_ino;
}

TEST(VolumeFacts, TheRootIsAMountPointAndAFolderBelowItIsNot) {
    EXPECT_FALSE(VolumeFacts::isMountPoint("/nonexistent-vantle-folder"));
    struct stat table {};
    if (::stat("/proc/self/mountinfo", &table) != 0) GTEST_SKIP() << "no /proc/self/mountinfo here: /proc is not mounted";
    if (rootIsAChrootFolder() && !VolumeFacts::isMountPoint("/"))
        GTEST_SKIP() << "the root here is a chroot's folder, which is no mount point";
    EXPECT_TRUE(VolumeFacts::isMountPoint("/"));
}

}  // namespace
}  // namespace vantle
