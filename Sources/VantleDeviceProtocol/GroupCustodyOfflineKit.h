#pragma once

// A group custody root sealed under a key that only its recovery code yields, for a person to
// keep away from every device (GroupCustodyCrypto::makeOfflineKit / openOfflineKit). The code is
// never part of the kit.
// Hand-written: its bytes are custody canonical JSON, which its kit id is taken over.

#include "VantleDeviceProtocol/GroupCustodyJSON.h"
#include "VantleDeviceProtocol/GroupCustodyOfflineKitManifest.h"
#include "VantlePlatform/Base/Bytes.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace vantle {

struct GroupCustodyOfflineKit : GroupCustodyJSON::CanonicalDocument<GroupCustodyOfflineKit> {
    static constexpr std::string_view schemaVersionLabel = "quillmark.group-custody-offline-kit.v1";

    std::string schemaVersion{schemaVersionLabel};
    std::string kitId;  // "gcrk_" + 64 lowercase hex digits over the rest of the kit
    GroupCustodyOfflineKitManifest manifest;
    Bytes salt;        // 32
    Bytes nonce;       // 12
    Bytes ciphertext;  // ciphertext || 16-byte tag

    GroupCustodyOfflineKit() = default;
    GroupCustodyOfflineKit(std::string kitId, GroupCustodyOfflineKitManifest manifest, Bytes salt, Bytes nonce, Bytes ciphertext);

    static constexpr auto fields() {
        using DocumentFields::field;
        using K = GroupCustodyOfflineKit;
        return std::make_tuple(field("schemaVersion", &K::schemaVersion), field("kitId", &K::kitId),
                               field("manifest", &K::manifest, GroupCustodyJSON::Object<GroupCustodyOfflineKitManifest>{}),
                               field("salt", &K::salt), field("nonce", &K::nonce), field("ciphertext", &K::ciphertext));
    }
    nlohmann::json toJSON() const;
    static GroupCustodyOfflineKit fromJSON(const nlohmann::json& object);

    friend bool operator==(const GroupCustodyOfflineKit& a, const GroupCustodyOfflineKit& b);
};

}  // namespace vantle
