/*
 * Reads strict JSON into immutable value trees, writes those trees in one canonical byte form, and
 * compares them. The parser walks the input once with a single position and throws at the first
 * violation, so no partial value reaches the caller. The writer is a template over a sink: one
 * sink collects bytes for canonicalData, the other compares them with the input for
 * parseCanonical. Reader and writer share the table of plain string bytes, and the key order, the
 * duplicate check and equality share one text comparison, so these must change together.
 */
#include "VantleRecoveryProtocol/StrictJSON.h"

#include <algorithm>
#include <array>
#include <compare>
#include <cstring>
#include <iterator>
#include <utility>

#include "VantlePlatform/Unicode.h"

namespace vantle {

namespace {

// Reader sentences. Agents and lanes show them verbatim, so they never change.
constexpr const char* kEmptyOrOversized = "The strict JSON document is empty or oversized";
constexpr const char* kTrailingBytes = "Trailing bytes after the JSON document";
constexpr const char* kUnexpectedEnd = "Unexpected end of JSON";
constexpr const char* kUnsupportedToken = "Unsupported JSON token";
constexpr const char* kInvalidLiteral = "Invalid JSON literal";
constexpr const char* kKeysMustBeStrings = "JSON object keys must be strings";
constexpr const char* kDuplicateKey = "The JSON document contains a duplicate object key";
constexpr const char* kMissingColon = "JSON object key is missing ':'";
constexpr const char* kObjectMissingComma = "JSON object is missing ','";
constexpr const char* kArrayMissingComma = "JSON array is missing ','";
constexpr const char* kExpectedString = "Expected JSON string";
constexpr const char* kUnterminatedString = "Unterminated JSON string";
constexpr const char* kUnescapedControl = "Unescaped JSON control character";
constexpr const char* kIncompleteEscape = "Incomplete JSON escape";
constexpr const char* kUnsupportedEscape = "Unsupported JSON escape";
constexpr const char* kIncompleteUnicodeEscape = "Incomplete Unicode escape";
constexpr const char* kInvalidUnicodeEscape = "Invalid Unicode escape";
constexpr const char* kMissingLowSurrogate = "High surrogate is missing its low surrogate";
constexpr const char* kInvalidLowSurrogate = "Invalid low surrogate";
constexpr const char* kUnexpectedLowSurrogate = "Unexpected low surrogate";
constexpr const char* kInvalidUTF8 = "JSON string is not valid UTF-8";
// Used for a minus sign that ends the input; a minus sign followed by something other than a digit
// gives kInvalidInteger.
constexpr const char* kInvalidNumber = "Invalid JSON number";
constexpr const char* kLeadingZero = "JSON integer has a leading zero";
constexpr const char* kInvalidInteger = "Invalid JSON integer";
constexpr const char* kNotInteger = "Strict JSON numbers must be integers";
// Used beyond 64 bits, while kBeyondInteroperable covers numbers that fit 64 bits but exceed 2^53
// - 1 in magnitude.
constexpr const char* kOutOfRange = "Strict JSON integer is out of range";
constexpr const char* kBeyondInteroperable = "Strict JSON integer exceeds the interoperable range";
constexpr const char* kNotCanonical = "The strict JSON document is not in canonical form";
constexpr const char* kTooDeep = "The JSON document is nested too deeply";

// Largest magnitude that an IEEE-754 double holds exactly: 2^53 - 1.
constexpr std::int64_t kInteroperableMaximum = 9007199254740991;

// Because it never returns, callers can end a branch with it and need no return value. Keeping it
// cold and out of line leaves the parsing loops small.
[[noreturn, gnu::cold, gnu::noinline]] void refuse(const char* sentence) {
    throw RecoveryContractError::invalid(sentence);
}

using Unicode::isASCII;

// Normalization leaves ASCII unchanged, and byte order equals scalar order there, so two ASCII
// texts need only a byte comparison. Other pairs go to the slower Unicode comparison.
inline std::strong_ordering compareTexts(std::string_view a, std::string_view b) {
    if (isASCII(a) && isASCII(b)) return a.compare(b) <=> 0;
    return Unicode::compareNFCScalars(a, b);
}

// Identical bytes are equal at once, and two different ASCII texts can never be canonically
// equivalent. Only the remaining pairs pay for the Unicode check, such as a precomposed "é"
// against "e" plus a combining accent.
inline bool equivalentTexts(std::string_view a, std::string_view b) {
    if (a == b) return true;
    if (isASCII(a) && isASCII(b)) return false;
    return Unicode::canonicallyEquivalent(a, b);
}

// Bytes that a string may hold as they stand: everything but the quotation mark, the
// backslash and the controls below 0x20.
constexpr std::array<bool, 256> makePlainStringBytes() {
    // Bytes from 0x80 up count as plain here, as does 0x7F. UTF-8 validity is a separate check
    // made by the reader and the writer.
    std::array<bool, 256> table{};
    for (int b = 0; b < 256; ++b) table[b] = b >= 0x20 && b != '"' && b != '\\';
    return table;
}
// The reader copies these bytes raw and the writer emits them raw. If the two disagreed on a byte,
// parseCanonical would refuse text that canonicalData had written.
constexpr std::array<bool, 256> kPlainStringByte = makePlainStringBytes();

// Accepts both letter cases and returns -1 for any other byte, so callers must test the sign
// before using the digit.
inline int hexValue(std::uint8_t b) noexcept {
    if (b >= '0' && b <= '9') return b - '0';
    if (b >= 'a' && b <= 'f') return b - 'a' + 10;
    if (b >= 'A' && b <= 'F') return b - 'A' + 10;
    return -1;
}

// Collects the canonical encoding into a byte buffer. The buffer grows geometrically and is
// cut to the written length at the end, so small appends cost a copy and no reallocation.
class BufferSink {
public:
    // While the sink lives, the size of the buffer is its working space and only the first length_
    // bytes are meaningful.
    explicit BufferSink(Bytes& out) : out_(out) { out_.resize(256); }
    // Cuts off the unused tail. The caller must let the sink go out of scope before using the
    // buffer.
    ~BufferSink() { out_.resize(length_); }
    BufferSink(const BufferSink&) = delete;
    BufferSink& operator=(const BufferSink&) = delete;

