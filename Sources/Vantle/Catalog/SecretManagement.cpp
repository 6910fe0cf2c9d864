#include "Vantle/Catalog/SecretManagement.h"

#include "VantleDocuments/BridgeJSON.h"

namespace vantle {

SecretManagement decodeSecretManagement(const nlohmann::json& json) {
    auto management = fromRawValue<SecretManagement>(AgentBridgeJSON::stringValue(json));
    if (!management) throw AgentBridgeDecodingError(AgentBridgeDecodingError::Case::dataCorrupted, "management");
    return *management;
}

}  // namespace vantle
