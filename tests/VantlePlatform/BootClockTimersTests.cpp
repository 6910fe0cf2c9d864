// Timed tasks on the boot clock behind one descriptor: the kernel timer counts the boot clock,
// the descriptor turns readable only when a task is due, and fire() runs exactly the due tasks,
// earliest first, setting the timer again for the rest.

#include "VantlePlatform/Process/BootClockTimers.h"

#include <gtest/gtest.h>

#include <fstream>
#include <poll.h>
#include <string>
#include <vector>

using namespace vantle;
using namespace std::chrono_literals;

namespace {

bool readableWithin(int descriptor, std::chrono::milliseconds wait) {
    struct pollfd entry {
        descriptor, POLLIN, 0
    };
    return ::poll(&entry, 1, static_cast<int>(wait.count())) == 1 && (entry.revents & POLLIN) != 0;
}

}  // namespace

TEST(BootClockTimers, TheKernelTimerCountsTheBootClock) {
    BootClockTimers timers;
    std::ifstream info("/proc/self/fdinfo/" + std::to_string(timers.descriptor()));
    std::string line;
    bool found = false;
    while (std::getline(info, line)) {
        if (line.rfind("clockid:", 0) == 0) {
            found = true;
            EXPECT_EQ(std::stoi(line.substr(8)), CLOCK_BOOTTIME) << line;
        }
    }
    EXPECT_TRUE(found) << "no clock named for the descriptor";
}

TEST(BootClockTimers, RunsTheDueTasksEarliestFirstAndNoneEarly) {
    BootClockTimers timers;
    std::vector<std::string> ran;
    const auto start = BootClock::now();
    // Far apart, so that a busy machine does not make both due at once.
    timers.add(1000ms, [&] { ran.push_back("1000 ms"); });
    timers.add(100ms, [&] { ran.push_back("100 ms, first"); });
    timers.add(100ms, [&] {
        ran.push_back("100 ms, second");
        timers.add(0ms, [&] { ran.push_back("added by a task"); });
    });
    EXPECT_FALSE(readableWithin(timers.descriptor(), 50ms)) << "readable before anything was due";

    ASSERT_TRUE(readableWithin(timers.descriptor(), 1000ms));
    EXPECT_GE(BootClock::now() - start, 100ms);
    timers.fire();
    EXPECT_EQ(ran, (std::vector<std::string>{"100 ms, first", "100 ms, second"}));
    // The task added by a task is due at once: the next fire runs it.
    ASSERT_TRUE(readableWithin(timers.descriptor(), 100ms));
    timers.fire();
    EXPECT_EQ(ran.size(), 3u);
    EXPECT_EQ(timers.pending(), 1u);

    ASSERT_TRUE(readableWithin(timers.descriptor(), 3000ms));
    EXPECT_GE(BootClock::now() - start, 1000ms);
    timers.fire();
    EXPECT_EQ(ran.back(), "1000 ms");
    EXPECT_EQ(timers.pending(), 0u);
    // A fire with nothing due runs nothing and does not block.
    timers.fire();
    EXPECT_FALSE(readableWithin(timers.descriptor(), 50ms));
}

TEST(BootClockTimers, ATaskWithALeadRidesAnEarlierWakeUpAndIsNeverLate) {
    BootClockTimers timers;
    std::vector<std::string> ran;
    const auto start = BootClock::now();
    timers.add(100ms, [&] { ran.push_back("100 ms"); });
    // Due at 400 ms but content to run from 50 ms on: it shares the wake-up of the task above
    // (its lead leaves room for this thread being held up between the two adds).
    timers.add(
        400ms, [&] { ran.push_back("400 ms, lead 350 ms"); }, 350ms);
    // Its lead does not reach back to 100 ms: it waits for a wake-up of its own, at its time.
    timers.add(
        1000ms, [&] { ran.push_back("1000 ms, lead 100 ms"); }, 100ms);
    // A lead longer than the delay is cut to the delay: the task never runs before it was added.
    timers.add(
        0ms, [&] { ran.push_back("at once, lead 1 s"); }, 1000ms);
    timers.fire();
    EXPECT_EQ(ran, (std::vector<std::string>{"at once, lead 1 s"}));

    ASSERT_TRUE(readableWithin(timers.descriptor(), 1000ms));
    EXPECT_GE(BootClock::now() - start, 100ms);
    timers.fire();
    EXPECT_EQ(ran, (std::vector<std::string>{"at once, lead 1 s", "100 ms", "400 ms, lead 350 ms"}));
    EXPECT_EQ(timers.pending(), 1u);

    // The descriptor wakes for the last task at its own time, not at the start of its lead.
    ASSERT_TRUE(readableWithin(timers.descriptor(), 3000ms));
    EXPECT_GE(BootClock::now() - start, 1000ms);
    timers.fire();
    EXPECT_EQ(ran.back(), "1000 ms, lead 100 ms");
    EXPECT_EQ(timers.pending(), 0u);
}
