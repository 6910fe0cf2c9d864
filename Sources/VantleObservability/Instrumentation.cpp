/*
 * Gathers durations into a fixed block of counters per operation and hands them back as
 * statistics. A timed operation goes from startTiming through finishTiming to record, which adds
 * the sample to its block. One process-wide array holds the blocks, and one mutex guards it in
 * record, snapshot and reset. The diagnostics journal turns snapshot results into its rollup
 * lines. Totals are cumulative until reset, so two snapshots with no sample or reset between them
 * are equal.
 */
#include "VantleObservability/Instrumentation.h"

#include "VantlePlatform/Base/UptimeClock.h"

#include <cmath>
#include <mutex>

namespace vantle {

namespace {

// Four scalar counters followed by the 13 histogram buckets; this must grow with the bucket array,
// or the last buckets run into the next operation's block.
constexpr std::size_t countersPerOperation = 17;
// Serves as both the storage size and the limit for raw values, so the cases must stay numbered
// from 0 without gaps and all be listed in the array; record silently drops a raw value at or past
// this count.
constexpr std::size_t operationCount = allInstrumentedOperations.size();

enum Offset : std::size_t { countOffset = 0, totalOffset = 1, minOffset = 2, maxOffset = 3, firstBucketOffset = 4 };

struct Counters {
    std::mutex lock;
    std::array<std::uint64_t, countersPerOperation * operationCount> storage{};
};

Counters& counters() {
    // Never destroyed: operations may still be timed while the process exits.
    static Counters* instance = new Counters;
    return *instance;
}

// Bounds are inclusive: 5 ms gives index 1, 6 ms gives index 2, and 10001 ms passes every bound
// and gives 12, the overflow bucket.
std::size_t bucketIndex(std::uint64_t milliseconds) noexcept {
    for (std::size_t index = 0; index < Instrumentation::bucketUpperBoundsMilliseconds.size(); ++index)
        if (milliseconds <= Instrumentation::bucketUpperBoundsMilliseconds[index]) return index;
    return Instrumentation::bucketUpperBoundsMilliseconds.size();
}

}  // namespace

std::optional<InstrumentedOperation> instrumentedOperationFromRawValue(std::int64_t raw) noexcept {
    if (raw < 0 || raw >= static_cast<std::int64_t>(operationCount)) return std::nullopt;
    return static_cast<InstrumentedOperation>(raw);
}

// Rollup lines insert this text into JSON unescaped, so a name must not contain quotes,
// backslashes or control characters.
std::string_view name(InstrumentedOperation operation) noexcept {
    switch (operation) {
    case InstrumentedOperation::custodyBrokerCall: return "custody-broker-call";
    case InstrumentedOperation::keychainInventory: return "keychain-inventory";
    case InstrumentedOperation::keychainRead: return "keychain-read";
    case InstrumentedOperation::keychainWrite: return "keychain-write";
    case InstrumentedOperation::keychainDelete: return "keychain-delete";
    case InstrumentedOperation::productionSchema: return "production-schema";
    case InstrumentedOperation::productionCatalog: return "production-catalog";
    case InstrumentedOperation::draftLoad: return "draft-load";
    case InstrumentedOperation::windowPresent: return "window-present";
    case InstrumentedOperation::archiveEncrypt: return "archive-encrypt";
    case InstrumentedOperation::archiveDecrypt: return "archive-decrypt";
    case InstrumentedOperation::deviceAuthentication: return "device-authentication";
    }
    return {};
}

bool isHumanPaced(InstrumentedOperation operation) noexcept { return operation == InstrumentedOperation::deviceAuthentication; }

std::uint64_t OperationStatistics::meanMilliseconds() const noexcept { return count == 0 ? 0 : totalMilliseconds / count; }

std::optional<std::uint64_t> OperationStatistics::percentileUpperBoundMilliseconds(double p) const noexcept {
    // Written as !(p > 0.0) so that NaN is rejected too.
    if (count == 0 || !(p > 0.0) || p > 1.0) return std::nullopt;
    // The rank is at least 1, so leading empty buckets never match. With 10 samples and p = 0.95,
    // ceil(9.5) asks for the 10th sample.
    auto rank = static_cast<std::uint64_t>(std::ceil(p * static_cast<double>(count)));
    std::uint64_t running = 0;
    for (std::size_t index = 0; index < buckets.size(); ++index) {
        running += buckets[index];
        if (running >= rank) {
            if (index >= Instrumentation::bucketUpperBoundsMilliseconds.size()) return std::nullopt;
            return Instrumentation::bucketUpperBoundsMilliseconds[index];
        }
    }
    return std::nullopt;
}

namespace Instrumentation {

std::uint64_t startTiming() noexcept { return static_cast<std::uint64_t>(UptimeClock::now().time_since_epoch().count()); }

void finishTiming(InstrumentedOperation operation, std::uint64_t since) noexcept {
    std::uint64_t now = startTiming();
    // Nanoseconds become microseconds here; a start that is not before now counts as 0 instead of
    // wrapping around.
    record(operation, now > since ? (now - since) / 1000 : 0);
}

void record(InstrumentedOperation operation, std::uint64_t microseconds) noexcept {
    auto raw = rawValue(operation);
    if (raw < 0 || raw >= static_cast<std::int64_t>(operationCount)) return;
    // Rounds down: 1999 microseconds count as 1 ms, and anything under 1000 as 0 ms, in the first
    // bucket.
    std::uint64_t milliseconds = microseconds / 1000;
    std::size_t bucket = bucketIndex(milliseconds);
    std::size_t base = static_cast<std::size_t>(raw) * countersPerOperation;
    auto& shared = counters();
    std::lock_guard lock(shared.lock);
    auto* block = shared.storage.data() + base;
    block[countOffset] += 1;
    block[totalOffset] += milliseconds;
    // Storage starts at zero, so the first sample must set the minimum outright; otherwise it
    // would stay 0. The count is raised beforehand for this test.
    if (block[countOffset] == 1 || milliseconds < block[minOffset]) block[minOffset] = milliseconds;
    if (milliseconds > block[maxOffset]) block[maxOffset] = milliseconds;
    block[firstBucketOffset + bucket] += 1;
}

std::vector<OperationStatistics> snapshot() {
    std::array<std::uint64_t, countersPerOperation * operationCount> copy;
    {
        auto& shared = counters();
        std::lock_guard lock(shared.lock);
        // Only the array copy happens under the lock; the vector is built afterwards, so its
        // allocations never hold up record.
        copy = shared.storage;
    }
    std::vector<OperationStatistics> result;
    for (auto operation : allInstrumentedOperations) {
        const auto* block = copy.data() + static_cast<std::size_t>(rawValue(operation)) * countersPerOperation;
        if (block[countOffset] == 0) continue;
        OperationStatistics statistics;
        statistics.operation = operation;
        statistics.count = block[countOffset];
        statistics.totalMilliseconds = block[totalOffset];
        statistics.minMilliseconds = block[minOffset];
        statistics.maxMilliseconds = block[maxOffset];
        for (std::size_t index = 0; index < statistics.buckets.size(); ++index)
            statistics.buckets[index] = block[firstBucketOffset + index];
        result.push_back(statistics);
    }
    return result;
}

void reset() noexcept {
    auto& shared = counters();
    std::lock_guard lock(shared.lock);
    // Zero counts also make the next sample set a new minimum and keep the operation out of
    // snapshots until then.
    shared.storage.fill(0);
}

}  // namespace Instrumentation

}  // namespace vantle
