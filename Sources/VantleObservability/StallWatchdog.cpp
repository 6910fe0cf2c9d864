// The main-thread stall watchdog: every probe interval the journal's queue sends a timestamped
// check to the main queue; a check that arrives a stall threshold or more late is reported back,
// and one blocked period gives one stall line.

#include "VantleObservability/DiagnosticsState.h"
#include "VantleObservability/Instrumentation.h"
#include "VantlePlatform/Process/MainExecutor.h"

#include <chrono>

namespace vantle::Diagnostics::detail {

namespace {

constexpr std::uint64_t nanosecondsPerMillisecond = 1'000'000;

void reportStall(JournalState& journal, std::uint64_t sent, std::uint64_t arrived, std::uint64_t delay) {
    // A probe sent before the end of a stall already recorded belongs to that same stall.
    if (journal.lastStallRecoveredUptime >= sent) return;
    journal.lastStallRecoveredUptime = arrived;
    if (journal.isShuttingDown) return;
    auto milliseconds = static_cast<std::int64_t>(delay / nanosecondsPerMillisecond);
    rememberEvent(rawValue(DiagnosticEvent::mainThreadStall));
    appendLine(journal, "{\"t\":" + timeText(wallClockSeconds()) + ",\"e\":\"" + std::string(rawValue(DiagnosticEvent::mainThreadStall)) +
                            "\",\"ms\":" + std::to_string(milliseconds) + "}\n");
    writeRollup(journal, false);
}

void probe(JournalState& journal) {
    if (journal.isShuttingDown) return;
    auto main = MainExecutor::installed();
    if (!main) return;  // no main queue in this process: nothing to watch
    std::uint64_t sent = Instrumentation::startTiming();
    main->post([&journal, sent] { checkArrival(journal, sent, Instrumentation::startTiming()); });
}

}  // namespace

void checkArrival(JournalState& journal, std::uint64_t sent, std::uint64_t arrived) {
    std::uint64_t delay = arrived > sent ? arrived - sent : 0;
    auto threshold = static_cast<std::uint64_t>(std::chrono::nanoseconds(stallThreshold).count());
    if (delay < threshold) return;
    journal.queue.async([&journal, sent, arrived, delay] { reportStall(journal, sent, arrived, delay); });
}

void startStallWatchdog(JournalState& journal) {
    if (journal.watchdog || journal.stallReportsFromMainLoop) return;
    journal.watchdog = journal.queue.scheduleRepeating(stallProbeInterval, stallProbeInterval, [&journal] { probe(journal); });
}

}  // namespace vantle::Diagnostics::detail
