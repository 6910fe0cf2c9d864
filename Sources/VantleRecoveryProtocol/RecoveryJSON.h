#pragma once

// Strict JSON as the recovery formats read and write it. The recovery documents refuse with
// RecoveryContractError, whose sentence callers and lanes show as it stands; these entry points
// turn a StrictJSONError of the reader or writer into RecoveryContractError::invalid with the
// very same sentence.

#include <cstdint>

#include "VantleDocuments/StrictJSON.h"
#include "VantleRecoveryProtocol/RecoveryContractError.h"
#include "VantlePlatform/Base/Bytes.h"

namespace vantle::RecoveryJSON {

StrictJSONValue parse(ByteView bytes, std::int64_t maximumBytes);
StrictJSONValue parseCanonical(ByteView bytes, std::int64_t maximumBytes);
Bytes canonicalData(const StrictJSONValue& value);

}  // namespace vantle::RecoveryJSON
