/*
 * Converts bytes to Base64 text and back, in the standard or the URL alphabet, as the caller's
 * Rules say. Decoding takes two passes: shapeOf checks the whole text and computes the exact
 * output length, then decodeInto fills a buffer of that length without checking again. The second
 * pass is therefore valid only for text the first accepted under the same rules. Encoding likewise
 * computes its length first and then writes exactly that many characters.
 */
#include "VantlePlatform/Crypto/Base64.h"

#include <array>
#include <cstdint>

namespace vantle::Base64 {

namespace {

constexpr char standardSymbols[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char urlSymbols[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

using SextetTable = std::array<std::int8_t, 256>;

// The 65 counts the terminating NUL, which the loop leaves out, so it stays at -1 like every other
// non-symbol. Indexing goes through unsigned char because a plain char may be negative.
constexpr SextetTable sextetTable(const char (&symbols)[65]) {
    SextetTable table{};
    for (auto& entry : table) entry = -1;
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(symbols[i])] = static_cast<std::int8_t>(i);
    return table;
}

constexpr SextetTable standardSextets = sextetTable(standardSymbols);
constexpr SextetTable urlSextets = sextetTable(urlSymbols);

const char* symbolsOf(Rules rules) noexcept { return rules.alphabet == Alphabet::url ? urlSymbols : standardSymbols; }
const SextetTable& sextetsOf(Rules rules) noexcept { return rules.alphabet == Alphabet::url ? urlSextets : standardSextets; }

bool isSkippedSpace(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// What the checking pass learns of a text the rules accept: its symbols and decoded length.
struct Shape {
    std::size_t symbols = 0;
    std::size_t bytes = 0;
};

// An empty text is accepted, with zero bytes. "TWE=" has three symbols and one padding character,
// which makes two bytes.
std::optional<Shape> shapeOf(std::string_view text, Rules rules) noexcept {
    const SextetTable& sextets = sextetsOf(rules);
    std::size_t symbols = 0;
    std::size_t padding = 0;
    int lastSextet = 0;
    for (const char c : text) {
        // Skipped before the padding test, so white space may also stand between or after the "="
        // signs.
        if (rules.skipWhitespace && isSkippedSpace(c)) continue;
        if (c == '=') {
            if (!rules.padded) return std::nullopt;
            ++padding;
            continue;
        }
        // Nothing follows the padding but more of it.
        if (padding != 0) return std::nullopt;
        const int value = sextets[static_cast<unsigned char>(c)];
        if (value < 0) return std::nullopt;
        lastSextet = value;
        ++symbols;
    }
    const std::size_t rest = symbols % 4;
    // One leftover symbol carries only six bits: never a whole byte.
    if (rest == 1) return std::nullopt;
    // Two leftover symbols need two "=" and three need one; the outer remainder turns the 4 of a
    // complete group into 0.
    if (rules.padded && padding != (4 - rest) % 4) return std::nullopt;
    // decision PLT-02
    if (rules.canonicalBits) {
        // Two symbols carry 12 bits for one byte, leaving four spare; three carry 18 for two
        // bytes, leaving two. Requiring zeros there gives each value one spelling: "TQ==" passes,
        // while "TR==", which would decode to the same byte, is refused.
        if (rest == 2 && (lastSextet & 0x0F) != 0) return std::nullopt;
        if (rest == 3 && (lastSextet & 0x03) != 0) return std::nullopt;
    }
    return Shape{symbols, symbols / 4 * 3 + (rest == 0 ? 0 : rest - 1)};
}

// Decodes the symbols of a text shapeOf accepted into `out`, which holds exactly its bytes.
void decodeInto(std::string_view text, Rules rules, std::uint8_t* out) noexcept {
    const SextetTable& sextets = sextetsOf(rules);
    std::uint32_t accumulator = 0;
    int bits = 0;
    for (const char c : text) {
        const int value = sextets[static_cast<unsigned char>(c)];
        if (value < 0) continue;  // white space the rules skip, or padding
        // For "TWE", bits runs 6, 12 (a byte goes out, 4 stay), 10 (a byte goes out, 2 stay).
        // Spare bits at the end are dropped.
        accumulator = (accumulator << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            *out++ = static_cast<std::uint8_t>(accumulator >> bits);
            // Keeps only the bits not yet written, so the accumulator never holds more than 12.
            accumulator &= (std::uint32_t{1} << bits) - 1;
        }
    }
    accumulator = 0;
}

// The bytes of a well-formed text in a buffer of the caller's kind (Bytes, or SecretBytes that
// wipe themselves), or nothing.
template <typename Buffer>
std::optional<Buffer> decodedAs(std::string_view text, Rules rules) {
    const std::optional<Shape> shape = shapeOf(text, rules);
    if (!shape) return std::nullopt;
    Buffer out(shape->bytes);
    decodeInto(text, rules, out.data());
    return out;
}

}  // namespace

std::size_t encodedLength(std::size_t count, Rules rules) noexcept {
    // Four bytes take 8 characters with padding, and 4 + 2 = 6 without.
    if (rules.padded) return (count + 2) / 3 * 4;
    return count / 3 * 4 + (count % 3 == 0 ? 0 : count % 3 + 1);
}

// The caller's buffer must hold encodedLength characters under the same rules; no terminating NUL
// is written.
void encodeInto(ByteView bytes, char* out, Rules rules) noexcept {
    const char* symbols = symbolsOf(rules);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        *out++ = symbols[(group >> 18) & 0x3F];
        *out++ = symbols[(group >> 12) & 0x3F];
        *out++ = symbols[(group >> 6) & 0x3F];
        *out++ = symbols[group & 0x3F];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 0) return;
    // The absent bytes count as zero, so the spare bits come out as the zeros that canonicalBits
    // demands. The single byte 0x4D gives "TQ", then "==" if padded.
    std::uint32_t group = std::uint32_t{bytes[i]} << 16;
    if (rest == 2) group |= std::uint32_t{bytes[i + 1]} << 8;
    *out++ = symbols[(group >> 18) & 0x3F];
    *out++ = symbols[(group >> 12) & 0x3F];
    if (rest == 2) {
        *out++ = symbols[(group >> 6) & 0x3F];
    } else if (rules.padded) {
        *out++ = '=';
    }
    // The second "=" after one leftover byte, or the only one after two.
    if (rules.padded) *out++ = '=';
    group = 0;
}

std::string encode(ByteView bytes, Rules rules) {
    std::string out(encodedLength(bytes.size(), rules), '\0');
    encodeInto(bytes, out.data(), rules);
    return out;
}

// Encodes straight into the SecretBytes, so the text never passes through an ordinary string.
SecretBytes encodeSecret(ByteView bytes, Rules rules) {
    SecretBytes out(encodedLength(bytes.size(), rules));
    encodeInto(bytes, reinterpret_cast<char*>(out.data()), rules);
    return out;
}

std::optional<std::size_t> decodedLength(std::string_view text, Rules rules) noexcept {
    const std::optional<Shape> shape = shapeOf(text, rules);
    if (!shape) return std::nullopt;
    return shape->bytes;
}

std::optional<Bytes> decode(std::string_view text, Rules rules) { return decodedAs<Bytes>(text, rules); }

std::optional<SecretBytes> decodeSecret(std::string_view text, Rules rules) { return decodedAs<SecretBytes>(text, rules); }

}  // namespace vantle::Base64

namespace vantle::Base64URL {

std::string encode(ByteView bytes) { return Base64::encode(bytes, Base64::urlUnpadded); }

std::optional<Bytes> decode(std::string_view text, std::optional<std::size_t> count) {
    // Base64::decode would take an empty text as zero bytes; here it is refused, even for a count
    // of 0.
    if (text.empty()) return std::nullopt;
    std::optional<Bytes> out = Base64::decode(text, Base64::urlUnpadded);
    // Without a count, a decoded value of any length is returned.
    if (out && count && out->size() != *count) {
        wipeBytes(*out);
        return std::nullopt;
    }
    return out;
}

}  // namespace vantle::Base64URL
