#pragma once

// What every test program sets up before its tests run, so that it leaves nothing behind. Qt keeps
// its runtime folder in XDG_RUNTIME_DIR, and without one makes /tmp/runtime-<user>, which outlives
// the program; libdbus, with no DBUS_SESSION_BUS_ADDRESS and a display named, starts a session
// bus of its own through dbus-launch, which nothing ends. So a program started without them gets
// a runtime folder of its own, removed when its tests are done, and "disabled:" as its session
// bus address, which libdbus refuses as an unknown transport without starting anything. Values
// the program was started with stay: a test that runs its own program as a child names them.
// A program that is killed runs no destructor, so a watcher of its own removes the folder once
// the program has gone, however it ended.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace vantle::testing {

// The session bus address of a process that is to have none and must start none.
inline constexpr const char* noSessionBus = "disabled:";

// Adds to the environment of a program of ours, which keeps only local "unix:" addresses from
// its environment, a session bus address of a socket in `folder`, which the test made and where
// nothing listens; unless the environment names a bus of the test's already.
inline void addNoSessionBus(std::vector<std::string>& environment, const std::filesystem::path& folder) {
    for (const std::string& variable : environment)
        if (variable.starts_with("DBUS_SESSION_BUS_ADDRESS=")) return;
    environment.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + (folder / "no-session-bus").string());
}

// Adds the session of `uid` for a program of ours that a test runs as that user: its runtime
// folder below the test's runtime root (the one VANTLE_TEST_USER_RUNTIME_ROOT names, which the
// program's entry keeps), made here for that user, and a session bus where nothing listens.
// Without them Qt makes /tmp/runtime-<user> and libdbus autolaunches a bus, and both outlive the
// test.
inline void addUsersSession(std::vector<std::string>& environment, const std::filesystem::path& runtimeRoot, uid_t uid, gid_t gid) {
    const std::filesystem::path folder = runtimeRoot / std::to_string(uid);
    std::error_code ignored;
    std::filesystem::create_directory(folder, ignored);
    (void)::chown(folder.c_str(), uid, gid);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace, ignored);
    environment.push_back("XDG_RUNTIME_DIR=" + folder.string());
    addNoSessionBus(environment, runtimeRoot);
}

class TestSession {
public:
    TestSession() : owner_(::getpid()) {
        if (std::getenv("XDG_RUNTIME_DIR") == nullptr) {
            std::string pattern = "/tmp/vt-test-runtime-XXXXXX";
            if (::mkdtemp(pattern.data()) != nullptr) {
                runtime_ = pattern;
                ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
                watchFolder();
            }
        }
        ::setenv("DBUS_SESSION_BUS_ADDRESS", noSessionBus, 0);
    }
    // Only the program that made the folder removes it, never a child that forked from it.
    ~TestSession() {
        if (runtime_.empty() || ::getpid() != owner_) return;
        std::error_code ignored;
        std::filesystem::remove_all(runtime_, ignored);
    }
    TestSession(const TestSession&) = delete;
    TestSession& operator=(const TestSession&) = delete;

private:
    // Before any test runs, while this program has one thread: a shell holds the read end of a
    // pipe whose write end only this program holds (close-on-exec, so no program it starts keeps
    // it), and removes the folder at end of file, when this program has ended, killed or not. It
    // is a grandchild, so a test that waits for every child of its own never waits for it; it
    // runs /bin/sh before this returns, so a test that counts the processes of its own
    // executable never counts it; and it lets go of the test's output streams at once.
    void watchFolder() {
        int ends[2], started[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return;
        if (::pipe2(started, O_CLOEXEC) != 0) {
            ::close(ends[0]);
            ::close(ends[1]);
            return;
        }
        const pid_t middle = ::fork();
        if (middle == 0) {
            if (::fork() != 0) ::_exit(0);
            ::close(started[0]);
            const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
            if (::dup2(ends[0], 0) == 0 && null >= 0 && ::dup2(null, 1) == 1 && ::dup2(null, 2) == 2)
                ::execl("/bin/sh", "sh", "-c", "cat >/dev/null; exec rm -rf -- \"$0\"", runtime_.c_str(), static_cast<char*>(nullptr));
            ::_exit(0);
        }
        ::close(ends[0]);
        ::close(started[1]);
        if (middle > 0) {
            while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
            }
            // End of file once the shell runs (close-on-exec) or the grandchild has gone: no
            // copy of this executable but this program is left when the tests start.
            char byte = 0;
            while (::read(started[0], &byte, 1) < 0 && errno == EINTR) {
            }
        }
        ::close(started[0]);
        watcher_ = ends[1];
    }

    pid_t owner_;
    int watcher_ = -1;
    std::filesystem::path runtime_;
};

}  // namespace vantle::testing