    void append(const char* data, std::size_t size) {
        reserve(size);
        std::memcpy(out_.data() + length_, data, size);
        length_ += size;
    }
    void append(char c) {
        reserve(1);
        out_[length_++] = static_cast<std::uint8_t>(c);
    }
    // Appending here either succeeds or throws, so the writer's early exits never trigger for this
    // sink.
    bool failed() const noexcept { return false; }

private:
    Bytes& out_;
    std::size_t length_ = 0;

    void reserve(std::size_t size) {
        // length_ never exceeds the size, so the subtraction cannot wrap.
        if (out_.size() - length_ >= size) return;
        // Doubling keeps growth rare, and the second operand covers one large append. With size
        // 256 and length 250, appending 10 bytes grows to 512, while appending 1000 grows to 1250.
        out_.resize(std::max(out_.size() * 2, length_ + size));
    }
};

// Checks the canonical encoding against given bytes as it is produced, so that recognising a
// canonical document needs no second copy of it and stops at the first difference.
class MatchSink {
public:
    explicit MatchSink(ByteView expected) : expected_(expected) {}
    void append(const char* data, std::size_t size) {
        if (failed_) return;
        // The length test comes first so that memcmp never reads past the expected bytes.
        // position_ moves only after a full match and stays within the size, so the subtraction
        // cannot wrap.
        if (size > expected_.size() - position_ || std::memcmp(expected_.data() + position_, data, size) != 0) {
            failed_ = true;
            return;
        }
        position_ += size;
    }
    void append(char c) {
        if (failed_) return;
        if (position_ >= expected_.size() || expected_[position_] != static_cast<std::uint8_t>(c)) {
            failed_ = true;
            return;
        }
        ++position_;
    }
    bool failed() const noexcept { return failed_; }
    // Reaching the end matters as much as matching. For the input "1" followed by a newline the
    // writer emits just "1", which matches but leaves position_ at 1 of 2, so the document is not
    // canonical.
    bool matchedAll() const noexcept { return !failed_ && position_ == expected_.size(); }

private:
    ByteView expected_;
    std::size_t position_ = 0;
    bool failed_ = false;
};

}  // namespace

// Keys that compare as equal texts are one key to the map even when their bytes differ, and this
// is also what the reader treats as a duplicate.
bool StrictJSONKeyOrder::operator()(std::string_view a, std::string_view b) const {
    return compareTexts(a, b) < 0;
}

// ---------------------------------------------------------------------------------------------
// Reader

class StrictJSONParser {
public:
    // Only borrows the bytes, which must stay alive until parsing ends.
    explicit StrictJSONParser(ByteView bytes) : data_(bytes.data()), size_(bytes.size()) {}

