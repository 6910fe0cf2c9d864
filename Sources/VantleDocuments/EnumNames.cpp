/*
 * Keeps the BridgeJSON calls behind plain functions, so the enum templates in the header need only
 * the forward declaration of nlohmann::json and not the whole bridge reader.
 */
#include "VantleDocuments/EnumNames.h"

#include "VantleDocuments/BridgeJSON.h"

#include <string>

namespace vantle::EnumNameReading {

std::string requiredText(const nlohmann::json& object, std::string_view key) { return BridgeJSON::requiredString(object, key); }

std::optional<std::string> optionalText(const nlohmann::json& object, std::string_view key) {
    return BridgeJSON::optionalString(object, key);
}

void refuseUnknownName(std::string_view key) { throw DocumentError(DocumentError::Case::dataCorrupted, std::string(key)); }

}  // namespace vantle::EnumNameReading
