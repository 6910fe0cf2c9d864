#pragma once

// Timed tasks of an event loop on the boot clock (CLOCK_BOOTTIME), behind one descriptor the loop
// watches for reading. A task runs no sooner than its delay after it was added, counted on the
// clock that keeps running while the machine is suspended: a timer of the loop's own clock may
// fire a little early (a coarse timer is moved to suit others) and stops while the machine sleeps.
// The kernel's timer is exact, so the loop wakes once per deadline, when it is due. A task added
// with a lead may also run up to that lead before its time, with the tasks of a wake-up that
// falls then: periodic work that may come a little early shares the loop's wake-ups instead of
// causing its own, and is never late.
//
// New callers: add() from the loop's thread, and fire() whenever descriptor() is readable. Not
// for use from several threads.

#include "VantlePlatform/Base/BootClock.h"
#include "VantlePlatform/Files/FileDescriptor.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>

namespace vantle {

class BootClockTimers {
public:
    using Task = std::function<void()>;

    // A timer descriptor of the boot clock, close-on-exec and non-blocking. Throws SystemError
    // when the kernel gives none.
    BootClockTimers();
    BootClockTimers(const BootClockTimers&) = delete;
    BootClockTimers& operator=(const BootClockTimers&) = delete;

    // Readable while a deadline has come and fire() has not yet answered it.
    int descriptor() const noexcept { return timer_.get(); }
    // Runs `task` on a later fire() once `delay` has passed on the boot clock (at once for none),
    // or on an earlier fire() that comes no more than `lead` before that.
    void add(std::chrono::nanoseconds delay, Task task, std::chrono::nanoseconds lead = std::chrono::nanoseconds(0));
    // Clears the descriptor, then runs every task whose time, less its lead, has come, earliest
    // time first (tasks of one time in the order added); a task may add others. The timer is set
    // for what is left.
    void fire();
    std::size_t pending() const noexcept { return tasks_.size(); }

private:
    // Sets the kernel timer to the earliest deadline, or disarms it.
    void arm();

    struct Timed {
        BootClock::time_point earliest;
        Task task;
    };

    FileDescriptor timer_;
    // By the time each task is due; the kernel timer waits for the first of them.
    std::multimap<BootClock::time_point, Timed> tasks_;
};

}  // namespace vantle
