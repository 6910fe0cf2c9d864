/*
 * Reads and writes the JSON subset used by custody documents. The parser is laxer than the
 * canonical form: it takes whitespace, members in whatever order and repeated names. A decoder
 * therefore works in steps: requireSize(), parse(), the typed require functions, then a new
 * encoding through Writer that requireSame() compares with the input. That last comparison is what
 * enforces the canonical form, so a decoder without it would accept several spellings of one
 * document.
 */
#include "VantleCustodyProtocol/CustodyCanonicalJSON.h"

#include "VantleCustodyProtocol/CustodyProtocolError.h"
#include "VantlePlatform/Crypto/Base64.h"
#include "VantleDocuments/StrictJSONWriter.h"
#include "VantlePlatform/Crypto/ConstantTime.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Text/Unicode.h"

#include <array>
#include <cstring>
#include <limits>

namespace vantle::CustodyCanonicalJSON {

namespace {

using Case = CustodyProtocolError::Case;

// The root has depth 0 and each nested value adds one, so a value at depth 16 parses and one at
// depth 17 is refused. This bounds the recursion.
constexpr int maximumDepth = 16;

[[noreturn]] void invalid() { throw CustodyProtocolError(Case::invalidDocument); }

// Recursive descent over a borrowed view, which must stay alive while parsing. The position at_
// moves forward and is not reset, so one parser serves one document.
class Parser {
public:
    explicit Parser(ByteView bytes) : data_(bytes) {}

    Value document() {
        skipWhitespace();
        Value value = parseValue(0);
        skipWhitespace();
        // Anything but whitespace after the root value is refused.
        if (at_ != data_.size()) invalid();
        return value;
    }

private:
    bool atEnd() const noexcept { return at_ >= data_.size(); }
    // The end of input and a real zero byte both give '\0'. Neither starts a token, so wherever
    // one is required both are refused.
    char peek() const { return atEnd() ? '\0' : static_cast<char>(data_[at_]); }
    char next() {
        if (atEnd()) invalid();
        return static_cast<char>(data_[at_++]);
    }
    void expect(char c) {
        if (next() != c) invalid();
    }
    void skipWhitespace() noexcept {
        while (!atEnd()) {
            const char c = peek();
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
            ++at_;
        }
    }
    void literal(std::string_view word) {
        for (char c : word) expect(c);
    }

    Value parseValue(int depth) {
        if (depth > maximumDepth) invalid();
        Value value;
        switch (peek()) {
        case '{': parseObject(value, depth); break;
        case '[': parseArray(value, depth); break;
        case '"':
            value.type = Value::Type::text;
            parseString(value.text);
            break;
        case 't':
            literal("true");
            value.type = Value::Type::boolean;
            value.boolean = true;
            break;
        case 'f':
            literal("false");
            value.type = Value::Type::boolean;
            break;
        case 'n':
            literal("null");
            value.type = Value::Type::null;
            break;
        // A stray character or the end of input also lands here and fails the digit test.
        default: parseInteger(value); break;
        }
        return value;
    }

    void parseObject(Value& value, int depth) {
        value.type = Value::Type::object;
        expect('{');
        skipWhitespace();
        if (peek() == '}') {
            ++at_;
            return;
        }
        for (;;) {
            skipWhitespace();
            if (peek() != '"') invalid();
            std::string name;
            parseString(name);
            skipWhitespace();
            expect(':');
            skipWhitespace();
            Value member = parseValue(depth + 1);
            // Repeated names are all kept and member() finds the first. A re-encoding that writes
            // the name once then differs from the input.
            value.members.emplace_back(std::move(name), std::move(member));
            skipWhitespace();
            const char c = next();
            if (c == '}') return;
            if (c != ',') invalid();
        }
    }

    void parseArray(Value& value, int depth) {
        value.type = Value::Type::array;
        expect('[');
        skipWhitespace();
        if (peek() == ']') {
            ++at_;
            return;
        }
        // A comma must be followed by a value: in "[1,]" parseValue() meets the bracket, takes it
        // for a number and fails.
        for (;;) {
            skipWhitespace();
            value.items.push_back(parseValue(depth + 1));
            skipWhitespace();
            const char c = next();
            if (c == ']') return;
            if (c != ',') invalid();
        }
    }

