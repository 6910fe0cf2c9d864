#pragma once

// The public description of an offline kit, sealed into it as additional authenticated data, so
// it travels in the clear but cannot be changed.
// Hand-written: its custody canonical JSON bytes are the kit's additional authenticated data.

#include "VantleDeviceProtocol/GroupCustodyJSON.h"
#include "VantleDeviceProtocol/GroupCustodyDate.h"
#include "VantleDeviceProtocol/GroupCustodyRootDescriptor.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace vantle {

struct GroupCustodyOfflineKitManifest : GroupCustodyJSON::CanonicalDocument<GroupCustodyOfflineKitManifest> {
    static constexpr std::string_view schemaVersionLabel = "quillmark.group-custody-offline-kit-manifest.v1";
    static constexpr std::string_view cipherName = "AES-256-GCM";
    static constexpr std::string_view kdfName = "HKDF-SHA256";

    std::string schemaVersion{schemaVersionLabel};
    GroupCustodyRootDescriptor descriptor;
    std::int64_t kitVersion = 0;
    GroupCustodyDate createdAt{};
    std::string cipher{cipherName};
    std::string kdf{kdfName};

    GroupCustodyOfflineKitManifest() = default;
    // Writes the label and the two algorithm names.
    GroupCustodyOfflineKitManifest(GroupCustodyRootDescriptor descriptor, std::int64_t kitVersion, GroupCustodyDate createdAt);

    static constexpr auto fields() {
        using DocumentFields::field;
        using M = GroupCustodyOfflineKitManifest;
        return std::make_tuple(field("schemaVersion", &M::schemaVersion),
                               field("descriptor", &M::descriptor, GroupCustodyJSON::Object<GroupCustodyRootDescriptor>{}),
                               field("kitVersion", &M::kitVersion), field("createdAt", &M::createdAt, GroupCustodyJSON::Date{}),
                               field("cipher", &M::cipher), field("kdf", &M::kdf));
    }
    nlohmann::json toJSON() const;
    static GroupCustodyOfflineKitManifest fromJSON(const nlohmann::json& object);

    friend bool operator==(const GroupCustodyOfflineKitManifest& a, const GroupCustodyOfflineKitManifest& b);
};

}  // namespace vantle
