#pragma once

// The identifier forms of a recovery run: a transaction id ("txn_") and a restored record id
// ("rec_"), each the prefix and 32 characters, as the channel and the finalization journal read
// them; and the stricter ASCII form the isolation lease demands of its own transaction id.

#include <string_view>

namespace vantle::RecoveryIdentifiers {

inline constexpr std::string_view transactionPrefix = "txn_";
inline constexpr std::string_view recordPrefix = "rec_";

// Exactly 36 user-perceived characters (extended grapheme clusters) of well-formed UTF-8, the
// first four being `prefix`; each of the other 32 is a character whose first scalar has a
// numeric type (which includes "0" to "9") or one that lies from "a" to "f" in Unicode string
// order. Upper-case "A" to "F" are not accepted.
bool valid(std::string_view text, std::string_view prefix);
inline bool validTransactionId(std::string_view text) { return valid(text, transactionPrefix); }

// "txn_" and exactly 32 ASCII characters "0"-"9" or "a"-"f" (36 bytes).
bool validAsciiTransactionId(std::string_view text) noexcept;

}  // namespace vantle::RecoveryIdentifiers
