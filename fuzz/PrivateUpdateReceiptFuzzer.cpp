// A file in the private-update receipts folder, which the store's classifier reads on every prune
// and the background lane reads by transaction id. Reading refuses with a decoding error and its
// sentence; the classifier never throws and recognises exactly what decodes; a receipt
// that decodes and keeps the rules writes back to bytes that read to an equal receipt.

#include "FuzzCheck.h"

#include "VantleDocuments/BridgeJSON.h"
#include "VantleUpdateProtocol/PrivateUpdateReceiptStore.h"
#include "VantleUpdateProtocol/PrivateUpdateSupervisorError.h"

#include <cstddef>
#include <cstdint>
#include <optional>

using namespace vantle;
using vantle::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView bytes(data, size);
    const auto classification = PrivateUpdateReceiptStore::classify(bytes, ReferenceDate::distantPast());
    std::optional<PrivateUpdateTransactionReceipt> receipt;
    try {
        receipt = PrivateUpdateTransactionReceipt::decode(bytes);
    } catch (const DocumentError& error) {
        require(error.what()[0] != '\0', "a decoding error carries its sentence");
        require(!classification, "the classifier recognises only what decodes");
        return 0;
    }
    require(classification.has_value(), "the classifier recognises what decodes");
    require(classification->recordedAt == receipt->recordedAt, "a receipt is recorded when it says");
    require(classification->isFailure == (receipt->result == PrivateUpdateTransactionReceipt::Result::rollbackComplete),
            "only a rollback is a failure");
    try {
        receipt->validate();
    } catch (const PrivateUpdateSupervisorError& error) {
        require(error.kind() == PrivateUpdateSupervisorError::Case::fixedProcessFailed, "a receipt that breaks a rule is refused as such");
        return 0;
    }
    const Bytes written = receipt->fileBytes();
    std::optional<PrivateUpdateTransactionReceipt> again;
    try {
        again = PrivateUpdateTransactionReceipt::decode(ByteView(written));
    } catch (const DocumentError&) {
        fuzz::fail("a valid receipt written back is read again");
    }
    require(*again == *receipt, "the written receipt reads back equal");
    require(again->fileBytes() == written, "writing a receipt is a fixed point");
    return 0;
}
