/*
 * Builds the grant receipt by comparing the recipient lists before and after a grant in both
 * directions.
 */
#include "VantleRecoveryPersistence/PhraseFolderReceipt.h"

#include <algorithm>

namespace vantle {

PhraseFolderGrantReceipt PhraseFolderGrantReceipt::make(std::string archiveId, std::vector<std::string> previous,
                                                        std::vector<std::string> current, std::int64_t unchangedBodyBytes) {
    PhraseFolderGrantReceipt receipt;
    receipt.archiveId = std::move(archiveId);
    const auto among = [](const std::vector<std::string>& list, const std::string& id) {
        return std::find(list.begin(), list.end(), id) != list.end();
    };
    // With previous {a, b} and current {b, c}, this loop records c as added and the next records a
    // as removed; a repeated new id is recorded each time.
    for (const std::string& id : current) {
        if (!among(previous, id)) receipt.addedRecipientKeyIds.push_back(id);
    }
    for (const std::string& id : previous) {
        if (!among(current, id)) receipt.removedRecipientKeyIds.push_back(id);
    }
    // Moved only now, because both loops above still read these lists.
    receipt.previousRecipientKeyIds = std::move(previous);
    receipt.recipientKeyIds = std::move(current);
    receipt.unchangedBodyBytes = unchangedBodyBytes;
    return receipt;
}

}  // namespace vantle
