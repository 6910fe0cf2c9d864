#include "Vantle/Groups/IssuedInviteStore.h"

#include "VantleDeviceProtocol/GroupRegistry.h"
#include "VantlePlatform/Crypto/Base64.h"
#include "Vantle/Groups/GroupsError.h"
#include "VantlePlatform/ItemStore/ProtectedFolder.h"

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

IssuedInviteStore::IssuedInviteStore(std::filesystem::path protectedFolder) : folder_(std::move(protectedFolder)) {}

std::filesystem::path IssuedInviteStore::legacyHomeDirectory() { return GroupRegistry::legacyHomeDirectory(); }

bool IssuedInviteStore::decodes(ByteView bytes) {
    (void)decodeIssuedRows(Bytes(bytes.begin(), bytes.end()));
    return true;
}

template <class Body>
static auto withIssuedInvites(const std::filesystem::path& relative, bool onlyWhenStored, Body body)
    -> decltype(body(std::declval<const ProtectedFolder&>(), IssuedRows{})) {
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
        const auto found = std::find_if(rows.begin(), rows.end(),
                                        [&](const IssuedInvite& row) { return row.isAnsweredBy(join) && row.acceptsJoinsAt(now); });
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
