#pragma once

#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Crypto/SecretBytes.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantle {

// The one hexadecimal codec. Text this system writes is lower case, two digits a byte, with no
// separator; decoding is strict (even length, lower-case digits only) so that a byte string has
// exactly one text. Readers that accept more (upper case, a fixed length) check that themselves.
namespace Hex {

// One digit for a value in [0, 16): lower case, and upper case for the forms that call for it
// (percent escapes, the upper-case UUID text).
char digit(unsigned nibble) noexcept;
char upperDigit(unsigned nibble) noexcept;

// The value of one digit of either case, or -1 when `c` is no hexadecimal digit.
int digitValue(char c) noexcept;

// One digit of lower-case hex.
inline bool isLowerDigit(char c) noexcept { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
// Lower-case hex digits only (the empty text too): the random parts of the names this system
// gives its files.
inline bool isLowerText(std::string_view text) noexcept { return std::all_of(text.begin(), text.end(), isLowerDigit); }
// The text of a SHA-256 digest as this system writes it: 64 lower-case digits.
inline bool isLowerDigest(std::string_view text) noexcept { return text.size() == 64 && isLowerText(text); }

std::string encode(ByteView bytes);
std::string encodeUpper(ByteView bytes);
// The text of secret bytes, written straight into wiped-on-release storage.
SecretBytes encodeSecret(ByteView bytes);

std::optional<Bytes> decode(std::string_view text);
std::optional<SecretBytes> decodeSecret(std::string_view text);

}  // namespace Hex

}  // namespace vantle
