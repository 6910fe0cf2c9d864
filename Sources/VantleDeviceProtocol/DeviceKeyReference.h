#pragma once

// One device (Mac) that acts for a party of a secret group, named by its device key id. The
// retained public key and the custody verification time join this record with the device
// identity documents.

#include <chrono>
#include <optional>
#include <string>

namespace vantle {

struct DeviceKeyReference {
    std::string id;  // the device key id, "devkey_" and 32 lowercase hex characters
    std::optional<std::string> label;
    std::chrono::system_clock::time_point addedAt;

    friend bool operator==(const DeviceKeyReference&, const DeviceKeyReference&) = default;
};

}  // namespace vantle
