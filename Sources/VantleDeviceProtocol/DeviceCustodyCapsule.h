#pragma once

// A group custody root sealed by one device to itself, which that device keeps. Named by its
// capsule id (GroupCustodyCrypto::capsuleID); opened only by GroupCustodyCrypto::openLocalCapsule.
// Its bytes are custody canonical JSON, which its capsule id is taken over.

#include "VantleDeviceProtocol/GroupCustodyJSON.h"
#include "VantleDeviceProtocol/GroupCustodyDate.h"
#include "VantleDeviceProtocol/GroupCustodyRootDescriptor.h"
#include "VantleDeviceProtocol/WrappedEnvelope.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace vantle {

// The wrapped root inside a capsule: the envelope's own coding (byte fields in padded standard
// base64), as a tree.
struct DeviceCustodyWrappedRoot {
    static nlohmann::json tree(const WrappedEnvelope& envelope) { return BridgeJSON::decode(BridgeJSON::encode(envelope.toJSON())); }
    static WrappedEnvelope read(const nlohmann::json& object, std::string_view key) {
        return WrappedEnvelope::decode(GroupCustodyJSON::requiredObject(object, key));
    }
};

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

    static constexpr auto fields() {
        using DocumentFields::field;
        using C = DeviceCustodyCapsule;
        return std::make_tuple(field("schemaVersion", &C::schemaVersion),
                               field("descriptor", &C::descriptor, GroupCustodyJSON::Object<GroupCustodyRootDescriptor>{}),
                               field("recipientKeyId", &C::recipientKeyId),
                               field("wrappedRoot", &C::wrappedRoot, DeviceCustodyWrappedRoot{}),
                               field("createdAt", &C::createdAt, GroupCustodyJSON::Date{}));
    }
    nlohmann::json toJSON() const;
    // Every key required, others passed over, nothing checked. Throws DocumentError.
    static DeviceCustodyCapsule fromJSON(const nlohmann::json& object);

    friend bool operator==(const DeviceCustodyCapsule& a, const DeviceCustodyCapsule& b);
};

}  // namespace vantle
