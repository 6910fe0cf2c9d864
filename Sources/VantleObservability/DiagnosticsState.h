#pragma once

// Internal to the diagnostics journal: the process-wide state shared by the journal, the stall
// watchdog and the crash handlers. Not for use outside this module.

#include "VantleObservability/Diagnostics.h"
#include "VantlePlatform/Files/FileLock.h"
#include "VantlePlatform/Process/SerialQueue.h"

#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vantle::Diagnostics::detail {

// Everything here is touched only on `queue`.
struct JournalState {
    SerialQueue queue{"brassfield.vantle.diagnostics"};
    int descriptor = -1;
    std::optional<FileLock> lock;  // a flock on the journal's lock file, held around each append
    std::string logPath;
    bool isShuttingDown = false;
    std::shared_ptr<SerialQueue::Timer> watchdog;
    std::shared_ptr<SerialQueue::Timer> rollupTimer;
    std::uint64_t lastRollupUptime = 0;
    std::string lastRollupFingerprint;
    std::uint64_t lastStallRecoveredUptime = 0;
    bool stallReportsFromMainLoop = false;  // takeStallReportsFromMainLoopTimers: no probe of our own
};

// The one instance of the process, created on first use and never destroyed, so that a line
// queued while the process exits still finds it.
JournalState& state();

// Read by the crash handlers from any thread, without a lock. The descriptor number never
// changes once set: a replaced journal is reopened onto the same number.
extern std::atomic<int> handlerDescriptor;

// Copies the name into the last-event buffer (cut to 127 bytes). On the queue only.
void rememberEvent(std::string_view name) noexcept;
// Zero-fills the last-event buffer. On the queue only.
void clearLastEvent() noexcept;

// Appends one whole line (line feed included) under the cross-process lock. On the queue only.
void appendLine(JournalState& journal, std::string_view line) noexcept;
// The performance rollup. On the queue only.
void writeRollup(JournalState& journal, bool force);
// The wall-clock time as the journal writes it: seconds since 1970, three decimals.
std::string timeText(double secondsSince1970);
double wallClockSeconds() noexcept;

// Creates the stall watchdog when there is none. On the queue only.
void startStallWatchdog(JournalState& journal);
// A main-thread check sent at `sent` that ran at `arrived`: a stall when it came the threshold or
// more late. Any thread.
void checkArrival(JournalState& journal, std::uint64_t sent, std::uint64_t arrived);
// Installs the uncaught-exception handler and the fatal-signal handler.
void installCrashHandlers() noexcept;

}  // namespace vantle::Diagnostics::detail
