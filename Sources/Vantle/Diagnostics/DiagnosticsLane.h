#pragma once

// The command-line face of the diagnostics journal: `Vantle --diagnostics [--json] [--reset]`
// prints a value-free health report built from the journal file (as text for a person, or one
// JSON document for an agent), or empties the journal. The lane reads the file directly; it
// never starts the journal. It is a row of the app's lane table and returns its exit status.

#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"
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

// Counts and durations the journal sums without a sign, written as they are.
struct UnsignedNumber {
    static BridgeJSONValue write(std::uint64_t value) { return BridgeJSONValue(value); }
};

struct Report {
    struct Operation {
        std::string operation;
        std::uint64_t calls = 0;
        std::uint64_t meanMilliseconds = 0;
        std::uint64_t worstMilliseconds = 0;
        std::uint64_t bestMilliseconds = 0;
        std::uint64_t totalMilliseconds = 0;
        bool humanPaced = false;
        static constexpr auto fields() {
            using DocumentFields::field;
            return std::make_tuple(field("operation", &Operation::operation), field("calls", &Operation::calls, UnsignedNumber{}),
                                   field("meanMilliseconds", &Operation::meanMilliseconds, UnsignedNumber{}),
                                   field("worstMilliseconds", &Operation::worstMilliseconds, UnsignedNumber{}),
                                   field("bestMilliseconds", &Operation::bestMilliseconds, UnsignedNumber{}),
                                   field("totalMilliseconds", &Operation::totalMilliseconds, UnsignedNumber{}),
                                   field("humanPaced", &Operation::humanPaced));
        }
        BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
        friend bool operator==(const Operation&, const Operation&) = default;
    };
    struct Health {
        std::int64_t mainThreadStalls = 0;
        std::int64_t worstStallMilliseconds = 0;
        std::int64_t abnormalExits = 0;
        std::int64_t failures = 0;
        std::string summary;
        static constexpr auto fields() {
            using DocumentFields::field;
            return std::make_tuple(
                field("mainThreadStalls", &Health::mainThreadStalls), field("worstStallMilliseconds", &Health::worstStallMilliseconds),
                field("abnormalExits", &Health::abnormalExits), field("failures", &Health::failures), field("summary", &Health::summary));
        }
        BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
        friend bool operator==(const Health&, const Health&) = default;
    };
    struct Event {
        std::optional<BridgeDate> at;
        std::string event;
        std::optional<std::int64_t> milliseconds;
        std::optional<std::int64_t> count;
        std::optional<std::string> outcome;
        static constexpr auto fields() {
            using DocumentFields::field;
            return std::make_tuple(field("at", &Event::at), field("event", &Event::event), field("milliseconds", &Event::milliseconds),
                                   field("count", &Event::count), field("outcome", &Event::outcome));
        }
        BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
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

    static constexpr auto fields() {
        using DocumentFields::field;
        using DocumentFields::OneWayDocument;
        using DocumentFields::OneWayList;
        return std::make_tuple(
            field("status", &Report::status), field("generatedAt", &Report::generatedAt), field("logPath", &Report::logPath),
            field("profile", &Report::profile), field("recordCount", &Report::recordCount),
            field("oldestRecordAt", &Report::oldestRecordAt), field("newestRecordAt", &Report::newestRecordAt),
            field("operations", &Report::operations, OneWayList<Operation>{}), field("health", &Report::health, OneWayDocument<Health>{}),
            field("recentEvents", &Report::recentEvents, OneWayList<Event>{}), field("note", &Report::note));
    }
    // The JSON object of the report; absent optionals are left out.
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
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
