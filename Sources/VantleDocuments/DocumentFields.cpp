/*
 * Reads and writes the members whose text must pass a stricter check than the JSON shape. Each
 * public reader fetches the member through BridgeJSON, which settles missing, null and wrongly
 * typed ones, then hands the text or object to a shared helper above, so required, optional and
 * list readings refuse bad content alike.
 */
#include "VantleDocuments/DocumentFields.h"

#include "VantlePlatform/Crypto/Base64.h"

namespace vantle::DocumentFields {

namespace {

BridgeDate writtenFormDate(const std::string& text, std::string_view key) {
    // The written form is the 20-character one ending in "Z": a date that parses from it formats
    // back to the same text (four-digit years, two-digit fields), so it needs no formatting here.
    const std::optional<BridgeDate> date = BridgeJSON::parseDate(text);
    // Parsing alone is not enough: "2026-01-31T09:15:00+00:00" has 25 characters and fails the
    // length test, while the last-character test stops a 20-character text that ends otherwise.
    if (!date || text.size() != 20 || text.back() != 'Z') throw DocumentError(DocumentError::Case::dataCorrupted, std::string(key));
    return *date;
}

Bytes base64Bytes(const std::string& text, std::string_view key) {
    std::optional<Bytes> bytes = Base64::decode(text);
    if (!bytes) throw DocumentError(DocumentError::Case::dataCorrupted, std::string(key));
    // The value sits inside the optional, so a plain return would copy the bytes; the move hands
    // their buffer over.
    return std::move(*bytes);
}

TextMap::Map textMap(const nlohmann::json& member, std::string_view key) {
    if (!member.is_object()) throw DocumentError(DocumentError::Case::typeMismatch, std::string(key));
    TextMap::Map map;
    // Keys in a parsed object are already unique, so emplace never drops one here.
    for (const auto& item : member.items()) map.emplace(item.key(), BridgeJSON::stringValue(item.value()));
    return map;
}

}  // namespace

BridgeJSONValue TextMap::write(const Map& map) {
    BridgeJSONValue object = BridgeJSONValue::object();
    // The map iterates in key order, so equal maps set their members in the same order; an empty
    // map gives an empty object.
    for (const auto& [name, value] : map) object.set(name, BridgeJSONValue(value));
    return object;
}

TextMap::Map TextMap::read(const nlohmann::json& object, std::string_view key) {
    return textMap(BridgeJSON::requiredMember(object, key), key);
}

std::optional<TextMap::Map> TextMap::readOptional(const nlohmann::json& object, std::string_view key) {
    // A member present as {} yields an empty map, which stays distinct from nullopt.
    if (const nlohmann::json* member = BridgeJSON::optionalMember(object, key)) return textMap(*member, key);
    return std::nullopt;
}

BridgeDate WrittenFormDate::read(const nlohmann::json& object, std::string_view key) {
    return writtenFormDate(BridgeJSON::requiredString(object, key), key);
}

std::optional<BridgeDate> WrittenFormDate::readOptional(const nlohmann::json& object, std::string_view key) {
    const std::optional<std::string> text = BridgeJSON::optionalString(object, key);
    if (!text) return std::nullopt;
    return writtenFormDate(*text, key);
}

BridgeDate WrittenFormDate::fromText(const std::string& text, std::string_view key) { return writtenFormDate(text, key); }

BridgeJSONValue Base64Bytes::write(ByteView bytes) { return BridgeJSONValue(Base64::encode(bytes)); }

Bytes Base64Bytes::read(const nlohmann::json& object, std::string_view key) {
    return base64Bytes(BridgeJSON::requiredString(object, key), key);
}

std::optional<Bytes> Base64Bytes::readOptional(const nlohmann::json& object, std::string_view key) {
    const std::optional<std::string> text = BridgeJSON::optionalString(object, key);
    if (!text) return std::nullopt;
    return base64Bytes(*text, key);
}

Bytes Base64Bytes::readElement(const nlohmann::json& value, std::string_view listKey) {
    return base64Bytes(BridgeJSON::stringValue(value), listKey);
}

}  // namespace vantle::DocumentFields
