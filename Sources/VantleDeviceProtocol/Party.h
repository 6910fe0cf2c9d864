#pragma once

// One person of a secret group with the devices that act for them.

#include "VantleDeviceProtocol/DeviceKeyReference.h"

#include <chrono>
#include <string>
#include <vector>

namespace vantle {

struct Party {
    std::string id;
    std::string displayName;
    std::vector<DeviceKeyReference> devices;
    std::chrono::system_clock::time_point addedAt;

    friend bool operator==(const Party&, const Party&) = default;
};

}  // namespace vantle
