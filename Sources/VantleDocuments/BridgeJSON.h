#pragma once

// The JSON conventions of the agent bridge and of every lane result.
//
// Writing: documents build a BridgeJSONValue and encode it. The encoder writes one fixed byte
// form: compact, object keys in ascending byte order at every level, dates as ISO 8601 UTC
// strings with whole seconds ("2026-03-01T09:30:00Z"), absent optionals left out (never null),
// JSON escapes plus "/" written as "\/", non-ASCII text as UTF-8.
//
// Reading: lenient, through nlohmann::json, with typed member readers that fail the way a
// platform decoder does (DocumentError). Members a document does not declare are
// ignored; null reads as absent for optional members. Strictness beyond that belongs to each
// document's own validate() and, where a document must be canonical, to requireCanonical.

#include "VantleDocuments/DocumentRuleError.h"
#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Base/Error.h"
#include "VantleDocuments/StrictJSON.h"

#include <chrono>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vantle {

// Every date of a bridge document. Encoding drops the fraction of a second (it is truncated
// toward the past), so a date read back has whole seconds.
using BridgeDate = std::chrono::system_clock::time_point;

// A JSON value under construction, for the bridge encoder. Objects keep their members sorted
// by key bytes, so the encoded key order never depends on the order members were set.
class BridgeJSONValue {
public:
    enum class Kind { null, boolean, integer, unsignedInteger, number, string, array, object };
    using Array = std::vector<BridgeJSONValue>;
    using Object = std::map<std::string, BridgeJSONValue, std::less<>>;

    BridgeJSONValue() noexcept : storage_(nullptr) {}
    BridgeJSONValue(std::nullptr_t) noexcept : storage_(nullptr) {}
    BridgeJSONValue(std::string text) noexcept : storage_(std::move(text)) {}
    BridgeJSONValue(std::string_view text) : storage_(std::string(text)) {}
    BridgeJSONValue(const char* text) : storage_(std::string(text)) {}
    // A date becomes its ISO 8601 text.
    BridgeJSONValue(BridgeDate date);
    template <std::same_as<bool> B>
    BridgeJSONValue(B value) noexcept : storage_(static_cast<bool>(value)) {}
    template <std::signed_integral T>
    requires(!std::same_as<T, char> && !std::same_as<T, wchar_t>) BridgeJSONValue(T value)
    noexcept : storage_(static_cast<std::int64_t>(value)) {}
    template <std::unsigned_integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char8_t> && !std::same_as<T, char16_t> && !std::same_as<T, char32_t>)
        BridgeJSONValue(T value)
    noexcept : storage_(static_cast<std::uint64_t>(value)) {}
    // A finite floating-point number, written in its shortest round-trip form, without a
    // fraction when it is integral ("3", "0.5", "1e-07"). Bridge documents that must pass the
    // canonical step cannot hold one: strict JSON admits integers only.
    template <std::floating_point F>
    BridgeJSONValue(F value) noexcept : storage_(static_cast<double>(value)) {}
    BridgeJSONValue(Array array) : storage_(std::make_shared<Array>(std::move(array))) {}
    BridgeJSONValue(Object object) : storage_(std::make_shared<Object>(std::move(object))) {}
    template <class T>
    requires std::constructible_from<BridgeJSONValue, const T&> BridgeJSONValue(const std::vector<T>& items)
        : BridgeJSONValue(Array(items.begin(), items.end())) {}

    BridgeJSONValue(const BridgeJSONValue& other);
    BridgeJSONValue& operator=(const BridgeJSONValue& other);
    BridgeJSONValue(BridgeJSONValue&&) noexcept = default;
    BridgeJSONValue& operator=(BridgeJSONValue&&) noexcept = default;

    static BridgeJSONValue object() { return BridgeJSONValue(Object{}); }
    static BridgeJSONValue array() { return BridgeJSONValue(Array{}); }

    // Sets an object member (replacing one of the same key). The value must be an object.
    BridgeJSONValue& set(std::string key, BridgeJSONValue value);
    // Sets the member only when the optional holds a value: absent optionals are left out.
    template <class T>
    BridgeJSONValue& set(std::string key, const std::optional<T>& value) {
        if (value) set(std::move(key), BridgeJSONValue(*value));
        return *this;
    }
    // Appends an array element. The value must be an array.
    BridgeJSONValue& append(BridgeJSONValue value);

    Kind kind() const noexcept { return static_cast<Kind>(storage_.index()); }
    const Object* objectValue() const noexcept;
    const Array* arrayValue() const noexcept;
    const std::string* stringValue() const noexcept;

private:
    using Storage = std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string, std::shared_ptr<Array>,
                                 std::shared_ptr<Object>>;
    Storage storage_;
    friend class BridgeJSONWriter;
};

enum class DocumentErrorCase { dataCorrupted, keyNotFound, valueNotFound, typeMismatch };

