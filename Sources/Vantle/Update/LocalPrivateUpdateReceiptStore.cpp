#include "Vantle/Update/LocalPrivateUpdateReceiptStore.h"

#include "VantleAgentProtocol/AgentBridgeJSON.h"
#include "VantleAgentProtocol/LocalPrivateUpdateRequest.h"
#include "VantlePlatform/PrivateFiles.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <vector>

namespace vantle {

namespace {

// Keeps the newest `limit` receipts (".json") of the folder. A receipt that cannot be listed or
// removed stays; pruning never fails the write that came before it.
void prune(const std::filesystem::path& folder, std::size_t limit) {
    struct Entry {
        std::filesystem::file_time_type modified;
        std::filesystem::path path;
    };
    std::vector<Entry> receipts;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (it->path().extension() != ".json" || !it->is_regular_file(error)) continue;
        auto modified = it->last_write_time(error);
        if (error) {
            error.clear();
            continue;
        }
        receipts.push_back({modified, it->path()});
    }
    if (receipts.size() <= limit) return;
    std::sort(receipts.begin(), receipts.end(), [](const Entry& a, const Entry& b) {
        return a.modified != b.modified ? a.modified < b.modified : a.path < b.path;
    });
    for (std::size_t index = 0; index < receipts.size() - limit; ++index) {
        try {
            PrivateFiles::remove(receipts[index].path);
        } catch (const std::exception&) {
        }
    }
}

}  // namespace

void LocalPrivateUpdateReceiptStore::write(const LocalPrivateUpdateReceipt& receipt) const {
    const std::filesystem::path path = LocalPrivateUpdateRequest::receiptURL(receipt.requestId, base);
    const std::filesystem::path folder = path.parent_path();
    PrivateFiles::ensureDirectory(folder);
    Bytes bytes = AgentBridgeJSON::encode(receipt.bridgeJSON());
    bytes.push_back('\n');
    PrivateFiles::writeNew(path, bytes);
    prune(folder, limit);
}

}  // namespace vantle
