#pragma once

// A serial work queue backed by one thread of its own: tasks run one at a time, in the order
// they were queued, never on the caller's thread. Repeating timers run their handler on the same
// thread, between tasks, so everything a queue owns is touched by one thread only.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantle {

class SerialQueue {
public:
    using Task = std::function<void()>;
    using Clock = std::chrono::steady_clock;

    // A repeating timer on a queue. Cancelling stops every later run; a run already started
    // finishes. Safe from any thread, the queue's own included.
    class Timer {
    public:
        void cancel() noexcept;
        bool isCancelled() const noexcept;

    private:
        friend class SerialQueue;
        Timer(Clock::time_point deadline, Clock::duration interval, Task handler);
        Clock::time_point deadline_;
        Clock::duration interval_;
        Task handler_;
        std::atomic<bool> cancelled_{false};
    };

    explicit SerialQueue(std::string label);
    // Runs every task already queued, then stops the thread. Timers are dropped.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const noexcept { return label_; }

    // Queues the task and returns at once. A task that throws ends the process (std::terminate):
    // no caller is left to hear of it.
    void async(Task task);
    // Queues the task and waits until it has run; what it throws is thrown here. Called from the
    // queue's own thread, the task runs at once instead of waiting for itself.
    void sync(const Task& task);
    // True on the queue's own thread.
    bool isCurrent() const noexcept;

    // A timer whose handler first runs `firstDelay` from now and then every `interval` (a run
    // that is late is not repeated to catch up). The queue keeps the timer until it is cancelled.
    std::shared_ptr<Timer> scheduleRepeating(Clock::duration firstDelay, Clock::duration interval, Task handler);

private:
    void runLoop();

    std::string label_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> tasks_;
    std::vector<std::shared_ptr<Timer>> timers_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace vantle
