#include "VantleDocuments/BridgeJSONMembers.h"

#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/StrictJSONScan.h"
#include "VantleDocuments/ValueFreeDocument.h"
#include "VantlePlatform/Text/Unicode.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <utility>

namespace vantle::BridgeJSONMembers {

namespace {

[[noreturn]] void refuse() { throw DocumentError(DocumentError::Case::dataCorrupted); }

std::string_view view(const std::uint8_t* begin, const std::uint8_t* end) noexcept {
    return {reinterpret_cast<const char*>(begin), static_cast<std::size_t>(end - begin)};
}

int hexDigit(std::uint8_t c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The power of ten of a number's leading digit (a JSON number's text): 1 for 1.5, -2 for 0.05,
// 309 for 2e308. Only asked of a number the conversion found out of range, to tell an overflow
// (which the lenient reader refuses) from an underflow to zero (which it reads).
long long decimalOrder(std::string_view number) noexcept {
    std::size_t at = number.starts_with('-') ? 1 : 0;
    long long order = 0;
    bool leading = false;
    for (; at < number.size() && number[at] >= '0' && number[at] <= '9'; ++at) {
        leading = leading || number[at] != '0';
        if (leading) ++order;
    }
    if (at < number.size() && number[at] == '.') {
        for (++at; at < number.size() && number[at] >= '0' && number[at] <= '9'; ++at) {
            if (leading) continue;
            if (number[at] != '0') {
                leading = true;
            } else {
                --order;
            }
        }
    }
    if (!leading) return -1;
    long long exponent = 0;
    bool negative = false;
    if (at < number.size() && (number[at] == 'e' || number[at] == 'E')) {
        ++at;
        if (at < number.size() && (number[at] == '+' || number[at] == '-')) negative = number[at++] == '-';
        for (; at < number.size(); ++at) exponent = std::min(exponent * 10 + (number[at] - '0'), 1000000000LL);
    }
    return order + (negative ? -exponent : exponent);
}

// Whether a number's text stands for more than a double holds: the lenient reader converts every
// number with a fraction or an exponent, and every integer beyond 64 bits, to a double and refuses
// one that is infinite.
bool overflows(std::string_view number) noexcept {
    double value = 0;
    const auto [end, failure] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (failure == std::errc()) return end != number.data() + number.size() || !std::isfinite(value);
    return failure != std::errc::result_out_of_range || decimalOrder(number) > 0;
}

class Reader {
public:
    Reader(std::string_view text, std::span<const std::string_view> names, std::span<Member> members) noexcept
        : p_(reinterpret_cast<const std::uint8_t*>(text.data())), end_(p_ + text.size()), names_(names), members_(members) {}

    Reading run() {
        for (Member& member : members_) {
            member.kind = Kind::missing;
            member.text.clear();
        }
        // The lenient reader's parser takes a NUL byte for the end of its input.
        if (std::memchr(p_, 0, static_cast<std::size_t>(end_ - p_)) != nullptr) refuse();
        // It passes over a byte order mark at the very start, and refuses a broken one.
        if (p_ < end_ && *p_ == 0xEF) {
            if (end_ - p_ < 3 || p_[1] != 0xBB || p_[2] != 0xBF) refuse();
            p_ += 3;
        }
        skipWhitespace();
        Reading reading;
        std::string shaped;
        bool holds = false;
        if (peek() == '{') {
            reading.isObject = true;
            holds = readObject(true, shaped);
        } else {
            holds = readValue(shaped);
        }
        skipWhitespace();
        if (p_ != end_) refuse();
        if (holds) reading.valueShapedName = std::move(shaped);
        return reading;
    }

private:
    const std::uint8_t* p_;
    const std::uint8_t* end_;
    std::span<const std::string_view> names_;
    std::span<Member> members_;
    std::size_t depth_ = 0;
    // Where a string nobody keeps is decoded.
    std::string dropped_;

    int peek() const noexcept { return p_ < end_ ? *p_ : -1; }

    void skipWhitespace() noexcept {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
    }

    void enter() {
        if (++depth_ > BridgeJSON::maximumNestingDepth) refuse();
        ++p_;
        skipWhitespace();
    }

    // After an object's member or an array's element: true past a comma, false past `close`.
    bool continues(char close) {
        skipWhitespace();
        const int c = peek();
        if (c != ',' && c != close) refuse();
        ++p_;
        if (c == close) return false;
        skipWhitespace();
        return true;
    }

    // The plain run of a string from `p_` to its next quote, backslash or control byte, which
    // must be well-formed UTF-8 (a sequence never spans one of those bytes).
    const std::uint8_t* plainRun() const {
        bool nonASCII = false;
        const std::uint8_t* stop = strict_json_detail::findSpecial(p_, end_, nonASCII);
        if (stop == end_) refuse();
        if (nonASCII && !Unicode::isValidUTF8(view(p_, stop))) refuse();
        return stop;
    }

    // Four hex digits after "\u".
    std::uint32_t hexQuad() {
        if (end_ - p_ < 4) refuse();
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hexDigit(*p_++);
            if (digit < 0) refuse();
            value = value << 4 | static_cast<std::uint32_t>(digit);
        }
        return value;
    }

    // A "\u" escape after its "u": a surrogate only as a high one followed by an escaped low one.
    char32_t escapedScalar() {
        const std::uint32_t first = hexQuad();
        if (first >= 0xDC00 && first <= 0xDFFF) refuse();
        if (first < 0xD800 || first > 0xDBFF) return first;
        if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') refuse();
        p_ += 2;
        const std::uint32_t second = hexQuad();
        if (second < 0xDC00 || second > 0xDFFF) refuse();
        return 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00);
    }

