/*
 * Turns command words into options and numbers, and reports bad input by throwing. Option reading
 * walks the word list from left to right and leaves the meaning of each word to the caller's
 * callbacks. Both number readers strip one sign, check the spelling character by character, and
 * only then convert, so the conversion must consume the whole text.
 */
#include "VantleDeviceProtocol/CommandWords.h"

#include "VantleDeviceProtocol/DeviceProtocolError.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace vantle::CommandWords {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The text without its sign; `negative` says which sign it had.
std::string_view withoutSign(std::string_view text, bool& negative) {
    negative = false;
    // Removes one sign at most: "+-5" becomes "-5", which the callers' digit checks then refuse.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    return text;
}

}  // namespace

void refuse(std::string sentence) { throw DeviceProtocolError::invalid(std::move(sentence)); }
void refuse(std::string_view sentence) { throw DeviceProtocolError::invalid(std::string(sentence)); }
// Without this overload a string literal would convert equally well to std::string and
// std::string_view, and the call would be ambiguous.
void refuse(const char* sentence) { throw DeviceProtocolError::invalid(std::string(sentence)); }

void refuseWithUsage(std::string_view firstLine, std::string_view usage) {
    std::string message(firstLine);
    message.append("\n").append(usage);
    throw DeviceProtocolError::invalid(std::move(message));
}

void readOptions(const std::vector<std::string>& words, std::size_t start,
                 const std::function<void(const std::string&, const std::string&)>& option,
                 const std::function<bool(const std::string&)>& flag) {
    std::size_t index = start;
    while (index < words.size()) {
        const std::string& word = words[index];
        if (flag && flag(word)) {
            ++index;
            continue;
        }
        // Since refuse does not return, words[index + 1] below is in range. A start at or past the
        // end reads nothing.
        if (index + 1 == words.size()) refuse("Missing argument after " + word);
        option(word, words[index + 1]);
        index += 2;
    }
}

std::optional<double> plainDecimal(std::string_view text) {
    bool negative = false;
    std::string_view digits = withoutSign(text, negative);
    std::size_t before = 0, after = 0, points = 0;
    for (char c : digits) {
        if (c == '.') {
            if (++points > 1) return std::nullopt;
        } else if (isDigit(c)) {
            // Digits are counted on each side of the point: ".5" gives 0 and 1, "30." gives 2 and
            // 0, and "." gives 0 and 0, which is refused below.
            ++(points == 0 ? before : after);
        } else {
            return std::nullopt;
        }
    }
    if (before == 0 && after == 0) return std::nullopt;
    double value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, std::chars_format::fixed);
    // A spelling can be correct and still fail here, such as a 1 followed by 400 zeros.
    if (error != std::errc() || end != digits.data() + digits.size() || !std::isfinite(value)) return std::nullopt;
    return negative ? -value : value;
}

std::optional<std::int64_t> wholeDecimal(std::string_view text) {
    bool negative = false;
    std::string_view digits = withoutSign(text, negative);
    if (digits.empty()) return std::nullopt;
    for (char c : digits)
        if (!isDigit(c)) return std::nullopt;
    // Read as the magnitude, so that the most negative value is still in range.
    std::uint64_t magnitude = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (!negative) {
        if (magnitude > largest) return std::nullopt;
        return static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > largest + 1) return std::nullopt;
    // "-9223372036854775808" has the magnitude largest + 1, which does not fit the signed type
    // before negation, so the minimum is returned directly.
    return magnitude == largest + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
}

}  // namespace vantle::CommandWords
