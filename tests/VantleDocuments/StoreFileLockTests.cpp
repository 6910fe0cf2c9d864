/*
 * Checks that the store lock keeps read-modify-write cycles apart between processes and between
 * threads of one process. The counter helpers make a lost update visible as a total that is too
 * low, and forked children report through their exit codes. Other tests cover release after an
 * exception or a failed open, the independence of different paths, and the mode of the lock file.
 */
#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/SecureQueueFiles.h"
#include "VantleDocuments/StoreFileLock.h"
#include "VantlePlatform/Files/PrivateFiles.h"

#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;

// One read-modify-write of a JSON counter store under the store's lock.
void addOne(const fs::path& folder) {
    StoreFileLock::withExclusiveLock(folder, ".counter.lock", "counter store", [&] {
        const auto file = folder / "counter.json";
        std::int64_t count = 0;
        // The read has to happen inside the lock: two writers that both read 5 would both store 6.
        // A store without a file yet counts from 0.
        if (auto bytes = PrivateFiles::readIfExists(file, 4096))
            count = BridgeJSON::requiredInteger(BridgeJSON::decode(ByteView(*bytes)), "count");
        SecureQueueFiles::writeSecure(BridgeJSON::encode(BridgeJSONValue::object().set("count", count + 1)), file);
    });
}

std::int64_t countIn(const fs::path& folder) {
    return BridgeJSON::requiredInteger(BridgeJSON::decode(ByteView(PrivateFiles::read(folder / "counter.json", 4096))), "count");
}

// The child must end in _exit, and catch everything before it, or it would return into the test
// code and run the rest of the suite and its destructors a second time.
pid_t forkAdding(const fs::path& folder, int times) {
    pid_t pid = ::fork();
    if (pid == 0) {
        int status = 0;
        try {
            for (int i = 0; i < times; ++i) addOne(folder);
        } catch (...) {
            status = 1;
        }
        ::_exit(status);
    }
    return pid;
}

int exitCodeOf(pid_t pid) {
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal gives 128 plus the signal number, for example 137 for signal 9,
    // so it can never pass for a success.
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

TEST(StoreFileLock, TwoProcessesNeverLoseAnUpdate) {
    TemporaryFolder temp{"vt-lock"};
    pid_t first = forkAdding(temp.path(), 1000);
    pid_t second = forkAdding(temp.path(), 1000);
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    EXPECT_EQ(exitCodeOf(first), 0);
    EXPECT_EQ(exitCodeOf(second), 0);
    EXPECT_EQ(countIn(temp.path()), 2000);
}

// Record locks taken with lockf belong to the whole process and would not hold back a second
// thread, so threads need exclusion of their own.
TEST(StoreFileLock, TwoThreadsNeverLoseAnUpdate) {
    TemporaryFolder temp{"vt-lock"};
    auto work = [&] {
        for (int i = 0; i < 300; ++i) addOne(temp.path());
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(countIn(temp.path()), 600);
}

TEST(StoreFileLock, TheLockSurvivesClosingAnotherDescriptorOfTheLockFile) {
    TemporaryFolder temp{"vt-lock"};
    StoreFileLock lock(temp.path(), ".groups.lock", "group registry");
    // With a per-process lockf lock, this close would release the lock.
    int other = ::open((temp.path() / ".groups.lock").c_str(), O_RDWR);
    ASSERT_GE(other, 0);
    ::close(other);

    // The probe runs in another process, which does not inherit record locks across fork. F_TLOCK
    // fails at once instead of waiting, so a held lock cannot hang the test.
    pid_t pid = ::fork();
    if (pid == 0) {
        int fd = ::open((temp.path() / ".groups.lock").c_str(), O_RDWR);
        // 0: the lock is still held, as it must be.
        ::_exit(fd >= 0 && ::lockf(fd, F_TLOCK, 0) != 0 ? 0 : 1);
    }
    EXPECT_EQ(exitCodeOf(pid), 0);
}

TEST(StoreFileLock, ABodyThatThrowsLeavesTheStoreUnlocked) {
    TemporaryFolder temp{"vt-lock"};
    EXPECT_THROW(StoreFileLock::withExclusiveLock(temp.path(), ".x.lock", "x", [] { throw std::runtime_error("body"); }),
                 std::runtime_error);
    // This would block if the throwing body had kept the lock, and it also shows that the body's
    // result is passed through.
    EXPECT_EQ(StoreFileLock::withExclusiveLock(temp.path(), ".x.lock", "x", [] { return 7; }), 7);
    pid_t pid = ::fork();
    if (pid == 0) {
        int fd = ::open((temp.path() / ".x.lock").c_str(), O_RDWR);
        ::_exit(fd >= 0 && ::lockf(fd, F_TLOCK, 0) == 0 ? 0 : 1);
    }
    EXPECT_EQ(exitCodeOf(pid), 0);
    // The lock file stays in place after release, readable and writable by its owner only.
    struct stat status {};
    ASSERT_EQ(::stat((temp.path() / ".x.lock").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST(StoreFileLock, DifferentPathsDoNotBlockEachOther) {
    TemporaryFolder temp{"vt-lock"};
    fs::create_directory(temp.path() / "one");
    fs::create_directory(temp.path() / "two");
    StoreFileLock first(temp.path() / "one", ".registrations.lock", "browser credential registry");
    bool ran = false;
    std::thread other([&] {
        // The first lock is still held here, so a lock shared by both paths would leave join
        // waiting forever. Join also makes the plain bool ran visible to this thread.
        StoreFileLock::withExclusiveLock(temp.path() / "two", ".registrations.lock", "provider probe registry", [&] { ran = true; });
    });
    other.join();
    EXPECT_TRUE(ran);
}

TEST(StoreFileLock, AMissingFolderFailsWithTheOpenSentence) {
    TemporaryFolder temp{"vt-lock"};
    try {
        StoreFileLock lock(temp.path() / "missing", ".groups.lock", "group registry");
        FAIL() << "locked a store without a folder";
    } catch (const DocumentRuleError& error) {
        EXPECT_EQ(error.kind(), DocumentRuleError::Case::io);
        EXPECT_STREQ(error.what(), "Could not open the group registry lock");
    }
    // A failed lock must not create the store's folder as a side effect.
    EXPECT_FALSE(fs::exists(temp.path() / "missing"));
    // The mutex was released: the same path can be tried again at once.
    EXPECT_THROW(StoreFileLock(temp.path() / "missing", ".groups.lock", "group registry"), DocumentRuleError);
}

}  // namespace
}  // namespace vantle
