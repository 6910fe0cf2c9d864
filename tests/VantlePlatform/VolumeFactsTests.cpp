#include "VantlePlatform/Files/VolumeFacts.h"

#include <gtest/gtest.h>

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

TEST(VolumeFacts, TheRootIsAMountPointAndAFolderBelowItIsNot) {
    EXPECT_TRUE(VolumeFacts::isMountPoint("/"));
    EXPECT_FALSE(VolumeFacts::isMountPoint("/nonexistent-vantle-folder"));
}

}  // namespace
}  // namespace vantle
