#pragma once

// Time the test moves by hand. ManualClock is the wall clock a model or desk reads ("now"), as a
// Clock or, for a component that takes a function, through reader(); ManualTimer runs delayed
// tasks (debounces, the clipboard clearing, draft writes) when the test advances it, in the order
// they fall due, each at its own due time.

#include "VantleDocuments/BridgeJSON.h"
#include "VantlePlatform/Base/Clock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <utility>
#include <vector>

namespace vantle::testing {

// Stands still until the test sets or advances it; a component may read it from another thread.
class ManualClock final : public Clock {
public:
    explicit ManualClock(BridgeDate start = BridgeDate(std::chrono::seconds(1'800'000'000))) : ticks_(start.time_since_epoch().count()) {}
    time_point now() const override { return time_point(time_point::duration(ticks_.load())); }
    void set(time_point at) { ticks_.store(at.time_since_epoch().count()); }
    void advance(time_point::duration by) { ticks_.fetch_add(by.count()); }
    // The clock as a "now" function; the clock must outlive it.
    std::function<BridgeDate()> reader() const {
        return [this] { return now(); };
    }

private:
    std::atomic<time_point::rep> ticks_;
};

class ManualTimer {
public:
    std::function<void(std::chrono::milliseconds, std::function<void()>)> runner() {
        return [this](std::chrono::milliseconds delay, std::function<void()> task) { tasks.push_back({now + delay, std::move(task)}); };
    }
    void advance(std::chrono::milliseconds by) {
        const auto until = now + by;
        for (;;) {
            auto due = std::min_element(tasks.begin(), tasks.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
            if (due == tasks.end() || due->first > until) break;
            now = due->first;
            auto task = std::move(due->second);
            tasks.erase(due);
            task();
        }
        now = until;
    }
    std::chrono::milliseconds now{0};
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> tasks;
};

// Background work the test runs when it chooses, in the order it was handed in.
class JobQueue {
public:
    std::function<void(std::function<void()>)> runner() {
        return [this](std::function<void()> job) { jobs.push_back(std::move(job)); };
    }
    void runAll() {
        while (!jobs.empty()) {
            auto job = std::move(jobs.front());
            jobs.erase(jobs.begin());
            job();
        }
    }
    std::vector<std::function<void()>> jobs;
};

}  // namespace vantle::testing
