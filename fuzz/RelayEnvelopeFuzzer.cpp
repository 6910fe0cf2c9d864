// An envelope as a device submits it to the relay. Decoding refuses only with the bridge's
// decoding errors; an envelope that decodes encodes to bytes that decode to an equal envelope and
// encode to the same bytes again, so what a device reads is what it would send on.

#include "AgentBridgeChecks.h"

#include "VantleRelayProtocol/RelayEnvelope.h"

#include <cstddef>
#include <cstdint>
#include <optional>

using namespace vantle;
using vantle::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::optional<RelayEnvelope> envelope;
    try {
        envelope = RelayEnvelope::decode(ByteView(data, size));
    } catch (const DocumentError& error) {
        fuzz::checkRefusal(error);
        return 0;
    }
    Bytes encoded;
    std::optional<RelayEnvelope> again;
    try {
        encoded = envelope->encode();
        again = RelayEnvelope::decode(encoded);
    } catch (const std::exception&) {
        fuzz::fail("an accepted envelope encodes to bytes that are accepted again");
    }
    require(*again == *envelope, "the re-encoded envelope reads back equal");
    require(again->encode() == encoded, "encoding an accepted envelope is a fixed point");
    return 0;
}
