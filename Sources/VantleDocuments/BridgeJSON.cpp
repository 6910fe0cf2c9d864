#include "VantleDocuments/BridgeJSON.h"

#include "VantlePlatform/Text/Unicode.h"
#include "VantleDocuments/StrictJSONError.h"
#include "VantleDocuments/StrictJSONWriter.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace vantle {

namespace {

using nlohmann::json;

constexpr std::string_view notCorrectFormat = "The data couldn\u2019t be read because it isn\u2019t in the correct format.";
constexpr std::string_view missing = "The data couldn\u2019t be read because it is missing.";

std::string sentenceFor(DocumentError::Case c) {
    switch (c) {
    case DocumentError::Case::keyNotFound:
    case DocumentError::Case::valueNotFound: return std::string(missing);
    case DocumentError::Case::dataCorrupted:
    case DocumentError::Case::typeMismatch: return std::string(notCorrectFormat);
    }
    return std::string(notCorrectFormat);
}

}  // namespace

// Writes the bridge encoder's byte form.
class BridgeJSONWriter {
public:
    static void write(const BridgeJSONValue& value, std::string& out) {
        switch (value.kind()) {
        case BridgeJSONValue::Kind::null: out += "null"; return;
        case BridgeJSONValue::Kind::boolean: out += std::get<bool>(value.storage_) ? "true" : "false"; return;
        case BridgeJSONValue::Kind::integer: out += std::to_string(std::get<std::int64_t>(value.storage_)); return;
        case BridgeJSONValue::Kind::unsignedInteger: out += std::to_string(std::get<std::uint64_t>(value.storage_)); return;
        case BridgeJSONValue::Kind::number: writeNumber(std::get<double>(value.storage_), out); return;
        case BridgeJSONValue::Kind::string: writeString(std::get<std::string>(value.storage_), out); return;
        case BridgeJSONValue::Kind::array: {
            out += '[';
            bool first = true;
            for (const auto& element : *std::get<std::shared_ptr<BridgeJSONValue::Array>>(value.storage_)) {
                if (!first) out += ',';
                first = false;
                write(element, out);
            }
            out += ']';
            return;
        }
        case BridgeJSONValue::Kind::object: {
            out += '{';
            bool first = true;
            // std::map with std::less<> over std::string: ascending byte order.
            for (const auto& [key, member] : *std::get<std::shared_ptr<BridgeJSONValue::Object>>(value.storage_)) {
                if (!first) out += ',';
                first = false;
                writeString(key, out);
                out += ':';
                write(member, out);
            }
            out += '}';
            return;
        }
        }
    }

private:
    static void writeNumber(double number, std::string& out) {
        if (!std::isfinite(number)) throw DocumentRuleError::invalid("The document holds a number that JSON cannot represent");
        char buffer[64];
        auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
        out.append(buffer, result.ptr);
    }

    static void writeString(const std::string& text, std::string& out) {
        if (!Unicode::isValidUTF8(text)) throw DocumentRuleError::invalid("The document holds text that is not valid UTF-8");
        StrictJSONWriter::quote(text, JSONEscapeSet::bridge, [&out](std::string_view piece) { out.append(piece); });
    }
};

BridgeJSONValue::BridgeJSONValue(BridgeDate date) : storage_(BridgeJSON::formatDate(date)) {}

BridgeJSONValue::BridgeJSONValue(const BridgeJSONValue& other) : storage_(other.storage_) {
    // Containers are copied deeply, so setting a member of a copy never changes the original.
    if (auto* array = std::get_if<std::shared_ptr<Array>>(&storage_)) *array = std::make_shared<Array>(**array);
    if (auto* object = std::get_if<std::shared_ptr<Object>>(&storage_)) *object = std::make_shared<Object>(**object);
}

BridgeJSONValue& BridgeJSONValue::operator=(const BridgeJSONValue& other) {
    if (this != &other) *this = BridgeJSONValue(other);
    return *this;
}

BridgeJSONValue& BridgeJSONValue::set(std::string key, BridgeJSONValue value) {
    auto* object = std::get_if<std::shared_ptr<Object>>(&storage_);
    if (object == nullptr) throw std::logic_error("BridgeJSONValue::set on a value that is not an object");
    (**object).insert_or_assign(std::move(key), std::move(value));
    return *this;
}

BridgeJSONValue& BridgeJSONValue::append(BridgeJSONValue value) {
    auto* array = std::get_if<std::shared_ptr<Array>>(&storage_);
    if (array == nullptr) throw std::logic_error("BridgeJSONValue::append on a value that is not an array");
    (**array).push_back(std::move(value));
    return *this;
}

