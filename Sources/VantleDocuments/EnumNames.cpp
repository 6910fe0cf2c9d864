#include "VantleDocuments/EnumNames.h"

#include "VantleDocuments/BridgeJSON.h"

#include <string>

namespace vantle::EnumNameReading {

std::string requiredText(const nlohmann::json& object, std::string_view key) { return AgentBridgeJSON::requiredString(object, key); }

std::optional<std::string> optionalText(const nlohmann::json& object, std::string_view key) {
    return AgentBridgeJSON::optionalString(object, key);
}

void refuseUnknownName(std::string_view key) {
    throw AgentBridgeDecodingError(AgentBridgeDecodingError::Case::dataCorrupted, std::string(key));
}

}  // namespace vantle::EnumNameReading
