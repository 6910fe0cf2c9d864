#include "Vantle/Catalog/SecretManagement.h"

#include "VantleDocuments/BridgeJSON.h"

namespace vantle {

std::string_view rawValue(SecretManagement management) noexcept {
    switch (management) {
    case SecretManagement::intake: return "intake";
    case SecretManagement::infraRotation: return "infra-rotation";
    }
    return "";
}

std::optional<SecretManagement> secretManagementFromRawValue(std::string_view raw) noexcept {
    for (auto management : allSecretManagements) {
        if (rawValue(management) == raw) return management;
    }
    return std::nullopt;
}

SecretManagement decodeSecretManagement(const nlohmann::json& json) {
    auto management = secretManagementFromRawValue(AgentBridgeJSON::stringValue(json));
    if (!management) throw AgentBridgeDecodingError(AgentBridgeDecodingError::Case::dataCorrupted, "management");
    return *management;
}

}  // namespace vantle
