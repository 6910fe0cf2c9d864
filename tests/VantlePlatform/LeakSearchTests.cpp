// The leak search of a shared folder: with a start, only the regular files changed since then are
// read, and nothing mounted inside the folder (another file system, a chroot's /proc) is walked.

#include "support/ByteSearch.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace vantle {
namespace {

namespace fs = std::filesystem;

// The temporary stream is destroyed at the end of the statement, so the text is flushed and the
// file closed before a search reads it.
void writeText(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

TEST(LeakSearch, WithAStartOnlyFilesChangedSinceThenAreRead) {
    testing::TemporaryFolder folder{"vt-leak-search"};
    writeText(folder.path() / "earlier", "the needle");
    testing::SearchStart later = testing::SearchStart::now();
    // Moving the start a minute ahead makes the file just written count as older, without a sleep
    // in the test.
    later.at.tv_sec += 60;
    EXPECT_TRUE(testing::filesHoldingOutside(folder.path(), {"needle"}, {}, UINTMAX_MAX, later).empty()) << "written before the start";
    // This start is taken after the write, yet the file is still expected: a file written just
    // before the start must count as changed.
    EXPECT_EQ(testing::filesHoldingOutside(folder.path(), {"needle"}, {}, UINTMAX_MAX, testing::SearchStart::now()),
              std::vector<fs::path>{folder.path() / "earlier"});
    EXPECT_EQ(testing::filesHoldingOutside(folder.path(), {"needle"}, {}), std::vector<fs::path>{folder.path() / "earlier"})
        << "without a start every file is read";
}

// A shared folder holds other users' work: with owners named, only their files are read.
TEST(LeakSearch, WithOwnersOnlyTheirFilesAreRead) {
    if (::geteuid() != 0) GTEST_SKIP() << "handing a file to another user needs root";
    constexpr uid_t other = 65534;
    testing::TemporaryFolder folder{"vt-leak-search"};
    // Taken before both writes, so the time filter lets both files through and only the owner list
    // decides.
    const testing::SearchStart began = testing::SearchStart::now();
    writeText(folder.path() / "ours", "the needle");
    writeText(folder.path() / "theirs", "the needle");
    // An ASSERT, because without the handover both files would have one owner and the checks below
    // would say nothing about owners.
    ASSERT_EQ(::chown((folder.path() / "theirs").c_str(), other, other), 0);
    EXPECT_EQ(testing::filesHoldingOutside(folder.path(), {"needle"}, {}, UINTMAX_MAX, began, {::geteuid()}),
              std::vector<fs::path>{folder.path() / "ours"});
    EXPECT_EQ(testing::filesHoldingOutside(folder.path(), {"needle"}, {}, UINTMAX_MAX, began, {other}),
              std::vector<fs::path>{folder.path() / "theirs"});
    // Only the count is compared, so the order in which the two files are returned does not
    // matter.
    EXPECT_EQ(testing::filesHoldingOutside(folder.path(), {"needle"}, {}, UINTMAX_MAX, began).size(), 2u)
        << "without owners every file is read";
}

// Needs root, as the other mount tests do.
TEST(LeakSearch, WithAStartWhatIsMountedInsideIsNotWalked) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a file system needs root";
    testing::TemporaryFolder folder{"vt-leak-search"};
    const fs::path disk = folder.path() / "disk";
    const fs::path kernel = folder.path() / "proc";
    fs::create_directories(disk);
    fs::create_directories(kernel);
    // If this mount failed, the disk folder would be a plain folder and its file a rightful hit,
    // so the test stops here.
    ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0700"), 0);
    // A refused proc mount does not end the test: the tmpfs alone still shows the boundary. The
    // result is kept so that only a real mount is undone.
    const bool procMounted = ::mount("proc", kernel.c_str(), "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) == 0;
    // Taken before both writes, so "other work" is new enough to be read and only the file system
    // boundary can keep it out.
    const testing::SearchStart began = testing::SearchStart::now();
    writeText(disk / "other work", "the needle");
    writeText(folder.path() / "ours", "the needle");
    // An EXPECT, not an ASSERT: a failed ASSERT would return at once and skip the unmounts below,
    // which must run before the temporary folder is removed at the end of the scope.
    EXPECT_EQ(testing::filesHoldingOutside(folder.path(), {"needle"}, {}, 32 * 1024 * 1024, began),
              std::vector<fs::path>{folder.path() / "ours"});
    (void)::umount2(disk.c_str(), MNT_DETACH);
    if (procMounted) (void)::umount2(kernel.c_str(), MNT_DETACH);
}

}  // namespace
}  // namespace vantle
