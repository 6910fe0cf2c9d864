#pragma once

// Port collisions among this computer's outbound assist grants: two live grants naming the same
// connector host and rendezvous port, of which only the first tunnel works. A report names the
// grant that most likely holds the port (the oldest), lists the blocked ones, and writes the fix
// as ready-to-run commands. The status lanes compute reports on demand from the stored grants and
// the current time; nothing is stored.

#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

// The seven facts of an outbound grant that the report reads, so that any store can supply them.
struct OutboundGrantFacts {
    std::string requestId;
    std::optional<std::string> project;
    std::string responderDisplayName;
    BridgeDate expiresAt{};
    std::string sshHost;
    std::int64_t sshPort = 0;
    BridgeDate createdAt{};
};

struct RendezvousCollisionReport {
    struct Party {
        std::string requestId;
        std::string responderDisplayName;
        std::optional<std::string> project;
        BridgeDate createdAt{};

        static constexpr auto fields() {
            using DocumentFields::field;
            return std::make_tuple(field("requestId", &Party::requestId), field("responderDisplayName", &Party::responderDisplayName),
                                   field("project", &Party::project), field("createdAt", &Party::createdAt));
        }
        BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
        friend bool operator==(const Party&, const Party&) = default;
    };

    std::string sshHost;
    std::int64_t port = 0;
    Party likelyHolder;
    std::vector<Party> blocked;  // oldest first; never empty
    std::string fix;

    static constexpr auto fields() {
        using DocumentFields::field;
        return std::make_tuple(field("sshHost", &RendezvousCollisionReport::sshHost), field("port", &RendezvousCollisionReport::port),
                               field("likelyHolder", &RendezvousCollisionReport::likelyHolder, DocumentFields::OneWayDocument<Party>{}),
                               field("blocked", &RendezvousCollisionReport::blocked, DocumentFields::OneWayList<Party>{}),
                               field("fix", &RendezvousCollisionReport::fix));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    friend bool operator==(const RendezvousCollisionReport&, const RendezvousCollisionReport&) = default;

    // Live grants only (expiresAt later than now), grouped by host (ascending), then by port
    // (ascending). Cannot fail.
    static std::vector<RendezvousCollisionReport> detect(const std::vector<OutboundGrantFacts>& grants, BridgeDate now);
    // The line for a peer (exact display name): the first report naming it as blocked or as the
    // holder decides; nothing when no report names it.
    static std::optional<std::string> summary(std::string_view displayName, const std::vector<RendezvousCollisionReport>& reports);
};

}  // namespace vantle
