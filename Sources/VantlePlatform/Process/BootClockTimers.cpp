#include "VantlePlatform/Process/BootClockTimers.h"

#include "VantlePlatform/Base/SystemError.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>
#include <vector>

namespace vantle {

BootClockTimers::BootClockTimers() : timer_(::timerfd_create(CLOCK_BOOTTIME, TFD_CLOEXEC | TFD_NONBLOCK)) {
    if (!timer_.isOpen()) throw SystemError(errno, "timerfd_create");
}

void BootClockTimers::add(std::chrono::nanoseconds delay, Task task, std::chrono::nanoseconds lead) {
    if (delay.count() < 0) delay = std::chrono::nanoseconds(0);
    lead = std::clamp(lead, std::chrono::nanoseconds(0), delay);
    const BootClock::time_point due = BootClock::now() + delay;
    tasks_.emplace(due, Timed{due - lead, std::move(task)});
    arm();
}

void BootClockTimers::fire() {
    std::uint64_t expirations = 0;
    while (::read(timer_.get(), &expirations, sizeof expirations) < 0 && errno == EINTR) {
    }
    std::vector<Task> due;
    const BootClock::time_point now = BootClock::now();
    for (auto task = tasks_.begin(); task != tasks_.end();) {
        if (task->second.earliest > now) {
            ++task;
            continue;
        }
        due.push_back(std::move(task->second.task));
        task = tasks_.erase(task);
    }
    // Set before the tasks run: a task that adds one sets the timer again itself.
    arm();
    for (Task& task : due) task();
}

void BootClockTimers::arm() {
    struct itimerspec setting {};
    if (!tasks_.empty()) {
        const auto since = tasks_.begin()->first.time_since_epoch();
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
        setting.it_value.tv_sec = static_cast<time_t>(seconds.count());
        setting.it_value.tv_nsec = static_cast<long>((since - seconds).count());
        // A zero time would disarm the timer: a deadline at the clock's very start is due anyway.
        if (setting.it_value.tv_sec == 0 && setting.it_value.tv_nsec == 0) setting.it_value.tv_nsec = 1;
    }
    // An absolute time on the boot clock: a deadline already past makes the descriptor readable at once.
    if (::timerfd_settime(timer_.get(), TFD_TIMER_ABSTIME, &setting, nullptr) != 0) throw SystemError(errno, "timerfd_settime");
}

}  // namespace vantle
