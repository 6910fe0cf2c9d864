/*
 * Maps a JSON string such as "infra-rotation" to its management and throws dataCorrupted, naming
 * "management", for an unlisted text.
 */
#include "Vantle/Catalog/SecretManagement.h"

#include "VantleDocuments/BridgeJSON.h"

namespace vantle {

SecretManagement decodeSecretManagement(const nlohmann::json& json) {
    auto management = fromRawValue<SecretManagement>(BridgeJSON::stringValue(json));
    if (!management) throw DocumentError(DocumentError::Case::dataCorrupted, "management");
    return *management;
}

}  // namespace vantle
