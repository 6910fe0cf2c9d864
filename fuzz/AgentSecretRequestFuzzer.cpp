// The request document agents write into the bridge's inbox. Decoding refuses only with its
// decoding errors or a nested document's rule; a request that decodes and passes its check
// encodes to bytes that decode to an equal request, pass the check again and encode to the same
// bytes, and its canonical form (the one digests are taken over) can be made.

#include "AgentBridgeChecks.h"

#include "VantleAgentProtocol/AgentSecretRequest.h"

#include <cstddef>
#include <cstdint>

using namespace vantle;
using vantle::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto request = fuzz::checkRoundTrip<AgentSecretRequest>(
        ByteView(data, size), [](const AgentSecretRequest& request) { request.validate(fuzz::agentNow); }, "request");
    if (!request) return 0;
    require(!BridgeJSON::canonicalData(request->toJSON()).empty(), "an accepted request has a canonical form");
    return 0;
}