    StrictJSONValue parseDocument() {
        skipWhitespace();
        StrictJSONValue value = parseValue();
        skipWhitespace();
        // Without this test a document such as "1 2" would be accepted as 1.
        if (position_ != size_) refuse(kTrailingBytes);
        return value;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
    // Open containers; bounded so that outside input cannot exhaust the stack.
    int depth_ = 0;

    bool atEnd() const noexcept { return position_ >= size_; }

    void skipWhitespace() noexcept {
        while (position_ < size_) {
            std::uint8_t b = data_[position_];
            if (b != ' ' && b != '\t' && b != '\n' && b != '\r') return;
            ++position_;
        }
    }

    // Expects the position on the first byte of a value, with whitespace already skipped, and
    // leaves it just past the value. What follows is for the caller to judge: in "truex" the
    // literal is consumed and the "x" is then refused as trailing bytes.
    StrictJSONValue parseValue() {
        if (atEnd()) refuse(kUnexpectedEnd);
        switch (data_[position_]) {
        case '"': return StrictJSONValue(parseString());
        case '-':
        case '0': case '1': case '2': case '3': case '4':
        case '5': case '6': case '7': case '8': case '9': return parseInteger();
        case '[': return parseArray();
        case '{': return parseObject();
        case 't': consume("true"); return StrictJSONValue(true);
        case 'f': consume("false"); return StrictJSONValue(false);
        case 'n': consume("null"); return StrictJSONValue();
        default: refuse(kUnsupportedToken);
        }
    }

    void consume(std::string_view literal) {
        // Comparing the remaining length first keeps memcmp inside the input for a cut-off literal
        // such as "tru".
        if (size_ - position_ < literal.size() ||
            std::memcmp(data_ + position_, literal.data(), literal.size()) != 0) {
            refuse(kInvalidLiteral);
        }
        position_ += literal.size();
    }

    void enterContainer() {
        // Counts before testing, so exactly maximumNestingDepth open containers are allowed. The
        // refusal leaves depth_ raised, which does no harm because the exception abandons the
        // parser.
        if (++depth_ > StrictJSONValue::maximumNestingDepth) refuse(kTooDeep);
    }

    StrictJSONValue parseObject() {
        enterContainer();
        ++position_;  // '{'
        skipWhitespace();
        auto object = std::make_shared<StrictJSONValue::Object>();
        // A closing brace is accepted here only directly after the opening one. After a comma the
        // loop demands another key, so {"a":1,} is refused.
        if (!atEnd() && data_[position_] == '}') {
            ++position_;
        } else {
            const StrictJSONKeyOrder less;
            for (;;) {
                if (atEnd() || data_[position_] != '"') refuse(kKeysMustBeStrings);
                std::string key = parseString();
                // The duplicate check comes before the key's value is read. Canonical documents
                // list keys in ascending order, so the last key is tried first.
                auto hint = object->end();
                // If the last key sorts before the new one, the new key belongs at the end and
                // cannot be a duplicate. Otherwise lower_bound finds the first key not below it.
                // With "a" and "c" stored, "b" gets the hint "c" and is accepted, while a second
                // "a" finds itself and is refused.
                if (!object->empty() && !less(std::prev(object->end())->first, key)) {
                    hint = object->lower_bound(key);
                    if (hint != object->end() && !less(key, hint->first)) refuse(kDuplicateKey);
                }
                skipWhitespace();
                if (atEnd() || data_[position_] != ':') refuse(kMissingColon);
                ++position_;
                skipWhitespace();
                StrictJSONValue value = parseValue();
                // Reading the value never touches this map, so the hint is still its place.
                object->emplace_hint(hint, std::move(key), std::move(value));
                skipWhitespace();
                if (!atEnd() && data_[position_] == ',') {
                    ++position_;
                    skipWhitespace();
                    continue;
                }
                if (!atEnd() && data_[position_] == '}') {
                    ++position_;
                    break;
                }
                refuse(kObjectMissingComma);
            }
        }
        --depth_;
        StrictJSONValue result;
        // The finished map is shared as const, so it is handed over without a copy and cannot be
        // changed through the value.
        result.storage_ = std::shared_ptr<const StrictJSONValue::Object>(std::move(object));
        return result;
    }

    StrictJSONValue parseArray() {
        enterContainer();
        ++position_;  // '['
        skipWhitespace();
        auto array = std::make_shared<StrictJSONValue::Array>();
        if (!atEnd() && data_[position_] == ']') {
            ++position_;
        } else {
            for (;;) {
                // After a comma another value is required, so "[1,]" reaches parseValue at the
                // bracket and is refused as an unsupported token.
                array->push_back(parseValue());
                skipWhitespace();
                if (!atEnd() && data_[position_] == ',') {
                    ++position_;
                    skipWhitespace();
                    continue;
                }
                if (!atEnd() && data_[position_] == ']') {
                    ++position_;
                    break;
                }
                refuse(kArrayMissingComma);
            }
        }
        --depth_;
        StrictJSONValue result;
        result.storage_ = std::shared_ptr<const StrictJSONValue::Array>(std::move(array));
        return result;
    }

    std::string parseString() {
        if (atEnd() || data_[position_] != '"') refuse(kExpectedString);
        ++position_;
        std::string out;
        // Set only by raw bytes from 0x80 up. Text made of ASCII and escapes skips the UTF-8 check
        // at the end.
        bool rawNonASCII = false;
        for (;;) {
            // Copy the longest run of bytes that need no attention in one step.
            std::size_t runStart = position_;
            // Gathers the bits of the whole run, so a single test of the top bit afterwards tells
            // whether any byte in it was not ASCII.
            std::uint8_t high = 0;
            while (position_ < size_ && kPlainStringByte[data_[position_]]) {
                high |= data_[position_];
                ++position_;
            }
            if (high & 0x80) rawNonASCII = true;
            out.append(reinterpret_cast<const char*>(data_ + runStart), position_ - runStart);
            if (atEnd()) refuse(kUnterminatedString);
            // The run stops only at a quotation mark, a control byte or a backslash, so once the
            // first two are handled a backslash is all that remains.
            std::uint8_t b = data_[position_];
            if (b == '"') {
                ++position_;
                break;
            }
            if (b < 0x20) refuse(kUnescapedControl);
            // A backslash: escapes only ever yield whole UTF-8 sequences.
            ++position_;
            if (atEnd()) refuse(kIncompleteEscape);
            std::uint8_t selector = data_[position_++];
            switch (selector) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '/': out.push_back('/'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u': Unicode::appendUTF8(out, parseUnicodeEscapeScalar()); break;
            default: refuse(kUnsupportedEscape);
            }
        }
        // Raw bytes from 0x80 up are judged here, on the whole collected text.
        if (rawNonASCII && !Unicode::isValidUTF8(out)) refuse(kInvalidUTF8);
        return out;
    }

    // Four hex digits after "\u".
    std::uint32_t parseUnicodeEscape() {
        // Checked once for all four digits, so the loop can index ahead without testing for the
        // end.
        if (size_ - position_ < 4) refuse(kIncompleteUnicodeEscape);
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            int digit = hexValue(data_[position_ + i]);
            if (digit < 0) refuse(kInvalidUnicodeEscape);
            // Each digit shifts the earlier ones up by four bits, so "00e9" becomes 0xE9.
            value = (value << 4) | static_cast<std::uint32_t>(digit);
        }
        position_ += 4;
        return value;
    }

