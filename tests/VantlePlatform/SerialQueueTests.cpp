/*
 * Runs small tasks through a serial queue and checks their order, thread, exceptions, timers and
 * shutdown. The tests use a blocking sync as a barrier: once it returns, what was queued before it
 * has finished, so the results can be read from the test's thread.
 */
#include "VantlePlatform/Process/SerialQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vantle {
namespace {

using namespace std::chrono_literals;

TEST(SerialQueue, RunsTasksOneAtATimeInQueueOrderOffTheCallersThread) {
    SerialQueue queue("test.serial");
    std::vector<int> order;
    std::atomic<int> running{0};
    bool overlapped = false;
    for (int index = 0; index < 200; ++index)
        queue.async([&, index] {
            // The counter is 0 before each task if none overlap; a non-zero earlier value means
            // another task is still between its add and its subtract.
            if (running.fetch_add(1) != 0) overlapped = true;
            order.push_back(index);
            running.fetch_sub(1);
        });
    std::thread::id queueThread;
    // Queued behind the 200 tasks, so order and overlapped, which have no lock, are settled when
    // it returns.
    queue.sync([&] { queueThread = std::this_thread::get_id(); });
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(order.size(), 200u);
    for (int index = 0; index < 200; ++index) EXPECT_EQ(order[index], index);
    EXPECT_NE(queueThread, std::this_thread::get_id());
    EXPECT_EQ(queue.label(), "test.serial");
}

TEST(SerialQueue, SyncPassesExceptionsOnAndRunsAtOnceFromTheQueueItself) {
    SerialQueue queue("test.sync");
    EXPECT_THROW(queue.sync([] { throw std::logic_error("inside"); }), std::logic_error);
    bool inner = false;
    queue.sync([&] {
        EXPECT_TRUE(queue.isCurrent());
        // Called from the queue's own thread, this must run in place: waiting for its turn would
        // deadlock behind the task that is waiting.
        queue.sync([&] { inner = true; });
    });
    EXPECT_TRUE(inner);
    EXPECT_FALSE(queue.isCurrent());
}

TEST(SerialQueue, RepeatingTimersRunOnTheQueueUntilCancelled) {
    SerialQueue queue("test.timer");
    std::atomic<int> runs{0};
    std::atomic<bool> onQueue{true};
    auto timer = queue.scheduleRepeating(10ms, 10ms, [&] {
        if (!queue.isCurrent()) onQueue = false;
        ++runs;
    });
    std::this_thread::sleep_for(200ms);
    timer->cancel();
    // Lets a run already under way at the cancel finish before the count is read; otherwise it
    // could look like a late run.
    queue.sync([] {});
    int atCancel = runs.load();
    std::this_thread::sleep_for(100ms);
    // About 20 runs fit in 200 ms; asking for 3 leaves room for a slow machine.
    EXPECT_GE(atCancel, 3);
    EXPECT_EQ(runs.load(), atCancel);
    EXPECT_TRUE(onQueue);
}

TEST(SerialQueue, DestructionRunsWhatWasQueued) {
    std::atomic<int> done{0};
    {
        // The tasks sleep at least 5 ms in total, so many are normally still queued when the scope
        // ends and the destructor must run them.
        SerialQueue queue("test.drain");
        for (int index = 0; index < 50; ++index)
            queue.async([&] {
                std::this_thread::sleep_for(100us);
                ++done;
            });
    }
    EXPECT_EQ(done.load(), 50);
}

}  // namespace
}  // namespace vantle
