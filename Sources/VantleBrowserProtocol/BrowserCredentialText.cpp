/*
 * Checks and converts the small pieces of text that the browser credential documents are made of:
 * origins, targets, field suffixes, digests, base64url values, key coordinates and dates. The
 * functions hold no state. The checks answer with a bool and the parsers with an empty optional,
 * so the caller chooses the error to raise. Byte-wise ASCII tests serve the fixed formats, while
 * targets and suffixes are measured in Unicode grapheme clusters.
 */
#include "VantleBrowserProtocol/BrowserCredentialText.h"

#include "VantleDocuments/StrictJSONWriter.h"
#include "VantleDocuments/URLAuthority.h"
#include "VantlePlatform/Crypto/Base64.h"
#include "VantlePlatform/Crypto/CryptoError.h"
#include "VantlePlatform/Text/Unicode.h"
#include "VantlePlatform/Text/UnicodeProperties.h"

#include <cstdio>

namespace vantle::BrowserCredentialText {

namespace {

// Plain range tests instead of the <cctype> functions, whose answers depend on the locale and
// which must not be given a negative char.
bool isAlpha(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) noexcept { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isUnreserved(char c) noexcept { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelimiter(char c) noexcept {
    return c == '!' || c == '$' || c == '&' || c == '\'' || c == '(' || c == ')' || c == '*' || c == '+' || c == ',' || c == ';' ||
           c == '=';
}

// RFC 3986 reg-name: unreserved, percent escapes and sub-delimiters.
bool isRegisteredName(std::string_view text) noexcept {
    // An empty text passes this loop, so the caller tests for that itself.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // An escape needs two more characters after the percent sign. In "a%2" the sign is at
            // 1 and the size is 3, so 1 + 2 >= 3 refuses it before text[i + 2] is read.
            if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])) return false;
            i += 2;
            continue;
        }
        if (!isUnreserved(c) && !isSubDelimiter(c)) return false;
    }
    return true;
}

// RFC 3986 IP-literal, checked for its character set only: hex digits, ":" and "." of an IPv6
// address, or the "v" form with unreserved, sub-delimiters and ":".
bool isIPLiteral(std::string_view text) noexcept {
    // Three characters are the least that leave something between the brackets; "[]" is refused.
    if (text.size() < 3 || text.front() != '[' || text.back() != ']') return false;
    for (const char c : text.substr(1, text.size() - 2)) {
        if (!isUnreserved(c) && !isSubDelimiter(c) && c != ':') return false;
    }
    return true;
}

bool isLineBreak(char32_t scalar) noexcept {
    return (scalar >= 0x0A && scalar <= 0x0D) || scalar == 0x85 || scalar == 0x2028 || scalar == 0x2029;
}

// Reads exactly count digits. The position moves only on success, but value may already hold a
// partial number after a failure, so callers must drop it.
bool readDigits(std::string_view text, std::size_t& at, std::size_t count, int& value) noexcept {
    if (at + count > text.size()) return false;
    value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = text[at + i];
        if (!isDigit(c)) return false;
        value = value * 10 + (c - '0');
    }
    at += count;
    return true;
}

bool expect(std::string_view text, std::size_t& at, char c) noexcept {
    if (at >= text.size() || text[at] != c) return false;
    ++at;
    return true;
}

}  // namespace

bool isCanonicalHTTPSOrigin(std::string_view text) noexcept {
    constexpr std::string_view prefix = "https://";
    if (text.substr(0, prefix.size()) != prefix) return false;
    std::string_view authority = text.substr(prefix.size());
    // Anything after the authority is a path, a query or a fragment; an origin has none.
    if (authority.find_first_of("/?#") != std::string_view::npos) return false;
    // A user or password part.
    if (authority.find('@') != std::string_view::npos) return false;
    const std::optional<URLAuthority::HostAndPort> parts = URLAuthority::split(authority);
    if (!parts) return false;
    if (parts->port) {
        for (const char c : *parts->port)
            if (!isDigit(c)) return false;
    }
    // An opening bracket commits the host to the literal form. Other hosts go through the
    // registered-name test, which admits no colon and no bracket.
    if (parts->host.starts_with('[')) return isIPLiteral(parts->host);
    return !parts->host.empty() && isRegisteredName(parts->host);
}