    // A whole "\u" escape, joining a surrogate pair into one scalar.
    std::uint32_t parseUnicodeEscapeScalar() {
        std::uint32_t unit = parseUnicodeEscape();
        // A low surrogate is legal only as the second half of a pair, which is consumed further
        // down, so one met here stands alone.
        if (unit >= 0xDC00 && unit <= 0xDFFF) refuse(kUnexpectedLowSurrogate);
        if (unit < 0xD800 || unit > 0xDBFF) return unit;
        // A high surrogate cannot stand alone either, since it has no valid UTF-8 form. The length
        // is tested before the two bytes are read.
        if (size_ - position_ < 2 || data_[position_] != '\\' || data_[position_ + 1] != 'u') {
            refuse(kMissingLowSurrogate);
        }
        position_ += 2;
        std::uint32_t low = parseUnicodeEscape();
        if (low < 0xDC00 || low > 0xDFFF) refuse(kInvalidLowSurrogate);
        // Each half supplies ten bits above 0x10000. For D83D and DE00 this gives 0x10000 + 0xF400
        // + 0x200 = 0x1F600.
        return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }

    StrictJSONValue parseInteger() {
        bool negative = false;
        if (data_[position_] == '-') {
            negative = true;
            ++position_;
            if (atEnd()) refuse(kInvalidNumber);
        }
        std::size_t digitsStart = position_;
        // A zero must be the whole integer part, so "0" passes and "01" does not. "-0" also passes
        // and yields 0, but parseCanonical refuses it because the writer emits "0".
        if (data_[position_] == '0') {
            ++position_;
            if (!atEnd() && data_[position_] >= '0' && data_[position_] <= '9') refuse(kLeadingZero);
        } else {
            while (!atEnd() && data_[position_] >= '0' && data_[position_] <= '9') ++position_;
            // Only reachable after a minus sign, since parseValue otherwise comes here on a digit.
            if (position_ == digitsStart) refuse(kInvalidInteger);
        }
        // Gives "1.5" and "1e3" a sentence of their own, where the caller would otherwise report
        // trailing bytes or a missing comma.
        if (!atEnd()) {
            std::uint8_t next = data_[position_];
            if (next == '.' || next == 'e' || next == 'E') refuse(kNotInteger);
        }
        // Accumulate the magnitude, refusing anything a 64-bit signed integer cannot hold:
        // up to 2^63 - 1, or 2^63 for a negative value.
        const std::uint64_t limit = negative ? (std::uint64_t{1} << 63) : (std::uint64_t{1} << 63) - 1;
        std::uint64_t magnitude = 0;
        for (std::size_t i = digitsStart; i < position_; ++i) {
            std::uint64_t digit = data_[i] - '0';
            // Tests before multiplying, so the magnitude never overflows. For a positive number
            // whose digits so far are 922337203685477580, a next digit 7 passes because (limit -
            // 7) / 10 equals that value, while 8 gives a bound one lower and is refused.
            if (magnitude > (limit - digit) / 10) refuse(kOutOfRange);
            magnitude = magnitude * 10 + digit;
        }
        // The narrower limit holds for both signs: 9007199254740991 passes and 9007199254740992 is
        // refused. It also makes the signed conversion and the negation below free of overflow.
        if (magnitude > static_cast<std::uint64_t>(kInteroperableMaximum)) refuse(kBeyondInteroperable);
        std::int64_t value = static_cast<std::int64_t>(magnitude);
        return StrictJSONValue(negative ? -value : value);
    }
};

// ---------------------------------------------------------------------------------------------
// Writer

class StrictJSONWriter {
public:
    // `checkText` is off only for values the reader has just produced, whose texts are
    // already known to be well-formed UTF-8.
    template <class Sink>
    static void write(const StrictJSONValue& value, Sink& sink, bool checkText) {
        switch (value.kind()) {
        case StrictJSONValue::Kind::object: {
            sink.append('{');
            bool first = true;
            // The map is kept in ascending key order, so its order is the canonical order.
            for (const auto& [key, member] : *std::get<0>(value.storage_)) {
                if (!first) sink.append(',');
                first = false;
                quote(key, sink, checkText);
                sink.append(':');
                write(member, sink, checkText);
                // Once the sink has seen a difference the rest of the tree cannot matter, so the
                // walk ends early at every level.
                if (sink.failed()) return;
            }
            sink.append('}');
            return;
        }
        case StrictJSONValue::Kind::array: {
            sink.append('[');
            bool first = true;
            for (const auto& element : *std::get<1>(value.storage_)) {
                if (!first) sink.append(',');
                first = false;
                write(element, sink, checkText);
                if (sink.failed()) return;
            }
            sink.append(']');
            return;
        }
        case StrictJSONValue::Kind::string:
            quote(std::get<2>(value.storage_), sink, checkText);
            return;
        case StrictJSONValue::Kind::integer: {
            std::int64_t number = std::get<3>(value.storage_);
            // The longest text is a sign and 19 digits, 20 characters. Digits come out lowest
            // first, so the buffer is filled from its end backwards and needs no reversal.
            char digits[24];
            char* end = digits + sizeof digits;
            char* p = end;
            // Work on the magnitude as unsigned so that the most negative value is written too.
            std::uint64_t magnitude = number < 0 ? 0 - static_cast<std::uint64_t>(number)
                                                 : static_cast<std::uint64_t>(number);
            // The body runs at least once, so zero is written as "0" and not as nothing.
            do {
                *--p = static_cast<char>('0' + magnitude % 10);
                magnitude /= 10;
            } while (magnitude != 0);
            if (number < 0) *--p = '-';
            sink.append(p, static_cast<std::size_t>(end - p));
            return;
        }
        case StrictJSONValue::Kind::boolean:
            if (std::get<4>(value.storage_)) {
                sink.append("true", 4);
            } else {
                sink.append("false", 5);
            }
            return;
        case StrictJSONValue::Kind::null:
            sink.append("null", 4);
            return;
        }
    }

