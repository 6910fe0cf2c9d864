#pragma once

// The one way every part of the system asks the person at the computer to prove they own it
// before a sensitive step. Holders keep it by this interface, so a test or a lane that already
// authenticated the person can stand in another one. Each call is independent and shows a fresh
// prompt; nothing is cached.

#include <string>

namespace vantle {

class DeviceAuthenticationEvaluating {
public:
    virtual ~DeviceAuthenticationEvaluating() = default;
    // Returns when the person authenticated; throws otherwise. The reason is shown to the person
    // unchanged. It blocks until the person answers, so callers run it off the main thread.
    virtual void evaluateDeviceOwner(const std::string& reason) = 0;
};

}  // namespace vantle
