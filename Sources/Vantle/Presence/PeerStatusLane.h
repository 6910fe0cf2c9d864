#pragma once

// `Vantle --peer-status [<name>] [--group <project>]`: for each party of this computer's groups,
// its own included, what that party's computer last reported about its health on the presence
// heartbeat, whether the report is fresh, and a one-line summary for the operator. A run is one
// presence exchange (so it also sends this computer's heartbeat and health), one ledger merge and
// one JSON document on standard output.

#include "VantleDocuments/BridgeJSON.h"
#include "VantleRelayProtocol/PeerHealth.h"
#include "VantleRelayProtocol/PresenceAggregation.h"
#include "VantleDocuments/DocumentFields.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {
class PresenceObservationLedger;
class PresenceRuntime;
struct RendezvousCollisionReport;
}  // namespace vantle

namespace vantle::PeerStatusLane {

inline constexpr std::string_view flag = "--peer-status";
inline constexpr std::string_view usage = "Usage: Vantle --peer-status [<name>] [--group <project>]";
inline constexpr std::string_view note =
    "Health comes from the peer's own beacon on the presence heartbeat. `unknown` means that peer sent no report \xE2\x80\x94 "
    "an older build, or not running \xE2\x80\x94 never that it is healthy. `unreadable` means this registry lacks the public "
    "key needed to open a report.";
inline constexpr std::string_view encodingFailureMessage = "Could not encode peer status";

// A report at most this many whole seconds old is fresh.
inline constexpr std::int64_t freshReportSeconds = 45;

struct Options {
    std::optional<std::string> nameFilter;
    std::optional<std::string> projectFilter;
    friend bool operator==(const Options&, const Options&) = default;
};

// The arguments after the flag, in any order: "--group" takes the next argument whatever it is;
// any other argument beginning with "--", and a "--group" with nothing after it, refuse (nothing);
// any other argument is the name filter. A later one replaces an earlier one.
std::optional<Options> parse(const std::vector<std::string>& arguments);

struct Row {
    std::string displayName;
    std::string project;
    std::string presence;
    bool isLocal = false;
    std::string health;
    std::optional<BridgeDate> lastSeenAt;
    std::optional<std::int64_t> reportAgeSeconds;
    bool reportIsFresh = false;
    PeerHealth beacon;
    std::optional<std::string> rendezvousCollision;
    bool canOpenHeartbeats = false;
    std::string summary;

    // The beacon's facts under their own names, but the two Unix times as points in time and
    // without the permissions, reasons, kept-awake and profile facts (the reasons show in the
    // summary only).
    BridgeJSONValue toJSON() const;
};

struct Receipt {
    std::string status = "ok";
    BridgeDate generatedAt{};
    std::vector<Row> peers;
    std::string note{PeerStatusLane::note};

    static constexpr auto fields() {
        using DocumentFields::field;
        return std::make_tuple(field("status", &Receipt::status), field("generatedAt", &Receipt::generatedAt),
                               field("peers", &Receipt::peers, DocumentFields::OneWayList<Row>{}), field("note", &Receipt::note));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
};

// What the summary needs of a party row.
struct SummarySubject {
    bool isLocal = false;
    std::string presence;               // the row status's text
    std::string unreadableExplanation;  // the row's sentence for an unreadable peer
};

// The one-line summary of a row.
std::string summary(const PeerHealth& health, const SummarySubject& party, bool fresh, bool canOpenHeartbeats,
                    const std::optional<std::string>& rendezvousCollision);

// The seconds from lastSeenAt to now, cut toward zero; negative for a time after now.
std::int64_t ageSeconds(BridgeDate lastSeenAt, BridgeDate now);

// One row of the document for a party row: this computer's own beacon for its own row, the
// decoded heartbeat tokens for a peer's.
Row makeRow(const PresencePartyRow& party, const PeerHealth& localBeacon, BridgeDate now,
            const std::vector<RendezvousCollisionReport>& collisions);

// The document at `now`. Never fails: no identity gives no rows; a failed exchange gives rows of
// the stored ledger; a failed merge those of this exchange; an unreadable registry no rows.
Receipt build(const Options& options, BridgeDate now, const PresenceRuntime& runtime, const PresenceObservationLedger& ledger);

// The lane, given its arguments (the flag first): 64 for a grammar error; 1 when the document
// cannot be encoded (an error document is written instead) or cannot be written whole; else 0.
int run(const std::vector<std::string>& arguments);

}  // namespace vantle::PeerStatusLane