    void parseInteger(Value& value) {
        value.type = Value::Type::integer;
        bool negative = false;
        if (peek() == '-') {
            negative = true;
            ++at_;
        }
        if (atEnd() || peek() < '0' || peek() > '9') invalid();
        // Only integers: a fraction or an exponent is not part of any custody document.
        std::uint64_t magnitude = 0;
        std::size_t digits = 0;
        while (!atEnd() && peek() >= '0' && peek() <= '9') {
            magnitude = magnitude * 10 + static_cast<std::uint64_t>(next() - '0');
            // Eighteen digits reach at most 999999999999999999, which fits int64_t with either
            // sign. The nineteenth is added before the refusal, and even 9999999999999999999 fits
            // the unsigned accumulator, so nothing overflows.
            if (++digits > 18) invalid();
        }
        if (peek() == '.' || peek() == 'e' || peek() == 'E') invalid();
        value.integer = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
    }

    // Reads four digits, the most significant first: 00e9 gives 14 * 16 + 9 = 233.
    std::uint32_t hex4() {
        std::uint32_t result = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = Hex::digitValue(next());
            if (digit < 0) invalid();
            result = result * 16 + static_cast<std::uint32_t>(digit);
        }
        return result;
    }

    void parseString(std::string& out) {
        expect('"');
        // Reserve the raw length first: a text may be the base64 of a secret value, and a
        // growing buffer would leave copies of it behind.
        std::size_t end = at_;
        while (end < data_.size() && data_[end] != '"') end += data_[end] == '\\' ? 2 : 1;
        out.reserve(end - at_);
        for (;;) {
            const char c = next();
            if (c == '"') break;
            // The cast keeps UTF-8 bytes from 0x80 up from counting as negative, and so as control
            // characters, where char is signed.
            if (static_cast<unsigned char>(c) < 0x20) invalid();
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            const char escape = next();
            switch (escape) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '/': out.push_back('/'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u': {
                std::uint32_t scalar = hex4();
                // A high surrogate must be followed at once by an escaped low one. For D83D DE00
                // the sum is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A low surrogate on its own
                // is refused below.
                if (scalar >= 0xD800 && scalar <= 0xDBFF) {
                    expect('\\');
                    expect('u');
                    const std::uint32_t low = hex4();
                    if (low < 0xDC00 || low > 0xDFFF) invalid();
                    scalar = 0x10000 + ((scalar - 0xD800) << 10) + (low - 0xDC00);
                } else if (scalar >= 0xDC00 && scalar <= 0xDFFF) {
                    invalid();
                }
                Unicode::appendUTF8(out, static_cast<char32_t>(scalar));
                break;
            }
            default: invalid();
            }
        }
        // Raw bytes were copied unchecked, so the finished text is validated as a whole.
        if (!Unicode::isValidUTF8(out)) invalid();
    }

    ByteView data_;
    std::size_t at_ = 0;
};

}  // namespace

// The channel's byte strings are padded standard base64. Its reader leaves the unused bits of
// the last character unchecked: a document is accepted only when it re-encodes to the very same
// bytes, which refuses such a text anyway.
constexpr Base64::Rules custodyBase64{Base64::Alphabet::standard, true, false, false};

std::string base64(ByteView bytes) { return Base64::encode(bytes, custodyBase64); }

std::optional<Bytes> decodeBase64(std::string_view text) { return Base64::decode(text, custodyBase64); }

// Puts the comma where one is due. first_ holds a flag for each open container, true until its
// first element. For {"a":1,"b":2}, key a clears the flag without a comma, value 1 merely uses up
// pendingKey_, and key b finds the flag false and writes the comma. At the top level the stack is
// empty and no comma is written.
void Writer::beforeValue() {
    if (pendingKey_) {
        pendingKey_ = false;
        return;
    }
    if (!first_.empty()) {
        if (!first_.back()) sink_.put(",");
        first_.back() = false;
    }
}

void Writer::beginObject() {
    // Must come before the push, because the comma belongs to the enclosing container.
    beforeValue();
    sink_.put("{");
    first_.push_back(true);
}