    // A string from its opening quote. One without an escape is answered as it stands in the text;
    // otherwise it is decoded into `decoded` and that is answered.
    std::string_view readString(std::string& decoded) {
        ++p_;
        const std::uint8_t* stop = plainRun();
        if (*stop == '"') {
            const std::string_view plain = view(p_, stop);
            p_ = stop + 1;
            return plain;
        }
        decoded.assign(reinterpret_cast<const char*>(p_), static_cast<std::size_t>(stop - p_));
        p_ = stop;
        for (;;) {
            const std::uint8_t c = *p_++;
            if (c == '"') return decoded;
            if (c != '\\' || p_ == end_) refuse();
            switch (*p_++) {
            case '"': decoded.push_back('"'); break;
            case '\\': decoded.push_back('\\'); break;
            case '/': decoded.push_back('/'); break;
            case 'b': decoded.push_back('\b'); break;
            case 'f': decoded.push_back('\f'); break;
            case 'n': decoded.push_back('\n'); break;
            case 'r': decoded.push_back('\r'); break;
            case 't': decoded.push_back('\t'); break;
            case 'u': Unicode::appendUTF8(decoded, escapedScalar()); break;
            default: refuse();
            }
            stop = plainRun();
            decoded.append(reinterpret_cast<const char*>(p_), static_cast<std::size_t>(stop - p_));
            p_ = stop;
        }
    }

    void readStringInto(std::string& out) {
        const std::string_view text = readString(out);
        if (text.data() != out.data()) out.assign(text);
    }

    void readLiteral(std::string_view word) {
        if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) refuse();
        p_ += word.size();
    }

    bool digitHere() const noexcept { return p_ < end_ && *p_ >= '0' && *p_ <= '9'; }

    void skipDigits() noexcept {
        while (digitHere()) ++p_;
    }

    void readNumber() {
        const std::uint8_t* start = p_;
        if (*p_ == '-') ++p_;
        if (p_ < end_ && *p_ == '0') {
            ++p_;
        } else if (digitHere()) {
            skipDigits();
        } else {
            refuse();
        }
        bool exponent = false;
        if (p_ < end_ && *p_ == '.') {
            ++p_;
            if (!digitHere()) refuse();
            skipDigits();
        }
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            exponent = true;
            ++p_;
            if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (!digitHere()) refuse();
            skipDigits();
        }
        // Without an exponent, 300 characters stand for less than 1e300.
        if ((exponent || p_ - start > 300) && overflows(view(start, p_))) refuse();
    }

    // Any value; answers whether it holds a value-shaped member name, and that name in `shaped`.
    bool readValue(std::string& shaped) {
        switch (peek()) {
        case '{': return readObject(false, shaped);
        case '[': return readArray(shaped);
        case '"': (void)readString(dropped_); return false;
        case 't': readLiteral("true"); return false;
        case 'f': readLiteral("false"); return false;
        case 'n': readLiteral("null"); return false;
        case '-':
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9': readNumber(); return false;
        default: refuse();
        }
    }

    // A named member's value: a text or null is kept as such, anything else only as its kind.
    bool readMember(Member& member, std::string& shaped) {
        member.text.clear();
        switch (peek()) {
        case '"':
            member.kind = Kind::text;
            readStringInto(member.text);
            return false;
        case 'n':
            member.kind = Kind::null;
            readLiteral("null");
            return false;
        default: member.kind = Kind::other; return readValue(shaped);
        }
    }

    Member* named(std::string_view key) noexcept {
        for (std::size_t index = 0; index < names_.size(); ++index) {
            if (names_[index] == key) return &members_[index];
        }
        return nullptr;
    }

    bool readArray(std::string& shaped) {
        enter();
        bool holds = false;
        if (peek() == ']') {
            ++p_;
        } else {
            do {
                holds = readValue(shaped) || holds;
            } while (continues(']'));
        }
        --depth_;
        return holds;
    }

    bool readObject(bool top, std::string& shaped) {
        enter();
        std::optional<std::string> ownName;
        // The keys whose present value holds a value-shaped name, with that name: a repeated key's
        // later value replaces the earlier one in the lenient tree, and with it what it held.
        // By key, so that a line of many such members stays linear.
        std::unordered_map<std::string, std::string> holding;
        if (peek() == '}') {
            ++p_;
        } else {
            do {
                if (peek() != '"') refuse();
                std::string escapedKey;
                const std::string_view key = readString(escapedKey);
                if (!ownName && ValueFreeDocument::isValueShapedName(key)) ownName = std::string(key);
                skipWhitespace();
                if (peek() != ':') refuse();
                ++p_;
                skipWhitespace();
                std::string below;
                Member* member = top ? named(key) : nullptr;
                const bool holds = member ? readMember(*member, below) : readValue(below);
                if (holds) {
                    holding.insert_or_assign(std::string(key), std::move(below));
                } else if (!holding.empty()) {
                    holding.erase(std::string(key));
                }
            } while (continues('}'));
        }
        --depth_;
        if (ownName) {
            shaped = std::move(*ownName);
            return true;
        }
        if (holding.empty()) return false;
        shaped = std::move(holding.begin()->second);
        return true;
    }
};

}  // namespace

Reading read(std::string_view text, std::span<const std::string_view> names, std::span<Member> members) {
    return Reader(text, names, members).run();
}

}  // namespace vantle::BridgeJSONMembers
