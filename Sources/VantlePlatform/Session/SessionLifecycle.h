#pragma once

// The desktop session's events after which secrets shown or unlocked must be locked away again:
// the session locks, the machine prepares to sleep or shut down, the session stops being the
// active one, or the screen saver starts.

#include <functional>

namespace vantle {

enum class SessionLifecycleEvent { sessionLocked, preparingForSleep, preparingForShutdown, sessionInactive, screenSaverActive };

class LifecycleSource {
public:
    using Handler = std::function<void(SessionLifecycleEvent)>;
    virtual ~LifecycleSource() = default;
    // Starts delivering events to the handler (on a thread of the source's own) until stop().
    virtual void start(Handler handler) = 0;
    virtual void stop() = 0;
};

}  // namespace vantle
