#pragma once

// Per-operation timing statistics of the process: for each kind of slow or sensitive operation,
// a count, a total, a minimum, a maximum and a fixed histogram, in whole milliseconds, kept in
// memory for the life of the process. Only operation cases and durations come in: no caller
// text can reach the statistics.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace vantle {

enum class InstrumentedOperation : std::int64_t {
    custodyBrokerCall = 0,
    keychainInventory = 1,
    keychainRead = 2,
    keychainWrite = 3,
    keychainDelete = 4,
    productionSchema = 5,
    productionCatalog = 6,
    draftLoad = 7,
    windowPresent = 8,
    archiveEncrypt = 9,
    archiveDecrypt = 10,
    deviceAuthentication = 11,
};

inline constexpr std::array<InstrumentedOperation, 12> allInstrumentedOperations{
    InstrumentedOperation::custodyBrokerCall, InstrumentedOperation::keychainInventory, InstrumentedOperation::keychainRead,
    InstrumentedOperation::keychainWrite,     InstrumentedOperation::keychainDelete,    InstrumentedOperation::productionSchema,
    InstrumentedOperation::productionCatalog, InstrumentedOperation::draftLoad,         InstrumentedOperation::windowPresent,
    InstrumentedOperation::archiveEncrypt,    InstrumentedOperation::archiveDecrypt,    InstrumentedOperation::deviceAuthentication,
};

constexpr std::int64_t rawValue(InstrumentedOperation operation) noexcept { return static_cast<std::int64_t>(operation); }
// 0 to 11 give their case; any other number gives nothing.
std::optional<InstrumentedOperation> instrumentedOperationFromRawValue(std::int64_t raw) noexcept;
// The operation's name in reports and rollup lines, e.g. "custody-broker-call".
std::string_view name(InstrumentedOperation operation) noexcept;
// True when the duration includes a person's answer to a prompt (device authentication only).
bool isHumanPaced(InstrumentedOperation operation) noexcept;

struct OperationStatistics {
    InstrumentedOperation operation = InstrumentedOperation::custodyBrokerCall;
    std::uint64_t count = 0;
    std::uint64_t totalMilliseconds = 0;
    std::uint64_t minMilliseconds = 0;
    std::uint64_t maxMilliseconds = 0;
    // In the order of the bounds, the overflow bucket (above 10000 ms) last.
    std::array<std::uint64_t, 13> buckets{};

    // 0 when nothing was counted, else the total divided by the count, rounded down.
    std::uint64_t meanMilliseconds() const noexcept;
    // The upper bound of the bucket where the running count first reaches ceil(p * count);
    // nothing when the count is 0, p is not within (0, 1], or that bucket is the overflow one.
    std::optional<std::uint64_t> percentileUpperBoundMilliseconds(double p) const noexcept;

    friend bool operator==(const OperationStatistics&, const OperationStatistics&) = default;
};

namespace Instrumentation {

// Inclusive upper bounds of the histogram buckets, in milliseconds.
inline constexpr std::array<std::uint64_t, 12> bucketUpperBoundsMilliseconds{1, 5, 10, 25, 50, 100, 250, 500, 1000, 2500, 5000, 10000};

// The label under which a tracing facility would group the measured intervals.
inline constexpr std::string_view vantleSubsystem = "brassfield.vantle";

// The monotonic uptime clock in nanoseconds (it does not advance while the machine sleeps).
std::uint64_t startTiming() noexcept;
// Records the time elapsed since a value of startTiming().
void finishTiming(InstrumentedOperation operation, std::uint64_t since) noexcept;
// Adds one sample of the given duration in microseconds.
void record(InstrumentedOperation operation, std::uint64_t microseconds) noexcept;
// The statistics of every operation counted at least once, in raw-value order.
std::vector<OperationStatistics> snapshot();
// Sets every counter of every operation to 0.
void reset() noexcept;

// Runs the body on the calling thread and records its duration, whether it returns or throws;
// returns its value or passes its exception on unchanged.
template <class Body>
decltype(auto) measure(InstrumentedOperation operation, Body&& body) {
    struct Finish {
        InstrumentedOperation operation;
        std::uint64_t start;
        ~Finish() { finishTiming(operation, start); }
    } finish{operation, startTiming()};
    return std::forward<Body>(body)();
}

}  // namespace Instrumentation

}  // namespace vantle
