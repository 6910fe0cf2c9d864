#include "Vantle/Assist/OutboundAccessRequestStore.h"

#include "Vantle/Assist/AssistRecordFile.h"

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
    return AssistRecordFile::loadLocked<PendingOutboundAccessRequest>(folder_.open(), lockName, fileName);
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
    using Rows = std::vector<PendingOutboundAccessRequest>;
    AssistRecordFile::update<PendingOutboundAccessRequest>(folder_.open(), lockName, fileName, [&](Rows& rows) {
        AssistRecordFile::replaceOrAdd(rows, request, [](const PendingOutboundAccessRequest& row) { return row.request.id; });
        const BridgeDate now = clock_();
        std::erase_if(
            rows, [&](const PendingOutboundAccessRequest& row) { return row.request.id != request.request.id && !row.isCollectible(now); });
        return true;
    });
}

void OutboundAccessRequestStore::remove(const std::string& requestId) const {
    using Rows = std::vector<PendingOutboundAccessRequest>;
    AssistRecordFile::update<PendingOutboundAccessRequest>(folder_.open(), lockName, fileName, [&](Rows& rows) {
        std::erase_if(rows, [&](const PendingOutboundAccessRequest& row) { return row.request.id == requestId; });
        return true;
    });
}

void OutboundAccessRequestStore::removeExpired(BridgeDate now) const {
    using Rows = std::vector<PendingOutboundAccessRequest>;
    AssistRecordFile::update<PendingOutboundAccessRequest>(folder_.open(), lockName, fileName, [&](Rows& rows) {
        return std::erase_if(rows, [&](const PendingOutboundAccessRequest& row) { return !row.isCollectible(now); }) != 0;
    });
}

}  // namespace vantle
