#include "Vantle/Assist/OutboundAssistStore.h"

#include "Vantle/Assist/AssistRecordFile.h"
#include "VantlePlatform/Base/Clock.h"

#include <algorithm>

namespace vantle {

BridgeDate assistSystemNow() { return Clock::system().now(); }

OutboundAssistStore::OutboundAssistStore() : OutboundAssistStore(std::nullopt) {}
OutboundAssistStore::OutboundAssistStore(std::optional<std::filesystem::path> directory, AssistClock clock)
    : folder_(AssistTrustFolder::assist(std::move(directory))), directory_(folder_.path()), clock_(std::move(clock)) {}

std::vector<OutboundAssistGrant> OutboundAssistStore::grants() const {
    return AssistRecordFile::loadLocked<OutboundAssistGrant>(folder_.open(), lockName, fileName);
}

std::vector<OutboundAssistGrant> OutboundAssistStore::activeGrants(BridgeDate now) const {
    std::vector<OutboundAssistGrant> rows = grants();
    std::erase_if(rows, [&](const OutboundAssistGrant& grant) { return !(grant.expiresAt > now); });
    return rows;
}

void OutboundAssistStore::upsert(const OutboundAssistGrant& grant) const {
    AssistRecordFile::update<OutboundAssistGrant>(folder_.open(), lockName, fileName, [&](std::vector<OutboundAssistGrant>& rows) {
        AssistRecordFile::replaceOrAdd(rows, grant, [](const OutboundAssistGrant& row) { return row.requestId; });
        const BridgeDate now = clock_();
        std::erase_if(rows, [&](const OutboundAssistGrant& row) { return row.requestId != grant.requestId && !(row.expiresAt > now); });
        return true;
    });
}

void OutboundAssistStore::remove(const std::string& requestId) const {
    AssistRecordFile::update<OutboundAssistGrant>(folder_.open(), lockName, fileName, [&](std::vector<OutboundAssistGrant>& rows) {
        std::erase_if(rows, [&](const OutboundAssistGrant& row) { return row.requestId == requestId; });
        return true;
    });
}

std::vector<std::string> OutboundAssistStore::stripExpiredTunnelKeys(BridgeDate now) const {
    std::vector<std::string> stripped;
    AssistRecordFile::update<OutboundAssistGrant>(folder_.open(), lockName, fileName, [&](std::vector<OutboundAssistGrant>& rows) {
        for (OutboundAssistGrant& row : rows) {
            if (!row.tunnelPublicKey || row.expiresAt > now) continue;
            row.tunnelPublicKey.reset();
            stripped.push_back(row.requestId);
        }
        return !stripped.empty();
    });
    return stripped;
}

}  // namespace vantle