void Writer::endObject() {
    sink_.put("}");
    // Each end call needs its open begin call: pop_back() on an empty vector is undefined
    // behaviour.
    first_.pop_back();
}

void Writer::beginArray() {
    beforeValue();
    sink_.put("[");
    first_.push_back(true);
}

void Writer::endArray() {
    sink_.put("]");
    first_.pop_back();
}

// Names go out in call order and are not sorted, so the canonical order rests with the caller.
void Writer::key(std::string_view name) {
    beforeValue();
    writeQuoted(name);
    sink_.put(":");
    pendingKey_ = true;
}

void Writer::text(std::string_view value) {
    beforeValue();
    writeQuoted(value);
}

void Writer::writeQuoted(std::string_view value) {
    // Valid documents hold no control characters; their escapes only keep the output JSON.
    StrictJSONWriter::quote(value, JSONEscapeSet::quotesOnly, [this](std::string_view piece) { sink_.put(piece); });
}

void Writer::bytes(ByteView value) {
    // Base64 symbols need no escape: the text is written straight into the document, with no
    // intermediate copy of a value to wipe.
    beforeValue();
    sink_.put("\"");
    sink_.base64(value, custodyBase64);
    sink_.put("\"");
}

void Writer::integer(std::int64_t value) {
    beforeValue();
    sink_.integer(value);
}

// The bytes are inserted unchecked, so they must already be one complete canonical value.
void Writer::raw(ByteView canonical) {
    beforeValue();
    sink_.put(std::string_view(reinterpret_cast<const char*>(canonical.data()), canonical.size()));
}

void refuseOversized() { throw CustodyProtocolError(Case::oversized); }

// A text may be the base64 of a secret. Members and items are values too, so destroying the root
// wipes the whole tree.
Value::~Value() { wipeBytes(text); }

const Value* Value::member(std::string_view name) const noexcept {
    for (const auto& [key, value] : members)
        if (key == name) return &value;
    return nullptr;
}

Value parse(ByteView bytes) { return Parser(bytes).document(); }

const Value& requireMember(const Value& object, std::string_view name) {
    if (object.type != Value::Type::object) invalid();
    const Value* found = object.member(name);
    if (found == nullptr) invalid();
    return *found;
}

std::string requireText(const Value& object, std::string_view name) {
    const Value& value = requireMember(object, name);
    if (value.type != Value::Type::text) invalid();
    // Returns a copy, which the wiping in ~Value() does not reach.
    return value.text;
}

std::int64_t requireInteger(const Value& object, std::string_view name) {
    const Value& value = requireMember(object, name);
    if (value.type != Value::Type::integer) invalid();
    return value.integer;
}

Bytes requireBytes(const Value& object, std::string_view name) {
    const Value& value = requireMember(object, name);
    if (value.type != Value::Type::text) invalid();
    auto decoded = decodeBase64(value.text);
    if (!decoded) invalid();
    return std::move(*decoded);
}

// Only an absent member gives nullopt. One that is present but null, of another type or not
// decodable still raises invalidDocument.
std::optional<Bytes> optionalBytes(const Value& object, std::string_view name) {
    if (object.type != Value::Type::object) invalid();
    if (object.member(name) == nullptr) return std::nullopt;
    return requireBytes(object, name);
}

const Value& requireObject(const Value& object, std::string_view name) {
    const Value& value = requireMember(object, name);
    if (value.type != Value::Type::object) invalid();
    return value;
}

const Value& requireArray(const Value& object, std::string_view name) {
    const Value& value = requireMember(object, name);
    if (value.type != Value::Type::array) invalid();
    return value;
}

// Empty input is reported as oversized too, so callers cannot take that case to mean only "too
// long".
void requireSize(ByteView bytes, std::size_t maximumBytes) {
    if (bytes.empty() || bytes.size() > maximumBytes) throw CustodyProtocolError(Case::oversized);
}

// The lengths are compared first, then the contents in constant time, as the documents may carry
// secret values.
void requireSame(ByteView reencoded, ByteView input) {
    if (reencoded.size() != input.size() || !constantTimeEquals(reencoded, input)) invalid();
}

}  // namespace vantle::CustodyCanonicalJSON
