#pragma once

// The enrollment tickets this machine issued, so that the running app admits into its groups only
// devices that answer one of them. The relay has no sign-in: without this record, anyone who can
// post to it and knows a group's id and this machine's key id could send a well-signed join and
// become a member without ever hearing a code.
//
// The invite lane records each ticket (after the device owner's password, before the upload); the
// pending-join poll claims it for the first device key whose valid join names it, and a ticket
// claimed by one key admits no other. A ticket answers joins until one day after its expiry, the
// same deadline the invite's access request keeps; a row is dropped from the file on the first
// write after that. A device retired from the group is written into every row of that group it
// could still answer, so that re-sending its old join does not bring it back; a ticket issued
// after the retirement admits it again.
//
// issued-invites.json in the folder "Invites/v1" of the user's protected state folder
// (ProtectedFolder.h), 0600 in a 0700 folder reached by descriptor, replaced whole under its own
// lock (".issued-invites.lock"). A ticket decides which key may join a group, so the record is
// kept where only the app and its lanes can write it, never in the home.

#include "Vantle/Groups/InviteRecordFile.h"
#include "VantleDeviceProtocol/JoinRequest.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vantle {

struct IssuedInvite {
    std::string ticketId;
    std::string groupId;
    std::string inviteeDisplayName;
    std::string inviteeRole;  // a PartyRole raw value
    BridgeDate expiresAt{};
    std::optional<std::string> admittedDeviceKeyId;  // the key that answered it, once one did
    // Devices retired from the group while the ticket was live: none of them is admitted by it.
    // Written only when not empty, so a file without retirements keeps its earlier form.
    std::vector<std::string> retiredDeviceKeyIds;
    // The pairing nonce the ticket committed to, revealed to the admitted device once its join is
    // in. Written only when not empty: a row from an earlier version has none and reveals nothing.
    Bytes pairingNonce;

    // How long after the ticket's expiry a join for it is still taken.
    static constexpr std::chrono::seconds joinGrace{86400};

    bool acceptsJoinsAt(BridgeDate now) const { return now < expiresAt + joinGrace; }
    // Whether the join answers this ticket: same ticket, group, invitee name and role.
    bool isAnsweredBy(const JoinRequest& join) const;

    static constexpr auto fields() {
        using DocumentFields::field;
        return std::make_tuple(
            field("ticketId", &IssuedInvite::ticketId), field("groupId", &IssuedInvite::groupId),
            field("inviteeDisplayName", &IssuedInvite::inviteeDisplayName), field("inviteeRole", &IssuedInvite::inviteeRole),
            field("expiresAt", &IssuedInvite::expiresAt), field("admittedDeviceKeyId", &IssuedInvite::admittedDeviceKeyId),
            field("retiredDeviceKeyIds", &IssuedInvite::retiredDeviceKeyIds, DocumentFields::OmittedWhenEmpty<std::vector<std::string>>{}),
            field("pairingNonce", &IssuedInvite::pairingNonce, DocumentFields::OmittedWhenEmpty<Bytes>{}));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    static IssuedInvite decode(const nlohmann::json& object) { return DocumentFields::decode<IssuedInvite>(object); }
    friend bool operator==(const IssuedInvite&, const IssuedInvite&) = default;
};

class IssuedInviteStore : public InviteRecordFile<IssuedInviteStore, IssuedInvite> {
public:
    static constexpr std::string_view fileName = "issued-invites.json";
    static constexpr std::string_view lockName = "issued-invites";

    using InviteRecordFile::InviteRecordFile;

    // The store's old place in the home (beside the old group registry): read only by the one-time
    // adoption of its records.
    static std::filesystem::path legacyHomeDirectory();

    // Appends the ticket (a row of the same ticket id is replaced); rows past their join deadline
    // are dropped.
    void record(const IssuedInvite& invite, BridgeDate now) const;
    // Whether the join may be admitted: a recorded ticket it answers, within its join deadline,
    // not claimed by another key, the join's key not retired since the ticket was recorded. The first claim records the join's key; a claim
    // by the key that already holds the ticket is granted again without a write. Throws the file's errors; a missing file answers false and
    // creates nothing.
    bool claim(const JoinRequest& join, BridgeDate now) const;
    // Records that the device left the group: no ticket recorded until now admits it any more.
    // Called inside the registry's hold of the retirement, before the group is written. A missing
    // file or a group with no row creates and writes nothing. Throws the file's errors.
    void retireDevice(std::string_view groupId, std::string_view deviceKeyId, BridgeDate now) const;
    // Every row, as stored (for tests and the status views).
    std::vector<IssuedInvite> invites() const;
};

}  // namespace vantle
