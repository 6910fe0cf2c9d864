/*
 * Converts between bytes and hex digits with two shared loops, write and read, which the public
 * functions wrap with a digit table and a kind of buffer. The loops check no bounds, so each
 * wrapper sizes its buffer first. The decoders also refuse an odd length before calling read,
 * which would otherwise pass over the last character.
 */
#include "VantlePlatform/Crypto/Hex.h"

namespace vantle::Hex {

namespace {

constexpr char lowerDigits[] = "0123456789abcdef";
constexpr char upperDigits[] = "0123456789ABCDEF";

// Writes two digits a byte at `out`, which holds bytes.size() * 2 elements.
template <class Element>
void write(ByteView bytes, const char* digits, Element* out) noexcept {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The high half goes first: 0x3A becomes '3', then 'a' in lower case.
        out[2 * i] = static_cast<Element>(digits[bytes[i] >> 4]);
        out[2 * i + 1] = static_cast<Element>(digits[bytes[i] & 0x0F]);
    }
}

// Upper case gives -1 here, which is what keeps decoding strict; digitValue adds it on top.
int lowerValue(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Decodes into `out` (sized text.size() / 2); false on any digit outside the lower-case set.
bool read(std::string_view text, std::uint8_t* out) noexcept {
    for (std::size_t i = 0; i < text.size() / 2; ++i) {
        const int high = lowerValue(text[2 * i]);
        const int low = lowerValue(text[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        // "3a" gives 3 * 16 + 10 = 58.
        out[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return true;
}

}  // namespace

// The mask keeps the index inside the table: 0x1F gives 'f'.
char digit(unsigned nibble) noexcept { return lowerDigits[nibble & 0x0F]; }

char upperDigit(unsigned nibble) noexcept { return upperDigits[nibble & 0x0F]; }

int digitValue(char c) noexcept {
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return lowerValue(c);
}

std::string encode(ByteView bytes) {
    std::string out(bytes.size() * 2, '\0');
    write(bytes, lowerDigits, out.data());
    return out;
}

std::string encodeUpper(ByteView bytes) {
    std::string out(bytes.size() * 2, '\0');
    write(bytes, upperDigits, out.data());
    return out;
}

SecretBytes encodeSecret(ByteView bytes) {
    SecretBytes out(bytes.size() * 2);
    write(bytes, lowerDigits, out.data());
    return out;
}

std::optional<Bytes> decode(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    Bytes out(text.size() / 2);
    if (!read(text, out.data())) return std::nullopt;
    return out;
}

std::optional<SecretBytes> decodeSecret(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    SecretBytes out(text.size() / 2);
    if (!read(text, out.data())) return std::nullopt;  // `out` wipes what it holds as it goes
    return out;
}

}  // namespace vantle::Hex
