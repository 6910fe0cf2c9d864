// Work spread over threads comes back as one thread going in order would give it: every item in
// its order, the failure of the first failing item, the preparing stopped when the taker fails,
// and never more prepared than the caller allows ahead.

#include "VantlePlatform/Base/WorkerThreads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vantle {
namespace {

using namespace std::chrono_literals;

// Items finish out of order: later ones sooner, so the threads' own order never matches.
void unevenly(std::size_t index) { std::this_thread::sleep_for(std::chrono::microseconds((index * 7919) % 13 * 50)); }

TEST(WorkerThreads, ItemsAreTakenInOrderOnTheCallingThreadNeverTooFarAhead) {
    for (const std::size_t threads : {std::size_t{1}, std::size_t{2}, std::size_t{6}}) {
        const auto caller = std::this_thread::get_id();
        std::atomic<std::size_t> prepared{0};
        std::size_t taken = 0;
        std::size_t mostAhead = 0;
        std::set<std::thread::id> preparers;
        std::mutex lock;
        std::vector<std::size_t> order;
        WorkerThreads::inOrder<std::string>(
            200, threads, 5,
            [&](std::size_t index) {
                {
                    const std::lock_guard held(lock);
                    preparers.insert(std::this_thread::get_id());
                }
                unevenly(index);
                ++prepared;
                return std::to_string(index);
            },
            [&](std::size_t index, std::string item) {
                EXPECT_EQ(std::this_thread::get_id(), caller);
                EXPECT_EQ(item, std::to_string(index));
                mostAhead = std::max(mostAhead, prepared.load() - taken);
                order.push_back(index);
                ++taken;
            });
        std::vector<std::size_t> expected(200);
        for (std::size_t index = 0; index < expected.size(); ++index) expected[index] = index;
        EXPECT_EQ(order, expected) << threads << " threads";
        // The one being taken and at most five beyond it.
        EXPECT_LE(mostAhead, 6u) << threads << " threads";
        if (threads > 1) {
            EXPECT_FALSE(preparers.contains(caller)) << "the caller only takes";
        }
    }
}

TEST(WorkerThreads, AFailureIsMetWhereOneThreadGoingInOrderMeetsIt) {
    for (const std::size_t threads : {std::size_t{1}, std::size_t{4}}) {
        // A preparing failure: every item before it is taken, none after it.
        std::vector<std::size_t> taken;
        try {
            WorkerThreads::inOrder<std::size_t>(
                100, threads, 8,
                [](std::size_t index) {
                    unevenly(index);
                    if (index == 37 || index == 60) throw std::runtime_error("item " + std::to_string(index));
                    return index;
                },
                [&](std::size_t index, std::size_t) { taken.push_back(index); });
            ADD_FAILURE() << "no failure";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "item 37");
        }
        EXPECT_EQ(taken.size(), 37u) << threads << " threads";

        // A taking failure passes on, and no item is prepared long after it.
        std::atomic<std::size_t> prepared{0};
        EXPECT_THROW(WorkerThreads::inOrder<std::size_t>(
                         1000, threads, 4,
                         [&](std::size_t index) {
                             ++prepared;
                             return index;
                         },
                         [](std::size_t index, std::size_t) {
                             if (index == 10) throw std::logic_error("taken");
                         }),
                     std::logic_error);
        EXPECT_LE(prepared.load(), 10u + 1u + 4u + threads) << threads << " threads";

        // Every index worked once, even past failures, and the lowest failing one reported.
        std::vector<std::atomic<int>> worked(300);
        try {
            WorkerThreads::forEach(300, threads, [&](std::size_t index) {
                unevenly(index);
                ++worked[index];
                if (index % 50 == 49) throw std::runtime_error("index " + std::to_string(index));
            });
            ADD_FAILURE() << "no failure";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "index 49");
        }
        for (std::size_t index = 0; index < worked.size(); ++index) ASSERT_EQ(worked[index].load(), 1) << index;
    }
}

TEST(WorkerThreads, TheProcessorsAreThoseOfTheAffinityMask) {
    const std::size_t usable = WorkerThreads::usableProcessors();
    EXPECT_GE(usable, 1u);
    EXPECT_LE(usable, std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace
}  // namespace vantle
