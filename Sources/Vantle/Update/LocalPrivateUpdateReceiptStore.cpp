#include "Vantle/Update/LocalPrivateUpdateReceiptStore.h"

#include "VantleDocuments/BridgeJSON.h"
#include "VantleAgentProtocol/LocalPrivateUpdateRequest.h"
#include "VantlePlatform/Files/HomeFolder.h"
#include "VantleUpdateProtocol/UpdateReceiptRetention.h"

#include <exception>
#include <optional>

namespace vantle {

namespace {

// A receipt's name as this store writes it: "<request id>.json", request ids being "lupd_…".
bool isReceiptName(std::string_view name) { return name.starts_with("lupd_") && name.ends_with(".json"); }

// A receipt has no time of its own: its file's modification time stands in. A refusal is the
// failure that pruning keeps.
std::optional<UpdateReceiptRetention::Classification> classifyLocalReceipt(ByteView bytes, ReferenceDate modified) noexcept {
    try {
        const LocalPrivateUpdateReceipt receipt = LocalPrivateUpdateReceipt::decode(bytes);
        return UpdateReceiptRetention::Classification{modified, receipt.result == LocalPrivateUpdateReceipt::Result::refused};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

void LocalPrivateUpdateReceiptStore::write(const LocalPrivateUpdateReceipt& receipt) const {
    const std::filesystem::path path = LocalPrivateUpdateRequest::receiptPath(receipt.requestId, base);
    // Reached from the home without following a link; written and pruned inside that folder.
    HomeFolder folder = HomeFolder::open(path.parent_path(), PrivateFiles::directoryMode);
    folder.requirePrivateMode(PrivateFiles::ModePolicy::tighten);
    Bytes bytes = BridgeJSON::encode(receipt.bridgeJSON());
    bytes.push_back('\n');
    folder.writeNew(path.filename().string(), bytes);
    folder.setOwnNames(isReceiptName);
    UpdateReceiptRetention::prune(folder, limit, classifyLocalReceipt);
}

}  // namespace vantle
