#include "VantlePlatform/Text/Unicode.h"

#include "VantlePlatform/Crypto/Hex.h"

// The UTF-8 half of the text services: validation, decoding and encoding by the standard's
// table of well-formed sequences. It needs no Unicode data and no ICU.

#include <cstdint>
#include <cstring>

namespace vantle::Unicode {

namespace {

// Length of the run of ASCII bytes at the start of bytes, eight at a time where it can.
std::size_t asciiPrefixLength(const unsigned char* bytes, std::size_t count) noexcept {
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes + i, sizeof word);
        if ((word & 0x8080808080808080ull) != 0) break;
    }
    while (i < count && bytes[i] < 0x80) ++i;
    return i;
}

bool isContinuation(unsigned char byte) noexcept { return (byte & 0xC0) == 0x80; }

// Decodes one well-formed sequence at bytes[i] whose lead byte is not ASCII, following the
// table of well-formed byte sequences of the Unicode standard: the second byte's range
// depends on the lead byte, which is what rules out overlong forms, surrogates and scalars
// above U+10FFFF. Returns the sequence length, or 0 when the sequence is ill-formed.
std::size_t decodeMultiByte(const unsigned char* bytes, std::size_t count, std::size_t i, char32_t& scalar) noexcept {
    const unsigned char lead = bytes[i];
    const std::size_t remaining = count - i;
    // The `length` bytes from the lead are all there, the second in [low, high], the rest
    // continuation bytes.
    const auto wellFormed = [&](std::size_t length, unsigned char low, unsigned char high) noexcept {
        if (remaining < length || bytes[i + 1] < low || bytes[i + 1] > high) return false;
        for (std::size_t k = 2; k < length; ++k)
            if (!isContinuation(bytes[i + k])) return false;
        return true;
    };
    if (lead >= 0xC2 && lead <= 0xDF) {
        if (!wellFormed(2, 0x80, 0xBF)) return 0;
        scalar = (char32_t{lead} & 0x1F) << 6 | (bytes[i + 1] & 0x3F);
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (!wellFormed(3, lead == 0xE0 ? 0xA0 : 0x80, lead == 0xED ? 0x9F : 0xBF)) return 0;
        scalar = (char32_t{lead} & 0x0F) << 12 | (char32_t{bytes[i + 1]} & 0x3F) << 6 | (bytes[i + 2] & 0x3F);
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (!wellFormed(4, lead == 0xF0 ? 0x90 : 0x80, lead == 0xF4 ? 0x8F : 0xBF)) return 0;
        scalar = (char32_t{lead} & 0x07) << 18 | (char32_t{bytes[i + 1]} & 0x3F) << 12 | (char32_t{bytes[i + 2]} & 0x3F) << 6 |
                 (bytes[i + 3] & 0x3F);
        return 4;
    }
    // 0x80–0xC1 (a stray continuation or an overlong two-byte lead) and 0xF5–0xFF.
    return 0;
}

}  // namespace

bool isValidUTF8(std::string_view text) noexcept {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t count = text.size();
    std::size_t i = 0;
    while (i < count) {
        if (bytes[i] < 0x80) {
            i += asciiPrefixLength(bytes + i, count - i);
            continue;
        }
        char32_t scalar;
        const std::size_t length = decodeMultiByte(bytes, count, i, scalar);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::optional<std::u32string> decodeUTF8(std::string_view text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t count = text.size();
    std::u32string scalars;
    scalars.reserve(count);
    std::size_t i = 0;
    while (i < count) {
        if (bytes[i] < 0x80) {
            scalars.push_back(bytes[i]);
            ++i;
            continue;
        }
        char32_t scalar = 0;
        const std::size_t length = decodeMultiByte(bytes, count, i, scalar);
        if (length == 0) return std::nullopt;
        scalars.push_back(scalar);
        i += length;
    }
    return scalars;
}

std::string escapingIllFormedBytes(std::string_view text) {
    if (isValidUTF8(text)) return std::string(text);
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t count = text.size();
    std::string out;
    out.reserve(count + 16);
    std::size_t i = 0;
    while (i < count) {
        if (bytes[i] < 0x80) {
            out.push_back(static_cast<char>(bytes[i++]));
            continue;
        }
        char32_t scalar;
        const std::size_t length = decodeMultiByte(bytes, count, i, scalar);
        if (length > 0) {
            out.append(text.substr(i, length));
            i += length;
            continue;
        }
        out += "\\x";
        out.push_back(Hex::upperDigit(bytes[i] >> 4));
        out.push_back(Hex::upperDigit(bytes[i] & 0x0F));
        ++i;
    }
    return out;
}

std::string encodeUTF8(std::u32string_view scalars) {
    std::string out;
    out.reserve(scalars.size());
    for (char32_t scalar : scalars) appendUTF8(out, scalar);
    return out;
}

}  // namespace vantle::Unicode
