#include "VantlePlatform/TestHooks/TestHooks.h"

#if defined(VANTLE_TEST_HOOKS)

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <unistd.h>

namespace vantle::TestHooks {

namespace {

// Read once, by the first use or when the program is loaded, whichever comes first: a process
// that scrubs its environment later (the custody broker) still stops at the point its test named.
const std::string& wantedCrashPoint() {
    static const std::string wanted = [] {
        const char* value = std::getenv("VANTLE_TEST_CRASH_POINT");
        return std::string(value == nullptr ? "" : value);
    }();
    return wanted;
}

[[maybe_unused]] const bool crashPointRead = !wantedCrashPoint().empty();

std::atomic<bool> recoveryIsolationPlayed{false};

}  // namespace

std::optional<std::string> crashPointOverride() {
    if (wantedCrashPoint().empty()) return std::nullopt;
    return wantedCrashPoint();
}

void crashPoint(const char* name) noexcept {
    // The variable as it is now (a test may set it in a child it forked), else as it was read.
    const char* now = std::getenv("VANTLE_TEST_CRASH_POINT");
    const char* wanted = now != nullptr ? now : wantedCrashPoint().c_str();
    if (*wanted == '\0' || std::strcmp(wanted, name) != 0) return;
    // SIGKILL cannot be caught: nothing after this point runs, as in a real crash.
    ::kill(::getpid(), SIGKILL);
    ::_exit(137);
}

namespace {

std::mutex& durableWriteLock() {
    static std::mutex lock;
    return lock;
}

DurableWriteObserver& durableWriteObserver() {
    static DurableWriteObserver observer;
    return observer;
}

}  // namespace

void setDurableWriteObserver(DurableWriteObserver observer) {
    std::lock_guard guard(durableWriteLock());
    durableWriteObserver() = std::move(observer);
}

void durableWriteEvent(std::string_view event) noexcept {
    DurableWriteObserver observer;
    {
        std::lock_guard guard(durableWriteLock());
        observer = durableWriteObserver();
    }
    if (!observer) return;
    try {
        observer(event);
    } catch (...) {
        // An observer's own fault is the test's to report; the write goes on.
    }
}

bool recoveryIsolationActiveOverride() noexcept { return recoveryIsolationPlayed.load(); }
void setRecoveryIsolationActiveOverride(bool active) noexcept { recoveryIsolationPlayed.store(active); }

}  // namespace vantle::TestHooks

#endif
