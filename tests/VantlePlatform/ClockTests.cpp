// The wall clock that code reads through Clock::system(), and the manual clock that tests hand to a
// component in its place.

#include "VantlePlatform/Base/Clock.h"

#include "support/ManualClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace vantle {
namespace {

using namespace std::chrono_literals;

// What a component that takes a clock by reference sees.
Clock::time_point readThrough(const Clock& clock) { return clock.now(); }

// The addresses are compared because system() hands out a reference; two objects would differ here
// even if they told the same time.
TEST(Clock, TheSystemClockIsOneObjectThatReadsTheSystemsWallClock) {
    EXPECT_EQ(&Clock::system(), &Clock::system());
    const auto before = std::chrono::system_clock::now();
    const auto read = readThrough(Clock::system());
    // The reading is bracketed by two direct ones. Equality is allowed, as consecutive readings
    // may fall on the same tick.
    const auto after = std::chrono::system_clock::now();
    EXPECT_LE(before, read);
    EXPECT_LE(read, after);
}

TEST(Clock, AManualClockMovesOnlyWhenTheTestMovesIt) {
    const BridgeDate start(std::chrono::seconds(1'700'000'000));
    testing::ManualClock clock(start);
    // Taken before the clock moves, so the checks below show that the reader follows the clock and
    // does not keep the time of its creation.
    const auto now = clock.reader();
    EXPECT_EQ(readThrough(clock), start);
    // Real time has to pass here, or a clock that ran along with the system's could go unnoticed.
    std::this_thread::sleep_for(2ms);
    EXPECT_EQ(readThrough(clock), start) << "stands still";

    struct Step {
        const char* situation;
        std::function<void()> move;
        BridgeDate expected;
    };
    // The steps build on one another, so their order matters: 90 s and then 250 ms give start +
    // 90.25 s, and the last step counts back from the epoch set just before it, ending 5 s ahead
    // of it.
    const std::vector<Step> steps = {
        {"advanced by seconds", [&] { clock.advance(90s); }, start + 90s},
        {"advanced by less than a second", [&] { clock.advance(250ms); }, start + 90s + 250ms},
        {"set back to an earlier time", [&] { clock.set(start - 1h); }, start - 1h},
        {"set to the epoch", [&] { clock.set(BridgeDate{}); }, BridgeDate{}},
        {"advanced backwards", [&] { clock.advance(-5s); }, BridgeDate{} - 5s},
    };
    for (const Step& step : steps) {
        step.move();
        EXPECT_EQ(clock.now(), step.expected) << step.situation;
        EXPECT_EQ(readThrough(clock), step.expected) << step.situation << " (as a Clock)";
        EXPECT_EQ(now(), step.expected) << step.situation << " (through its reader)";
    }
}

TEST(Clock, AManualClockStartsAtAFixedDateByDefault) {
    EXPECT_EQ(testing::ManualClock().now(), BridgeDate(std::chrono::seconds(1'800'000'000)));
}

}  // namespace
}  // namespace vantle
