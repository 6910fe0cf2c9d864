// The one-run-at-a-time lock over real files and real processes: a run that holds the lock is
// ended by the next, and nothing else is ever signalled, whatever the pid file names.

#include "VantlePlatform/Files/SingleRunLock.h"
#include "support/FileContents.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::readText;

void write(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    ::chmod(file.c_str(), 0600);
}

// A process of this user that is no run of ours: it ignores nothing and waits to be ended.
pid_t startSleeper() {
    const pid_t child = ::fork();
    if (child == 0) {
        ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return child;
}

bool alive(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == 0;
}

// How a child ended: the signal that ended it, or 0; waits at most `limit`.
int endingSignal(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(pid, &status, WNOHANG) == pid) return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        std::this_thread::sleep_for(10ms);
    }
    return -1;
}

void endChild(pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

class SingleRunLockTest : public ::testing::Test {
protected:
    fs::path folder() const { return home_.path() / "Vantle"; }
    testing::TemporaryFolder home_{"vt-run-lock"};
};

TEST_F(SingleRunLockTest, ReadsThePidFileStrictly) {
    const struct {
        const char* text;
        std::optional<pid_t> pid;
    } cases[] = {
        {"4242\n", 4242},
        {"  +77 \n", 77},
        {"-5", -5},
        {"1", 1},
        {"", std::nullopt},
        {"12ab", std::nullopt},
        {"0x10", std::nullopt},
        {"++3", std::nullopt},
        {"99999999999", std::nullopt},
        {"4 2", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(SingleRunLock::parsePid(c.text), c.pid) << '"' << c.text << '"';
}

TEST_F(SingleRunLockTest, ANewerRunEndsTheRunThatHoldsTheLockAndTakesTheFileOver) {
    // The earlier run is a real process that took the lock the same way and then waits.
    const pid_t earlier = ::fork();
    if (earlier == 0) {
        SingleRunLock lock(folder(), "group-pair");
        lock.acquire();
        ::pause();
        ::_exit(0);
    }
    ASSERT_GT(earlier, 0);
    SingleRunLock lock(folder(), "group-pair");
    const bool held = [&] {
        for (int i = 0; i < 200; ++i) {
            if (SingleRunLock::parsePid(readText(lock.pidFile())) == earlier) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }();
    ASSERT_TRUE(held) << "the earlier run never wrote its pid file";

    lock.acquire();
    EXPECT_EQ(endingSignal(earlier, 3s), SIGTERM);
    EXPECT_EQ(readText(lock.pidFile()), std::to_string(::getpid()) + "\n");
    struct stat info {};
    ASSERT_EQ(::lstat(lock.pidFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    lock.release();
    EXPECT_FALSE(fs::exists(lock.pidFile()));
}

TEST_F(SingleRunLockTest, APidFileAloneNeverGetsAProcessSignalled) {
    const pid_t sleeper = startSleeper();
    ASSERT_GT(sleeper, 0);
    fs::create_directories(folder());
    SingleRunLock lock(folder(), "group-pair");

    // No lock held by anyone: a pid file left by a crash, its number now someone else's.
    write(lock.pidFile(), std::to_string(sleeper) + "\n");
    EXPECT_FALSE(lock.terminateEarlier());
    EXPECT_TRUE(alive(sleeper));
    EXPECT_FALSE(fs::exists(lock.pidFile())) << "a stale pid file is taken over";

    // The lock held, and its record naming that pid, but with another start time: the number was
    // reused, and the holder is not that process.
    const int holder = ::open(lock.lockFile().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    const std::string record = std::to_string(sleeper) + " 1 " + std::to_string(::getuid()) + "\n";
    ASSERT_EQ(::pwrite(holder, record.data(), record.size(), 0), static_cast<ssize_t>(record.size()));
    write(lock.pidFile(), std::to_string(sleeper) + "\n");
    EXPECT_FALSE(lock.terminateEarlier());
    EXPECT_TRUE(alive(sleeper));

    // With the right start time it is the holder the record proves, and it is ended.
    const std::string proven = std::to_string(sleeper) + " " + std::to_string(SingleRunLock::startTimeOf(sleeper).value()) + " " +
                               std::to_string(::getuid()) + "\n";
    ASSERT_EQ(::ftruncate(holder, 0), 0);
    ASSERT_EQ(::pwrite(holder, proven.data(), proven.size(), 0), static_cast<ssize_t>(proven.size()));
    write(lock.pidFile(), std::to_string(sleeper) + "\n");
    EXPECT_TRUE(lock.terminateEarlier());
    EXPECT_EQ(endingSignal(sleeper, 3s), SIGTERM);
    ::close(holder);
    if (alive(sleeper)) endChild(sleeper);
}

TEST_F(SingleRunLockTest, OwnGarbageOrLowNumbersAreNotActedOnAndAreOverwritten) {
    fs::create_directories(folder());
    for (const std::string& content :
         {std::to_string(::getpid()) + "\n", std::string("garbage\n"), std::string("1\n"), std::string("0"), std::string("-3")}) {
        SingleRunLock lock(folder(), "group-pair");
        write(lock.pidFile(), content);
        EXPECT_FALSE(lock.terminateEarlier()) << content;
        EXPECT_TRUE(fs::exists(lock.pidFile())) << "left alone: " << content;
        lock.acquire();
        EXPECT_EQ(readText(lock.pidFile()), std::to_string(::getpid()) + "\n") << content;
        lock.release();
    }
}

TEST_F(SingleRunLockTest, ReleaseRemovesOnlyItsOwnPidFile) {
    SingleRunLock lock(folder(), "group-pair");
    lock.acquire();
    // A newer run took the file over meanwhile.
    write(lock.pidFile(), "999999\n");
    lock.release();
    EXPECT_EQ(readText(lock.pidFile()), "999999\n");
}

TEST_F(SingleRunLockTest, NoLinkIsFollowed) {
    fs::create_directories(folder());
    const fs::path elsewhere = home_.path() / "elsewhere";
    write(elsewhere, "kept\n");
    SingleRunLock lock(folder(), "group-pair");
    fs::create_symlink(elsewhere, lock.pidFile());
    fs::create_symlink(elsewhere, lock.lockFile());
    lock.acquire();
    lock.release();
    EXPECT_EQ(readText(elsewhere), "kept\n");
}

}  // namespace
}  // namespace vantle
