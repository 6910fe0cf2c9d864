/*
 * Exercises file locks of two kinds between opens in one process, between threads, and between
 * processes. A forked child plays the foreign holder and reports through a pipe once it has the
 * lock, so the parent never tests too early. Other tests cover the modes a private open enforces,
 * the links and odd files it refuses, and a probe that must leave no trace. The last test uses the
 * exclusive lock as a mutex around a plain counter.
 */
#include "VantlePlatform/Files/FileLock.h"

#include "support/FileContents.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;
using Kind = FileLock::Kind;

struct KindCase {
    const char* situation;
    Kind kind;
};

const KindCase bothKinds[] = {{"flock", Kind::flock}, {"open file description", Kind::openFileDescription}};

using testing::modeOf;

// A child that takes the lock, says so through a pipe, and then holds it until it is killed.
pid_t forkHolder(const fs::path& file, Kind kind) {
    // The child writes one byte after locking. The parent closes its own write end, so if the
    // child fails first, the read returns 0 and the helper answers -1.
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        // Nothing may be thrown out of this block, or the forked copy would unwind into the test
        // runner and go on running tests.
        try {
            FileLock lock = FileLock::acquire(file, kind);
            (void)!::write(ready[1], "x", 1);
            // Keeps the lock object in scope; leaving the block would destroy it.
            for (;;) ::pause();
        } catch (...) {
            ::_exit(1);
        }
    }
    ::close(ready[1]);
    char byte = 0;
    const bool locked = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    if (!locked) {
        ::waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

// Waiting for the child matters as much as the signal: once it is reaped, its descriptors are
// closed and the kernel has dropped its lock. The wait is repeated when a signal interrupts it.
void killAndReap(pid_t pid) {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

TEST(FileLock, EachKindExcludesAnotherOpenOfTheFileInThisProcessUntilUnlocked) {
    for (const auto& row : bothKinds) {
        TemporaryFolder temp{"vt-filelock"};
        const fs::path file = temp.path() / "store.lock";
        FileLock holder = FileLock::acquire(file, row.kind);
        EXPECT_EQ(modeOf(file), 0600u) << row.situation;

        // A second open of the same path has its own open file description. Both lock kinds belong
        // to that description, not to the process, so the two objects conflict here although one
        // process owns both.
        FileLock other = FileLock::open(file, row.kind);
        EXPECT_FALSE(other.tryLock()) << row.situation;
        holder.unlock();
        EXPECT_TRUE(other.tryLock()) << row.situation;
        EXPECT_FALSE(holder.tryLock()) << row.situation << ": the lock changed hands";
    }
}

TEST(FileLock, AnotherProcessHoldsEachKindUntilItIsKilled) {
    for (const auto& row : bothKinds) {
        TemporaryFolder temp{"vt-filelock"};
        const fs::path file = temp.path() / "store.lock";
        const pid_t holder = forkHolder(file, row.kind);
        ASSERT_GT(holder, 0) << row.situation;

        FileLock waiting = FileLock::open(file, row.kind);
        EXPECT_FALSE(waiting.tryLock()) << row.situation;
        // The probe takes no kind, and this test asks it only about flock holders.
        if (row.kind == Kind::flock) {
            EXPECT_TRUE(FileLock::isHeldElsewhere(file));
        }
        killAndReap(holder);
        EXPECT_TRUE(waiting.tryLock()) << row.situation << ": a killed holder leaves no stale lock";
    }
}

TEST(FileLock, AWaitingLockIsGrantedWhenTheHolderUnlocks) {
    TemporaryFolder temp{"vt-filelock"};
    const fs::path file = temp.path() / "store.lock";
    FileLock holder = FileLock::acquire(file, Kind::openFileDescription);
    std::atomic<bool> granted{false};
    std::thread waiter([&] {
        // Blocks inside acquire until the main thread unlocks, so granted turns true only after
        // that.
        FileLock lock = FileLock::acquire(file, Kind::openFileDescription);
        granted = true;
    });
    // Gives the waiter time to reach the blocking call. A waiter that starts late also leaves
    // granted false, so a loaded machine cannot make the next check fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(granted);
    // Must come before the join, which would otherwise wait for a thread that is itself waiting
    // for this lock.
    holder.unlock();
    waiter.join();
    EXPECT_TRUE(granted);
}

TEST(FileLock, AMissingFolderFailsToOpenWithTheSystemsReasonAndCreatesNothing) {
    TemporaryFolder temp{"vt-filelock"};
    const fs::path file = temp.path() / "missing" / "store.lock";
    try {
        FileLock::acquire(file, Kind::flock);
        FAIL() << "locked a file without a folder";
    } catch (const FileLockError& error) {
        EXPECT_EQ(error.kind(), FileLockError::Case::fileUnavailable);
        EXPECT_EQ(error.errorNumber(), ENOENT);
        EXPECT_EQ(error.path(), file);
    }
    EXPECT_FALSE(fs::exists(temp.path() / "missing"));
}

TEST(FileLock, ThePrivateOpenMakesAndTightensItsFolderAndFile) {
    TemporaryFolder temp{"vt-filelock"};
    const fs::path folder = temp.path() / "Runtime" / "v1";
    const fs::path file = folder / "instance.lock";
    {
        FileLock lock = FileLock::openPrivate(file, Kind::flock);
        EXPECT_TRUE(lock.tryLock());
    }
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(file), 0600u);
    // Loosens both modes behind the lock's back: the next open has to bring 0750 back to 0700 and
    // 0644 back to 0600.
    ASSERT_EQ(::chmod(folder.c_str(), 0750), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    (void)FileLock::openPrivate(file, Kind::flock);
    EXPECT_EQ(modeOf(folder), 0700u) << "an existing folder of ours is tightened";
    EXPECT_EQ(modeOf(file), 0600u) << "an existing file of ours is tightened";
}

// Each row prepares one obstacle in a fresh folder and names the error case and error number to
// expect. The notPrivate rows expect number 0; the link rows expect the system's own reason.
TEST(FileLock, ThePrivateOpenRefusesWhatIsNotPrivateWithoutFollowingLinks) {
    struct Row {
        const char* situation;
        std::function<void(const fs::path& root, const fs::path& folder, const fs::path& file)> prepare;
        FileLockError::Case expected;
        int errorNumber;
    };
    const Row rows[] = {
        {"a second hard link to the file",
         [](const fs::path& root, const fs::path& folder, const fs::path& file) {
             fs::create_directories(folder);
             { std::ofstream(file) << ""; }
             // The file is then reachable under a name outside the private folder, which the
             // folder's mode does not cover.
             fs::create_hard_link(file, root / "second-name");
         },
         FileLockError::Case::notPrivate, 0},
        {"a pipe in the file's place",
         [](const fs::path&, const fs::path& folder, const fs::path& file) {
             fs::create_directories(folder);
             // The pipe has the right mode, 0600, so only its type can be the ground for refusal.
             ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
         },
         FileLockError::Case::notPrivate, 0},
        {"a symbolic link in the file's place",
         [](const fs::path& root, const fs::path& folder, const fs::path& file) {
             fs::create_directories(folder);
             // ELOOP is what open reports for a final symbolic link when told not to follow it.
             // The link's target is never created.
             fs::create_symlink(root / "elsewhere", file);
         },
         FileLockError::Case::fileUnavailable, ELOOP},
        {"a symbolic link in the folder's place",
         [](const fs::path& root, const fs::path& folder, const fs::path&) {
             fs::create_directories(root / "elsewhere");
             // This target is a real folder, so a followed link would succeed and leave
             // instance.lock inside it; the check after the catch looks for exactly that file.
             fs::create_directory_symlink(root / "elsewhere", folder);
         },
         FileLockError::Case::folderUnavailable, ENOTDIR},
    };
    for (const auto& row : rows) {
        TemporaryFolder temp{"vt-filelock"};
        const fs::path folder = temp.path() / "lock";
        const fs::path file = folder / "instance.lock";
        row.prepare(temp.path(), folder, file);
        try {
            (void)FileLock::openPrivate(file, Kind::flock);
            ADD_FAILURE() << row.situation << ": opened";
        } catch (const FileLockError& error) {
            EXPECT_EQ(error.kind(), row.expected) << row.situation;
            EXPECT_EQ(error.errorNumber(), row.errorNumber) << row.situation;
        }
        EXPECT_FALSE(fs::exists(temp.path() / "elsewhere" / "instance.lock")) << row.situation << ": a link was followed";
    }
}

TEST(FileLock, TheProbeNeverCreatesOrFollowsAndSeesOnlyAHeldRegularFile) {
    TemporaryFolder temp{"vt-filelock"};
    const fs::path file = temp.path() / "instance.lock";
    EXPECT_FALSE(FileLock::isHeldElsewhere(file));
    EXPECT_FALSE(fs::exists(file)) << "the probe creates nothing";

    FileLock holder = FileLock::acquire(file, Kind::flock);
    EXPECT_TRUE(FileLock::isHeldElsewhere(file));
    holder.unlock();
    EXPECT_FALSE(FileLock::isHeldElsewhere(file));
    // The holder gave up its lock before the probe ran, so taking it again succeeds only if the
    // probe let go of whatever it took.
    EXPECT_TRUE(holder.tryLock()) << "the probe does not keep the lock";

    const fs::path link = temp.path() / "link.lock";
    fs::create_symlink(file, link);
    // The holder has the lock again at this point, so following the link would have answered true.
    EXPECT_FALSE(FileLock::isHeldElsewhere(link)) << "a link is not followed to the held file";
    EXPECT_FALSE(FileLock::isHeldElsewhere(temp.path())) << "a folder is not a lock file";
}

TEST(ExclusiveFileLock, ThreadsOfOneProcessTakeTurnsAndDifferentPathsDoNotBlockEachOther) {
    TemporaryFolder temp{"vt-filelock"};
    const fs::path file = temp.path() / "counter.lock";
    int counter = 0;
    auto work = [&] {
        // Two threads of 2000 rounds each must reach 4000. The yield between reading and writing
        // the counter invites the other thread in, so without exclusion both could read 7 and both
        // write 8, losing a round.
        for (int i = 0; i < 2000; ++i) {
            ExclusiveFileLock lock(file);
            const int seen = counter;
            std::this_thread::yield();
            counter = seen + 1;
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(counter, 4000);

    ExclusiveFileLock first(temp.path() / "one.lock");
    bool ran = false;
    // Joined while the first lock is still held: if locks on different paths shared one mutex,
    // this thread would never finish and the join would hang.
    std::thread other([&] {
        ExclusiveFileLock second(temp.path() / "two.lock");
        ran = true;
    });
    other.join();
    EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace vantle
