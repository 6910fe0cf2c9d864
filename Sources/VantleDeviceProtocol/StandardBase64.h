#pragma once

// Standard base64 (RFC 4648 section 4, "+" and "/", "=" padding): the form of every byte field
// in the device and group documents. Decoding is strict: only the canonical text of some bytes
// is accepted (padding present and complete, no whitespace or line breaks, unused bits zero),
// so one byte string has exactly one text.

#include "VantlePlatform/Bytes.h"

#include <optional>
#include <string>
#include <string_view>

namespace vantle::StandardBase64 {

std::string encode(ByteView bytes);
// The bytes of a canonical text; nothing for any other text.
std::optional<Bytes> decode(std::string_view text);

}  // namespace vantle::StandardBase64
