#pragma once

// The timer of background update attempts inside the assist tunnel daemon, which runs whether or
// not the tray app is open. On each daemon pass it decides whether an attempt is due: the first
// 120 s after the daemon's first pass, each later one 900 s after the previous start, never while
// the previous lane child still runs and only on a tenant build. When one is due it starts the
// app's `--background-update` lane as a detached child; the lane makes every further decision.
// Its state lives only in memory, so a daemon restart starts the timing afresh.

#include "VantleDocuments/BridgeJSON.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vantle {

class BackgroundUpdateScheduler {
public:
    using ProcessId = std::int32_t;

    static constexpr std::chrono::seconds firstDelay{120};
    static constexpr std::chrono::seconds interval{900};
    static constexpr std::string_view laneFlag = "--background-update";
    static constexpr std::string_view spawnFailureLine = "assist-tunnel-daemon: could not start the background update check";

    struct Ports {
        // Whether this is a tenant build: asked only when an attempt is due.
        std::function<bool()> isTenantBuild;
        // Starts the executable detached with the arguments and answers its pid, or nothing when it
        // could not start; `ended` is called, on another thread, once the child has been reaped.
        std::function<std::optional<ProcessId>(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                                               std::function<void()> ended)>
            start;
        // A line for the daemon's log (its standard error).
        std::function<void(const std::string&)> writeLine;
    };

    explicit BackgroundUpdateScheduler(Ports ports);

    // One daemon pass at `now`; never throws.
    void tick(BridgeDate now, const std::filesystem::path& executable) noexcept;

    // The daemon's own: a session of its own for the child, /dev/null on its standard streams, no
    // other descriptor, and exactly HOME, PATH and USER in its environment; a thread waits for it.
    static std::optional<ProcessId> spawnDetached(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                                                  std::function<void()> ended);
    // HOME=<home>, PATH=/usr/bin:/bin:/usr/sbin:/sbin, USER=<login>, in that order.
    static std::vector<std::string> childEnvironment();

    // The daemon's scheduler; its build classification is the one the process entry set (none: not
    // a tenant build, so nothing starts).
    static BackgroundUpdateScheduler& shared();
    static void setBuildClassifier(std::function<bool()> isTenantBuild);

    // What the state is, for tests.
    std::optional<ProcessId> inFlight() const;
    std::optional<BridgeDate> lastLaunch() const;

private:
    Ports ports_;
    mutable std::mutex lock_;
    std::optional<BridgeDate> startedAt_;
    std::optional<BridgeDate> lastLaunch_;
    std::optional<ProcessId> inFlight_;
};

}  // namespace vantle
