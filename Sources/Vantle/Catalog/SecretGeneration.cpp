#include "Vantle/Catalog/SecretGeneration.h"

#include "VantleDocuments/BridgeJSON.h"

namespace vantle {

std::string_view rawValue(SecretGeneration generation) noexcept {
    switch (generation) {
    case SecretGeneration::base64url32: return "base64url-32";
    case SecretGeneration::base64url48: return "base64url-48";
    case SecretGeneration::hex32: return "hex-32";
    }
    return "";
}

std::optional<SecretGeneration> secretGenerationFromRawValue(std::string_view raw) noexcept {
    for (auto generation : allSecretGenerations) {
        if (rawValue(generation) == raw) return generation;
    }
    return std::nullopt;
}

SecretGeneration decodeSecretGeneration(const nlohmann::json& json) {
    auto generation = secretGenerationFromRawValue(AgentBridgeJSON::stringValue(json));
    if (!generation) throw AgentBridgeDecodingError(AgentBridgeDecodingError::Case::dataCorrupted, "generation");
    return *generation;
}

}  // namespace vantle
