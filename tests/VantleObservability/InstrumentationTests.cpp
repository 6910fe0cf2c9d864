#include "VantleObservability/Instrumentation.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace vantle {
namespace {

OperationStatistics statisticsOf(InstrumentedOperation operation) {
    for (const auto& entry : Instrumentation::snapshot())
        if (entry.operation == operation) return entry;
    ADD_FAILURE() << "no statistics for " << name(operation);
    return {};
}

class InstrumentationTest : public ::testing::Test {
protected:
    void SetUp() override { Instrumentation::reset(); }
    void TearDown() override { Instrumentation::reset(); }
};

TEST_F(InstrumentationTest, OperationsKeepTheirRawValuesNamesAndPacing) {
    for (auto operation : allInstrumentedOperations) EXPECT_EQ(instrumentedOperationFromRawValue(rawValue(operation)), operation);
    EXPECT_FALSE(instrumentedOperationFromRawValue(12));
    EXPECT_FALSE(instrumentedOperationFromRawValue(-1));
    EXPECT_EQ(name(InstrumentedOperation::custodyBrokerCall), "custody-broker-call");
    EXPECT_EQ(name(InstrumentedOperation::deviceAuthentication), "device-authentication");
    for (auto operation : allInstrumentedOperations)
        EXPECT_EQ(isHumanPaced(operation), operation == InstrumentedOperation::deviceAuthentication);
}

TEST_F(InstrumentationTest, SamplesLandInTheFirstBucketWhoseBoundHoldsThem) {
    struct Row {
        std::uint64_t microseconds;
        std::size_t bucket;
    };
    const Row rows[] = {
        {0, 0},    {999, 0},     {1000, 0},      {1999, 0},      {2000, 1},      {5999, 1},
        {6000, 2}, {1001000, 9}, {10000000, 11}, {10000999, 11}, {10001000, 12},
    };
    for (const auto& row : rows) {
        Instrumentation::reset();
        Instrumentation::record(InstrumentedOperation::keychainRead, row.microseconds);
        auto statistics = statisticsOf(InstrumentedOperation::keychainRead);
        std::array<std::uint64_t, 13> expected{};
        expected[row.bucket] = 1;
        EXPECT_EQ(statistics.buckets, expected) << row.microseconds << " us";
        EXPECT_EQ(statistics.totalMilliseconds, row.microseconds / 1000);
    }
}

TEST_F(InstrumentationTest, CountsTotalsMinimumMaximumAndMean) {
    EXPECT_TRUE(Instrumentation::snapshot().empty());
    Instrumentation::record(InstrumentedOperation::draftLoad, 2000);
    Instrumentation::record(InstrumentedOperation::draftLoad, 1000);
    Instrumentation::record(InstrumentedOperation::draftLoad, 1000);
    Instrumentation::record(InstrumentedOperation::custodyBrokerCall, 1000);
    auto snapshot = Instrumentation::snapshot();
    ASSERT_EQ(snapshot.size(), 2u);
    EXPECT_EQ(snapshot[0].operation, InstrumentedOperation::custodyBrokerCall);  // raw-value order
    auto statistics = snapshot[1];
    EXPECT_EQ(statistics.count, 3u);
    EXPECT_EQ(statistics.totalMilliseconds, 4u);
    EXPECT_EQ(statistics.minMilliseconds, 1u);
    EXPECT_EQ(statistics.maxMilliseconds, 2u);
    EXPECT_EQ(statistics.meanMilliseconds(), 1u);

    // After a reset the first sample sets both the minimum and the maximum.
    Instrumentation::reset();
    EXPECT_TRUE(Instrumentation::snapshot().empty());
    Instrumentation::record(InstrumentedOperation::draftLoad, 7000);
    statistics = statisticsOf(InstrumentedOperation::draftLoad);
    EXPECT_EQ(statistics.minMilliseconds, 7u);
    EXPECT_EQ(statistics.maxMilliseconds, 7u);
    EXPECT_EQ(OperationStatistics{}.meanMilliseconds(), 0u);
}

TEST_F(InstrumentationTest, PercentileBoundsFollowTheRunningCount) {
    OperationStatistics statistics;
    statistics.count = 10;
    statistics.buckets[5] = 9;
    statistics.buckets[8] = 1;
    EXPECT_EQ(statistics.percentileUpperBoundMilliseconds(0.5), 100u);
    EXPECT_EQ(statistics.percentileUpperBoundMilliseconds(0.9), 100u);
    EXPECT_EQ(statistics.percentileUpperBoundMilliseconds(0.95), 1000u);
    EXPECT_EQ(statistics.percentileUpperBoundMilliseconds(1), 1000u);
    EXPECT_FALSE(statistics.percentileUpperBoundMilliseconds(0));
    EXPECT_FALSE(statistics.percentileUpperBoundMilliseconds(1.5));
    EXPECT_FALSE(statistics.percentileUpperBoundMilliseconds(-0.5));

    statistics.buckets[8] = 0;
    statistics.buckets[12] = 1;  // the slowest sample overflowed
    EXPECT_EQ(statistics.percentileUpperBoundMilliseconds(0.9), 100u);
    EXPECT_FALSE(statistics.percentileUpperBoundMilliseconds(1));
    EXPECT_FALSE(OperationStatistics{}.percentileUpperBoundMilliseconds(0.5));
}

TEST_F(InstrumentationTest, MeasureRecordsTheBodyWhetherItReturnsOrThrows) {
    int value = Instrumentation::measure(InstrumentedOperation::archiveEncrypt, [] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return 42;
    });
    EXPECT_EQ(value, 42);
    auto statistics = statisticsOf(InstrumentedOperation::archiveEncrypt);
    EXPECT_EQ(statistics.count, 1u);
    EXPECT_GE(statistics.totalMilliseconds, 20u);

    EXPECT_THROW(
        Instrumentation::measure(InstrumentedOperation::archiveDecrypt, []() -> int { throw std::invalid_argument("body failed"); }),
        std::invalid_argument);
    EXPECT_EQ(statisticsOf(InstrumentedOperation::archiveDecrypt).count, 1u);

    auto started = Instrumentation::startTiming();
    Instrumentation::finishTiming(InstrumentedOperation::keychainWrite, started);
    EXPECT_EQ(statisticsOf(InstrumentedOperation::keychainWrite).count, 1u);
}

TEST_F(InstrumentationTest, ConcurrentSamplesAreAllCounted) {
    std::vector<std::thread> threads;
    for (int thread = 0; thread < 4; ++thread)
        threads.emplace_back([] {
            for (int sample = 0; sample < 5000; ++sample) Instrumentation::record(InstrumentedOperation::keychainInventory, 3000);
        });
    for (auto& thread : threads) thread.join();
    auto statistics = statisticsOf(InstrumentedOperation::keychainInventory);
    EXPECT_EQ(statistics.count, 20000u);
    EXPECT_EQ(statistics.totalMilliseconds, 60000u);
    EXPECT_EQ(statistics.buckets[1], 20000u);
}

}  // namespace
}  // namespace vantle
