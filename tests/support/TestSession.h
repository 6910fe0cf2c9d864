#pragma once

// What every test program sets up before its tests run, so that it leaves nothing behind. Qt keeps
// its runtime folder in XDG_RUNTIME_DIR, and without one makes /tmp/runtime-<user>, which outlives
// the program; libdbus, with no DBUS_SESSION_BUS_ADDRESS and a display named, starts a session
// bus of its own through dbus-launch, which nothing ends. So a program started without them gets
// a runtime folder of its own, removed when its tests are done, and "disabled:" as its session
// bus address, which libdbus refuses as an unknown transport without starting anything. Values
// the program was started with stay: a test that runs its own program as a child names them.

#include <stdlib.h>
#include <unistd.h>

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

class TestSession {
public:
    TestSession() : owner_(::getpid()) {
        if (std::getenv("XDG_RUNTIME_DIR") == nullptr) {
            std::string pattern = "/tmp/vt-test-runtime-XXXXXX";
            if (::mkdtemp(pattern.data()) != nullptr) {
                runtime_ = pattern;
                ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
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
    pid_t owner_;
    std::filesystem::path runtime_;
};

}  // namespace vantle::testing
