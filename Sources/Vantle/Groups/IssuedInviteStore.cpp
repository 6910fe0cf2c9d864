/*
 * Decides which device key may use an issued ticket. The lane's record adds a row, the first claim
 * writes the joining key into it, and retireDevice lists keys that the row must refuse from then
 * on. Each change reads and rewrites the rows inside one hold of the file's lock, so the app and a
 * lane cannot overwrite each other's changes.
 */
#include "Vantle/Groups/IssuedInviteStore.h"

#include "VantleDeviceProtocol/GroupRegistry.h"
#include "VantlePlatform/Crypto/Base64.h"
#include "Vantle/Groups/GroupsError.h"
#include "VantlePlatform/ItemStore/ProtectedFolder.h"

#include <algorithm>
#include <utility>

namespace vantle {

bool IssuedInvite::isAnsweredBy(const JoinRequest& join) const {
    return join.ticketId == ticketId && join.groupId == groupId && join.inviteeDisplayName == inviteeDisplayName &&
           join.inviteeRole == inviteeRole;
}

std::filesystem::path IssuedInviteStore::legacyHomeDirectory() { return GroupRegistry::legacyHomeDirectory(); }

void IssuedInviteStore::record(const IssuedInvite& invite, BridgeDate now) const {
    appendReplacingTicket(invite, [&](const IssuedInvite& row) { return row.acceptsJoinsAt(now); });
}

bool IssuedInviteStore::claim(const JoinRequest& join, BridgeDate now) const {
    const std::string keyId = join.inviteePublicKey.keyID();
    // With true, a missing file returns a default bool, which is false: no record means no
    // admission.
    return withRows(true, [&](const ProtectedFolder& folder, Rows rows) {
        const auto found = std::find_if(rows.begin(), rows.end(),
                                        [&](const IssuedInvite& row) { return row.isAnsweredBy(join) && row.acceptsJoinsAt(now); });
        if (found == rows.end()) return false;
        // A device retired since the ticket was recorded needs a new invite to come back.
        if (std::find(found->retiredDeviceKeyIds.begin(), found->retiredDeviceKeyIds.end(), keyId) != found->retiredDeviceKeyIds.end())
            return false;
        // For a ticket claimed by k1, a repeated join from k1 gets true and one from k2 gets
        // false, with no write.
        if (found->admittedDeviceKeyId) return *found->admittedDeviceKeyId == keyId;
        // Set before the erase, which can move rows and leave found invalid.
        found->admittedDeviceKeyId = keyId;
        std::erase_if(rows, [&](const IssuedInvite& row) { return !row.acceptsJoinsAt(now); });
        persist(folder, rows);
        return true;
    });
}

void IssuedInviteStore::retireDevice(std::string_view groupId, std::string_view deviceKeyId, BridgeDate now) const {
    withRows(true, [&](const ProtectedFolder& folder, Rows rows) {
        bool changed = false;
        for (IssuedInvite& row : rows) {
            // Expired rows need no mark, since claim refuses them anyway.
            if (row.groupId != groupId || !row.acceptsJoinsAt(now)) continue;
            if (std::find(row.retiredDeviceKeyIds.begin(), row.retiredDeviceKeyIds.end(), deviceKeyId) != row.retiredDeviceKeyIds.end())
                continue;
            row.retiredDeviceKeyIds.emplace_back(deviceKeyId);
            changed = true;
        }
        // Retiring the same device twice therefore rewrites nothing.
        if (changed) persist(folder, rows);
    });
}

std::vector<IssuedInvite> IssuedInviteStore::invites() const {
    // Rows past their join deadline are included until a write drops them.
    return withRows(true, [](const ProtectedFolder&, Rows rows) { return rows; });
}

}  // namespace vantle
