// The GUI's timed tasks, on which the runtime loop sleeps between its passes: each runs on the main
// thread no sooner than its delay after it was asked for, counted on the boot clock, whether it
// was asked for on the main thread or off it.

#include "VantlePlatform/Base/BootClock.h"
#include "VantleUI/OffscreenApplication.h"
#include "VantleUI/Shell/QtMainExecutor.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace vantle {
namespace {

using namespace std::chrono_literals;

TEST(QtMainExecutorTimers, RunOnTheMainThreadNoSoonerThanTheirDelayOnTheBootClock) {
    testing::offscreenApplication();
    auto executor = std::make_shared<QtMainExecutor>();
    struct Run {
        std::chrono::nanoseconds waited{};
        bool onMainThread = false;
    };
    std::vector<Run> runs;
    QEventLoop loop;
    constexpr int passes = 12;
    constexpr auto period = 250ms;
    // Like the runtime loop: each pass asks for the next one when it ends.
    std::function<void()> pass = [&] {
        const auto asked = BootClock::now();
        executor->postAfter(period, [&, asked] {
            runs.push_back({BootClock::now() - asked, QThread::currentThread() == QCoreApplication::instance()->thread()});
            if (runs.size() < passes)
                pass();
            else
                loop.quit();
        });
    };
    pass();
    QTimer::singleShot(30s, &loop, [&] { loop.quit(); });
    loop.exec();
    ASSERT_EQ(runs.size(), static_cast<std::size_t>(passes));
    for (std::size_t i = 0; i < runs.size(); ++i) {
        EXPECT_GE(runs[i].waited, period) << "pass " << i + 1 << " ran early";
        EXPECT_LT(runs[i].waited, period + 1s) << "pass " << i + 1 << " ran late";
        EXPECT_TRUE(runs[i].onMainThread);
    }

    // Asked for off the main thread: a shorter delay asked later still runs first, on the main thread.
    std::vector<std::pair<int, std::chrono::nanoseconds>> order;
    const auto asked = BootClock::now();
    std::thread([&] {
        executor->postAfter(300ms, [&] {
            order.emplace_back(2, BootClock::now() - asked);
            loop.quit();
        });
        executor->postAfter(100ms, [&] { order.emplace_back(1, BootClock::now() - asked); });
    }).join();
    loop.exec();
    ASSERT_EQ(order.size(), 2u);
    EXPECT_EQ(order[0].first, 1);
    EXPECT_GE(order[0].second, 100ms);
    EXPECT_EQ(order[1].first, 2);
    EXPECT_GE(order[1].second, 300ms);
}

// A coarse task shares the wake-up of a pass that falls within its lead: it runs in the same turn
// of the loop as that pass, before anything the pass posted, and never before its lead began.
TEST(QtMainExecutorTimers, ACoarseTaskRunsWithAPassInsideItsLead) {
    testing::offscreenApplication();
    auto executor = std::make_shared<QtMainExecutor>();
    std::vector<std::string> events;
    QEventLoop loop;
    int passes = 0;
    bool coarseRan = false;
    std::function<void()> pass = [&] {
        executor->postAfter(250ms, [&] {
            const int number = ++passes;
            events.push_back("pass " + std::to_string(number));
            executor->post([&events, number] { events.push_back("posted by pass " + std::to_string(number)); });
            if (coarseRan) return loop.quit();
            pass();
        });
    };
    pass();
    const auto asked = BootClock::now();
    std::chrono::nanoseconds waited{};
    executor->postAfterCoarse(1000ms, 600ms, [&] {
        waited = BootClock::now() - asked;
        coarseRan = true;
        events.push_back("coarse");
    });
    QTimer::singleShot(30s, &loop, [&] { loop.quit(); });
    loop.exec();
    ASSERT_TRUE(coarseRan);
    EXPECT_GE(waited, 400ms) << "ran before its lead began";
    const auto coarse = std::find(events.begin(), events.end(), "coarse");
    ASSERT_NE(coarse, events.begin());
    EXPECT_EQ(coarse[-1].rfind("pass ", 0), 0u) << "did not share a pass's wake-up: " << coarse[-1];
}

}  // namespace
}  // namespace vantle
