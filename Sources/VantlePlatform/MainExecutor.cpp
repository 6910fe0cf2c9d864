/*
 * Keeps one process-wide executor behind a lock, and runs queued tasks in order on whichever
 * thread calls run(). post() and stop() change the shared state under mutex_ and then wake the
 * loop.
 */
#include "VantlePlatform/MainExecutor.h"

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

void RunLoopExecutor::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
        // Tasks still queued when stop() is called run first, since only an empty queue ends the
        // loop.
        if (tasks_.empty()) return;  // stopping, nothing left
        Task task = std::move(tasks_.front());
        tasks_.pop_front();
        // The lock is released around the task so that it can call post() or stop() itself.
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
