/*
 * Makes and checks identifiers that consist of a prefix and 32 lower-case hex digits.
 */
#include "VantleCustodyProtocol/CustodyIdentifiers.h"

#include "VantleCustodyProtocol/CustodyRandom.h"
#include "VantlePlatform/Crypto/Hex.h"

#include <algorithm>

namespace vantle::CustodyIdentifiers {

bool valid(std::string_view identifier, std::string_view prefix) noexcept {
    // With the prefix "ctx_" the total must be 4 + 32 = 36 characters. Upper-case digits are
    // refused below.
    if (identifier.size() != prefix.size() + 32 || !identifier.starts_with(prefix)) return false;
    const auto digits = identifier.substr(prefix.size());
    return std::all_of(digits.begin(), digits.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string make(std::string_view prefix) { return std::string(prefix) + Hex::encode(CustodyRandom::bytes(16)); }

}  // namespace vantle::CustodyIdentifiers
