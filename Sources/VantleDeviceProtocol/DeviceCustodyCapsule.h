#pragma once

// A group custody root sealed by one device to itself, which that device keeps. Named by its
// capsule id (GroupCustodyCrypto::capsuleID); opened only by GroupCustodyCrypto::openLocalCapsule.
// Hand-written: its bytes are custody canonical JSON, which its capsule id is taken over.

#include "VantleDeviceProtocol/GroupCustodyJSON.h"
#include "VantleDeviceProtocol/GroupCustodyDate.h"
#include "VantleDeviceProtocol/GroupCustodyRootDescriptor.h"
#include "VantleDeviceProtocol/WrappedEnvelope.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace vantle {

struct DeviceCustodyCapsule : GroupCustodyJSON::CanonicalDocument<DeviceCustodyCapsule> {
    static constexpr std::string_view schemaVersionLabel = "quillmark.group-custody-capsule.v1";

    std::string schemaVersion{schemaVersionLabel};
    GroupCustodyRootDescriptor descriptor;
    std::string recipientKeyId;
    WrappedEnvelope wrappedRoot;
    GroupCustodyDate createdAt{};

    DeviceCustodyCapsule() = default;
    DeviceCustodyCapsule(GroupCustodyRootDescriptor descriptor, std::string recipientKeyId, WrappedEnvelope wrappedRoot,
                         GroupCustodyDate createdAt);

    nlohmann::json toJSON() const;
    // Every key required, others passed over, nothing checked. Throws DocumentError.
    static DeviceCustodyCapsule fromJSON(const nlohmann::json& object);

    friend bool operator==(const DeviceCustodyCapsule& a, const DeviceCustodyCapsule& b);
};

}  // namespace vantle
