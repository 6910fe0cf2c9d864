#pragma once

// What the strict JSON tests share: the size limit they parse with and a value's canonical text.

#include "VantleDocuments/StrictJSON.h"
#include "VantlePlatform/Base/Bytes.h"

#include <cstdint>
#include <string>

namespace vantle::testing {

inline constexpr std::int64_t kLimit = 1 << 20;

inline std::string canonicalText(const StrictJSONValue& value) { return stringOf(value.canonicalData()); }

}  // namespace vantle::testing