const BridgeJSONValue::Object* BridgeJSONValue::objectValue() const noexcept {
    auto* object = std::get_if<std::shared_ptr<Object>>(&storage_);
    return object ? object->get() : nullptr;
}

const BridgeJSONValue::Array* BridgeJSONValue::arrayValue() const noexcept {
    auto* array = std::get_if<std::shared_ptr<Array>>(&storage_);
    return array ? array->get() : nullptr;
}

const std::string* BridgeJSONValue::stringValue() const noexcept { return std::get_if<std::string>(&storage_); }

DocumentError::DocumentError(Case c, std::string key) : CaseDetailError(c, sentenceFor(c), std::move(key)) {}

namespace BridgeJSON {

std::string encodeString(const BridgeJSONValue& value) {
    std::string out;
    BridgeJSONWriter::write(value, out);
    return out;
}

Bytes encode(const BridgeJSONValue& value) { return bytesOf(encodeString(value)); }

Bytes canonicalData(const BridgeJSONValue& value) {
    Bytes encoded = encode(value);
    return StrictJSONValue::parse(ByteView(encoded), canonicalMaximumBytes).canonicalData();
}

void requireCanonical(ByteView bytes) {
    Bytes canonical = StrictJSONValue::parse(bytes, canonicalMaximumBytes).canonicalData();
    if (!std::equal(canonical.begin(), canonical.end(), bytes.begin(), bytes.end()))
        throw StrictJSONError(StrictJSONError::Case::notCanonical);
}

std::string formatDate(BridgeDate date) {
    using namespace std::chrono;
    const auto seconds = floor<std::chrono::seconds>(date);
    const auto day = floor<days>(seconds);
    const year_month_day ymd{day};
    const hh_mm_ss time{seconds - day};
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()), static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return buffer;
}

std::optional<int> dateDigits(std::string_view text, std::size_t at, std::size_t count) noexcept {
    if (at + count > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

std::optional<BridgeDate> parseDate(std::string_view text) {
    auto digits = [&](std::size_t at, std::size_t count) { return dateDigits(text, at, count); };
    if (text.size() != 20 && text.size() != 25) return std::nullopt;
    auto year = digits(0, 4), month = digits(5, 2), day = digits(8, 2);
    auto hour = digits(11, 2), minute = digits(14, 2), second = digits(17, 2);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':') return std::nullopt;
    if (*hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
    using namespace std::chrono;
    const year_month_day ymd{std::chrono::year{*year}, std::chrono::month{static_cast<unsigned>(*month)},
                             std::chrono::day{static_cast<unsigned>(*day)}};
    if (!ymd.ok()) return std::nullopt;
    int offsetMinutes = 0;
    if (text.size() == 20) {
        if (text[19] != 'Z') return std::nullopt;
    } else {
        auto offsetHours = digits(20, 2), offsetMins = digits(23, 2);
        if ((text[19] != '+' && text[19] != '-') || text[22] != ':' || !offsetHours || !offsetMins) return std::nullopt;
        if (*offsetHours > 23 || *offsetMins > 59) return std::nullopt;
        offsetMinutes = (*offsetHours * 60 + *offsetMins) * (text[19] == '-' ? -1 : 1);
    }
    const sys_seconds local = sys_days{ymd} + hours{*hour} + minutes{*minute} + seconds{*second};
    const sys_seconds utc = local - minutes{offsetMinutes};
    // The clock counts nanoseconds in 64 bits, about 292 years either side of 1970; a date beyond
    // that would wrap into another one (its four-digit year also keeps formatDate's form).
    constexpr auto reach = duration_cast<seconds>(BridgeDate::duration::max());
    if (utc.time_since_epoch() > reach || utc.time_since_epoch() < -reach) return std::nullopt;
    return BridgeDate(utc);
}

namespace {

// True when the arrays and objects of the text nest deeper than the limit. One pass that only
// tells strings from structure; whether the text is JSON at all is the parser's question.
bool nestsTooDeep(std::string_view text) {
    std::size_t depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maximumNestingDepth) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

}  // namespace

json decode(std::string_view bytes) {
    // No JSON text holds a NUL byte (inside a string it must be escaped), but the parser takes
    // one for the end of the input and would drop whatever follows it unread.
    if (bytes.find('\0') != std::string_view::npos || nestsTooDeep(bytes)) {
        throw DocumentError(DocumentError::Case::dataCorrupted);
    }
    try {
        return json::parse(bytes.begin(), bytes.end());
    } catch (const json::exception&) {
        throw DocumentError(DocumentError::Case::dataCorrupted);
    }
}

json decode(ByteView bytes) { return decode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())); }

