#pragma once

// Time the test moves by hand. ManualClock is the wall clock a model or desk reads ("now");
// ManualTimer runs delayed tasks (debounces, the clipboard clearing, draft writes) when the test
// advances it, in the order they fall due, each at its own due time.

#include "VantleDocuments/BridgeJSON.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <utility>
#include <vector>

namespace vantle::testing {

class ManualClock {
public:
    explicit ManualClock(BridgeDate start = BridgeDate(std::chrono::seconds(1'800'000'000))) : now(start) {}
    std::function<BridgeDate()> reader() {
        return [this] { return now; };
    }
    void advance(std::chrono::seconds by) { now += by; }
    BridgeDate now;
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
