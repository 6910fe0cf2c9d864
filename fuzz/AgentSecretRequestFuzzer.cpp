// The request document agents write into the bridge's inbox. Decoding refuses only with its
// decoding errors or a nested document's rule; a request that decodes and passes its check
// encodes to bytes that decode to an equal request, pass the check again and encode to the same
// bytes, and its canonical form (the one digests are taken over) can be made.

#include "AgentBridgeChecks.h"

#include "VantleAgentProtocol/AgentSecretRequest.h"

#include <cstddef>
#include <cstdint>
#include <optional>

using namespace vantle;
using vantle::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::optional<AgentSecretRequest> request;
    try {
        request = AgentSecretRequest::decode(ByteView(data, size));
        request->validate(fuzz::agentNow);
    } catch (const AgentBridgeDecodingError& error) {
        fuzz::checkRefusal(error);
        return 0;
    } catch (const AgentBridgeError& error) {
        fuzz::checkRefusal(error);
        return 0;
    }
    const Bytes encoded = request->encoded();
    std::optional<AgentSecretRequest> again;
    try {
        again = AgentSecretRequest::decode(encoded);
        again->validate(fuzz::agentNow);
    } catch (const std::exception&) {
        fuzz::fail("an accepted request re-encodes to bytes that are accepted again");
    }
    require(*again == *request, "the re-encoded request reads back equal");
    require(again->encoded() == encoded, "encoding an accepted request is a fixed point");
    require(!AgentBridgeJSON::canonicalData(request->toJSON()).empty(), "an accepted request has a canonical form");
    return 0;
}
