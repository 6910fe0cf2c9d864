/*
 * Runs the private file calls against real files and checks modes, contents and directory entries
 * through the file system afterwards. Each PrivateFiles test builds its own temporary folder, so
 * entry counts there are exact and a stray file shows up as a wrong number. Refusals are checked
 * by the kind or error number the exception carries, and then by what the refused call left on
 * disk. The last two tests cover process-wide state instead: signal handling on broken pipes, and
 * the home folder override, which has to be reset before later tests run.
 */
#include "VantlePlatform/Files/PrivateFiles.h"
#include "VantlePlatform/Net/NoSignalWrite.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "VantlePlatform/Files/UserFolders.h"

#include "support/FileContents.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;

using testing::modeOf;

// Reads through PrivateFiles::read with a limit of 1 MiB (1 << 20 bytes), so a path that is still
// a symbolic link throws here instead of giving its target's content.
std::string contentOf(const fs::path& path) { return stringOf(PrivateFiles::read(path, 1 << 20)); }

TEST(PrivateFiles, EnsureDirectoryCreatesTheWholeChainAtSevenHundred) {
    TemporaryFolder temp{"vt-private-files"};
    const auto folder = temp.path() / "a" / "b" / "c";
    PrivateFiles::ensureDirectory(folder);
    // The two parents are checked as well as the leaf, since a chain with only its last folder at
    // 0700 would otherwise pass.
    for (const auto& path : {temp.path() / "a", temp.path() / "a" / "b", folder}) EXPECT_EQ(modeOf(path), 0700u) << path;
    PrivateFiles::requirePrivateDirectory(folder);
}

TEST(PrivateFiles, EnsureDirectoryTightensOrRequiresTheMode) {
    TemporaryFolder temp{"vt-private-files"};
    const auto folder = temp.path() / "wide";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    // mkdir filters its mode through the umask: under 077 the folder would start at 0700 and the
    // require case below would have nothing to refuse. chmod sets 0755 exactly.
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    try {
        PrivateFiles::ensureDirectory(folder, PrivateFiles::ModePolicy::require);
        FAIL() << "a 0755 folder was accepted";
    } catch (const PrivateFileError& error) {
        EXPECT_EQ(error.kind(), PrivateFileError::Case::wrongMode);
    }
    // A refusal under ModePolicy::require leaves the mode as it was; the default policy in the
    // next call is the one that changes 0755 to 0700.
    EXPECT_EQ(modeOf(folder), 0755u);
    PrivateFiles::ensureDirectory(folder);
    EXPECT_EQ(modeOf(folder), 0700u);
}

TEST(PrivateFiles, EnsureDirectoryRefusesWhatIsNotARealFolder) {
    TemporaryFolder temp{"vt-private-files"};
    const auto real = temp.path() / "real";
    PrivateFiles::ensureDirectory(real);
    const auto link = temp.path() / "link";
    const auto dangling = temp.path() / "dangling";
    const auto file = temp.path() / "file";
    ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
    ASSERT_EQ(::symlink((temp.path() / "nowhere").c_str(), dangling.c_str()), 0);
    PrivateFiles::writeAtomically(file, viewOf("x"));
    for (const auto& path : {link, dangling, file}) {
        try {
            PrivateFiles::ensureDirectory(path);
            // ADD_FAILURE, unlike FAIL, does not return, so the remaining paths are still tried.
            ADD_FAILURE() << "accepted " << path;
        } catch (const PrivateFileError& error) {
            EXPECT_EQ(error.kind(), PrivateFileError::Case::notDirectory) << path;
        }
    }
    // The dangling link must not be followed either: creating a folder at its target would leave
    // "nowhere" behind.
    EXPECT_FALSE(fs::exists(temp.path() / "nowhere"));
}

TEST(PrivateFiles, WriteAtomicallyReplacesWholeAtSixHundredAndLeavesNoTemporaryFile) {
    TemporaryFolder temp{"vt-private-files"};
    const auto file = temp.path() / "store.json";
    ASSERT_EQ(::close(::open(file.c_str(), O_CREAT | O_WRONLY, 0644)), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    // The first text is 21 bytes and the second 6, so an overwrite in place without truncation
    // would leave a tail after "second".
    PrivateFiles::writeAtomically(file, viewOf("first, longer content"));
    PrivateFiles::writeAtomically(file, viewOf("second"));
    EXPECT_EQ(contentOf(file), "second");
    EXPECT_EQ(modeOf(file), 0600u);
    // One entry means store.json alone; a leftover temporary file would make it 2.
    EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 1);
}

TEST(PrivateFiles, WriteAtomicallyReplacesASymbolicLinkWithoutWritingThroughIt) {
    TemporaryFolder temp{"vt-private-files"};
    const auto target = temp.path() / "target";
    const auto link = temp.path() / "link";
    PrivateFiles::writeAtomically(target, viewOf("untouched"));
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    PrivateFiles::writeAtomically(link, viewOf("new"));
    EXPECT_EQ(contentOf(target), "untouched");
    EXPECT_FALSE(fs::is_symlink(link));
    // This read also depends on the link being gone, as read refuses links.
    EXPECT_EQ(contentOf(link), "new");
}

