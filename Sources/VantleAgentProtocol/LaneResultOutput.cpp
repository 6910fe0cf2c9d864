#include "VantleAgentProtocol/LaneResultOutput.h"

namespace vantle::LaneResultOutput {

bool write(const BridgeJSONValue& document, int descriptor) noexcept {
    try {
        // One write of the whole line, so a reader never sees half a document from us.
        Bytes bytes = BridgeJSON::encode(document);
        bytes.push_back('\n');
        return ProtectedPipeWrite::writeResult(bytes, descriptor);
    } catch (...) {
        return false;
    }
}

}  // namespace vantle::LaneResultOutput
