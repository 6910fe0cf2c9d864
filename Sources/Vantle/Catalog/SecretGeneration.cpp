/*
 * Maps a JSON string such as "hex-32" to its generation and throws dataCorrupted, naming
 * "generation", for an unlisted text.
 */
#include "Vantle/Catalog/SecretGeneration.h"

#include "VantleDocuments/BridgeJSON.h"

namespace vantle {

SecretGeneration decodeSecretGeneration(const nlohmann::json& json) {
    auto generation = fromRawValue<SecretGeneration>(BridgeJSON::stringValue(json));
    if (!generation) throw DocumentError(DocumentError::Case::dataCorrupted, "generation");
    return *generation;
}

}  // namespace vantle