const json* optionalMember(const json& object, std::string_view key) {
    if (!object.is_object()) throw DocumentError(DocumentError::Case::typeMismatch, std::string(key));
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) return nullptr;
    return &*found;
}

const json& requiredMember(const json& object, std::string_view key) {
    if (!object.is_object()) throw DocumentError(DocumentError::Case::typeMismatch, std::string(key));
    auto found = object.find(key);
    if (found == object.end()) throw DocumentError(DocumentError::Case::keyNotFound, std::string(key));
    if (found->is_null()) throw DocumentError(DocumentError::Case::valueNotFound, std::string(key));
    return *found;
}

const json& requiredArray(const json& object, std::string_view key) {
    const json& member = requiredMember(object, key);
    if (!member.is_array()) throw DocumentError(DocumentError::Case::typeMismatch, std::string(key));
    return member;
}

const json* optionalArray(const json& object, std::string_view key) {
    const json* member = optionalMember(object, key);
    if (member != nullptr && !member->is_array()) throw DocumentError(DocumentError::Case::typeMismatch, std::string(key));
    return member;
}

std::optional<std::string> firstUnknownMember(const json& object, std::span<const std::string_view> known) {
    std::optional<std::string> first;
    for (const auto& member : object.items()) {
        const std::string& key = member.key();
        if (std::find(known.begin(), known.end(), key) != known.end()) continue;
        if (!first || key < *first) first = key;
    }
    return first;
}

std::optional<std::string> firstUnknownMember(const json& object, std::initializer_list<std::string_view> known) {
    return firstUnknownMember(object, std::span<const std::string_view>(known.begin(), known.size()));
}

namespace {

std::string stringOf(const json& value, std::string_view key) {
    if (!value.is_string()) throw DocumentError(DocumentError::Case::typeMismatch, std::string(key));
    return value.get<std::string>();
}

std::int64_t integerOf(const json& value, std::string_view key) {
    if (value.is_number_integer()) {
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            throw DocumentError(DocumentError::Case::dataCorrupted, std::string(key));
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        // A platform decoder takes 3.0 for the integer 3, but no fraction and nothing out of range.
        double number = value.get<double>();
        if (std::isfinite(number) && std::trunc(number) == number && number >= -9.2233720368547758e18 && number < 9.2233720368547758e18)
            return static_cast<std::int64_t>(number);
        throw DocumentError(DocumentError::Case::dataCorrupted, std::string(key));
    }
    throw DocumentError(DocumentError::Case::typeMismatch, std::string(key));
}

bool boolOf(const json& value, std::string_view key) {
    if (!value.is_boolean()) throw DocumentError(DocumentError::Case::typeMismatch, std::string(key));
    return value.get<bool>();
}

BridgeDate dateOf(const json& value, std::string_view key) {
    auto date = parseDate(stringOf(value, key));
    if (!date) throw DocumentError(DocumentError::Case::dataCorrupted, std::string(key));
    return *date;
}

}  // namespace

std::string requiredString(const json& object, std::string_view key) { return stringOf(requiredMember(object, key), key); }
std::optional<std::string> optionalString(const json& object, std::string_view key) {
    const json* member = optionalMember(object, key);
    if (member == nullptr) return std::nullopt;
    return stringOf(*member, key);
}
std::int64_t requiredInteger(const json& object, std::string_view key) { return integerOf(requiredMember(object, key), key); }
std::optional<std::int64_t> optionalInteger(const json& object, std::string_view key) {
    const json* member = optionalMember(object, key);
    if (member == nullptr) return std::nullopt;
    return integerOf(*member, key);
}
bool requiredBool(const json& object, std::string_view key) { return boolOf(requiredMember(object, key), key); }
std::optional<bool> optionalBool(const json& object, std::string_view key) {
    const json* member = optionalMember(object, key);
    if (member == nullptr) return std::nullopt;
    return boolOf(*member, key);
}
BridgeDate requiredDate(const json& object, std::string_view key) { return dateOf(requiredMember(object, key), key); }
std::optional<BridgeDate> optionalDate(const json& object, std::string_view key) {
    const json* member = optionalMember(object, key);
    if (member == nullptr) return std::nullopt;
    return dateOf(*member, key);
}
std::string stringValue(const json& value) { return stringOf(value, {}); }
std::int64_t integerValue(const json& value) { return integerOf(value, {}); }
BridgeDate dateValue(const json& value) { return dateOf(value, {}); }

}  // namespace BridgeJSON

}  // namespace vantle
