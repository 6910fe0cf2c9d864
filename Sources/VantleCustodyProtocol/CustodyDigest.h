#pragma once

#include "VantlePlatform/Base/Bytes.h"

#include <string>
#include <string_view>

namespace vantle::CustodyDigest {

// SHA-256 as 64 lower-case hex digits.
std::string sha256(ByteView bytes);
// Exactly 64 characters of "0123456789abcdef".
bool valid(std::string_view text) noexcept;

}  // namespace vantle::CustodyDigest
