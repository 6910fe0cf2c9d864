/*
 * Sets the version and variant bits in 16 random bytes, spells them as hex with or without
 * hyphens, and checks text for the hyphenated lower-case shape.
 */
#include "VantlePlatform/Crypto/Uuid.h"

#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Crypto/SecureRandom.h"

#include <array>
#include <cstdint>

namespace vantle::Uuid {

namespace {

std::array<std::uint8_t, 16> randomBytes() {
    std::array<std::uint8_t, 16> bytes{};
    SecureRandom::fill(bytes.data(), bytes.size());
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    // The low six bits stay random: 0xFF becomes 0xBF, so the 17th digit is 8, 9, a or b.
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // the RFC 4122 variant
    return bytes;
}

// Expects 32 digits; with fewer than 20 a substr throws std::out_of_range.
std::string hyphenated(const std::string& digits) {
    return digits.substr(0, 8) + "-" + digits.substr(8, 4) + "-" + digits.substr(12, 4) + "-" + digits.substr(16, 4) + "-" +
           digits.substr(20);
}

}  // namespace

std::string random() { return hyphenated(randomDigits()); }

std::string randomUppercase() { return hyphenated(Hex::encodeUpper(randomBytes())); }

std::string randomDigits() { return Hex::encode(randomBytes()); }

bool isCanonicalLowercase(std::string_view text) noexcept {
    if (text.size() != 36) return false;
    for (std::size_t index = 0; index < text.size(); ++index) {
        // Each place counts the hyphens before it: 8, then 8 + 1 + 4 = 13.
        const bool hyphenPlace = index == 8 || index == 13 || index == 18 || index == 23;
        if (hyphenPlace ? text[index] != '-' : !Hex::isLowerDigit(text[index])) return false;
    }
    return true;
}

}  // namespace vantle::Uuid
