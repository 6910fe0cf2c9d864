/*
 * Checks that a lock file lets one GUI instance run at a time, and which command lines ask for
 * that lock. acquire creates the private folder and file and returns an owner; the lock lasts as
 * long as that object or its process. The tests hold it within the same process and in a forked
 * child, then put links, a second hard link, a pipe and wide modes in its way. Errors are compared
 * as whole values, including the failing step and errno where there is one.
 */
#include "Vantle/Entry/GUIInstanceOwnership.h"

#include "VantlePlatform/TestHooks/TestHooks.h"
#include "support/FileContents.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vantle {

// PrintTo is the name gtest looks for when it shows a value in a failure message; here it writes
// the error's own sentence.
void PrintTo(const GUIInstanceOwnership::OwnershipError& error, std::ostream* out) { *out << error.what(); }

namespace {

namespace fs = std::filesystem;
using OwnershipError = GUIInstanceOwnership::OwnershipError;

class GUIInstanceOwnershipTest : public ::testing::Test {
protected:
    // Only works out the paths. Neither the folder nor the file exists yet, so a test that wants
    // something in the way creates it first.
    void SetUp() override {
        folder_ = root_ / "Runtime" / "v1";
        lockFile_ = folder_ / "gui-instance.lock";
    }

    // Runs acquire and gives the error it throws (or fails when it does not throw).
    OwnershipError acquireError() {
        try {
            // The returned owner is dropped at once, so an acquire that unexpectedly succeeds does
            // not keep the lock.
            GUIInstanceOwnership::acquire(lockFile_);
        } catch (const OwnershipError& error) {
            return error;
        }
        ADD_FAILURE() << "acquire succeeded";
        // A filler value after the recorded failure, so a test expecting unsafePath cannot pass by
        // it.
        return OwnershipError::unsafePath();
    }

