// The peer status receipt writes the bytes it wrote before its fields were declared.

#include "Vantle/Presence/PeerStatusLane.h"
#include "support/GoldenCorpus.h"

#include <gtest/gtest.h>

#include <chrono>

namespace vantle {
namespace {

using namespace vantle::testing;
using std::chrono::seconds;

// Two receipts are encoded and compared with recorded bytes: one holds a nearly full row beside a
// sparse one, the other has no peers. A deliberate change of the encoded form needs new recordings
// as well.
TEST(PresenceDocumentCorpus, PeerStatusReceiptWritesTheRecordedBytes) {
    PeerHealth beacon;
    beacon.appVersion = "1.2.3";
    beacon.appInstanceCount = 1;
    beacon.assistAgentInstalled = true;
    beacon.assistAgentLoaded = false;
    beacon.activeGrantCount = 2;
    // The expiry lies 600 seconds after the update check set below, so a mix-up of the two times
    // would change the output.
    beacon.earliestGrantExpiryUnix = 1767225600;
    beacon.tunnelUp = true;
    beacon.lastUpdateCheckUnix = 1767225000;
    beacon.updateAvailable = false;
    beacon.trayRunning = true;
    beacon.permissionsGranted = true;
    beacon.footprintMB = 120;
    beacon.updateTargetVersion = "1.3.0";
    beacon.updateFailureDomain = "Other";
    beacon.assistTunnelFault = AssistTunnelFault::rendezvousPortBusy;
    beacon.updateFailureCode = -3;
    beacon.remoteLoginOn = true;
    beacon.assistServerUp = false;
    beacon.keptAwake = true;
    beacon.buildKind = PeerHealth::BuildKind::tenant;
    // The quotes and the accented letter put escaping and non-ASCII text into the recording. The
    // summary is plain input here, not computed from the beacon's faults.
    PeerStatusLane::Row full{.displayName = "Ana \"\u00e9\"",
                             .project = "acme",
                             .presence = "online",
                             .isLocal = false,
                             .health = "reported",
                             .lastSeenAt = goldenDate,
                             .reportAgeSeconds = 12,
                             .reportIsFresh = true,
                             .beacon = beacon,
                             .rendezvousCollision = "port 40001 / grant-2",
                             .canOpenHeartbeats = true,
                             .summary = "Healthy."};
    // Leaves the optional members unset, so the recording also fixes how absent values are
    // written.
    PeerStatusLane::Row bare{.displayName = "Bo", .project = "acme", .presence = "offline", .isLocal = true, .health = "unknown"};
    // The 12 seconds match the reportAgeSeconds set by hand in the full row.
    PeerStatusLane::Receipt receipt{.generatedAt = goldenDate + seconds(12), .peers = {full, bare}};
    expectGoldenBytes("Vantle/Presence/PeerStatusReceipt", bridgeBytes(receipt.toJSON()));
    expectGoldenBytes("Vantle/Presence/PeerStatusReceipt-empty", bridgeBytes(PeerStatusLane::Receipt{.generatedAt = goldenDate}.toJSON()));
}

}  // namespace
}  // namespace vantle
