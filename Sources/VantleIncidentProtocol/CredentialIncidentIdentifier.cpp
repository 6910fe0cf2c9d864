/*
 * Draws new incident ids from a date and 32 random bits, and checks ids that come from elsewhere.
 */
#include "VantleIncidentProtocol/CredentialIncidentIdentifier.h"

#include "VantleCredentialProofs/Coordinates/CredentialError.h"
#include "VantleDocuments/AgentGrammar.h"
#include "VantlePlatform/Crypto/SecureRandom.h"

#include <array>
#include <chrono>
#include <cstdio>

namespace vantle::CredentialIncidentIdentifier {

std::string make(BridgeDate now) {
    std::array<std::uint8_t, 8> drawn{};
    SecureRandom::fill(drawn.data(), drawn.size());
    std::uint32_t low = 0;
    // Packs the last four drawn bytes, first byte highest: 00 00 01 2c gives 0x0000012c, written
    // as 0000012c.
    for (std::size_t index = 4; index < drawn.size(); ++index) low = (low << 8) | drawn[index];
    return make(now, low);
}

std::string make(BridgeDate now, std::uint32_t randomness) {
    // The day in UTC, whatever the zone of the computer: the id says when, the same everywhere.
    const std::chrono::year_month_day day{std::chrono::floor<std::chrono::days>(now)};
    std::array<char, 64> text{};
    // Zero padding keeps the length at 21 characters for four-digit years: 7 March 2025 with 0x2a
    // gives inc-20250307-0000002a.
    std::snprintf(text.data(), text.size(), "inc-%04d%02u%02u-%08x", static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                  static_cast<unsigned>(day.day()), static_cast<unsigned>(randomness));
    return std::string(text.data());
}

bool isIncidentId(std::string_view text) noexcept {
    // Wider than what make writes: inc-mail-leak passes too, so do not read a date out of an
    // accepted id.
    return text.starts_with(prefix) && AgentGrammar::isIdentifier(text, maximumCharacters);
}

void validate(std::string_view text) {
    if (!isIncidentId(text)) CredentialError::refuse("An incident id looks like inc-YYYYMMDD-xxxxxxxx");
}

}  // namespace vantle::CredentialIncidentIdentifier
