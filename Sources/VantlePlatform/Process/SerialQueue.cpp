/*
 * One thread runs a loop that, under one mutex, drops cancelled timers, then takes a queued task,
 * or else a due timer, or else sleeps. Callers on other threads only change the shared lists under
 * that mutex and signal the condition variable. Both kinds of work run with the mutex released, so
 * they may queue more work themselves.
 */
#include "VantlePlatform/Process/SerialQueue.h"

#include <exception>
#include <utility>

namespace vantle {

SerialQueue::Timer::Timer(Clock::time_point deadline, Clock::duration interval, Task handler)
    : deadline_(deadline), interval_(interval), handler_(std::move(handler)) {}

// Only sets the flag: the loop drops the timer at its next pass and checks once more just before a
// run.
void SerialQueue::Timer::cancel() noexcept { cancelled_.store(true, std::memory_order_release); }

bool SerialQueue::Timer::isCancelled() const noexcept { return cancelled_.load(std::memory_order_acquire); }

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)) {
    thread_ = std::thread([this] { runLoop(); });
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();  // destroyed by one of its own tasks: the loop ends after that task
        else
            thread_.join();
    }
}

void SerialQueue::async(Task task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake_.notify_all();
}

void SerialQueue::sync(const Task& task) {
    if (isCurrent()) {
        task();
        return;
    }
    std::mutex doneMutex;
    std::condition_variable doneSignal;
    bool done = false;
    std::exception_ptr failure;
    async([&] {
        try {
            task();
        } catch (...) {
            failure = std::current_exception();
        }
        // The caller's stack holds the mutex, the signal and the flag, so the notification happens
        // under the lock: the caller cannot return and destroy them before it is done.
        std::lock_guard lock(doneMutex);
        done = true;
        doneSignal.notify_all();
    });
    std::unique_lock lock(doneMutex);
    doneSignal.wait(lock, [&] { return done; });
    if (failure) std::rethrow_exception(failure);
}

bool SerialQueue::isCurrent() const noexcept { return std::this_thread::get_id() == thread_.get_id(); }

std::shared_ptr<SerialQueue::Timer> SerialQueue::scheduleRepeating(Clock::duration firstDelay, Clock::duration interval, Task handler) {
    std::shared_ptr<Timer> timer(new Timer(Clock::now() + firstDelay, interval, std::move(handler)));
    {
        std::lock_guard lock(mutex_);
        timers_.push_back(timer);
    }
    wake_.notify_all();
    return timer;
}

void SerialQueue::runLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        std::erase_if(timers_, [](const std::shared_ptr<Timer>& timer) { return timer->isCancelled(); });
        if (!tasks_.empty()) {
            Task task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();  // an exception leaving a task ends the process: nobody is left to hear of it
            lock.lock();
            continue;
        }
        // Checked only once no task is left, so tasks queued by the last tasks still run, but a
        // due timer no longer does.
        if (stopping_) return;

        auto now = Clock::now();
        std::shared_ptr<Timer> due;
        auto nextDeadline = Clock::time_point::max();
        for (const auto& timer : timers_) {
            // The first due timer in order of registration wins, not the earliest deadline.
            if (timer->deadline_ <= now) {
                due = timer;
                break;
            }
            nextDeadline = std::min(nextDeadline, timer->deadline_);
        }
        if (due) {
            auto next = due->deadline_ + due->interval_;
            // With a deadline of 100 and an interval of 10, a run at 103 leaves the next at 110;
            // at 125 the missed runs are skipped and the next is 135.
            due->deadline_ = next > now ? next : now + due->interval_;
            lock.unlock();
            if (!due->isCancelled()) due->handler_();
            lock.lock();
            continue;
        }
        if (nextDeadline == Clock::time_point::max())
            wake_.wait(lock);
        else
            wake_.wait_until(lock, nextDeadline);
    }
}

}  // namespace vantle
