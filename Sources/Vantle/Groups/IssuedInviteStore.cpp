#include "Vantle/Groups/IssuedInviteStore.h"

#include "VantleDeviceProtocol/DeviceDocumentJSON.h"
#include "VantleDeviceProtocol/GroupRegistry.h"
#include "VantlePlatform/Base64.h"
#include "VantleDocuments/AgentBridgeError.h"
#include "VantlePlatform/ProtectedFolder.h"

#include <algorithm>
#include <utility>

namespace vantle {

namespace J = BridgeJSON;

namespace {

constexpr std::size_t maximumIssuedFileBytes = 4 * 1024 * 1024;
constexpr std::string_view issuedLockFile = ".issued-invites.lock";

using IssuedRows = std::vector<IssuedInvite>;

IssuedRows decodeIssuedRows(const std::optional<Bytes>& bytes) {
    IssuedRows rows;
    if (!bytes) return rows;
    const nlohmann::json document = J::decode(ByteView(*bytes));
    if (!document.is_array()) throw DocumentError(DocumentError::Case::typeMismatch);
    for (const nlohmann::json& row : document) rows.push_back(IssuedInvite::decode(row));
    return rows;
}

void persistIssued(const ProtectedFolder& folder, const IssuedRows& rows) {
    const Bytes document = J::encode(J::documentArray(rows));
    folder.writeAtomically(IssuedInviteStore::fileName, ByteView(document));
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

IssuedInviteStore::IssuedInviteStore(std::filesystem::path protectedFolder) : folder_(std::move(protectedFolder)) {}

std::filesystem::path IssuedInviteStore::legacyHomeDirectory() { return GroupRegistry::legacyHomeDirectory(); }

bool IssuedInviteStore::decodes(ByteView bytes) {
    (void)decodeIssuedRows(Bytes(bytes.begin(), bytes.end()));
    return true;
}

template <class Body>
static auto withIssuedInvites(const std::filesystem::path& relative, bool onlyWhenStored, Body body) -> decltype(body(std::declval<const ProtectedFolder&>(), IssuedRows{})) {
    const ProtectedFolder folder = ProtectedFolder::open(relative);
    using Result = decltype(body(folder, IssuedRows{}));
    if (onlyWhenStored && !folder.files().has(IssuedInviteStore::fileName)) return Result();
    const FileDescriptor lock = folder.lockFile(issuedLockFile);
    return body(folder, decodeIssuedRows(folder.readOwnPrivateIfExists(IssuedInviteStore::fileName, maximumIssuedFileBytes)));
}

void IssuedInviteStore::record(const IssuedInvite& invite, BridgeDate now) const {
    withIssuedInvites(folder_, false, [&](const ProtectedFolder& folder, IssuedRows rows) {
        std::erase_if(rows, [&](const IssuedInvite& row) { return !row.acceptsJoinsAt(now) || row.ticketId == invite.ticketId; });
        rows.push_back(invite);
        persistIssued(folder, rows);
    });
}

bool IssuedInviteStore::claim(const JoinRequest& join, BridgeDate now) const {
    const std::string keyId = join.inviteePublicKey.keyID();
    return withIssuedInvites(folder_, true, [&](const ProtectedFolder& folder, IssuedRows rows) {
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
        persistIssued(folder, rows);
        return true;
    });
}

void IssuedInviteStore::retireDevice(std::string_view groupId, std::string_view deviceKeyId, BridgeDate now) const {
    withIssuedInvites(folder_, true, [&](const ProtectedFolder& folder, IssuedRows rows) {
        bool changed = false;
        for (IssuedInvite& row : rows) {
            if (row.groupId != groupId || !row.acceptsJoinsAt(now)) continue;
            if (std::find(row.retiredDeviceKeyIds.begin(), row.retiredDeviceKeyIds.end(), deviceKeyId) != row.retiredDeviceKeyIds.end())
                continue;
            row.retiredDeviceKeyIds.emplace_back(deviceKeyId);
            changed = true;
        }
        if (changed) persistIssued(folder, rows);
    });
}

std::vector<IssuedInvite> IssuedInviteStore::invites() const {
    return withIssuedInvites(folder_, true, [](const ProtectedFolder&, IssuedRows rows) { return rows; });
}

}  // namespace vantle