TEST(PrivateFiles, WriteNewAndRenameNoReplaceNeverOverwrite) {
    TemporaryFolder temp{"vt-private-files"};
    const auto file = temp.path() / "claim";
    PrivateFiles::writeNew(file, viewOf("first"));
    try {
        PrivateFiles::writeNew(file, viewOf("second"));
        FAIL() << "writeNew replaced an existing file";
    } catch (const SystemError& error) {
        EXPECT_EQ(error.errorNumber(), EEXIST);
    }
    const auto other = temp.path() / "other";
    PrivateFiles::writeAtomically(other, viewOf("other"));
    // The failed rename must leave both names in place: "claim" keeps "first", and "other" has to
    // survive for the rename to "moved" below.
    EXPECT_THROW(PrivateFiles::renameNoReplace(other, file), SystemError);
    EXPECT_EQ(contentOf(file), "first");
    PrivateFiles::renameNoReplace(other, temp.path() / "moved");
    EXPECT_EQ(contentOf(temp.path() / "moved"), "other");
    EXPECT_FALSE(fs::exists(other));
    // Only "claim" and "moved" remain, so the refused writeNew left nothing behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 2);
}

TEST(PrivateFiles, ReadRefusesLinksOtherKindsAndOversizedFiles) {
    TemporaryFolder temp{"vt-private-files"};
    const auto file = temp.path() / "file";
    PrivateFiles::writeAtomically(file, viewOf("12345"));
    const auto link = temp.path() / "link";
    ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
    const auto fifo = temp.path() / "fifo";
    // A plain blocking open of a FIFO for reading waits until a writer appears, and none does
    // here, so such a reader would hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    EXPECT_EQ(contentOf(file), "12345");
    // The limit is inclusive: 5 bytes pass a limit of 5, while the limit of 4 in the table gives
    // tooLarge.
    EXPECT_EQ(stringOf(PrivateFiles::read(file, 5)), "12345");
    struct Case {
        fs::path path;
        std::size_t limit;
        PrivateFileError::Case expected;
    } cases[] = {
        {link, 100, PrivateFileError::Case::notRegularFile},
        {fifo, 100, PrivateFileError::Case::notRegularFile},
        {temp.path(), 100, PrivateFileError::Case::notRegularFile},
        {file, 4, PrivateFileError::Case::tooLarge},
    };
    for (const auto& c : cases) {
        try {
            PrivateFiles::read(c.path, c.limit);
            ADD_FAILURE() << "read " << c.path;
        } catch (const PrivateFileError& error) {
            EXPECT_EQ(error.kind(), c.expected) << c.path;
        }
    }
    // A missing file is an empty optional from readIfExists but an exception from read.
    EXPECT_FALSE(PrivateFiles::readIfExists(temp.path() / "missing", 10).has_value());
    EXPECT_THROW(PrivateFiles::read(temp.path() / "missing", 10), SystemError);
}

TEST(PrivateFiles, RemoveTakesTheLinkNotItsTarget) {
    TemporaryFolder temp{"vt-private-files"};
    const auto file = temp.path() / "file";
    const auto link = temp.path() / "link";
    PrivateFiles::writeAtomically(file, viewOf("x"));
    ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
    EXPECT_TRUE(PrivateFiles::remove(link));
    EXPECT_TRUE(fs::exists(file));
    // The link is already gone, so the second call reports false without throwing.
    EXPECT_FALSE(PrivateFiles::remove(link));
}

TEST(NoSignalWrite, AClosedReaderGivesEpipeAndTheProcessLives) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);
    // The result is the error number itself, not -1. SIGPIPE's default action would end the whole
    // test process here.
    EXPECT_EQ(writeAllNoSignal(ends[1], viewOf("lost")), EPIPE);
    ::close(ends[1]);

    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ::close(pair[0]);
    EXPECT_EQ(writeAllNoSignal(pair[1], viewOf("lost")), EPIPE);
    ::close(pair[1]);

    // The broken pipe left no signal waiting to be delivered later, and the mask is as before.
    sigset_t pending;
    // A SIGPIPE that was blocked during the write and never consumed would still be pending here.
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
    sigset_t mask;
    // With a null new set the call only reads the mask, and SIG_SETMASK has no effect.
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    EXPECT_EQ(sigismember(&mask, SIGPIPE), 0);
}

TEST(UserFolders, TheTestHomeReplacesTheUserDatabaseHome) {
    TestHooks::setHomeOverride(fs::path("/tmp/vt-home-for-test"));
    EXPECT_EQ(UserFolders::home(), fs::path("/tmp/vt-home-for-test"));
    EXPECT_EQ(UserFolders::vantleSupport(), fs::path("/tmp/vt-home-for-test/.local/share/Vantle"));
    EXPECT_EQ(UserFolders::configFolder(), fs::path("/tmp/vt-home-for-test/.config/Vantle"));
    TestHooks::setHomeOverride(std::nullopt);

    // Without the override, $HOME plays no part.
    if (!TestHooks::homeOverride()) {
        const char* saved = std::getenv("HOME");
        // Copied because setenv may invalidate the pointer getenv returned.
        std::string previous = saved ? saved : "";
        ::setenv("HOME", "/tmp/not-the-home", 1);
        auto home = UserFolders::homeIfKnown();
        if (saved) ::setenv("HOME", previous.c_str(), 1);
        // No known home is accepted too; only a home taken from $HOME fails.
        if (home) {
            EXPECT_NE(*home, fs::path("/tmp/not-the-home"));
        }
    }
}

}  // namespace
}  // namespace vantle