// What the lenient decoder throws when a member is missing, null where a value is required, of
// the wrong type, or unreadable. The sentences are those a platform decoder gives.
class DocumentError : public CaseDetailError<DocumentErrorCase, std::string> {
public:
    // key: the member concerned, when there is one (not part of what()).
    DocumentError(Case c, std::string key = {});
    const std::string& key() const noexcept { return detail(); }
};

namespace BridgeJSON {

// The byte limit of the canonical step.
inline constexpr std::int64_t canonicalMaximumBytes = 262144;

// The bridge encoder's bytes for a value. Throws DocumentRuleError::invalid for a non-finite
// number or text that is not well-formed UTF-8 (nothing is written on any failure).
Bytes encode(const BridgeJSONValue& value);
std::string encodeString(const BridgeJSONValue& value);

// An array of the elements' own documents (each one's toJSON()), in their order.
template <class Elements>
BridgeJSONValue documentArray(const Elements& elements) {
    BridgeJSONValue list = BridgeJSONValue::array();
    for (const auto& element : elements) list.append(element.toJSON());
    return list;
}

// Encode, parse as strict JSON with a limit of 262144 bytes, return the canonical bytes. The
// strict parser's refusals (StrictJSONError) pass through; the solidus escape of the
// encoder does not survive.
Bytes canonicalData(const BridgeJSONValue& value);
// Throws the strict parser's refusals, and StrictJSONError::Case::notCanonical ("The strict
// JSON document is not in canonical form") when the bytes differ from their canonical form.
void requireCanonical(ByteView bytes);

// "YYYY-MM-DDTHH:MM:SSZ", UTC, fraction dropped.
std::string formatDate(BridgeDate date);
// The ISO 8601 internet date-time form with whole seconds and "Z" or a "+HH:MM"/"-HH:MM"
// offset; nothing for any other text (a fraction of a second included) and for a date the clock
// cannot hold (before 1677-09-21T00:12:44Z or after 2262-04-11T23:47:16Z).
std::optional<BridgeDate> parseDate(std::string_view text);
// The `count` characters of a date text from `at` as a decimal number; nothing when the text
// ends before them or any of them is not an ASCII digit.
std::optional<int> dateDigits(std::string_view text, std::size_t at, std::size_t count) noexcept;

// The deepest nesting of arrays and objects the lenient reader accepts. Every document of the
// bridge, the devices and the relay nests fewer than ten levels; 64 leaves them room to grow,
// while a document from outside cannot make the reader build (and later walk and free) a tree of
// a million levels.
// decision DOC-06
inline constexpr std::size_t maximumNestingDepth = 64;

// Lenient reading of a whole document. Throws DocumentError(dataCorrupted) for
// bytes that are not JSON (a NUL byte anywhere included) and for nesting deeper than
// maximumNestingDepth, which is refused before anything is built.
nlohmann::json decode(ByteView bytes);
nlohmann::json decode(std::string_view bytes);

// Typed member readers over an object. Each throws DocumentError: typeMismatch when
// `object` is not an object or the member has another type, keyNotFound when a required member
// is missing, valueNotFound when it is null, dataCorrupted for a date text in another form.
// Optional readers answer nothing for a missing or null member.
std::string requiredString(const nlohmann::json& object, std::string_view key);
std::optional<std::string> optionalString(const nlohmann::json& object, std::string_view key);
std::int64_t requiredInteger(const nlohmann::json& object, std::string_view key);
std::optional<std::int64_t> optionalInteger(const nlohmann::json& object, std::string_view key);
bool requiredBool(const nlohmann::json& object, std::string_view key);
std::optional<bool> optionalBool(const nlohmann::json& object, std::string_view key);
BridgeDate requiredDate(const nlohmann::json& object, std::string_view key);
std::optional<BridgeDate> optionalDate(const nlohmann::json& object, std::string_view key);
// The member itself (object, array, anything), required or optional (null reads as absent).
const nlohmann::json& requiredMember(const nlohmann::json& object, std::string_view key);
const nlohmann::json* optionalMember(const nlohmann::json& object, std::string_view key);
// An array member, required or optional; typeMismatch when the member is there but not an array.
const nlohmann::json& requiredArray(const nlohmann::json& object, std::string_view key);
const nlohmann::json* optionalArray(const nlohmann::json& object, std::string_view key);
// The member name of `object` outside `known` that sorts first in byte order, or nothing: the one
// an agent's document names in its "declares an unknown property" refusal.
std::optional<std::string> firstUnknownMember(const nlohmann::json& object, std::span<const std::string_view> known);
std::optional<std::string> firstUnknownMember(const nlohmann::json& object, std::initializer_list<std::string_view> known);
// Reading a value that is itself the text, integer or date (array elements and the like).
std::string stringValue(const nlohmann::json& value);
std::int64_t integerValue(const nlohmann::json& value);
BridgeDate dateValue(const nlohmann::json& value);

}  // namespace BridgeJSON

}  // namespace vantle
