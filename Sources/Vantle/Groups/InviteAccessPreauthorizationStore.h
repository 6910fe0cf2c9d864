#pragma once

// The access requests an invite asked for, kept on the inviting machine between the invite and the
// invitee's join: the invitee has no device key until it joins, so the request cannot be sent
// before. The invite lane adds a row before it uploads the ticket; the running app's pending-join
// poll binds the row to the key of the device that joined; the delivery of invite access requests
// sends the bound rows and removes them.
//
// One small JSON array, invite-access-requests.json, in the folder "Invites/v1" of the user's
// protected state folder (ProtectedFolder.h; 0700, the file 0600, replaced whole): a row decides
// which access a joining key is granted, so only the app and its lanes may write it. Every
// operation, reads included, holds the lock ".invite-access-requests.lock", so the app and the
// lanes can share the file.
//
// Liveness: an unbound row is live while now < joinDeadline; a bound one while
// now < boundAt + 48 h, whatever its deadline. An expired row is never returned or bound, and
// leaves the file when add or bind next rewrites it.

#include "Vantle/Groups/InviteRecordFile.h"
#include "VantleDeviceProtocol/InviteAccessRequest.h"
#include "VantleDeviceProtocol/JoinRequest.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantlePlatform/Base/Bytes.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

struct InviteAccessPreauthorization {
    std::string ticketId;
    std::string groupId;
    std::string project;
    std::string inviteeDisplayName;
    InviteAccessRequest accessRequest;
    BridgeDate createdAt{};
    BridgeDate joinDeadline{};
    std::optional<std::string> responderDeviceKeyId;  // absent until bound
    std::optional<BridgeDate> boundAt;                // absent until bound

    // How long a bound row stays live after its binding.
    static constexpr std::chrono::seconds boundLifetime{172800};

    bool isLive(BridgeDate now) const;

    static constexpr auto fields() {
        using DocumentFields::field;
        return std::make_tuple(field("ticketId", &InviteAccessPreauthorization::ticketId),
                               field("groupId", &InviteAccessPreauthorization::groupId),
                               field("project", &InviteAccessPreauthorization::project),
                               field("inviteeDisplayName", &InviteAccessPreauthorization::inviteeDisplayName),
                               field("accessRequest", &InviteAccessPreauthorization::accessRequest),
                               field("createdAt", &InviteAccessPreauthorization::createdAt),
                               field("joinDeadline", &InviteAccessPreauthorization::joinDeadline),
                               field("responderDeviceKeyId", &InviteAccessPreauthorization::responderDeviceKeyId),
                               field("boundAt", &InviteAccessPreauthorization::boundAt));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    // Every member but the two optional ones is required; unknown members are ignored. Throws
    // DocumentError.
    static InviteAccessPreauthorization decode(const nlohmann::json& object) {
        return DocumentFields::decode<InviteAccessPreauthorization>(object);
    }

    friend bool operator==(const InviteAccessPreauthorization&, const InviteAccessPreauthorization&) = default;
};

class InviteAccessPreauthorizationStore : public InviteRecordFile<InviteAccessPreauthorizationStore, InviteAccessPreauthorization> {
public:
    static constexpr std::string_view fileName = "invite-access-requests.json";
    static constexpr std::string_view lockName = "invite-access-requests";

    using InviteRecordFile::InviteRecordFile;

    // The store's old place in the home (the assist store folder, ~/.local/share/Vantle/Vidaze/v1):
    // read only by the one-time adoption of its records.
    static std::filesystem::path legacyHomeDirectory();

    // Whether the store's file exists (no lock taken); the folder is made when missing.
    bool hasFile() const;
    // The live rows, in file order. Writes nothing.
    std::vector<InviteAccessPreauthorization> preauthorizations(BridgeDate now) const;
    // Keeps the live rows of other tickets, then appends the new row.
    void add(const InviteAccessPreauthorization& row, BridgeDate now) const;
    // The first live row of the join's ticket, group and invitee name: bound to the joined
    // device's key id at now when unbound (the file rewritten), returned unchanged when already
    // bound to that key (nothing written); nothing for no row or a row bound to another key.
    std::optional<InviteAccessPreauthorization> bind(const JoinRequest& join, BridgeDate now) const;
    // Drops every row of the ticket, live or not, and writes in every case.
    void remove(std::string_view ticketId) const;
};

}  // namespace vantle
