#pragma once

// A secret sealed under a group custody root for one purpose and one caller-chosen context
// (GroupCustodyCrypto::wrapSecret / unwrapSecret).
// Hand-written: its bytes are custody canonical JSON, the form custody ids, signatures and seals are taken over.

#include "VantleDeviceProtocol/GroupCustodyJSON.h"
#include "VantleDeviceProtocol/GroupCustodyRootDescriptor.h"
#include "VantlePlatform/Base/Bytes.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace vantle {

struct GroupCustodyWrappedSecret : GroupCustodyJSON::CanonicalDocument<GroupCustodyWrappedSecret> {
    static constexpr std::string_view schemaVersionLabel = "quillmark.group-custody-wrapped-secret.v1";

    std::string schemaVersion{schemaVersionLabel};
    GroupCustodyRootDescriptor descriptor;
    std::string purpose;
    std::string authenticatedContextHash;  // lowercase hex SHA-256 of the context
    Bytes salt;                            // 32
    Bytes nonce;                           // 12
    Bytes ciphertext;                      // ciphertext || 16-byte tag

    GroupCustodyWrappedSecret() = default;
    GroupCustodyWrappedSecret(GroupCustodyRootDescriptor descriptor, std::string purpose, std::string authenticatedContextHash, Bytes salt,
                              Bytes nonce, Bytes ciphertext);

    static constexpr auto fields() {
        using DocumentFields::field;
        using S = GroupCustodyWrappedSecret;
        return std::make_tuple(field("schemaVersion", &S::schemaVersion),
                               field("descriptor", &S::descriptor, GroupCustodyJSON::Object<GroupCustodyRootDescriptor>{}),
                               field("purpose", &S::purpose), field("authenticatedContextHash", &S::authenticatedContextHash),
                               field("salt", &S::salt), field("nonce", &S::nonce), field("ciphertext", &S::ciphertext));
    }
    nlohmann::json toJSON() const;
    static GroupCustodyWrappedSecret fromJSON(const nlohmann::json& object);

    friend bool operator==(const GroupCustodyWrappedSecret& a, const GroupCustodyWrappedSecret& b);
};

}  // namespace vantle
