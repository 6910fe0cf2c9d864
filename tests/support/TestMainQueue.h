#pragma once

// A main queue for tests of code that posts to the main thread: the test thread runs what is
// posted, until a condition holds, the queue stays quiet, or a span has passed.

#include "VantlePlatform/Process/MainExecutor.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

namespace vantle::testing {

class TestMainQueue final : public MainExecutor {
public:
    void post(Task task) override {
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        wake_.notify_all();
    }
    // A timed task joins the queue once its time has come, while the test runs the queue.
    void postAfter(std::chrono::milliseconds delay, Task task) override {
        {
            std::lock_guard lock(mutex_);
            timed_.emplace(std::chrono::steady_clock::now() + delay, std::move(task));
        }
        wake_.notify_all();
    }

    // Runs posted tasks until the condition holds; false when it still does not after `limit`.
    bool runUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!condition()) {
            if (!runOne(deadline)) return false;
        }
        return true;
    }

    // Runs what is queued now and what those tasks queue, until the queue stays empty for 100 ms.
    void settle() {
        while (runOne(std::chrono::steady_clock::now() + std::chrono::milliseconds(100))) {
        }
    }

    // Runs posted tasks as they come for the whole span.
    void runFor(std::chrono::milliseconds span) {
        const auto until = std::chrono::steady_clock::now() + span;
        while (runOne(until)) {
        }
    }

private:
    // Runs the next task, waiting for one until the deadline; false when none came.
    bool runOne(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        for (;;) {
            const auto now = std::chrono::steady_clock::now();
            while (!timed_.empty() && timed_.begin()->first <= now) {
                tasks_.push_back(std::move(timed_.begin()->second));
                timed_.erase(timed_.begin());
            }
            if (!tasks_.empty()) break;
            if (now >= deadline) return false;
            const auto until = timed_.empty() ? deadline : std::min(deadline, timed_.begin()->first);
            wake_.wait_until(lock, until);
        }
        Task task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        task();
        return true;
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> tasks_;
    std::multimap<std::chrono::steady_clock::time_point, Task> timed_;
};

}  // namespace vantle::testing
