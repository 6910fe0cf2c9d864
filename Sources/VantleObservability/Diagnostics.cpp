#include "VantleObservability/Diagnostics.h"

#include "VantleObservability/DiagnosticsState.h"
#include "VantleObservability/Instrumentation.h"
#include "VantlePlatform/Base/Clock.h"
#include "VantlePlatform/Files/FileDescriptor.h"
#include "VantlePlatform/Files/FileStatus.h"
#include "VantlePlatform/Files/HomeFolder.h"
#include "VantlePlatform/Files/PrivateFiles.h"
#include "VantlePlatform/Text/Unicode.h"
#include "VantlePlatform/Files/UserFolders.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

namespace vantle {

namespace {

constexpr std::string_view rollupEventName = "health.rollup";

// Waits for the journal's lock; a lock that cannot be taken leaves the line to go without it.
void lockJournal(FileLock& lock) noexcept {
    try {
        lock.lock();
    } catch (const FileLockError&) {
    }
}

void writeOnce(int descriptor, std::string_view bytes) noexcept {
    // One write per line, its result not examined: a failed or short write loses or cuts the
    // line, and the journal never stops the app.
    if (Descriptors::writeOnce(descriptor, bytes.data(), bytes.size()) < 0) return;
}

// Another process may have pruned the journal since this one opened it: pruning replaces the
// file, and a descriptor of the old one would append into a file nobody reads. Under the lock,
// the journal is reopened onto the same descriptor number when the path names another file.
void reopenIfReplaced(Diagnostics::detail::JournalState& journal) noexcept {
    const auto open = FileStatus::ofDescriptor(journal.descriptor);
    if (!open) return;
    const auto named = FileStatus::ofEntry(journal.logPath.c_str());
    if (named && named->isSameFile(*open)) return;
    FileDescriptor fresh = FileDescriptor::openForAppending(journal.logPath.c_str());
    if (!fresh.isOpen()) return;
    (void)Descriptors::replace(journal.descriptor, fresh.get());
}

std::string eventLine(double time, DiagnosticEvent event, std::optional<std::int64_t> milliseconds, std::optional<std::int64_t> count,
                      std::optional<Diagnostics::Outcome> outcome) {
    std::string line = "{\"t\":" + Diagnostics::detail::timeText(time);
    line += ",\"e\":\"";
    line += rawValue(event);
    line += '"';
    if (milliseconds) line += ",\"ms\":" + std::to_string(*milliseconds);
    if (count) line += ",\"n\":" + std::to_string(*count);
    if (outcome) {
        line += ",\"o\":\"";
        line += rawValue(*outcome);
        line += '"';
    }
    line += "}\n";
    return line;
}

// The step of start() that runs once per process: on the queue, while no journal is open.
void openJournal(Diagnostics::detail::JournalState& journal) {
    using namespace Diagnostics;
    detail::clearLastEvent();
    std::filesystem::path directory, log, lock;
    try {
        directory = directoryPath();
        log = logPath();
        lock = lockPath();
    } catch (...) {
        return;  // no home folder: every line of this process is dropped
    }
    try {
        HomeFiles::ensureDirectory(directory);
    } catch (...) {
        // The opens that follow fail in turn.
    }
    journal.logPath = log.string();
    try {
        journal.lock.emplace(FileLock::open(lock, FileLock::Kind::flock));
    } catch (const FileLockError&) {
        // Lines go without the cross-process lock.
    }
    if (journal.lock) {
        lockJournal(*journal.lock);
        pruneExpiredRecords(log, detail::wallClockSeconds());
        journal.lock->unlock();
    } else {
        pruneExpiredRecords(log, detail::wallClockSeconds());
    }
    // Kept open for the life of the process: the crash handlers write through this number.
    journal.descriptor = FileDescriptor::openForAppending(log.c_str()).release();
    if (journal.descriptor >= 0) detail::handlerDescriptor.store(journal.descriptor, std::memory_order_release);
}

}  // namespace

namespace Diagnostics {

std::filesystem::path directoryPath() { return UserFolders::applicationSupport() / "Vantle" / "Diagnostics" / "v1"; }

std::filesystem::path logPath() { return directoryPath() / "diagnostics.jsonl"; }

std::filesystem::path lockPath() { return directoryPath() / "diagnostics.lock"; }

void start() {
    auto& journal = detail::state();
    journal.queue.sync([&] {
        if (journal.descriptor == -1) openJournal(journal);
    });
    detail::installCrashHandlers();
    journal.queue.sync([&] { detail::startStallWatchdog(journal); });
    journal.queue.sync([&] {
        if (journal.rollupTimer) return;
        journal.rollupTimer =
            journal.queue.scheduleRepeating(rollupInterval, rollupInterval, [&journal] { detail::writeRollup(journal, true); });
    });
    record(DiagnosticEvent::appLaunched);
}

void takeStallReportsFromMainLoopTimers() {
    auto& journal = detail::state();
    journal.queue.sync([&journal] { journal.stallReportsFromMainLoop = true; });
}

void mainLoopTimerFired(std::uint64_t dueUptime) { detail::checkArrival(detail::state(), dueUptime, Instrumentation::startTiming()); }

void record(DiagnosticEvent event, std::optional<std::int64_t> milliseconds, std::optional<std::int64_t> count,
            std::optional<Outcome> outcome) {
    double time = detail::wallClockSeconds();
    auto& journal = detail::state();
    journal.queue.async([&journal, time, event, milliseconds, count, outcome] {
        detail::rememberEvent(rawValue(event));
        detail::appendLine(journal, eventLine(time, event, milliseconds, count, outcome));
    });
}

void appendPerformanceRollup() {
    auto& journal = detail::state();
    journal.queue.async([&journal] { detail::writeRollup(journal, true); });
}

void beginShutdown() {
    auto& journal = detail::state();
    journal.queue.sync([&journal] {
        journal.isShuttingDown = true;
        if (journal.watchdog) journal.watchdog->cancel();
        if (journal.rollupTimer) journal.rollupTimer->cancel();
        journal.watchdog.reset();
        journal.rollupTimer.reset();
    });
}

std::optional<double> recordTimestamp(std::string_view text) noexcept {
    static constexpr std::string_view key = "\"t\":";
    auto found = text.find(key);
    if (found == std::string_view::npos) return std::nullopt;
    auto rest = text.substr(found + key.size());
    // The run is made of numeric characters and full stops.
    const Unicode::NumericRun numeric = Unicode::numericRunAtStart(rest, ".");
    auto run = rest.substr(0, numeric.length);
    if (!numeric.ascii || run.empty()) return std::nullopt;
    if (std::count(run.begin(), run.end(), '.') > 1 || run == ".") return std::nullopt;
    double value = 0;
    auto [pointer, error] = std::from_chars(run.data(), run.data() + run.size(), value, std::chars_format::fixed);
    if (error != std::errc() || pointer != run.data() + run.size()) return std::nullopt;
    return value;
}

void pruneExpiredRecords(const std::filesystem::path& at, double now) {
    try {
        Bytes bytes = HomeFiles::read(at, std::numeric_limits<std::size_t>::max());
        std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        if (!Unicode::isValidUTF8(text)) return;
        double cutOff = now - static_cast<double>(retention.count());
        std::string kept;
        bool droppedAny = false;
        std::size_t position = 0;
        while (position < text.size()) {
            auto end = text.find('\n', position);
            if (end == std::string_view::npos) end = text.size();
            auto line = text.substr(position, end - position);
            position = end + 1;
            if (line.empty()) continue;
            auto time = recordTimestamp(line);
            if (time && *time < cutOff) {
                droppedAny = true;
                continue;
            }
            kept.append(line);
            kept.push_back('\n');
        }
        if (!droppedAny) return;
        // A new file renamed over the journal: an interruption leaves the old journal whole,
        // never a mix of old and new bytes.
        HomeFiles::writeAtomically(at, viewOf(kept));
    } catch (...) {
        // A journal that cannot be read or replaced is left as it is.
    }
}

}  // namespace Diagnostics

namespace Diagnostics::detail {

JournalState& state() {
    static JournalState* instance = new JournalState;
    return *instance;
}

std::string timeText(double secondsSince1970) {
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, secondsSince1970, std::chars_format::fixed, 3);
    if (error != std::errc()) return "0.000";
    return std::string(buffer, end);
}

double wallClockSeconds() noexcept {
    auto since = Clock::system().now().time_since_epoch();
    return std::chrono::duration<double>(since).count();
}

void appendLine(JournalState& journal, std::string_view line) noexcept {
    if (journal.descriptor == -1) return;
    if (!journal.lock) {
        writeOnce(journal.descriptor, line);
        return;
    }
    lockJournal(*journal.lock);
    reopenIfReplaced(journal);
    writeOnce(journal.descriptor, line);
    journal.lock->unlock();
}

void writeRollup(JournalState& journal, bool force) {
    auto entries = Instrumentation::snapshot();
    if (entries.empty()) return;
    std::string fingerprint;
    for (const auto& entry : entries) {
        if (!fingerprint.empty()) fingerprint += ',';
        fingerprint +=
            std::to_string(rawValue(entry.operation)) + ':' + std::to_string(entry.count) + ':' + std::to_string(entry.totalMilliseconds);
    }
    if (fingerprint == journal.lastRollupFingerprint) return;
    std::uint64_t now = Instrumentation::startTiming();
    if (!force && journal.lastRollupUptime != 0 && now >= journal.lastRollupUptime &&
        (now - journal.lastRollupUptime) / 1'000'000'000u < static_cast<std::uint64_t>(minimumRollupSpacing.count()))
        return;
    journal.lastRollupUptime = now;
    journal.lastRollupFingerprint = fingerprint;
    std::string time = timeText(wallClockSeconds());
    for (const auto& entry : entries) {
        std::string line =
            "{\"t\":" + time + ",\"e\":\"" + std::string(rollupEventName) + "\",\"op\":\"" + std::string(name(entry.operation)) +
            "\",\"n\":" + std::to_string(entry.count) + ",\"ms_total\":" + std::to_string(entry.totalMilliseconds) +
            ",\"ms_min\":" + std::to_string(entry.minMilliseconds) + ",\"ms_max\":" + std::to_string(entry.maxMilliseconds) + "}\n";
        appendLine(journal, line);
    }
}

}  // namespace Diagnostics::detail

}  // namespace vantle
