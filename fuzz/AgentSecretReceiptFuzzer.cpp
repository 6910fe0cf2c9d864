// The terminal receipt the requester reads back from the bridge. Decoding refuses only with its
// decoding errors or a nested document's rule; a receipt that decodes and passes its check
// encodes to bytes that decode to an equal receipt, pass the check again and encode to the same
// bytes.

#include "AgentBridgeChecks.h"

#include "VantleAgentProtocol/AgentSecretReceipt.h"

#include <cstddef>
#include <cstdint>
#include <optional>

using namespace vantle;
using vantle::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::optional<AgentSecretReceipt> receipt;
    try {
        receipt = AgentSecretReceipt::decode(ByteView(data, size));
        receipt->validate();
    } catch (const AgentBridgeDecodingError& error) {
        fuzz::checkRefusal(error);
        return 0;
    } catch (const AgentBridgeError& error) {
        fuzz::checkRefusal(error);
        return 0;
    }
    const Bytes encoded = receipt->encoded();
    std::optional<AgentSecretReceipt> again;
    try {
        again = AgentSecretReceipt::decode(encoded);
        again->validate();
    } catch (const std::exception&) {
        fuzz::fail("an accepted receipt re-encodes to bytes that are accepted again");
    }
    require(*again == *receipt, "the re-encoded receipt reads back equal");
    require(again->encoded() == encoded, "encoding an accepted receipt is a fixed point");
    return 0;
}
