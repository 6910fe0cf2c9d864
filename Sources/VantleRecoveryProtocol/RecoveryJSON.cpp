/*
 * Passes calls on to the strict JSON reader and writer and keeps their error type from reaching
 * callers. Only StrictJSONError is translated, with its text unchanged; other exceptions pass
 * through as they are, so callers may still see those.
 */
#include "VantleRecoveryProtocol/RecoveryJSON.h"

#include "VantleRecoveryProtocol/RecoveryContractError.h"

namespace vantle::RecoveryJSON {

StrictJSONValue parse(ByteView bytes, std::int64_t maximumBytes) {
    try {
        return StrictJSONValue::parse(bytes, maximumBytes);
    } catch (const StrictJSONError& error) {
        throw RecoveryContractError::invalid(error.what());
    }
}

StrictJSONValue parseCanonical(ByteView bytes, std::int64_t maximumBytes) {
    try {
        return StrictJSONValue::parseCanonical(bytes, maximumBytes);
    } catch (const StrictJSONError& error) {
        throw RecoveryContractError::invalid(error.what());
    }
}

Bytes canonicalData(const StrictJSONValue& value) {
    try {
        return value.canonicalData();
    } catch (const StrictJSONError& error) {
        throw RecoveryContractError::invalid(error.what());
    }
}

}  // namespace vantle::RecoveryJSON
