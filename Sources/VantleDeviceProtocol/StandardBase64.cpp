/*
 * Converts bytes to base64 text and back, three bytes to four characters at a time through a
 * 24-bit group. encode() reads the alphabet and decode() reads a reverse table built from it, so
 * the two agree on each character. decode() returns nothing at the first character or leftover bit
 * that encode() would not have written, and drops the bytes gathered so far.
 */
#include "VantleDeviceProtocol/StandardBase64.h"

#include <array>
#include <cstdint>

namespace vantle::StandardBase64 {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Entries left at -1 mark bytes outside the alphabet. The equals sign is one of them, so padding
// before the end of a text fails the value test in decode().
constexpr std::array<int, 256> valueTable() {
    std::array<int, 256> table{};
    for (int& entry : table) entry = -1;
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = i;
    return table;
}

constexpr std::array<int, 256> values = valueTable();

}  // namespace

std::string encode(ByteView bytes) {
    std::string out;
    // Rounds up to whole groups: 4 bytes reserve (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out.push_back(alphabet[(group >> 18) & 0x3f]);
        out.push_back(alphabet[(group >> 12) & 0x3f]);
        out.push_back(alphabet[(group >> 6) & 0x3f]);
        out.push_back(alphabet[group & 0x3f]);
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        // One byte fills two characters with four zero bits to spare: 0x4d gives 19 and 16,
        // written "TQ==".
        const std::uint32_t group = std::uint32_t{bytes[i]} << 16;
        out.push_back(alphabet[(group >> 18) & 0x3f]);
        out.push_back(alphabet[(group >> 12) & 0x3f]);
        out.append("==");
    } else if (rest == 2) {
        const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
        out.push_back(alphabet[(group >> 18) & 0x3f]);
        out.push_back(alphabet[(group >> 12) & 0x3f]);
        out.push_back(alphabet[(group >> 6) & 0x3f]);
        out.push_back('=');
    }
    return out;
}

std::optional<Bytes> decode(std::string_view text) {
    // Empty text passes this test and decodes to empty bytes, not to nothing.
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') padding = (text.size() >= 2 && text[text.size() - 2] == '=') ? 2 : 1;
    Bytes out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        std::uint32_t group = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            const char c = text[i + j];
            if (last && j >= 4 - padding) {
                if (c != '=') return std::nullopt;
                // A padding character shifts in six zero bits, so the real bytes keep their places
                // in the 24-bit group.
                group <<= 6;
                continue;
            }
            // The cast keeps bytes above 0x7f from becoming a negative index where char is signed.
            const int value = values[static_cast<unsigned char>(c)];
            if (value < 0) return std::nullopt;
            group = (group << 6) | static_cast<std::uint32_t>(value);
        }
        out.push_back(static_cast<std::uint8_t>(group >> 16));
        if (last && padding == 2) {
            // "TR==" makes the group 0x4d1000, whose low 16 bits are not zero, so only "TQ=="
            // stands for the byte 0x4d.
            if ((group & 0xffff) != 0) return std::nullopt;  // unused bits must be zero
            break;
        }
        out.push_back(static_cast<std::uint8_t>(group >> 8));
        if (last && padding == 1) {
            if ((group & 0xff) != 0) return std::nullopt;
            break;
        }
        out.push_back(static_cast<std::uint8_t>(group));
    }
    return out;
}

}  // namespace vantle::StandardBase64
