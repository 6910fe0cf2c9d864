#include "Vantle/Update/LocalPrivateUpdateReceiptStore.h"

#include "VantleDocuments/BridgeJSON.h"
#include "VantleAgentProtocol/LocalPrivateUpdateRequest.h"
#include "VantlePlatform/Files/HomeFolder.h"

#include <algorithm>
#include <exception>
#include <vector>

namespace vantle {

namespace {

// A receipt's name as this store writes it: "<request id>.json", request ids being "lupd_…".
bool isReceiptName(std::string_view name) { return name.starts_with("lupd_") && name.ends_with(".json"); }

// Keeps the newest `limit` receipts of the folder. A receipt that cannot be listed or removed
// stays; pruning never fails the write that came before it. Only receipt names are removed.
void prune(HomeFolder& folder, std::size_t limit) {
    struct Entry {
        FileTime modified;
        std::string name;
    };
    std::vector<Entry> receipts;
    try {
        for (const std::string& name : folder.names()) {
            if (!isReceiptName(name)) continue;
            const auto status = folder.entry(name);
            if (!status || !status->isRegular()) continue;
            receipts.push_back({status->modified, name});
        }
    } catch (const std::exception&) {
        return;
    }
    if (receipts.size() <= limit) return;
    std::sort(receipts.begin(), receipts.end(), [](const Entry& a, const Entry& b) {
        if (a.modified.seconds != b.modified.seconds) return a.modified.seconds < b.modified.seconds;
        if (a.modified.nanoseconds != b.modified.nanoseconds) return a.modified.nanoseconds < b.modified.nanoseconds;
        return a.name < b.name;
    });
    folder.setOwnNames(isReceiptName);
    for (std::size_t index = 0; index < receipts.size() - limit; ++index) {
        try {
            folder.remove(receipts[index].name);
        } catch (const std::exception&) {
        }
    }
}

}  // namespace

void LocalPrivateUpdateReceiptStore::write(const LocalPrivateUpdateReceipt& receipt) const {
    const std::filesystem::path path = LocalPrivateUpdateRequest::receiptURL(receipt.requestId, base);
    // Reached from the home without following a link; written and pruned inside that folder.
    HomeFolder folder = HomeFolder::open(path.parent_path(), PrivateFiles::directoryMode);
    folder.requirePrivateMode(PrivateFiles::ModePolicy::tighten);
    Bytes bytes = BridgeJSON::encode(receipt.bridgeJSON());
    bytes.push_back('\n');
    folder.writeNew(path.filename().string(), bytes);
    prune(folder, limit);
}

}  // namespace vantle
