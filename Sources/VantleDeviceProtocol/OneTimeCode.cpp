#include "VantleDeviceProtocol/OneTimeCode.h"

#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Crypto/ConstantTime.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Crypto/Scrypt.h"
#include "VantlePlatform/Crypto/SecureRandom.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace vantle::OneTimeCode {

namespace {

constexpr std::string_view lookupSalt = "quillmark.one-time-code.lookup.v1";
// 32 MiB and about a tenth of a second a derivation: felt by no invitee, paid a million times by
// anyone who enumerates the codes.
constexpr ScryptCost lookupCost{std::uint64_t{1} << 15, 8, 1};

}  // namespace

std::string generate(int digits) {
    return generate(digits, [](std::uint8_t* bytes, std::size_t count) { SecureRandom::fill(bytes, count); });
}

std::string generate(int digits, const RandomDraw& draw) {
    if (digits < 1 || digits > 9) throw std::invalid_argument("a one-time code has 1 to 9 digits");
    std::uint32_t modulus = 1;
    for (int i = 0; i < digits; ++i) modulus *= 10;
    // Draws at or above the largest multiple of the modulus are redrawn, so no code is favoured.
    const std::uint32_t limit = (UINT32_MAX / modulus) * modulus;
    std::uint32_t value = 0;
    do {
        std::uint8_t drawn[4];
        draw(drawn, sizeof drawn);
        std::memcpy(&value, drawn, sizeof value);  // the machine's byte order
    } while (value >= limit);
    std::string code = std::to_string(value % modulus);
    code.insert(0, static_cast<std::size_t>(digits) - code.size(), '0');
    return code;
}

bool matches(std::string_view a, std::string_view b) noexcept {
    // CRYPTO_memcmp behind it visits every byte; the lengths are not secret.
    return constantTimeEquals(viewOf(a), viewOf(b));
}

// decision DOC-01, DOC-02: scrypt, salted with the ticket's day.
std::string lookupKey(std::string_view code, std::chrono::system_clock::time_point createdAt) {
    const std::chrono::year_month_day day{std::chrono::floor<std::chrono::days>(createdAt)};
    char dayText[16];
    std::snprintf(dayText, sizeof dayText, "%04d-%02u-%02u", static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                  static_cast<unsigned>(day.day()));
    const std::string salt = std::string(lookupSalt) + ":" + dayText;
    const SecretBytes key = Scrypt::deriveKey(viewOf(code), viewOf(salt), lookupCost, 32);
    return Hex::encode(key.exposedView());
}

}  // namespace vantle::OneTimeCode