    const vantle::testing::TemporaryFolder rootFolder_{"vantle-gui-lock", "/tmp"};
    const fs::path root_ = rootFolder_.path();
    fs::path folder_, lockFile_;
};

TEST(GUIInstanceOwnershipClaim, OnlyRunsThatBecomeTheGUIClaimTheLock) {
    struct Row {
        std::vector<std::string> arguments;
        bool launchHealth;
        bool claims;
    };
    // Without launchHealth, each argument has to be --show-secrets or --show-setup, in any number,
    // and an empty list claims too. With launchHealth the claim is made even for arguments that
    // are refused otherwise.
    const Row rows[] = {
        {{}, false, true},
        {{"--show-secrets"}, false, true},
        {{"--show-setup"}, false, true},
        {{"--show-setup", "--show-secrets", "--show-setup"}, false, true},
        {{"--show-secrets", "--json"}, false, false},
        {{"--show-setup", "--diagnostics"}, false, false},
        {{"--diagnostics"}, false, false},
        {{"--json", "--show-secrets"}, false, false},
        {{"--diagnostics", "--json"}, true, true},
        // A first argument that is no flag never becomes the GUI (the entry refuses it).
        {{"-psn_0_12345"}, false, false},
        {{"open", "--diagnostics"}, false, false},
        {{""}, false, false},
    };
    for (const Row& row : rows) {
        std::string shown;
        // The brackets tell a list holding one empty argument, shown as [], from an empty list,
        // shown as nothing.
        for (const auto& argument : row.arguments) shown += "[" + argument + "]";
        EXPECT_EQ(GUIInstanceOwnership::shouldClaim(row.arguments, row.launchHealth), row.claims)
            << shown << " launchHealth=" << row.launchHealth;
    }
}

TEST_F(GUIInstanceOwnershipTest, LockFileLivesInTheRuntimeFolderOfTheDataFolder) {
    TestHooks::setHomeOverride(root_);
    EXPECT_EQ(GUIInstanceOwnership::applicationLockFilePath(), root_ / ".local/share/Vantle/Runtime/v1/gui-instance.lock");
    // The override would outlast this test if it were not cleared. The check above is an EXPECT,
    // so a mismatch does not skip this step.
    TestHooks::setHomeOverride(std::nullopt);
}

TEST_F(GUIInstanceOwnershipTest, CreatesPrivateFolderAndFileAndHoldsTheLockUntilReleased) {
    auto first = GUIInstanceOwnership::acquire(lockFile_);
    struct stat status {};
    ASSERT_EQ(::stat(folder_.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat(lockFile_.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);

    // A second open file description of the same process is refused like another process.
    EXPECT_EQ(acquireError(), OwnershipError::alreadyOwned());
    // Destroying the owner releases the lock without removing the file, so the next acquire opens
    // a file that already exists.
    first.reset();
    EXPECT_NE(GUIInstanceOwnership::acquire(lockFile_), nullptr);
    EXPECT_TRUE(fs::exists(lockFile_)) << "the lock file is never deleted";
}

TEST_F(GUIInstanceOwnershipTest, AnotherProcessHoldingTheLockGivesAlreadyOwnedUntilItIsKilled) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        try {
            // The byte is written only after acquire has returned, so the parent never tests the
            // lock too early. held stays in scope through the endless pause.
            auto held = GUIInstanceOwnership::acquire(lockFile_);
            (void)!::write(ready[1], "1", 1);
            for (;;) ::pause();
        } catch (...) {
            ::_exit(1);
        }
    }
    ::close(ready[1]);
    char byte = 0;
    // Blocks until the child holds the lock. If its acquire throws, the child exits, the last
    // write end closes, and read gives 0 instead of waiting forever; that is why the parent closes
    // its own write end first.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);

    EXPECT_EQ(acquireError(), OwnershipError::alreadyOwned());
    ::kill(child, SIGKILL);
    // SIGKILL runs no destructors, so the lock can only be freed by the system when the process
    // ends. Waiting for the child makes sure that has happened before the next acquire.
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_NE(GUIInstanceOwnership::acquire(lockFile_), nullptr) << "a killed holder leaves no stale lock";
}

TEST_F(GUIInstanceOwnershipTest, SymbolicLinkInPlaceOfTheLockFileIsNotFollowed) {
    fs::create_directories(folder_);
    fs::path target = root_ / "target";
    { std::ofstream(target) << "keep"; }
    fs::create_symlink(target, lockFile_);
    // Opening a link with O_NOFOLLOW fails with ELOOP, and the error names the step as lock-file.
    EXPECT_EQ(acquireError(), OwnershipError::unavailable("lock-file", ELOOP));
    EXPECT_EQ(testing::readText(target), "keep");
}

TEST_F(GUIInstanceOwnershipTest, SymbolicLinkInPlaceOfTheFolderIsNotFollowed) {
    fs::create_directories(root_ / "Runtime");
    fs::create_directories(root_ / "elsewhere");
    fs::create_directory_symlink(root_ / "elsewhere", folder_);
    // O_DIRECTORY with O_NOFOLLOW refuses a link in place of the folder with ENOTDIR.
    EXPECT_EQ(acquireError(), OwnershipError::unavailable("directory", ENOTDIR));
    // Had the link been followed, the lock file would have been created in the folder behind it.
    EXPECT_FALSE(fs::exists(root_ / "elsewhere" / "gui-instance.lock"));
}

TEST_F(GUIInstanceOwnershipTest, SecondHardLinkToTheLockFileIsUnsafe) {
    fs::create_directories(folder_);
    { std::ofstream(lockFile_) << ""; }
    // The file now has two names and a link count of 2. It can still be opened, so the refusal is
    // unsafePath and not unavailable.
    fs::create_hard_link(lockFile_, root_ / "second-name");
    EXPECT_EQ(acquireError(), OwnershipError::unsafePath());
}

TEST_F(GUIInstanceOwnershipTest, LockFileThatIsNotARegularFileIsUnsafe) {
    fs::create_directories(folder_);
    // An open for reading or writing alone can wait for the other end of a pipe, and here nobody
    // opens it, so the test also shows that acquire does not hang.
    ASSERT_EQ(::mkfifo(lockFile_.c_str(), 0600), 0);
    EXPECT_EQ(acquireError(), OwnershipError::unsafePath());
}

TEST_F(GUIInstanceOwnershipTest, WideFolderAndFileModesAreTightened) {
    fs::create_directories(folder_);
    { std::ofstream(lockFile_) << "content is never used"; }
    // Set explicitly, since the modes given at creation depend on the umask.
    ASSERT_EQ(::chmod(folder_.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(lockFile_.c_str(), 0644), 0);
    auto held = GUIInstanceOwnership::acquire(lockFile_);
    struct stat status {};
    ASSERT_EQ(::stat(folder_.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat(lockFile_.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    // The text written above has 21 characters, so the size shows that tightening the modes left
    // the content in place.
    EXPECT_EQ(status.st_size, 21) << "the lock file is never truncated";
}

}  // namespace
}  // namespace vantle
