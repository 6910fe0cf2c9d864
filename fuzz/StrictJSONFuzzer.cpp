// Whatever the strict reader accepts must re-encode to bytes that the canonical reader accepts
// and that read back to an equal value; canonical input must re-encode to itself.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "VantleRecoveryProtocol/StrictJSON.h"

namespace {

constexpr std::int64_t kLimit = 1 << 20;

std::optional<vantle::StrictJSONValue> read(vantle::ByteView bytes, bool canonical) {
    try {
        return canonical ? vantle::StrictJSONValue::parseCanonical(bytes, kLimit)
                         : vantle::StrictJSONValue::parse(bytes, kLimit);
    } catch (const vantle::RecoveryContractError&) {
        return std::nullopt;
    }
}

void checkRoundTrip(const vantle::StrictJSONValue& value) {
    const vantle::Bytes encoded = value.canonicalData();
    const auto again = read(encoded, true);
    if (!again || !(*again == value) || again->canonicalData() != encoded) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const vantle::ByteView input(data, size);
    const auto parsed = read(input, false);
    const auto canonical = read(input, true);
    if (canonical && !parsed) std::abort();
    if (parsed) checkRoundTrip(*parsed);
    if (canonical) {
        checkRoundTrip(*canonical);
        if (canonical->canonicalData() != vantle::Bytes(input.begin(), input.end())) std::abort();
    }
    return 0;
}
