/*
 * Reads byte and date members strictly: the bridge readers fetch the text, then a decoder accepts
 * it or the call throws dataCorrupted carrying the member's key. Both date readers share zuluDate,
 * so required and optional dates obey one rule.
 */
#include "VantleDeviceProtocol/DeviceDocumentJSON.h"

#include "VantlePlatform/Crypto/Base64.h"

#include <string>

namespace vantle::DeviceDocumentJSON {

namespace {

BridgeDate zuluDate(const std::string& text, std::string_view key) {
    // Formatting the parsed date again and comparing texts is the whole test:
    // "2026-01-31T10:15:00+01:00" comes back as "2026-01-31T09:15:00Z", differs, and is refused.
    const std::optional<BridgeDate> date = BridgeJSON::parseDate(text);
    // An offset other than "Z" names the same instant but is not the form written here.
    if (!date || BridgeJSON::formatDate(*date) != text) {
        throw DocumentError(DocumentError::Case::dataCorrupted, std::string(key));
    }
    return *date;
}

}  // namespace

Bytes requiredBytes(const nlohmann::json& object, std::string_view key) {
    std::optional<Bytes> bytes = Base64::decode(BridgeJSON::requiredString(object, key));
    if (!bytes) throw DocumentError(DocumentError::Case::dataCorrupted, std::string(key));
    return std::move(*bytes);
}

BridgeDate requiredDate(const nlohmann::json& object, std::string_view key) {
    return zuluDate(BridgeJSON::requiredString(object, key), key);
}

// Only an absent text gives nullopt; one that is present but malformed throws.
std::optional<BridgeDate> optionalDate(const nlohmann::json& object, std::string_view key) {
    const std::optional<std::string> text = BridgeJSON::optionalString(object, key);
    if (!text) return std::nullopt;
    return zuluDate(*text, key);
}

}  // namespace vantle::DeviceDocumentJSON
