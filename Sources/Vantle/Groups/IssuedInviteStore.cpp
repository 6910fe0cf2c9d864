#include "Vantle/Groups/IssuedInviteStore.h"

#include "Vantle/Assist/AssistStoreFileLock.h"
#include "VantleDeviceProtocol/DeviceDocumentJSON.h"
#include "VantleDeviceProtocol/GroupRegistry.h"
#include "VantleDocuments/Base64.h"
#include "VantleDocuments/AgentBridgeError.h"
#include "VantlePlatform/HomeFolder.h"

#include <algorithm>

namespace vantle {

namespace J = AgentBridgeJSON;

namespace {

constexpr std::size_t maximumIssuedFileBytes = 4 * 1024 * 1024;

using IssuedRows = std::vector<IssuedInvite>;

IssuedRows decodeIssuedRows(const std::optional<Bytes>& bytes) {
    IssuedRows rows;
    if (!bytes) return rows;
    const nlohmann::json document = J::decode(ByteView(*bytes));
    if (!document.is_array()) throw AgentBridgeDecodingError(AgentBridgeDecodingError::Case::typeMismatch);
    for (const nlohmann::json& row : document) rows.push_back(IssuedInvite::decode(row));
    return rows;
}

void persistIssued(const HomeFolder& folder, const IssuedRows& rows) {
    folder.writeAtomically(IssuedInviteStore::fileName, J::encode(J::documentArray(rows)), PrivateFiles::fileMode);
    folder.setFileMode(IssuedInviteStore::fileName, PrivateFiles::fileMode);
}

}  // namespace

bool IssuedInvite::isAnsweredBy(const JoinRequest& join) const {
    return join.ticketId == ticketId && join.groupId == groupId && join.inviteeDisplayName == inviteeDisplayName &&
           join.inviteeRole == inviteeRole;
}

BridgeJSONValue IssuedInvite::toJSON() const {
    BridgeJSONValue object = BridgeJSONValue::object();
    object.set("ticketId", ticketId);
    object.set("groupId", groupId);
    object.set("inviteeDisplayName", inviteeDisplayName);
    object.set("inviteeRole", inviteeRole);
    object.set("expiresAt", expiresAt);
    object.set("admittedDeviceKeyId", admittedDeviceKeyId);
    if (!retiredDeviceKeyIds.empty()) {
        BridgeJSONValue retired = BridgeJSONValue::array();
        for (const std::string& keyId : retiredDeviceKeyIds) retired.append(keyId);
        object.set("retiredDeviceKeyIds", std::move(retired));
    }
    if (!pairingNonce.empty()) object.set("pairingNonce", Base64::encode(pairingNonce));
    return object;
}

IssuedInvite IssuedInvite::decode(const nlohmann::json& object) {
    IssuedInvite invite;
    invite.ticketId = J::requiredString(object, "ticketId");
    invite.groupId = J::requiredString(object, "groupId");
    invite.inviteeDisplayName = J::requiredString(object, "inviteeDisplayName");
    invite.inviteeRole = J::requiredString(object, "inviteeRole");
    invite.expiresAt = J::requiredDate(object, "expiresAt");
    invite.admittedDeviceKeyId = J::optionalString(object, "admittedDeviceKeyId");
    if (const nlohmann::json* retired = J::optionalArray(object, "retiredDeviceKeyIds"))
        for (const nlohmann::json& keyId : *retired) invite.retiredDeviceKeyIds.push_back(J::stringValue(keyId));
    if (J::optionalMember(object, "pairingNonce")) invite.pairingNonce = DeviceDocumentJSON::requiredBytes(object, "pairingNonce");
    return invite;
}

IssuedInviteStore::IssuedInviteStore() : directory_(GroupRegistry::defaultDirectory()) {}
IssuedInviteStore::IssuedInviteStore(std::filesystem::path directory) : directory_(std::move(directory)) {}

void IssuedInviteStore::record(const IssuedInvite& invite, BridgeDate now) const {
    const HomeFolder folder = HomeFolder::open(directory_, PrivateFiles::directoryMode);
    folder.requirePrivateMode(PrivateFiles::ModePolicy::tighten);
    AssistStoreFileLock::withExclusiveLock(directory_, lockName, [&] {
        IssuedRows rows = decodeIssuedRows(folder.readIfExists(fileName, maximumIssuedFileBytes));
        std::erase_if(rows, [&](const IssuedInvite& row) { return !row.acceptsJoinsAt(now) || row.ticketId == invite.ticketId; });
        rows.push_back(invite);
        persistIssued(folder, rows);
    });
}

bool IssuedInviteStore::claim(const JoinRequest& join, BridgeDate now) const {
    const std::optional<HomeFolder> folder = HomeFolder::openIfExists(directory_);
    if (!folder || !folder->has(fileName)) return false;
    folder->requirePrivateMode(PrivateFiles::ModePolicy::tighten);
    const std::string keyId = join.inviteePublicKey.keyID();
    return AssistStoreFileLock::withExclusiveLock(directory_, lockName, [&] {
        IssuedRows rows = decodeIssuedRows(folder->readIfExists(fileName, maximumIssuedFileBytes));
        const auto found = std::find_if(rows.begin(), rows.end(), [&](const IssuedInvite& row) {
            return row.isAnsweredBy(join) && row.acceptsJoinsAt(now);
        });
        if (found == rows.end()) return false;
        // A device retired since the ticket was recorded needs a new invite to come back.
        if (std::find(found->retiredDeviceKeyIds.begin(), found->retiredDeviceKeyIds.end(), keyId) != found->retiredDeviceKeyIds.end())
            return false;
        if (found->admittedDeviceKeyId) return *found->admittedDeviceKeyId == keyId;
        found->admittedDeviceKeyId = keyId;
        std::erase_if(rows, [&](const IssuedInvite& row) { return !row.acceptsJoinsAt(now); });
        persistIssued(*folder, rows);
        return true;
    });
}

void IssuedInviteStore::retireDevice(std::string_view groupId, std::string_view deviceKeyId, BridgeDate now) const {
    const std::optional<HomeFolder> folder = HomeFolder::openIfExists(directory_);
    if (!folder || !folder->has(fileName)) return;
    folder->requirePrivateMode(PrivateFiles::ModePolicy::tighten);
    AssistStoreFileLock::withExclusiveLock(directory_, lockName, [&] {
        IssuedRows rows = decodeIssuedRows(folder->readIfExists(fileName, maximumIssuedFileBytes));
        bool changed = false;
        for (IssuedInvite& row : rows) {
            if (row.groupId != groupId || !row.acceptsJoinsAt(now)) continue;
            if (std::find(row.retiredDeviceKeyIds.begin(), row.retiredDeviceKeyIds.end(), deviceKeyId) != row.retiredDeviceKeyIds.end())
                continue;
            row.retiredDeviceKeyIds.emplace_back(deviceKeyId);
            changed = true;
        }
        if (changed) persistIssued(*folder, rows);
    });
}

std::vector<IssuedInvite> IssuedInviteStore::invites() const {
    const std::optional<HomeFolder> folder = HomeFolder::openIfExists(directory_);
    if (!folder) return {};
    return AssistStoreFileLock::withExclusiveLock(directory_, lockName,
                                                  [&] { return decodeIssuedRows(folder->readIfExists(fileName, maximumIssuedFileBytes)); });
}

}  // namespace vantle