// The maximum counts grapheme clusters, not bytes: a letter with a combining accent uses up one. A
// text within the limit can thus take many more bytes. Empty text and malformed UTF-8 are refused
// before counting.
bool isSingleLine(std::string_view text, std::size_t maximum) {
    if (text.empty()) return false;
    const std::optional<std::u32string> scalars = Unicode::decodeUTF8(text);
    if (!scalars) return false;
    for (const char32_t scalar : *scalars)
        if (isLineBreak(scalar)) return false;
    return Unicode::graphemeCount(text) <= maximum;
}

bool isFieldSuffix(std::string_view text) {
    if (text.empty() || text.front() != '_' || !Unicode::isValidUTF8(text)) return false;
    const std::vector<std::string> characters = Unicode::graphemeClusters(text);
    // The leading underscore is counted, so "_AB" is the shortest form accepted and "_A" is too
    // short.
    if (characters.size() < 3 || characters.size() > 96) return false;
    for (const std::string& character : characters) {
        if (character == "_") continue;
        const std::optional<std::u32string> scalars = Unicode::decodeUTF8(character);
        // Numbers need a test of their own before the letter test: lower-casing leaves "7"
        // unchanged, so it would fail there. The Unicode property is wider than the ASCII isDigit
        // above.
        if (scalars && scalars->size() == 1 && Unicode::hasNumericType(scalars->front())) continue;
        // An upper-case letter: upper-casing leaves it as it is and lower-casing changes it.
        if (Unicode::uppercased(character) == character && Unicode::lowercased(character) != character) continue;
        return false;
    }
    return true;
}

bool isConnectorDigest(std::string_view text) noexcept {
    constexpr std::string_view prefix = "sha256:";
    // The length must be exactly 7 + 64 = 71. Capital hex digits are refused below, which leaves
    // one spelling per digest and lets digests be compared as plain text.
    if (text.size() != prefix.size() + 64 || text.substr(0, prefix.size()) != prefix) return false;
    for (const char c : text.substr(prefix.size()))
        if (!(isDigit(c) || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::optional<Bytes> decodeBase64URL(std::string_view text, std::optional<std::size_t> count) {
    if (text.empty()) return std::nullopt;
    std::optional<Bytes> bytes = Base64::decode(text, Base64::urlUnpadded);
    // The count applies to the decoded bytes, not the characters: 32 bytes are written as 43
    // characters without padding.
    if (!bytes || (count && bytes->size() != *count)) return std::nullopt;
    return bytes;
}

std::string encodeBase64URL(ByteView bytes) { return Base64::encode(bytes, Base64::urlUnpadded); }

std::optional<P256PublicKey> publicKey(ByteView x, ByteView y) {
    if (x.size() != 32 || y.size() != 32) return std::nullopt;
    Bytes point;
    point.reserve(65);
    // The X9.63 uncompressed form is the byte 0x04, then x, then y: 1 + 32 + 32 = 65 bytes. The
    // size test above keeps the two halves at their fixed places.
    point.push_back(0x04);
    point.insert(point.end(), x.begin(), x.end());
    point.insert(point.end(), y.begin(), y.end());
    try {
        return P256PublicKey::fromX963(ByteView(point));
    } catch (const CryptoError&) {
        // A point the library refuses becomes an empty result, like a wrong length. Other
        // exceptions pass through.
        return std::nullopt;
    }
}

std::optional<std::chrono::system_clock::time_point> parseInternetDate(std::string_view text) {
    using namespace std::chrono;
    std::size_t at = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!readDigits(text, at, 4, year) || !expect(text, at, '-') || !readDigits(text, at, 2, month) || !expect(text, at, '-') ||
        !readDigits(text, at, 2, day) || !expect(text, at, 'T') || !readDigits(text, at, 2, hour) || !expect(text, at, ':') ||
        !readDigits(text, at, 2, minute) || !expect(text, at, ':') || !readDigits(text, at, 2, second)) {
        return std::nullopt;
    }
    // A leap second written as 60 is refused.
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
    const year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                              std::chrono::day(static_cast<unsigned>(day))};
    // Catches what the digit counts let through, such as month 13 or 30 February.
    if (!date.ok()) return std::nullopt;
    nanoseconds fraction{0};
    if (at < text.size() && text[at] == '.') {
        ++at;
        const std::size_t first = at;
        std::int64_t value = 0;
        std::int64_t scale = 1000000000;
        while (at < text.size() && isDigit(text[at])) {
            // Each digit is worth a tenth of the one before. For ".25" this adds 2 * 100000000 and
            // 5 * 10000000, giving 250000000 ns. After nine digits scale is 1, and further digits
            // are read but have no effect.
            if (scale > 1) {
                scale /= 10;
                value += (text[at] - '0') * scale;
            }
            ++at;
        }
        // A dot without a digit after it is refused.
        if (at == first) return std::nullopt;
        fraction = nanoseconds(value);
    }
    minutes offset{0};
    if (at < text.size() && text[at] == 'Z') {
        ++at;
    } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        const bool ahead = text[at] == '+';
        ++at;
        int offsetHours = 0, offsetMinutes = 0;
        if (!readDigits(text, at, 2, offsetHours) || !expect(text, at, ':') || !readDigits(text, at, 2, offsetMinutes) ||
            offsetHours > 23 || offsetMinutes > 59) {
            return std::nullopt;
        }
        offset = minutes(offsetHours * 60 + offsetMinutes) * (ahead ? 1 : -1);
    } else {
        // A time without a zone is refused, as it would not name one instant.
        return std::nullopt;
    }
    if (at != text.size()) return std::nullopt;
    const sys_days days{date};
    const auto local = days + hours(hour) + minutes(minute) + seconds(second) + fraction;
    // The offset is subtracted because it says how far local time is ahead of UTC: 12:00:00+02:00
    // becomes 10:00:00Z.
    return time_point_cast<system_clock::duration>(local - offset);
}

