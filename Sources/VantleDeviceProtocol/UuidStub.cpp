/*
 * Makes ids from 16 random bytes with the version and variant bits overwritten, and checks the
 * layout of an id's text; the check does not look at the version or variant digits.
 */
#include "VantleDeviceProtocol/UuidStub.h"

#include "VantlePlatform/Bytes.h"
#include "VantlePlatform/SecureRandom.h"

#include <array>
#include <cstdint>

namespace vantle::UuidStub {

std::string random() {
    std::array<std::uint8_t, 16> bytes{};
    SecureRandom::fill(bytes.data(), bytes.size());
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
    const std::string hex = hexLower(ByteView(bytes.data(), bytes.size()));
    // Bytes 6 and 8 begin at hex digits 12 and 16, so the third group starts with 4 and the fourth
    // with 8, 9, a or b.
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" + hex.substr(20);
}

bool isCanonicalLowercase(std::string_view text) noexcept {
    if (text.size() != 36) return false;
    for (std::size_t index = 0; index < text.size(); ++index) {
        const bool hyphenPlace = index == 8 || index == 13 || index == 18 || index == 23;
        if (hyphenPlace ? text[index] != '-' : !isLowerHexDigit(text[index])) return false;
    }
    return true;
}

}  // namespace vantle::UuidStub
