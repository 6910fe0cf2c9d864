#pragma once

// What the caller knows about the running app, handed to the device continuity resolver. An input
// only: it is never encoded, and the resolver holds its limits (DeviceContinuityResolver.h).

#include "VantleDeviceProtocol/DeviceContinuityInstallation.h"

#include <cstdint>
#include <optional>
#include <string>

namespace vantle {

struct DeviceContinuityAppFacts {
    std::optional<std::string> version;
    std::optional<std::string> bundleIdentifier;
    DeviceContinuityInstallation installation = DeviceContinuityInstallation::other;
    std::int64_t runningInstanceCount = 0;
    // The caller's claim that this instance is the canonical one.
    bool canonicalInstance = false;

    // All five fields; texts are equal when they are canonically equivalent Unicode.
    friend bool operator==(const DeviceContinuityAppFacts& a, const DeviceContinuityAppFacts& b);
};

}  // namespace vantle
