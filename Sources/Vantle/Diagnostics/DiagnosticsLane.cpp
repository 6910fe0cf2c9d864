#include "Vantle/Diagnostics/DiagnosticsLane.h"

#include "Vantle/UseProfile/UseProfileStore.h"
#include "Vantle/Lanes/OperatorLaneOutput.h"
#include "VantlePlatform/Base/Clock.h"
#include "VantlePlatform/Files/HomeFolder.h"
#include "VantlePlatform/Process/ProtectedPipeWrite.h"
#include "VantleObservability/Diagnostics.h"
#include "VantleObservability/Instrumentation.h"
#include "VantlePlatform/Files/FileDescriptor.h"
#include "VantlePlatform/Files/FileLock.h"
#include "VantlePlatform/Files/PrivateFiles.h"
#include "VantlePlatform/Text/Unicode.h"
#include "VantlePlatform/Session/UserDefaults.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace vantle::DiagnosticsLane {

namespace {

constexpr std::size_t recentEventLimit = 15;
constexpr double sameStallWindowSeconds = 0.25;

std::optional<std::string> quotedValue(std::string_view key, std::string_view line) {
    std::string pattern = "\"" + std::string(key) + "\":\"";
    auto found = line.find(pattern);
    if (found == std::string_view::npos) return std::nullopt;
    auto start = found + pattern.size();
    auto end = line.find('"', start);
    if (end == std::string_view::npos) return std::nullopt;
    return std::string(line.substr(start, end - start));
}

// "ms" and "n" of an event line are signed 64-bit values; a larger number is not one the
// journal writes and is treated as absent.
std::optional<std::int64_t> signedNumber(std::string_view key, std::string_view line) {
    auto value = number(key, line);
    if (!value || *value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(*value);
}

// A journal time as a point in time; a time too far out for the clock type is treated as absent.
std::optional<BridgeDate> dateOf(std::optional<double> seconds) {
    if (!seconds || !std::isfinite(*seconds)) return std::nullopt;
    using Duration = BridgeDate::duration;
    constexpr double limit = static_cast<double>(std::chrono::duration_cast<std::chrono::seconds>(Duration::max()).count());
    if (*seconds >= limit || *seconds <= -limit) return std::nullopt;
    return BridgeDate(std::chrono::duration_cast<Duration>(std::chrono::duration<double>(*seconds)));
}

std::string plural(std::int64_t number, std::string_view noun, std::string_view tail) {
    std::string text = std::to_string(number) + " " + std::string(noun);
    if (number != 1) text += "s";
    text += tail;
    return text;
}

std::string summary(const Report::Health& health, std::int64_t recordCount) {
    if (recordCount == 0) return "No diagnostics recorded yet. Run the app, then check again.";
    if (health.abnormalExits >= 1) return plural(health.abnormalExits, "abnormal exit", " recorded.");
    if (health.mainThreadStalls >= 1)
        return plural(health.mainThreadStalls, "main-thread stall", ", worst " + formatted(health.worstStallMilliseconds) + ".");
    if (health.failures == 0) return "No stalls, failures, or abnormal exits recorded.";
    return plural(health.failures, "recorded failure", ", no stalls.");
}

bool humanPacedName(std::string_view operation) {
    for (auto candidate : allInstrumentedOperations)
        if (name(candidate) == operation) return isHumanPaced(candidate);
    return false;
}

std::string clampedFormatted(std::uint64_t milliseconds) {
    constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return formatted(static_cast<std::int64_t>(std::min(milliseconds, largest)));
}

std::string padLeft(std::string_view text, std::size_t width) {
    std::size_t characters = Unicode::graphemeCount(text);
    std::string padded(text);
    if (characters < width) padded.append(width - characters, ' ');
    return padded;
}

std::string padRight(std::string_view text, std::size_t width) {
    std::size_t characters = Unicode::graphemeCount(text);
    std::string padded;
    if (characters < width) padded.assign(width - characters, ' ');
    padded += text;
    return padded;
}

std::string columns(std::string_view a, std::string_view b, std::string_view c, std::string_view d, std::string_view e) {
    return "  " + padLeft(a, 24) + padRight(b, 8) + padRight(c, 10) + padRight(d, 10) + padRight(e, 10);
}

std::string readJournal() {
    try {
        auto bytes = HomeFiles::read(Diagnostics::logPath(), std::numeric_limits<std::size_t>::max());
        std::string text(bytes.begin(), bytes.end());
        if (!Unicode::isValidUTF8(text)) return {};
        return text;
    } catch (...) {
        return {};
    }
}

std::string logPathText() {
    try {
        return Diagnostics::logPath().string();
    } catch (...) {
        return {};
    }
}

// Empties the journal in place. It holds the journal's lock when the lock file can be opened, so
// that a prune running in an app at that moment cannot put the old lines back. Failures are
// ignored: the confirmation is printed all the same.
void truncateJournal() {
    std::filesystem::path log, lock;
    try {
        log = Diagnostics::logPath();
        lock = Diagnostics::lockPath();
    } catch (...) {
        return;
    }
    std::optional<FileLock> journalLock;
    try {
        journalLock.emplace(FileLock::open(lock, FileLock::Kind::flock));
        journalLock->lock();
    } catch (const FileLockError&) {
        // Emptied without the lock all the same.
    }
    // Opened to be emptied, and closed at once; the lock goes when journalLock does.
    (void)FileDescriptor::openTruncated(log);
}

UseProfile storedProfile() {
    try {
        if (auto profile = UseProfileStore::stored(UserDefaults::standard())) return *profile;
    } catch (...) {
        // No home folder: no stored profile.
    }
    return UseProfile::everything();
}

Result lineResult(std::string line) {
    Result result;
    result.exitStatus = 0;
    result.line = std::move(line);
    return result;
}

}  // namespace

Bytes Result::standardOutput() const {
    if (!line) return document;
    Bytes bytes = bytesOf(*line);
    bytes.push_back('\n');
    return bytes;
}

namespace {

Result usageRefusal() {
    Result usage;
    usage.exitStatus = 64;
    usage.document = OperatorLaneOutput::encodedError(usageMessage);
    return usage;
}

}  // namespace

int run(const std::vector<std::string>& args) {
    const Result result = respond(args).value_or(usageRefusal());
    // The status stands whether or not the reader took the output.
    if (result.line)
        OperatorLaneOutput::emitLine(*result.line);
    else
        ProtectedPipeWrite::writeResult(result.document, standardOutputDescriptor);
    return result.exitStatus;
}

std::optional<Result> respond(const std::vector<std::string>& args) {
    if (args.empty() || args[0] != "--diagnostics") return std::nullopt;
    bool asJSON = false;
    bool reset = false;
    for (std::size_t index = 1; index < args.size(); ++index) {
        if (args[index] == "--json") {
            asJSON = true;
        } else if (args[index] == "--reset") {
            reset = true;
        } else {
            return usageRefusal();
        }
    }
    return perform(asJSON, reset);
}

Result perform(bool asJSON, bool reset) {
    if (reset) {
        truncateJournal();
        return lineResult(asJSON ? "{\"status\":\"ok\",\"message\":\"Diagnostics history cleared\"}" : "Diagnostics history cleared.");
    }
    std::string journal = readJournal();
    BridgeDate now = Clock::system().now();
    Report report = build(journal, now, storedProfile());
    if (!asJSON) return lineResult(render(report));
    try {
        return lineResult(BridgeJSON::encodeString(report.toJSON()));
    } catch (...) {
        // Unreachable for a journal read as valid UTF-8; answered as an encoding failure.
        Bytes fallback = OperatorLaneOutput::encodedError("Could not encode command result");
        Result result;
        result.document = std::move(fallback);
        return result;
    }
}

Report build(std::string_view journal, BridgeDate now, const UseProfile& profile) {
    struct Rollup {
        std::string operation;
        std::uint64_t calls, total, best, worst;
    };
    std::vector<Rollup> rollups;  // in the order names were first seen
    std::vector<Report::Event> events;
    std::optional<double> oldest, newest;
    Report::Health health;
    std::int64_t recordCount = 0;
    bool seenStall = false;
    std::optional<double> previousStallTime;

    std::size_t position = 0;
    while (position < journal.size()) {
        auto end = journal.find('\n', position);
        if (end == std::string_view::npos) end = journal.size();
        auto line = journal.substr(position, end - position);
        position = end + 1;
        if (line.empty()) continue;
        ++recordCount;

        auto time = Diagnostics::recordTimestamp(line);
        if (time) {
            if (!oldest || *time < *oldest) oldest = time;
            if (!newest || *time > *newest) newest = time;
        }
        std::string eventName = quotedValue("e", line).value_or(std::string());

        if (eventName.starts_with("fatal.")) {
            ++health.abnormalExits;
            events.push_back({dateOf(time), eventName, std::nullopt, std::nullopt, quotedValue("last", line)});
            continue;
        }
        if (eventName == "health.rollup") {
            auto operation = quotedValue("op", line);
            if (!operation) continue;
            Rollup figures{*operation, number("n", line).value_or(0), number("ms_total", line).value_or(0),
                           number("ms_min", line).value_or(0), number("ms_max", line).value_or(0)};
            auto existing =
                std::find_if(rollups.begin(), rollups.end(), [&](const Rollup& rollup) { return rollup.operation == *operation; });
            if (existing != rollups.end())
                *existing = figures;
            else
                rollups.push_back(figures);
            continue;
        }

        auto milliseconds = signedNumber("ms", line);
        auto outcome = quotedValue("o", line);
        if (eventName == "health.main-thread-stall") {
            bool sameStall = seenStall && time && previousStallTime && std::fabs(*time - *previousStallTime) <= sameStallWindowSeconds;
            if (!sameStall) ++health.mainThreadStalls;
            health.worstStallMilliseconds = std::max(health.worstStallMilliseconds, milliseconds.value_or(0));
            previousStallTime = time;
            seenStall = true;
        }
        if (outcome && *outcome == "failed") ++health.failures;
        events.push_back({dateOf(time), eventName, milliseconds, signedNumber("n", line), outcome});
    }

    Report report;
    for (const auto& rollup : rollups) {
        if (rollup.calls == 0) continue;
        report.operations.push_back({rollup.operation, rollup.calls, rollup.total / rollup.calls, rollup.worst, rollup.best, rollup.total,
                                     humanPacedName(rollup.operation)});
    }
    std::stable_sort(report.operations.begin(), report.operations.end(),
                     [](const auto& a, const auto& b) { return a.totalMilliseconds > b.totalMilliseconds; });
    std::size_t first = events.size() > recentEventLimit ? events.size() - recentEventLimit : 0;
    report.recentEvents.assign(events.begin() + static_cast<std::ptrdiff_t>(first), events.end());
    for (auto capability : profile.ordered()) report.profile.emplace_back(rawValue(capability));
    health.summary = summary(health, recordCount);

    report.status = "ok";
    report.generatedAt = now;
    report.logPath = logPathText();
    report.recordCount = recordCount;
    report.oldestRecordAt = dateOf(oldest);
    report.newestRecordAt = dateOf(newest);
    report.health = health;
    report.note = std::string(note);
    return report;
}

std::string render(const Report& report) {
    std::vector<std::string> lines;
    lines.push_back("Vantle diagnostics");
    lines.push_back("  log  " + report.logPath);
    std::string profile;
    for (const auto& token : report.profile) {
        if (!profile.empty()) profile += ",";
        profile += token;
    }
    lines.push_back("  profile  " + profile);
    if (report.recordCount == 0) {
        lines.push_back("");
        lines.push_back("  " + report.health.summary);
    } else {
        lines.push_back("  records  " + std::to_string(report.recordCount));
        if (report.newestRecordAt) lines.push_back("  newest   " + age(*report.newestRecordAt, report.generatedAt) + " ago");
        lines.push_back("");
        lines.push_back("Health");
        lines.push_back("  " + report.health.summary);
        lines.push_back("");
        if (report.operations.empty()) {
            lines.push_back("Performance");
            lines.push_back("  No aggregated timings yet \u2014 these are written every 5 minutes and at exit.");
        } else {
            lines.push_back("Performance \u2014 where the time goes, worst total first");
            lines.push_back(columns("operation", "calls", "mean", "worst", "total"));
            for (const auto& operation : report.operations) {
                std::string line =
                    columns(operation.operation, std::to_string(operation.calls), clampedFormatted(operation.meanMilliseconds),
                            clampedFormatted(operation.worstMilliseconds), clampedFormatted(operation.totalMilliseconds));
                if (operation.humanPaced) line += "   (includes human decision time)";
                lines.push_back(line);
            }
        }
        if (!report.recentEvents.empty()) {
            lines.push_back("");
            lines.push_back("Recent events");
            for (const auto& event : report.recentEvents) {
                std::string line = "  " + event.event;
                if (event.milliseconds) line += " " + formatted(*event.milliseconds);
                if (event.count) line += " n=" + std::to_string(*event.count);
                if (event.outcome) line += " " + *event.outcome;
                lines.push_back(line);
            }
        }
    }
    std::string text;
    for (std::size_t index = 0; index < lines.size(); ++index) {
        if (index > 0) text += "\n";
        text += lines[index];
    }
    return text;
}

std::string formatted(std::int64_t milliseconds) {
    if (milliseconds > 999) {
        double seconds = static_cast<double>(milliseconds) / 1000.0;
        char buffer[64];
        auto print = [&](double value, char unit) {
            auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer - 1, value, std::chars_format::fixed, 1);
            if (error != std::errc()) return std::string("0.0") + unit;
            return std::string(buffer, end) + unit;
        };
        return seconds < 60 ? print(seconds, 's') : print(seconds / 60, 'm');
    }
    return std::to_string(milliseconds) + "ms";
}

std::string age(BridgeDate of, BridgeDate at) {
    double difference = std::chrono::duration<double>(at - of).count();
    std::int64_t seconds = difference > 0 ? static_cast<std::int64_t>(difference) : 0;
    if (seconds < 60) return std::to_string(seconds) + "s";
    if (seconds < 3600) return std::to_string(seconds / 60) + "m";
    if (seconds >= 86400) return std::to_string(seconds / 86400) + "d";
    return std::to_string(seconds / 3600) + "h";
}

std::optional<std::uint64_t> number(std::string_view named, std::string_view in) {
    std::string pattern = "\"" + std::string(named) + "\":";
    auto found = in.find(pattern);
    if (found == std::string_view::npos) return std::nullopt;
    auto rest = in.substr(found + pattern.size());
    auto [length, ascii] = Unicode::numericRunAtStart(rest);
    if (length == 0 || !ascii) return std::nullopt;
    std::uint64_t value = 0;
    auto [pointer, error] = std::from_chars(rest.data(), rest.data() + length, value, 10);
    if (error != std::errc() || pointer != rest.data() + length) return std::nullopt;
    return value;
}

}  // namespace vantle::DiagnosticsLane
