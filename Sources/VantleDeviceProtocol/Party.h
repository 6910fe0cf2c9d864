#pragma once

// One person of a secret group with the devices that act for them.

#include "VantleDocuments/BridgeJSON.h"
#include "VantleDeviceProtocol/DeviceKeyReference.h"
#include "VantleDeviceProtocol/PartyRole.h"

#include <string>
#include <vector>

namespace vantle {

struct Party {
    std::string id;
    std::string displayName;
    PartyRole role = PartyRole::owner;
    std::vector<DeviceKeyReference> devices;
    BridgeDate addedAt{};

    // The party and device rules, in order; throws AgentBridgeError::invalid with the first
    // failed rule's sentence. Reads only.
    void validate() const;

    BridgeJSONValue toJSON() const;
    // Throws AgentBridgeDecodingError (dataCorrupted for a role that names no case).
    static Party decode(const nlohmann::json& object);

    // Every field in order; texts are equal when they are canonically equivalent Unicode.
    friend bool operator==(const Party& a, const Party& b);
};

}  // namespace vantle
