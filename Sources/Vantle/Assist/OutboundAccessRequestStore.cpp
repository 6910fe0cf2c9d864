#include "Vantle/Assist/OutboundAccessRequestStore.h"

#include "Vantle/Assist/AssistRecordFile.h"
#include "Vantle/Assist/AssistStoreFileLock.h"

#include <algorithm>

namespace vantle {

bool PendingOutboundAccessRequest::isActive(BridgeDate now) const noexcept {
    return request.createdAt + OutboundAccessRequestStore::activeWindow > now;
}

bool PendingOutboundAccessRequest::isCollectible(BridgeDate now) const noexcept {
    return request.createdAt + OutboundAccessRequestStore::collectibleWindow > now;
}

AccessLifecycleEvidence PendingOutboundAccessRequest::lifecycleEvidence() const {
    AccessLifecycleEvidence evidence;
    evidence.targetDeviceId = responderDeviceKeyId;
    evidence.locallyRecorded = true;
    evidence.relaySubmittedAt = submittedAt;
    if (observationState) {
        evidence.peerFetchedAt = observationState->peerFetchedAt;
        evidence.appPresentationEventAt = observationState->appPresentationEventAt;
    }
    return evidence;
}

OutboundAccessRequestStore::OutboundAccessRequestStore() : OutboundAccessRequestStore(std::nullopt) {}
OutboundAccessRequestStore::OutboundAccessRequestStore(std::optional<std::filesystem::path> directory, AssistClock clock)
    : folder_(AssistTrustFolder::assist(std::move(directory))), directory_(folder_.path()), clock_(std::move(clock)) {}

bool OutboundAccessRequestStore::hasFile() const noexcept {
    try {
        const std::optional<AssistTrustFolder::Open> folder = folder_.openIfExists();
        return folder && folder->entry(fileName).has_value();
    } catch (...) {
        return false;
    }
}

std::vector<PendingOutboundAccessRequest> OutboundAccessRequestStore::requests() const {
    const AssistTrustFolder::Open folder = folder_.open();
    return AssistStoreFileLock::withExclusiveLock(folder, lockName,
                                                  [&] { return AssistRecordFile::load<PendingOutboundAccessRequest>(folder, fileName); });
}

std::vector<PendingOutboundAccessRequest> OutboundAccessRequestStore::activeRequests(BridgeDate now) const {
    std::vector<PendingOutboundAccessRequest> rows = requests();
    std::erase_if(rows, [&](const PendingOutboundAccessRequest& row) { return !row.isActive(now); });
    return rows;
}

std::vector<PendingOutboundAccessRequest> OutboundAccessRequestStore::collectibleRequests(BridgeDate now) const {
    std::vector<PendingOutboundAccessRequest> rows = requests();
    std::erase_if(rows, [&](const PendingOutboundAccessRequest& row) { return !row.isCollectible(now); });
    return rows;
}

void OutboundAccessRequestStore::upsert(const PendingOutboundAccessRequest& request) const {
    const AssistTrustFolder::Open folder = folder_.open();
    AssistStoreFileLock::withExclusiveLock(folder, lockName, [&] {
        std::vector<PendingOutboundAccessRequest> rows = AssistRecordFile::load<PendingOutboundAccessRequest>(folder, fileName);
        const auto found = std::find_if(rows.begin(), rows.end(),
                                        [&](const PendingOutboundAccessRequest& row) { return row.request.id == request.request.id; });
        if (found != rows.end())
            *found = request;
        else
            rows.push_back(request);
        const BridgeDate now = clock_();
        std::erase_if(
            rows, [&](const PendingOutboundAccessRequest& row) { return row.request.id != request.request.id && !row.isCollectible(now); });
        AssistRecordFile::persist(folder, fileName, rows);
    });
}

void OutboundAccessRequestStore::remove(const std::string& requestId) const {
    const AssistTrustFolder::Open folder = folder_.open();
    AssistStoreFileLock::withExclusiveLock(folder, lockName, [&] {
        std::vector<PendingOutboundAccessRequest> rows = AssistRecordFile::load<PendingOutboundAccessRequest>(folder, fileName);
        std::erase_if(rows, [&](const PendingOutboundAccessRequest& row) { return row.request.id == requestId; });
        AssistRecordFile::persist(folder, fileName, rows);
    });
}

void OutboundAccessRequestStore::removeExpired(BridgeDate now) const {
    const AssistTrustFolder::Open folder = folder_.open();
    AssistStoreFileLock::withExclusiveLock(folder, lockName, [&] {
        std::vector<PendingOutboundAccessRequest> rows = AssistRecordFile::load<PendingOutboundAccessRequest>(folder, fileName);
        const std::size_t before = rows.size();
        std::erase_if(rows, [&](const PendingOutboundAccessRequest& row) { return !row.isCollectible(now); });
        if (rows.size() != before) AssistRecordFile::persist(folder, fileName, rows);
    });
}

}  // namespace vantle
