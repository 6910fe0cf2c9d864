/*
 * Turns the keyIds object of a recovery proof into a map ordered by name, stopping at the first
 * value that is no text.
 */
#include "VantleDeviceProtocol/GroupCustodyRecoveryBundle.h"

namespace vantle {

std::map<std::string, std::string> GroupCustodyRecoveryProof::KeyIdsCodec::read(const nlohmann::json& object, std::string_view key) {
    std::map<std::string, std::string> keyIds;
    for (const auto& [name, keyId] : GroupCustodyJSON::requiredObject(object, key).items()) {
        // The error carries the field's key, not the name of the entry at fault.
        if (!keyId.is_string()) throw DocumentError(DocumentError::Case::typeMismatch, std::string(key));
        keyIds.emplace(name, keyId.get<std::string>());
    }
    return keyIds;
}

}  // namespace vantle
