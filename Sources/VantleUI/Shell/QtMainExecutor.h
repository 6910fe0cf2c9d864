#pragma once

// The GUI's main queue: tasks posted from any thread run on Qt's event loop, in order; timed
// tasks run on that loop once their delay has passed on the boot clock.

#include "VantlePlatform/Process/MainExecutor.h"

#include <memory>

namespace vantle {

class QtMainExecutor final : public MainExecutor {
public:
    QtMainExecutor();
    // Posts to the application object's thread; needs a QCoreApplication to exist.
    void post(Task task) override;
    // Runs the task on the main thread no sooner than `delay` after the call, counted on the boot
    // clock (which keeps running while the machine is suspended); started on the main thread.
    void postAfter(std::chrono::milliseconds delay, Task task) override;
    // As postAfter, but the task may also run up to `lead` before its time, with the tasks of a
    // wake-up of the loop that falls then: for periodic work that may come a little early, so
    // that it causes no wake-up of its own. Never later than postAfter.
    void postAfterCoarse(std::chrono::milliseconds delay, std::chrono::milliseconds lead, Task task);

private:
    struct Timers;
    std::shared_ptr<Timers> timers_;
};

}  // namespace vantle