std::string formatInternetDateWithMilliseconds(std::chrono::system_clock::time_point date) {
    using namespace std::chrono;
    // floor rounds towards the past on both sides of 1970, where a plain cast would round towards
    // zero. One millisecond before the epoch falls on day -1 and prints as
    // 1969-12-31T23:59:59.999Z, with no negative part.
    const auto milliseconds = floor<std::chrono::milliseconds>(date);
    const sys_days days = floor<std::chrono::days>(milliseconds);
    const year_month_day ymd{days};
    const hh_mm_ss<std::chrono::milliseconds> time{milliseconds - days};
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), static_cast<int>(time.hours().count()),
                  static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()),
                  static_cast<int>(time.subseconds().count()));
    return buffer;
}

bool isWithinWindow(std::chrono::system_clock::time_point expiresAt, std::chrono::system_clock::time_point now, double maximumSeconds) {
    // An expiry equal to now counts as expired, while one exactly maximumSeconds ahead is still
    // accepted. With a maximum of 300, 300 seconds ahead passes and 301 does not.
    if (expiresAt <= now) return false;
    return std::chrono::duration<double>(expiresAt - now).count() <= maximumSeconds;
}

std::string projectFieldPrefix(std::string_view project) {
    std::string prefix = Unicode::uppercased(project);
    // Replacing single bytes is sound in UTF-8, where a hyphen byte never occurs inside a longer
    // character. "my-shop" becomes "MY_SHOP".
    for (char& c : prefix)
        if (c == '-') c = '_';
    return prefix;
}

std::string jsonString(std::string_view text) {
    std::string out;
    // Room for the text and its two quotes; escapes make the string grow further.
    out.reserve(text.size() + 2);
    StrictJSONWriter::quote(text, JSONEscapeSet::canonical, [&](std::string_view piece) { out += piece; });
    return out;
}

}  // namespace vantle::BrowserCredentialText
