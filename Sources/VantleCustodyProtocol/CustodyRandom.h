#pragma once

#include "VantlePlatform/Base/Bytes.h"

#include <cstddef>

namespace vantle::CustodyRandom {

// count bytes from the system's cryptographically secure random source.
Bytes bytes(std::size_t count);

}  // namespace vantle::CustodyRandom
