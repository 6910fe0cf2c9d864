/*
 * Turns a JSON tree into custody canonical JSON text and reads typed members back out of a parsed
 * tree. canonical() starts an empty string and appendCanonical walks the tree depth first,
 * appending each value to that one string. The required readers take a member by key and throw
 * when it is absent or of the wrong type. sameText and sameTexts are what the documents' equality
 * operators use for their text members.
 */
#include "VantleDeviceProtocol/GroupCustodyJSON.h"

#include "VantleDeviceProtocol/DeviceDocumentJSON.h"
#include "VantleDeviceProtocol/DeviceProtocolError.h"
#include "VantleDocuments/StrictJSONWriter.h"
#include "VantlePlatform/Crypto/Base64.h"
#include "VantlePlatform/Text/Unicode.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace vantle::GroupCustodyJSON {

namespace {

using json = nlohmann::json;

void appendString(std::string& out, const std::string& text) {
    // Checked before anything is appended; object keys pass through here as well as values.
    if (!Unicode::isValidUTF8(text)) throw DeviceProtocolError::invalid("The document holds text that is not valid UTF-8");
    StrictJSONWriter::quote(text, JSONEscapeSet::canonical, [&](std::string_view piece) { out += piece; });
}

void appendNumber(std::string& out, double value) {
    if (!std::isfinite(value)) throw DeviceProtocolError::invalid("The document holds a number that JSON cannot represent");
    // A negative zero would read back as the integer 0 and then write differently.
    if (value == 0) value = 0;
    // Room to spare: plain integers below 2^53 need at most 16 digits and a sign, and the shortest
    // form of a binary64 value at most 24 characters.
    char buffer[64];
    // The shortest form alone would write 790000000 as "7.9e+08"; whole seconds of any date a
    // clock can give are written as plain digits instead, which read back just as exactly.
    const bool plainInteger = std::trunc(value) == value && std::fabs(value) < 9007199254740992.0;
    // For example, 790000000.25 differs from its truncation and takes the shortest form, while
    // 1e22 is whole but over the bound and becomes "1e+22".
    const auto [end, error] = plainInteger ? std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed)
                                           : std::to_chars(buffer, buffer + sizeof buffer, value);
    if (error != std::errc()) throw DeviceProtocolError::invalid("The document holds a number that JSON cannot represent");
    out.append(buffer, end);
}

}  // namespace

void appendCanonical(std::string& out, const json& value) {
    switch (value.type()) {
    case json::value_t::null: out += "null"; return;
    case json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
    case json::value_t::number_integer: out += std::to_string(value.get<std::int64_t>()); return;
    case json::value_t::number_unsigned: out += std::to_string(value.get<std::uint64_t>()); return;
    // A whole float and an equal integer give the same text: 5.0 and 5 both write "5". A tree
    // whose dates were parsed back as integers therefore still encodes to the same bytes.
    case json::value_t::number_float: appendNumber(out, value.get<double>()); return;
    case json::value_t::string: appendString(out, value.get_ref<const std::string&>()); return;
    case json::value_t::array: {
        out.push_back('[');
        bool first = true;
        for (const json& element : value) {
            // The comma goes before every element but the first, so an empty array is "[]" with no
            // special case.
            if (!first) out.push_back(',');
            first = false;
            appendCanonical(out, element);
        }
        out.push_back(']');
        return;
    }
    case json::value_t::object: {
        // nlohmann keeps object members in a std::map: ascending byte order of the keys.
        out.push_back('{');
        bool first = true;
        for (const auto& [key, member] : value.items()) {
            if (!first) out.push_back(',');
            first = false;
            appendString(out, key);
            out.push_back(':');
            appendCanonical(out, member);
        }
        out.push_back('}');
        return;
    }
    case json::value_t::binary:
    case json::value_t::discarded: break;
    }
    // Binary values land here, so byte fields have to enter the tree as base64 text, which
    // treeValue does.
    throw DeviceProtocolError::invalid("The document holds a value that JSON cannot represent");
}

// A throw part way through loses only this local string; a caller of appendCanonical would be left
// with the text appended so far.
Bytes canonical(const json& value) {
    std::string out;
    appendCanonical(out, value);
    return bytesOf(out);
}

GroupCustodyDate requiredDate(const json& object, std::string_view key) {
    const json& member = BridgeJSON::requiredMember(object, key);
    // Integers must pass too: a date of whole seconds is written "790000000", without a fraction,
    // and a parser may hand it back as an integer.
    if (!member.is_number()) throw DocumentError(DocumentError::Case::typeMismatch, std::string(key));
    return GroupCustodyDate{member.get<double>()};
}

nlohmann::json treeValue(const Bytes& bytes) { return Base64::encode(bytes); }

Bytes requiredBytes(const json& object, std::string_view key) { return DeviceDocumentJSON::requiredBytes(object, key); }

std::vector<std::string> requiredTexts(const json& object, std::string_view key) {
    std::vector<std::string> texts;
    for (const json& element : BridgeJSON::requiredArray(object, key)) texts.push_back(BridgeJSON::stringValue(element));
    return texts;
}

// Returns a reference and not a copy, so the object passed in must outlive the result.
const json& requiredObject(const json& object, std::string_view key) {
    const json& member = BridgeJSON::requiredMember(object, key);
    if (!member.is_object()) throw DocumentError(DocumentError::Case::typeMismatch, std::string(key));
    return member;
}

// Identical bytes settle it without the Unicode comparison. Otherwise "é" as U+00E9 equals "e"
// followed by U+0301, so texts that are equal here can still differ in bytes.
bool sameText(std::string_view a, std::string_view b) { return a == b || Unicode::canonicallyEquivalent(a, b); }

bool sameTexts(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    // The size test also keeps b[i] within range in the loop.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!sameText(a[i], b[i])) return false;
    }
    return true;
}

}  // namespace vantle::GroupCustodyJSON
