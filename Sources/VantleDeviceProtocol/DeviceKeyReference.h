#pragma once

// One device (a computer) that acts for a party of a secret group, named by its device key id, with
// the public key this computer retained for it and the time custody pairing confirmed it.

#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantleDeviceProtocol/DevicePublicKey.h"

#include <chrono>
#include <optional>
#include <string>

namespace vantle {

struct DeviceKeyReference {
    std::string id;  // the device key id; checked only as an identifier of at most 128 characters
    std::optional<std::string> label;
    std::optional<DevicePublicKey> publicKey;
    std::optional<BridgeDate> custodyVerifiedAt;
    BridgeDate addedAt{};

    // The one test of a completed custody pairing: a retained key whose key id is this device's
    // id, and a verification time.
    bool custodyPairingVerified() const;

    static constexpr auto fields() {
        using DocumentFields::field;
        return std::make_tuple(field("id", &DeviceKeyReference::id), field("label", &DeviceKeyReference::label),
                               field("publicKey", &DeviceKeyReference::publicKey),
                               field("custodyVerifiedAt", &DeviceKeyReference::custodyVerifiedAt, DocumentFields::WrittenFormDate{}),
                               field("addedAt", &DeviceKeyReference::addedAt, DocumentFields::WrittenFormDate{}));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    // Throws DocumentError; validates nothing.
    static DeviceKeyReference decode(const nlohmann::json& object) { return DocumentFields::decode<DeviceKeyReference>(object); }

    // Every field in order; the id and the label are equal when they are canonically equivalent
    // Unicode.
    friend bool operator==(const DeviceKeyReference& a, const DeviceKeyReference& b);
};

}  // namespace vantle
