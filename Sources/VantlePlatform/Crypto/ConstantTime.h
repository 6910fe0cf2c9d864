#pragma once

#include "VantlePlatform/Base/Bytes.h"

namespace vantle {

// Constant-time equality of two byte strings; false when the lengths differ (lengths are not
// secret).
bool constantTimeEquals(ByteView a, ByteView b) noexcept;

}  // namespace vantle
