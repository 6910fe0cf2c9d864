#include "Vantle/Catalog/SecretGeneration.h"

#include "VantleDocuments/BridgeJSON.h"

namespace vantle {

SecretGeneration decodeSecretGeneration(const nlohmann::json& json) {
    auto generation = fromRawValue<SecretGeneration>(AgentBridgeJSON::stringValue(json));
    if (!generation) throw AgentBridgeDecodingError(AgentBridgeDecodingError::Case::dataCorrupted, "generation");
    return *generation;
}

}  // namespace vantle