    template <class Sink>
    static void quote(std::string_view text, Sink& sink, bool checkText) {
        // Values built in code may hold any bytes, so their texts are checked before they are
        // written. ASCII text is valid UTF-8 already and skips the slower check.
        if (checkText && !isASCII(text) && !Unicode::isValidUTF8(text)) refuse(kInvalidUTF8);
        static constexpr char hex[] = "0123456789abcdef";
        sink.append('"');
        const char* data = text.data();
        std::size_t size = text.size();
        std::size_t runStart = 0;
        for (std::size_t i = 0; i < size; ++i) {
            auto b = static_cast<std::uint8_t>(data[i]);
            // Plain bytes are only counted and then appended as one run. For "a", a newline and
            // "b", the sink receives "a", the two-character escape, and "b".
            if (kPlainStringByte[b]) continue;
            sink.append(data + runStart, i - runStart);
            runStart = i + 1;
            switch (b) {
            case '"': sink.append("\\\"", 2); break;
            case '\\': sink.append("\\\\", 2); break;
            case '\b': sink.append("\\b", 2); break;
            case '\t': sink.append("\\t", 2); break;
            case '\n': sink.append("\\n", 2); break;
            case '\f': sink.append("\\f", 2); break;
            case '\r': sink.append("\\r", 2); break;
            default: {
                const char escape[6] = {'\\', 'u', '0', '0', hex[b >> 4], hex[b & 0x0F]};
                sink.append(escape, 6);
            }
            }
        }
        // Writes what follows the last escape, or the whole text if nothing was escaped.
        sink.append(data + runStart, size - runStart);
        sink.append('"');
    }
};

// ---------------------------------------------------------------------------------------------
// Value

StrictJSONValue::StrictJSONValue() noexcept : storage_(nullptr) {}
StrictJSONValue::StrictJSONValue(std::nullptr_t) noexcept : storage_(nullptr) {}
// The container moves behind a shared pointer to const, so copies of the value share it instead of
// copying the tree.
StrictJSONValue::StrictJSONValue(Object object)
    : storage_(std::shared_ptr<const Object>(std::make_shared<Object>(std::move(object)))) {}
StrictJSONValue::StrictJSONValue(Array array)
    : storage_(std::shared_ptr<const Array>(std::make_shared<Array>(std::move(array)))) {}
StrictJSONValue::StrictJSONValue(std::string text) noexcept : storage_(std::move(text)) {}
StrictJSONValue::StrictJSONValue(std::string_view text) : storage_(std::string(text)) {}
// A pointer converts to bool in preference to a conversion to std::string, so text literals have
// an overload of their own. The pointer must not be null.
StrictJSONValue::StrictJSONValue(const char* text) : storage_(std::string(text)) {}

StrictJSONValue StrictJSONValue::parse(ByteView bytes, std::int64_t maximumBytes) {
    // The negative limit must be caught before the cast, which would turn -1 into a huge
    // allowance. A document of exactly maximumBytes is accepted.
    if (bytes.empty() || maximumBytes < 0 || bytes.size() > static_cast<std::uint64_t>(maximumBytes)) {
        refuse(kEmptyOrOversized);
    }
    return StrictJSONParser(bytes).parseDocument();
}

StrictJSONValue StrictJSONValue::parse(std::string_view bytes, std::int64_t maximumBytes) {
    return parse(viewOf(bytes), maximumBytes);
}

StrictJSONValue StrictJSONValue::parseCanonical(ByteView bytes, std::int64_t maximumBytes) {
    StrictJSONValue value = parse(bytes, maximumBytes);
    MatchSink sink(bytes);
    // The value is written again and compared with the input byte for byte. {"b":1,"a":2} parses,
    // but the writer starts with "a", so the comparison fails at the first key. The text check is
    // off because the reader has already made it.
    StrictJSONWriter::write(value, sink, false);
    if (!sink.matchedAll()) refuse(kNotCanonical);
    return value;
}

StrictJSONValue StrictJSONValue::parseCanonical(std::string_view bytes, std::int64_t maximumBytes) {
    return parseCanonical(viewOf(bytes), maximumBytes);
}

Bytes StrictJSONValue::canonicalData() const {
    Bytes out;
    {
        // The inner block ends the sink before the return, so the buffer is trimmed to its written
        // length before it is handed out.
        BufferSink sink(out);
        StrictJSONWriter::write(*this, sink, true);
    }
    return out;
}

// Returns a borrowed pointer, or null for a value of another kind. It stays valid only while some
// value still shares the container.
const StrictJSONValue::Object* StrictJSONValue::object() const noexcept {
    if (auto* p = std::get_if<0>(&storage_)) return p->get();
    return nullptr;
}

const StrictJSONValue::Array* StrictJSONValue::array() const noexcept {
    if (auto* p = std::get_if<1>(&storage_)) return p->get();
    return nullptr;
}

// The string lives inside this value, unlike the shared containers, so the pointer ends with the
// value or its next assignment.
const std::string* StrictJSONValue::string() const noexcept { return std::get_if<2>(&storage_); }

// An empty result means another kind, which keeps it distinct from a stored 0.
std::optional<std::int64_t> StrictJSONValue::integer() const noexcept {
    if (auto* p = std::get_if<3>(&storage_)) return *p;
    return std::nullopt;
}

std::optional<bool> StrictJSONValue::boolean() const noexcept {
    if (auto* p = std::get_if<4>(&storage_)) return *p;
    return std::nullopt;
}

// Values of different kinds are never equal, so 1 differs from true and from "1". Strings and keys
// compare by canonical equivalence, so two equal values can still have different canonicalData
// bytes.
bool operator==(const StrictJSONValue& a, const StrictJSONValue& b) {
    if (a.storage_.index() != b.storage_.index()) return false;
    switch (a.kind()) {
    case StrictJSONValue::Kind::object: {
        const auto& x = *std::get<0>(a.storage_);
        const auto& y = *std::get<0>(b.storage_);
        // Copies share their container, so the same address proves equality without walking the
        // tree.
        if (&x == &y) return true;
        // Equal sizes also let the loop below test only the first iterator for its end.
        if (x.size() != y.size()) return false;
        // Both maps stand in the same total order of keys, so equal maps pair up in order.
        for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
            if (compareTexts(i->first, j->first) != 0) return false;
            if (!(i->second == j->second)) return false;
        }
        return true;
    }
    case StrictJSONValue::Kind::array: {
        const auto& x = *std::get<1>(a.storage_);
        const auto& y = *std::get<1>(b.storage_);
        // Comparing the vectors checks their sizes and then calls this operator on each pair of
        // elements, in order.
        return &x == &y || x == y;
    }
    case StrictJSONValue::Kind::string: return equivalentTexts(std::get<2>(a.storage_), std::get<2>(b.storage_));
    case StrictJSONValue::Kind::integer: return std::get<3>(a.storage_) == std::get<3>(b.storage_);
    case StrictJSONValue::Kind::boolean: return std::get<4>(a.storage_) == std::get<4>(b.storage_);
    case StrictJSONValue::Kind::null: return true;
    }
    return false;
}

}  // namespace vantle
