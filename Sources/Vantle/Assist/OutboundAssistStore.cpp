#include "Vantle/Assist/OutboundAssistStore.h"

#include "Vantle/Assist/AssistRecordFile.h"
#include "Vantle/Assist/AssistStoreFileLock.h"
#include "VantlePlatform/Clock.h"

#include <algorithm>

namespace vantle {

namespace J = BridgeJSON;

BridgeDate assistSystemNow() { return Clock::system().now(); }

BridgeJSONValue AccessLifecycleEvidence::toJSON() const {
    BridgeJSONValue object = BridgeJSONValue::object();
    object.set("targetDeviceId", targetDeviceId);
    object.set("locallyRecorded", locallyRecorded);
    object.set("relaySubmittedAt", relaySubmittedAt);
    object.set("peerFetchedAt", peerFetchedAt);
    object.set("appPresentationEventAt", appPresentationEventAt);
    object.set("signedHumanDecisionAt", signedHumanDecisionAt);
    object.set("grantActive", grantActive);
    object.set("connectorListening", connectorListening);
    object.set("strictSSHIdentityProven", strictSSHIdentityProven);
    return object;
}

AccessLifecycleEvidence AccessLifecycleEvidence::decode(const nlohmann::json& object) {
    AccessLifecycleEvidence evidence;
    evidence.targetDeviceId = J::requiredString(object, "targetDeviceId");
    evidence.locallyRecorded = J::requiredBool(object, "locallyRecorded");
    evidence.relaySubmittedAt = J::optionalDate(object, "relaySubmittedAt");
    evidence.peerFetchedAt = J::optionalDate(object, "peerFetchedAt");
    evidence.appPresentationEventAt = J::optionalDate(object, "appPresentationEventAt");
    evidence.signedHumanDecisionAt = J::optionalDate(object, "signedHumanDecisionAt");
    evidence.grantActive = J::requiredBool(object, "grantActive");
    evidence.connectorListening = J::optionalBool(object, "connectorListening");
    evidence.strictSSHIdentityProven = J::optionalBool(object, "strictSSHIdentityProven");
    return evidence;
}

BridgeJSONValue OutboundAssistGrant::toJSON() const {
    BridgeJSONValue object = BridgeJSONValue::object();
    object.set("requestId", requestId);
    object.set("groupDisplayName", groupDisplayName);
    object.set("project", project);
    object.set("responderDisplayName", responderDisplayName);
    object.set("expiresAt", expiresAt);
    object.set("sshHost", sshHost);
    object.set("sshPort", sshPort);
    object.set("sshUser", sshUser);
    object.set("tunnelPublicKey", tunnelPublicKey);
    object.set("localUser", localUser);
    object.set("hostPublicKey", hostPublicKey);
    object.set("connect", connect);
    object.set("createdAt", createdAt);
    if (lifecycle) object.set("lifecycle", lifecycle->toJSON());
    object.set("responderDeviceKeyId", responderDeviceKeyId);
    object.set("groupId", groupId);
    return object;
}

OutboundAssistGrant OutboundAssistGrant::decode(const nlohmann::json& object) {
    OutboundAssistGrant grant;
    grant.requestId = J::requiredString(object, "requestId");
    grant.groupDisplayName = J::requiredString(object, "groupDisplayName");
    grant.project = J::optionalString(object, "project");
    grant.responderDisplayName = J::requiredString(object, "responderDisplayName");
    grant.expiresAt = J::requiredDate(object, "expiresAt");
    grant.sshHost = J::requiredString(object, "sshHost");
    grant.sshPort = J::requiredInteger(object, "sshPort");
    grant.sshUser = J::requiredString(object, "sshUser");
    grant.tunnelPublicKey = J::optionalString(object, "tunnelPublicKey");
    grant.localUser = J::optionalString(object, "localUser");
    grant.hostPublicKey = J::optionalString(object, "hostPublicKey");
    grant.connect = J::optionalString(object, "connect");
    grant.createdAt = J::requiredDate(object, "createdAt");
    if (const nlohmann::json* lifecycle = J::optionalMember(object, "lifecycle"))
        grant.lifecycle = AccessLifecycleEvidence::decode(*lifecycle);
    grant.responderDeviceKeyId = J::optionalString(object, "responderDeviceKeyId");
    grant.groupId = J::optionalString(object, "groupId");
    return grant;
}

OutboundAssistStore::OutboundAssistStore() : OutboundAssistStore(std::nullopt) {}
OutboundAssistStore::OutboundAssistStore(std::optional<std::filesystem::path> directory, AssistClock clock)
    : folder_(AssistTrustFolder::assist(std::move(directory))), directory_(folder_.path()), clock_(std::move(clock)) {}

std::vector<OutboundAssistGrant> OutboundAssistStore::grants() const {
    const AssistTrustFolder::Open folder = folder_.open();
    return AssistStoreFileLock::withExclusiveLock(
        folder, lockName, [&] { return AssistRecordFile::load<OutboundAssistGrant>(folder, fileName); });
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
        const auto found = std::find_if(rows.begin(), rows.end(),
                                        [&](const OutboundAssistGrant& row) { return row.requestId == grant.requestId; });
        if (found != rows.end())
            *found = grant;
        else
            rows.push_back(grant);
        const BridgeDate now = clock_();
        std::erase_if(rows, [&](const OutboundAssistGrant& row) {
            return row.requestId != grant.requestId && !(row.expiresAt > now);
        });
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
