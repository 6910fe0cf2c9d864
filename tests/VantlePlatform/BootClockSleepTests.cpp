/*
 * Checks that a sleep lasts its full time on the boot clock.
 */
#include "VantlePlatform/Base/BootClockSleep.h"

#include "VantlePlatform/Base/BootClock.h"

#include <gtest/gtest.h>

using namespace vantle;
using namespace std::chrono_literals;

TEST(BootClockSleep, EndsNoSoonerThanTheDurationOnTheBootClockAndNotAtAllForNone) {
    const auto before = BootClock::now();
    sleepOnBootClock(1500ms);  // crosses a whole second: the nanosecond carry
    EXPECT_GE(BootClock::now() - before, 1500ms);

    const auto again = BootClock::now();
    sleepOnBootClock(0ns);
    sleepOnBootClock(-5s);
    // A negative duration slept as 5 s would break this limit.
    EXPECT_LT(BootClock::now() - again, 1s);
}
