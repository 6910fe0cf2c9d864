// The terminal receipt the requester reads back from the bridge. Decoding refuses only with its
// decoding errors or a nested document's rule; a receipt that decodes and passes its check
// encodes to bytes that decode to an equal receipt, pass the check again and encode to the same
// bytes.

#include "AgentBridgeChecks.h"

#include "VantleAgentProtocol/AgentSecretReceipt.h"

#include <cstddef>
#include <cstdint>

using namespace vantle;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::checkRoundTrip<AgentSecretReceipt>(
        ByteView(data, size), [](const AgentSecretReceipt& receipt) { receipt.validate(); }, "receipt");
    return 0;
}
