/*
 * Keeps the process-wide executor behind one mutex, and runs queued tasks on the thread that calls
 * run(). Posting threads add to the queue or to the timed map under mutex_ and wake the loop. The
 * loop moves timed tasks that are due into the queue, then takes one task at a time from its
 * front. It looks at the stop flag only when the queue is empty.
 */
#include "VantlePlatform/Process/MainExecutor.h"

#include <utility>

namespace vantle {

namespace {

std::mutex& installedMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<MainExecutor>& installedExecutor() {
    static std::shared_ptr<MainExecutor> executor;
    return executor;
}

}  // namespace

std::shared_ptr<MainExecutor> MainExecutor::installed() {
    std::lock_guard lock(installedMutex());
    return installedExecutor();
}

void MainExecutor::install(std::shared_ptr<MainExecutor> executor) {
    std::lock_guard lock(installedMutex());
    installedExecutor() = std::move(executor);
}

void RunLoopExecutor::post(Task task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake_.notify_all();
}

void RunLoopExecutor::postAfter(std::chrono::milliseconds delay, Task task) {
    {
        std::lock_guard lock(mutex_);
        // Tasks with the same time keep their posting order, as a multimap inserts equal keys
        // after those present.
        timed_.emplace(std::chrono::steady_clock::now() + delay, std::move(task));
    }
    wake_.notify_all();
}

void RunLoopExecutor::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // Timed tasks that have come due join the queue in the order of their times.
        const auto now = std::chrono::steady_clock::now();
        while (!timed_.empty() && timed_.begin()->first <= now) {
            tasks_.push_back(std::move(timed_.begin()->second));
            timed_.erase(timed_.begin());
        }
        if (tasks_.empty()) {
            // A stopping loop does not wait for tasks that are not due yet.
            if (stopping_) return;
            if (timed_.empty()) {
                wake_.wait(lock);
            } else {
                wake_.wait_until(lock, timed_.begin()->first);
            }
            // Every wake-up starts over, so a spurious one does no harm and a newly posted earlier
            // time shortens the wait.
            continue;
        }
        Task task = std::move(tasks_.front());
        tasks_.pop_front();
        // The task runs unlocked so that it can itself call post() or stop(), which lock the same
        // non-recursive mutex.
        lock.unlock();
        task();
        lock.lock();
    }
}

void RunLoopExecutor::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
}

}  // namespace vantle
