// The sealed envelope of the custody channel: an accepted envelope is valid, its canonical bytes
// are exactly the input and read back to an equal envelope, and its header (the additional data
// of the seal) can be written; a refusal is oversized for empty or over-long input and
// invalidDocument otherwise, each with its sentence.

#include "FuzzCheck.h"

#include "VantleCustodyProtocol/CustodyEnvelope.h"
#include "VantleCustodyProtocol/CustodyProtocolError.h"

#include <cstddef>
#include <cstdint>
#include <optional>

using namespace vantle;
using vantle::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView input(data, size);
    const bool sized = size >= 1 && size <= CustodyEnvelope::maximumCanonicalBytes;
    std::optional<CustodyEnvelope> envelope;
    try {
        envelope = CustodyEnvelope::decodeCanonical(input);
    } catch (const CustodyProtocolError& error) {
        using Case = CustodyProtocolError::Case;
        if (!sized) {
            require(error.kind() == Case::oversized, "empty or over-long input is oversized");
            require(fuzz::says(error.what(), "The custody message is oversized"), "oversized carries its sentence");
        } else {
            require(error.kind() == Case::invalidDocument, "a refused envelope of a fitting size is invalidDocument");
            require(fuzz::says(error.what(), "The custody protocol document is invalid"), "invalidDocument carries its sentence");
        }
        return 0;
    }
    require(sized, "only input of a fitting size is accepted");
    require(CustodyEnvelope::valid(*envelope), "an accepted envelope is valid");
    const Bytes canonical = envelope->canonicalData();
    require(canonical == Bytes(input.begin(), input.end()), "an accepted envelope is its own canonical form");
    require(CustodyEnvelope::decodeCanonical(canonical) == *envelope, "the canonical form reads back to an equal envelope");
    const Bytes header = envelope->authenticatedData();
    require(!header.empty() && header.size() <= CustodyEnvelope::maximumHeaderBytes, "the header fits its limit");
    return 0;
}
