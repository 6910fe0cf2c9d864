// The local private-update request, which the tool leaves in the app's command queue. The strict
// reader refuses with the malformed-request error (over 16384 bytes, another shape, a broken
// rule) or, for bytes that are not JSON and an unknown mode, the decoding error of its case, each
// with its sentence; a request it accepts is valid, encodes to bytes it accepts again as an equal
// request, encoding is a fixed point, and its receipt path stays inside the receipts folder.

#include "AgentBridgeChecks.h"

#include "VantleAgentProtocol/LocalPrivateUpdateRequest.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

using namespace vantle;
using vantle::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::optional<LocalPrivateUpdateRequest> request;
    try {
        request = LocalPrivateUpdateRequest::decodeStrict(ByteView(data, size));
    } catch (const LocalPrivateUpdateRequestError& error) {
        require(fuzz::says(error.what(), "The local private-update request is malformed"), "a malformed request carries its sentence");
        return 0;
    } catch (const DocumentError& error) {
        require(error.kind() == DocumentError::Case::dataCorrupted, "only unreadable JSON or mode is a decoding error");
        require(size <= LocalPrivateUpdateRequest::maximumBytes, "the size is checked before the JSON");
        fuzz::checkRefusal(error);
        return 0;
    }
    require(size <= LocalPrivateUpdateRequest::maximumBytes, "no request over the size limit is read");
    request->validate();
    const Bytes encoded = BridgeJSON::encode(request->bridgeJSON());
    std::optional<LocalPrivateUpdateRequest> again;
    try {
        again = LocalPrivateUpdateRequest::decodeStrict(encoded);
    } catch (const std::exception&) {
        fuzz::fail("an accepted request re-encodes to bytes that are accepted again");
    }
    require(*again == *request, "the re-encoded request reads back equal");
    require(BridgeJSON::encode(again->bridgeJSON()) == encoded, "encoding an accepted request is a fixed point");
    const std::filesystem::path base = "/receipts-base";
    const auto receipt = LocalPrivateUpdateRequest::receiptPath(request->requestId, base);
    require(receipt.parent_path() == base / "LocalPrivateUpdates" / "v1" / "receipts" && receipt.filename() == request->requestId + ".json",
            "the receipt path stays inside the receipts folder");
    return 0;
}
