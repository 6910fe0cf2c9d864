#pragma once

// Standard base64 (RFC 4648 section 4, "+" and "/", "=" padding): the form of every binary
// field of a relay envelope and of the wrapped envelope inside a sealed one.

#include "VantlePlatform/Bytes.h"

#include <optional>
#include <string>
#include <string_view>

namespace vantle::RelayBase64 {

std::string encode(ByteView bytes);
// The bytes of a padded standard base64 text, or nothing: for a length that is not a multiple
// of 4, a character outside the alphabet, misplaced padding or unused bits that are not zero
// (so that each byte string has exactly one accepted text). The empty text is the empty bytes.
std::optional<Bytes> decode(std::string_view text);

}  // namespace vantle::RelayBase64
