#include "Vantle/Assist/OutboundAssistStore.h"

#include "Vantle/Assist/AssistRecordFile.h"
#include "Vantle/Assist/AssistStoreFileLock.h"
#include "VantlePlatform/Base/Clock.h"

#include <algorithm>

namespace vantle {

BridgeDate assistSystemNow() { return Clock::system().now(); }

OutboundAssistStore::OutboundAssistStore() : OutboundAssistStore(std::nullopt) {}
OutboundAssistStore::OutboundAssistStore(std::optional<std::filesystem::path> directory, AssistClock clock)
    : folder_(AssistTrustFolder::assist(std::move(directory))), directory_(folder_.path()), clock_(std::move(clock)) {}

std::vector<OutboundAssistGrant> OutboundAssistStore::grants() const {
    const AssistTrustFolder::Open folder = folder_.open();
    return AssistStoreFileLock::withExclusiveLock(folder, lockName,
                                                  [&] { return AssistRecordFile::load<OutboundAssistGrant>(folder, fileName); });
}

std::vector<OutboundAssistGrant> OutboundAssistStore::activeGrants(BridgeDate now) const {
    std::vector<OutboundAssistGrant> rows = grants();
    std::erase_if(rows, [&](const OutboundAssistGrant& grant) { return !(grant.expiresAt > now); });
    return rows;
}

void OutboundAssistStore::upsert(const OutboundAssistGrant& grant) const {
    const AssistTrustFolder::Open folder = folder_.open();
    AssistStoreFileLock::withExclusiveLock(folder, lockName, [&] {
        std::vector<OutboundAssistGrant> rows = AssistRecordFile::load<OutboundAssistGrant>(folder, fileName);
        const auto found =
            std::find_if(rows.begin(), rows.end(), [&](const OutboundAssistGrant& row) { return row.requestId == grant.requestId; });
        if (found != rows.end())
            *found = grant;
        else
            rows.push_back(grant);
        const BridgeDate now = clock_();
        std::erase_if(rows, [&](const OutboundAssistGrant& row) { return row.requestId != grant.requestId && !(row.expiresAt > now); });
        AssistRecordFile::persist(folder, fileName, rows);
    });
}

void OutboundAssistStore::remove(const std::string& requestId) const {
    const AssistTrustFolder::Open folder = folder_.open();
    AssistStoreFileLock::withExclusiveLock(folder, lockName, [&] {
        std::vector<OutboundAssistGrant> rows = AssistRecordFile::load<OutboundAssistGrant>(folder, fileName);
        std::erase_if(rows, [&](const OutboundAssistGrant& row) { return row.requestId == requestId; });
        AssistRecordFile::persist(folder, fileName, rows);
    });
}

std::vector<std::string> OutboundAssistStore::stripExpiredTunnelKeys(BridgeDate now) const {
    const AssistTrustFolder::Open folder = folder_.open();
    return AssistStoreFileLock::withExclusiveLock(folder, lockName, [&] {
        std::vector<OutboundAssistGrant> rows = AssistRecordFile::load<OutboundAssistGrant>(folder, fileName);
        std::vector<std::string> stripped;
        for (OutboundAssistGrant& row : rows) {
            if (!row.tunnelPublicKey || row.expiresAt > now) continue;
            row.tunnelPublicKey.reset();
            stripped.push_back(row.requestId);
        }
        if (!stripped.empty()) AssistRecordFile::persist(folder, fileName, rows);
        return stripped;
    });
}

}  // namespace vantle
