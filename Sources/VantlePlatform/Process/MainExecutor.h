#pragma once

// The process's main queue: where work that belongs to the main thread is posted. The GUI
// installs an executor over its event loop; lanes, the daemon and tests run a RunLoopExecutor
// on their main thread. Code that posts to the main queue when none is installed is told so and
// skips its work.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <functional>
#include <memory>
#include <mutex>

namespace vantle {

class MainExecutor {
public:
    using Task = std::function<void()>;
    virtual ~MainExecutor() = default;
    // Queues the task to run on the main thread, after every task posted before it; returns at
    // once. Callable from any thread.
    virtual void post(Task task) = 0;
    // Queues the task to run on the main thread once `delay` has passed, as a timer of the main
    // loop itself: no thread waits for it. Callable from any thread.
    virtual void postAfter(std::chrono::milliseconds delay, Task task) = 0;

    // The process's main executor, or nothing while none is installed.
    static std::shared_ptr<MainExecutor> installed();
    // Installs (or, with nullptr, removes) the process's main executor.
    static void install(std::shared_ptr<MainExecutor> executor);
};

// A plain run loop: the thread that calls run() runs posted tasks in order until stop(), and
// each timed task once its time has come (tasks that are due run before later posts).
class RunLoopExecutor : public MainExecutor {
public:
    void post(Task task) override;
    void postAfter(std::chrono::milliseconds delay, Task task) override;
    // Runs tasks until stop() has been called and every task posted before it has run.
    void run();
    void stop();

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> tasks_;
    std::multimap<std::chrono::steady_clock::time_point, Task> timed_;
    bool stopping_ = false;
};

}  // namespace vantle
