#pragma once

#include <string>
#include <string_view>

namespace vantle::CustodyIdentifiers {

inline constexpr std::string_view requestPrefix = "req_";
inline constexpr std::string_view transactionPrefix = "ctx_";

// The prefix followed by exactly 32 digits of "0123456789abcdef".
bool valid(std::string_view identifier, std::string_view prefix) noexcept;
// The prefix followed by the lower-case hex of 16 fresh random bytes.
std::string make(std::string_view prefix);

}  // namespace vantle::CustodyIdentifiers
