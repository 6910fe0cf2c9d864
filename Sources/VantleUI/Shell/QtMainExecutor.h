#pragma once

// The GUI's main queue: tasks posted from any thread run on Qt's event loop, in order; timed
// tasks are timers of that loop.

#include "VantlePlatform/MainExecutor.h"

namespace vantle {

class QtMainExecutor final : public MainExecutor {
public:
    // Posts to the application object's thread; needs a QCoreApplication to exist.
    void post(Task task) override;
    // A single-shot timer of the event loop, started on the main thread.
    void postAfter(std::chrono::milliseconds delay, Task task) override;
};

}  // namespace vantle
