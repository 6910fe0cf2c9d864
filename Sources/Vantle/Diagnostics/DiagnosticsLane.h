#pragma once

// The command-line face of the diagnostics journal: `Vantle --diagnostics [--json] [--reset]`
// prints a value-free health report built from the journal file (as text for a person, or one
// JSON document for an agent), or empties the journal. The lane reads the file directly; it
// never starts the journal. It is a row of the app's lane table and returns its exit status.

#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/UseProfile.h"
#include "VantlePlatform/Base/Bytes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::DiagnosticsLane {

inline constexpr std::string_view usageMessage = "Usage: Vantle --diagnostics [--json] [--reset]";
inline constexpr std::string_view note = "Value-free: event names, operation names, counts, and durations only.";

struct Report {
    struct Operation {
        std::string operation;
        std::uint64_t calls = 0;
        std::uint64_t meanMilliseconds = 0;
        std::uint64_t worstMilliseconds = 0;
        std::uint64_t bestMilliseconds = 0;
        std::uint64_t totalMilliseconds = 0;
        bool humanPaced = false;
        BridgeJSONValue json() const;
        friend bool operator==(const Operation&, const Operation&) = default;
    };
    struct Health {
        std::int64_t mainThreadStalls = 0;
        std::int64_t worstStallMilliseconds = 0;
        std::int64_t abnormalExits = 0;
        std::int64_t failures = 0;
        std::string summary;
        BridgeJSONValue json() const;
        friend bool operator==(const Health&, const Health&) = default;
    };
    struct Event {
        std::optional<BridgeDate> at;
        std::string event;
        std::optional<std::int64_t> milliseconds;
        std::optional<std::int64_t> count;
        std::optional<std::string> outcome;
        BridgeJSONValue json() const;
        friend bool operator==(const Event&, const Event&) = default;
    };

    std::string status;
    BridgeDate generatedAt;
    std::string logPath;
    std::vector<std::string> profile;
    std::int64_t recordCount = 0;
    std::optional<BridgeDate> oldestRecordAt;
    std::optional<BridgeDate> newestRecordAt;
    std::vector<Operation> operations;
    Health health;
    std::vector<Event> recentEvents;
    std::string note;

    // The JSON object of the report; absent optionals are left out.
    BridgeJSONValue json() const;
};

// What one run of the lane writes to standard output, and the status it exits with.
struct Result {
    int exitStatus = 0;
    // Written with OperatorLaneOutput::emitLine (which adds the line feed), or, when absent,
    std::optional<std::string> line;
    // the bytes written as they are (the usage error document).
    Bytes document;
    // The exact bytes on standard output.
    Bytes standardOutput() const;
};

// The lane, given arguments whose first is "--diagnostics": writes its output to standard output
// and gives the exit status. Arguments that are not the lane's get its usage error.
int run(const std::vector<std::string>& args);

// What run writes and gives, without writing: nothing when the first argument is not exactly
// "--diagnostics". A reset does empty the journal.
std::optional<Result> respond(const std::vector<std::string>& args);
// What the lane writes and gives for its options. A reset does empty the journal.
Result perform(bool asJSON, bool reset);

// The report of a journal's whole text at `now`. Reads no file.
Report build(std::string_view journal, BridgeDate now, const UseProfile& profile);
// The text report: lines joined by line feeds, without a final line feed.
std::string render(const Report& report);
// A short duration: "250ms", "1.5s", "2.0m".
std::string formatted(std::int64_t milliseconds);
// How long before `at` the time `of` lies: "59s", "1m", "1h", "1d".
std::string age(BridgeDate of, BridgeDate at);
// The unsigned decimal written right after "<named>": in the line, or nothing.
std::optional<std::uint64_t> number(std::string_view named, std::string_view in);

}  // namespace vantle::DiagnosticsLane
