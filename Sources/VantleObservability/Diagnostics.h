#pragma once

// The diagnostics journal: a value-free, append-only record of the app's health, one small JSON
// object per line in Application Support/Vantle/Diagnostics/v1/diagnostics.jsonl. It holds only
// event names from a fixed list, outcome words, durations, counts, rollups of the operation
// statistics, main-thread stall records and crash markers: callers hand in enumeration cases and
// integers, never text, so no secret, name or path can reach it.
//
// Every piece of journal state lives on one serial queue; across processes, each appended line
// holds a flock on the journal's lock file. The command-line tool links this module but never
// calls start(), so it writes no journal lines.

#include "VantleDocuments/EnumNames.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace vantle {

enum class DiagnosticEvent {
    appLaunched,
    appTerminating,
    projectSelected,
    draftValuesLoaded,
    draftWriteFailed,
    keychainUnavailable,
    productionPresenceLoaded,
    productionPresenceFailed,
    revealRequested,
    revealGranted,
    revealDeclined,
    copyRequested,
    copyGranted,
    copyDeclined,
    windowRequested,
    windowPresented,
    windowMissing,
    mainThreadStall,
    brokerCall,
};

constexpr auto enumNames(DiagnosticEvent) {
    return std::to_array<EnumName<DiagnosticEvent>>({
        {DiagnosticEvent::appLaunched, "app.launched"},
        {DiagnosticEvent::appTerminating, "app.terminating"},
        {DiagnosticEvent::projectSelected, "secrets.project.selected"},
        {DiagnosticEvent::draftValuesLoaded, "secrets.drafts.values"},
        {DiagnosticEvent::draftWriteFailed, "secrets.draft.write-failed"},
        {DiagnosticEvent::keychainUnavailable, "secrets.keychain.unavailable"},
        {DiagnosticEvent::productionPresenceLoaded, "secrets.presence.loaded"},
        {DiagnosticEvent::productionPresenceFailed, "secrets.presence.failed"},
        {DiagnosticEvent::revealRequested, "access.reveal.requested"},
        {DiagnosticEvent::revealGranted, "access.reveal.granted"},
        {DiagnosticEvent::revealDeclined, "access.reveal.declined"},
        {DiagnosticEvent::copyRequested, "access.copy.requested"},
        {DiagnosticEvent::copyGranted, "access.copy.granted"},
        {DiagnosticEvent::copyDeclined, "access.copy.declined"},
        {DiagnosticEvent::windowRequested, "window.requested"},
        {DiagnosticEvent::windowPresented, "window.presented"},
        {DiagnosticEvent::windowMissing, "window.missing"},
        {DiagnosticEvent::mainThreadStall, "health.main-thread-stall"},
        {DiagnosticEvent::brokerCall, "health.broker-call"},
    });
}

inline constexpr auto allDiagnosticEvents = allValues<DiagnosticEvent>();

namespace Diagnostics {

enum class Outcome { ok, empty, declined, failed, unavailable };

constexpr auto enumNames(Outcome) {
    return std::to_array<EnumName<Outcome>>({
        {Outcome::ok, "ok"},
        {Outcome::empty, "empty"},
        {Outcome::declined, "declined"},
        {Outcome::failed, "failed"},
        {Outcome::unavailable, "unavailable"},
    });
}

inline constexpr auto allOutcomes = allValues<Outcome>();

// Lines older than this are dropped when the journal is started.
inline constexpr std::chrono::seconds retention{604800};
// Period of the main-thread stall probe.
inline constexpr std::chrono::milliseconds stallProbeInterval{500};
// The smallest main-thread delay recorded as a stall (a delay of exactly this much counts).
inline constexpr std::chrono::milliseconds stallThreshold{750};
// Period of the performance rollup.
inline constexpr std::chrono::seconds rollupInterval{300};
// An unforced rollup this soon after the previous one is skipped.
inline constexpr std::chrono::seconds minimumRollupSpacing{30};
// Capacity of the last-event buffer that crash markers read, terminating zero byte included.
inline constexpr std::size_t lastEventBufferSize = 128;

// The journal's folder, Application Support + "Vantle/Diagnostics/v1", its file
// "diagnostics.jsonl" and its lock file "diagnostics.lock". Throw UserFoldersError when the
// user has no home folder.
std::filesystem::path directoryPath();
std::filesystem::path logPath();
std::filesystem::path lockPath();

// Opens the journal for this process (once), prunes expired lines, installs the crash handlers,
// starts the stall watchdog and the rollup timer, and records appLaunched. Returns when the
// journal and its lock are open and pruning is done. Never fails: what cannot be opened is
// left out, and lines that have nowhere to go are dropped.
void start();

// For a process whose main loop already runs a timer at the stall probe's period (the GUI's
// runtime tick): the watchdog sends no probe of its own, and the loop reports each firing of that
// timer through mainLoopTimerFired instead, so that an idle app wakes for its own timers only.
// Call before start().
void takeStallReportsFromMainLoopTimers();

// A main-loop timer due at `dueUptime` (an Instrumentation::startTiming() value) fires now: a
// lateness of stallThreshold or more is one stall, as a late probe is. Returns at once.
void mainLoopTimerFired(std::uint64_t dueUptime);

// Queues one event line, timed with the wall clock at the call, and returns at once.
void record(DiagnosticEvent event, std::optional<std::int64_t> milliseconds = std::nullopt,
            std::optional<std::int64_t> count = std::nullopt, std::optional<Outcome> outcome = std::nullopt);

// Queues a forced performance rollup and returns at once.
void appendPerformanceRollup();

// Stops the stall watchdog and the rollup timer; returns when that is done, after every line
// queued before it has been written. Lines queued afterwards are still written.
void beginShutdown();

// The time after the first "t" key of the text, as seconds since 1970; nothing when there is no
// such key or what follows it does not read as a number (a negative time included).
std::optional<double> recordTimestamp(std::string_view text) noexcept;

// Drops the lines whose time lies more than `retention` before `now` (seconds since 1970). The
// kept lines are written to a new file that replaces the journal, so an interruption leaves the
// old journal whole, and appenders that hold the old file move to the new one under the lock.
// The caller holds the journal's lock when there is one. Never fails: a journal that cannot be
// read or replaced is left as it is.
void pruneExpiredRecords(const std::filesystem::path& at, double now);

// Writes one crash marker for a fixed tag ("signal" or "exception") when the journal is open.
// Safe inside a signal handler: it allocates nothing, takes no lock and reads no clock.
void writeFatalMarker(const char* tag) noexcept;

}  // namespace Diagnostics

}  // namespace vantle
