/*
 * Sends signals to the test's own process and checks that a watch hands them over as data,
 * together with its alarm and its wake. One wait can end for any of the three reasons, so the
 * tests also check that the reasons that did not occur stay unset.
 */
#include "VantlePlatform/Process/SignalWatch.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <unistd.h>

namespace vantle {
namespace {

using namespace std::chrono_literals;

TEST(SignalWatch, WatchedSignalsAreReadNotDeliveredAndLateOnesAreDropped) {
    // A null new action only reads the current disposition, kept to compare with the one found
    // after the watch is gone.
    struct sigaction before {};
    ASSERT_EQ(::sigaction(SIGUSR1, nullptr, &before), 0);
    {
        SignalWatch watch{SIGUSR1, SIGUSR2};
        EXPECT_TRUE(watch.pending().empty());
        ::kill(::getpid(), SIGUSR2);
        EXPECT_EQ(watch.wait().signals, std::vector<int>{SIGUSR2});
        ::kill(::getpid(), SIGUSR1);
        const auto events = watch.wait();
        EXPECT_EQ(events.signals, std::vector<int>{SIGUSR1});
        EXPECT_FALSE(events.alarm);
        EXPECT_FALSE(events.woken);
        // Sent while the process ignores it, never read: with the default disposition back it
        // would end this test program.
        ::kill(::getpid(), SIGUSR1);
    }
    struct sigaction after {};
    ASSERT_EQ(::sigaction(SIGUSR1, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
    sigset_t pending;
    sigpending(&pending);
    // The last signal must not linger as pending either, or it could be delivered later.
    EXPECT_EQ(sigismember(&pending, SIGUSR1), 0);
}

TEST(SignalWatch, TheAlarmGoesOffOnceAtItsLatestSetting) {
    SignalWatch watch{SIGUSR1};
    watch.setAlarm(10s);
    // Replaces the 10 s setting: the bounds below accept an end after about 150 ms and rule out
    // one at 10 s.
    watch.setAlarm(150ms);
    const auto started = std::chrono::steady_clock::now();
    const auto events = watch.wait();
    EXPECT_TRUE(events.alarm);
    EXPECT_TRUE(events.signals.empty());
    EXPECT_GE(std::chrono::steady_clock::now() - started, 140ms);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);

    // Once only: the next wait ends by the wake, without the alarm.
    auto waited = std::async(std::launch::async, [&] { return watch.wait(); });
    // Gives the other thread time to block in its wait, so that the wake normally has to interrupt
    // it.
    std::this_thread::sleep_for(100ms);
    watch.wake();
    ASSERT_EQ(waited.wait_for(5s), std::future_status::ready);
    const auto woken = waited.get();
    EXPECT_TRUE(woken.woken);
    EXPECT_FALSE(woken.alarm);
    // The wake lasts.
    EXPECT_TRUE(watch.wait().woken);
}

}  // namespace
}  // namespace vantle
