/*
 * Keeps invite preauthorizations in a protected folder and treats a row as usable only while it is
 * live. A row lives until its join deadline; once a device key is bound, its lifetime runs from
 * the moment of binding instead. Reading, binding and removing work on the rows that withRows
 * hands to a callback, and the two that change them write the result back with persist.
 */
#include "Vantle/Groups/InviteAccessPreauthorizationStore.h"

#include "Vantle/Groups/GroupsError.h"
#include "VantlePlatform/ItemStore/ProtectedFolder.h"
#include "VantlePlatform/Files/UserFolders.h"

#include <algorithm>

namespace vantle {

// Both limits are exclusive: at the exact deadline the row is no longer live.
bool InviteAccessPreauthorization::isLive(BridgeDate now) const {
    if (boundAt) return now < *boundAt + boundLifetime;
    return now < joinDeadline;
}

namespace {

using PreauthorizationRows = std::vector<InviteAccessPreauthorization>;

PreauthorizationRows livePreauthorizationRows(PreauthorizationRows rows, BridgeDate now) {
    std::erase_if(rows, [&](const InviteAccessPreauthorization& row) { return !row.isLive(now); });
    return rows;
}

}  // namespace

std::filesystem::path InviteAccessPreauthorizationStore::legacyHomeDirectory() { return UserFolders::vantleSupport() / "Vidaze" / "v1"; }

bool InviteAccessPreauthorizationStore::hasFile() const { return ProtectedFolder::open(folder()).files().has(fileName); }

std::vector<InviteAccessPreauthorization> InviteAccessPreauthorizationStore::preauthorizations(BridgeDate now) const {
    return withRows(false,
                    [&](const ProtectedFolder&, PreauthorizationRows rows) { return livePreauthorizationRows(std::move(rows), now); });
}

void InviteAccessPreauthorizationStore::add(const InviteAccessPreauthorization& row, BridgeDate now) const {
    appendReplacingTicket(row, [&](const InviteAccessPreauthorization& other) { return other.isLive(now); });
}

std::optional<InviteAccessPreauthorization> InviteAccessPreauthorizationStore::bind(const JoinRequest& join, BridgeDate now) const {
    const std::string keyId = join.inviteePublicKey.keyID();
    return withRows(false, [&](const ProtectedFolder& folder, PreauthorizationRows rows) -> std::optional<InviteAccessPreauthorization> {
        // Expired rows go first, so a late join request cannot bind one.
        PreauthorizationRows kept = livePreauthorizationRows(std::move(rows), now);
        const auto found = std::find_if(kept.begin(), kept.end(), [&](const InviteAccessPreauthorization& row) {
            return row.ticketId == join.ticketId && row.groupId == join.groupId && row.inviteeDisplayName == join.inviteeDisplayName;
        });
        if (found == kept.end()) return std::nullopt;
        // A repeated request with the same key gets the row back unchanged; boundAt does not move,
        // so retrying cannot extend the lifetime. A different key gets nothing.
        if (found->responderDeviceKeyId) {
            if (*found->responderDeviceKeyId == keyId) return *found;
            return std::nullopt;
        }
        found->responderDeviceKeyId = keyId;
        found->boundAt = now;
        const InviteAccessPreauthorization bound = *found;
        // Writes only the filtered rows, so a new binding also clears expired ones from the store.
        persist(folder, kept);
        return bound;
    });
}

// Ignores liveness: every row with the ticket goes, and other rows stay even if expired.
void InviteAccessPreauthorizationStore::remove(std::string_view ticketId) const {
    withRows(false, [&](const ProtectedFolder& folder, PreauthorizationRows rows) {
        std::erase_if(rows, [&](const InviteAccessPreauthorization& row) { return row.ticketId == ticketId; });
        persist(folder, rows);
    });
}

}  // namespace vantle
