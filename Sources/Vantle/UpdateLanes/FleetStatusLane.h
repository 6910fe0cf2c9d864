#pragma once

// `Vantle --fleet-status`: where the computers of this computer's groups stand against the
// published release, for an operator rolling one out. Every computer pulls releases by itself;
// this lane only observes: the signed version document, each computer's latest health beacon as
// the peer status builder reports it, and the lane's own observation file. It prints one receipt
// and exits 0 when the fleet has converged, 2 when it has not or the feed could not be read.

#include "Vantle/Presence/PeerStatusLane.h"
#include "Vantle/Update/ReleaseFeed.h"
#include "Vantle/UpdateLanes/FleetObservationStore.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantleUpdateProtocol/FleetUpdatePolicy.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::FleetStatusLane {

inline constexpr std::string_view flag = "--fleet-status";
inline constexpr std::chrono::seconds versionTimeout{8};

inline constexpr std::string_view feedUnreadableNote =
    "The signed feed could not be reached, so what is published is unknown and no peer can be judged against it. This is not a "
    "report that the fleet is behind.";
inline constexpr std::string_view readingGuide =
    "Peers PULL releases; nothing is pushed. `pending` is a peer mid-cycle, not a problem. `unknown` means that peer sent no "
    "readable beacon — never that it is healthy, and never a peer to remediate. `refused` is a defect in the release itself and "
    "halts the rollout. `not-checking` is a peer that is awake and reporting but has stopped asking the feed — it will never move "
    "on its own.";

struct Row {
    std::string displayName;
    std::string project;
    bool isLocal = false;
    std::optional<std::string> appVersion;
    std::string standing;
    std::optional<std::string> summary;
    std::optional<BridgeDate> behindSince;
    std::optional<std::string> lastKnownVersion;
    std::optional<BridgeDate> lastKnownAt;
    bool reportIsFresh = false;
    bool canOpenHeartbeats = false;
    static constexpr auto fields() {
        using DocumentFields::field;
        return std::make_tuple(field("displayName", &Row::displayName), field("project", &Row::project), field("isLocal", &Row::isLocal),
                               field("appVersion", &Row::appVersion), field("standing", &Row::standing), field("summary", &Row::summary),
                               field("behindSince", &Row::behindSince), field("lastKnownVersion", &Row::lastKnownVersion),
                               field("lastKnownAt", &Row::lastKnownAt), field("reportIsFresh", &Row::reportIsFresh),
                               field("canOpenHeartbeats", &Row::canOpenHeartbeats));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
};

struct Receipt {
    std::string status = "ok";
    BridgeDate generatedAt{};
    std::optional<std::string> publishedVersion;
    std::optional<bool> converged;
    bool mustHaltRollout = false;
    std::vector<Row> peers;
    std::optional<std::string> readingNote;
    std::string note;
    static constexpr auto fields() {
        using DocumentFields::field;
        return std::make_tuple(field("status", &Receipt::status), field("generatedAt", &Receipt::generatedAt),
                               field("publishedVersion", &Receipt::publishedVersion), field("converged", &Receipt::converged),
                               field("mustHaltRollout", &Receipt::mustHaltRollout),
                               field("peers", &Receipt::peers, DocumentFields::OneWayList<Row>{}),
                               field("readingNote", &Receipt::readingNote), field("note", &Receipt::note));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
};

// The published version: the version document's manifest, verified, or nothing.
std::optional<std::string> publishedVersion(const ReleaseFeed::Perform& perform, std::string_view releaseBase,
                                            const std::optional<P256PublicKey>& key);

// At most one row per computer (this computer's row under one key, every other under its display
// name in lower case; a fresh report scores 2 and a version 1, the strictly higher score replaces
// the kept row), this computer's first, then by display name in the reader's order.
std::vector<PeerStatusLane::Row> oneRowPerMac(const std::vector<PeerStatusLane::Row>& rows);

// The row's sentence: the policy's, except for unknown, which says when it was last seen.
std::optional<std::string> summary(const FleetUpdatePolicy::Standing& standing, std::string_view publishedVersion,
                                   const std::optional<FleetObservationStore::LastSeen>& lastSeen, BridgeDate now);

// The warning about reading the whole table when no other computer is readable; nothing with
// fewer than two others or any other one judged.
std::optional<std::string> readingNote(const std::vector<Row>& rows);

// The receipt for these peer status rows at `now`. With a published version the observation
// store is read, updated and saved at `observations`; without one it is not touched.
Receipt build(BridgeDate now, const std::optional<std::string>& published, const std::vector<PeerStatusLane::Row>& statusRows,
              const std::filesystem::path& observations);

// The lane: 0 converged, 2 not (or no feed), 1 when the receipt cannot be written.
int run(const std::vector<std::string>& arguments);

}  // namespace vantle::FleetStatusLane
