#pragma once

// One person of a secret group with the devices that act for them.

#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"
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

    // The party and device rules, in order; throws DeviceProtocolError::invalid with the first
    // failed rule's sentence. Reads only.
    void validate() const;

    static constexpr auto fields() {
        using DocumentFields::field;
        return std::make_tuple(field("id", &Party::id), field("displayName", &Party::displayName), field("role", &Party::role),
                               field("devices", &Party::devices), field("addedAt", &Party::addedAt, DocumentFields::WrittenFormDate{}));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    // Throws DocumentError (dataCorrupted for a role that names no case).
    static Party decode(const nlohmann::json& object) { return DocumentFields::decode<Party>(object); }

    // Every field in order; texts are equal when they are canonically equivalent Unicode.
    friend bool operator==(const Party& a, const Party& b);
};

}  // namespace vantle
