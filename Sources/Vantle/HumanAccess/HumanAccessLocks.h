#pragma once

// What the vault model needs of the human-access session: to hear of each lock, so that every
// revealed value is hidden at once. The session (policy, device authentication, expiry and the
// desktop's lock and sleep signals) is built with its own feature and implements this.

#include <functional>

namespace vantle {

class HumanAccessLocks {
public:
    virtual ~HumanAccessLocks() = default;
    // `onLock` runs on the main thread for every lock after this call, never for the current state.
    virtual void observeLocks(std::function<void()> onLock) = 0;
};

}  // namespace vantle
