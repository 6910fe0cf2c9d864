// The pending peer secret entry writes and reads the bytes it wrote before its fields were declared.

#include "Vantle/DeviceRequests/OutboundPeerSecretEntryStore.h"
#include "Vantle/DeviceRequests/PeerSecretEntryReceipt.h"
#include "support/GoldenCorpus.h"

#include <gtest/gtest.h>

#include <chrono>

namespace vantle {
namespace {

using namespace vantle::testing;
using std::chrono::seconds;

// Builds one fully filled pending peer secret entry and checks that it, and the receipt made from
// it, serialise to recorded bytes. The tests share a fixed request and compare a full and a sparse
// form of each document, so a change in a field's name, order, format or treatment when unset
// shows up as a byte difference. Nothing here reads the clock or a random source: dates are
// offsets from one golden date, and key, nonce and signature bytes are constants.
PeerSecretEntryRequest entryRequest() {
    PeerSecretEntryRequest request;
    request.id = "entry-1";
    request.groupId = "group-1";
    request.project = "acme";
    request.fieldId = "field-1";
    request.fieldKey = "API_KEY";
    request.expectedKeyId = "key-9";
    request.requesterDisplayName = "Bo";
    request.requesterPublicKey = DevicePublicKey(goldenPoint(0x31));
    request.requester = "agent";
    request.reason = "Rotate the key";
    request.origin = AgentRequestOrigin{.harness = "claude", .model = "m-1", .project = "acme", .sessionId = "s-1"};
    request.nonce = Bytes(32, 0x32);
    request.createdAt = goldenDate;
    request.signature = Bytes(64, 0x33);
    return request;
}

// Each timestamp has its own offset, submitted at +1 s, decided at +2 s, placing started at +3 s
// and placed at +4 s, so two swapped date fields would change the bytes.
PendingPeerSecretEntry placedEntry() {
    return PendingPeerSecretEntry{.request = entryRequest(),
                                  .groupDisplayName = "Acme",
                                  .responderDisplayName = "Ana",
                                  .responderDeviceKeyId = "key-2",
                                  .custodyPairingVerified = true,
                                  .submittedAt = goldenDate + seconds(1),
                                  .state = PendingPeerSecretEntry::State::placed,
                                  .decidedAt = goldenDate + seconds(2),
                                  .entrantKeyId = "key-3",
                                  .placingStartedAt = goldenDate + seconds(3),
                                  .placedAt = goldenDate + seconds(4),
                                  .transactionId = "tx-1",
                                  .keyId = "key-4",
                                  .message = "Placed \"API_KEY\""};
}

TEST(DeviceRequestDocumentCorpus, PendingEntriesWriteTheRecordedBytes) {
    testing::expectGoldenDocument("Vantle/DeviceRequests/PendingPeerSecretEntry", placedEntry());
    // The sparse form names four members and leaves the others at their defaults, which pins how
    // unset values are written.
    testing::expectGoldenDocument(
        "Vantle/DeviceRequests/PendingPeerSecretEntry-empty",
        PendingPeerSecretEntry{
            .request = entryRequest(), .groupDisplayName = "Acme", .responderDisplayName = "Ana", .responderDeviceKeyId = "key-2"});
}

TEST(DeviceRequestDocumentCorpus, EntryReceiptsWriteTheRecordedBytes) {
    PendingPeerSecretEntry entry = placedEntry();
    // The quotes and the accented letter pass through JSON string escaping, and the slash in the
    // message below does too, since writers differ on whether to escape it.
    entry.groupDisplayName = "Acme \"\u00e9\"";
    entry.message = "Placed / bound";
    expectGoldenBytes("Vantle/DeviceRequests/PeerSecretEntryReceipt",
                      bridgeBytes(PeerSecretEntryReceipt::make(entry, goldenDate + seconds(5)).toJSON()));
    PendingPeerSecretEntry waiting{
        .request = entryRequest(), .groupDisplayName = "Acme", .responderDisplayName = "Ana", .responderDeviceKeyId = "key-2"};
    // The shared request sets an expected key id, so it is cleared here to cover a receipt for a
    // request without one.
    waiting.request.expectedKeyId.reset();
    expectGoldenBytes("Vantle/DeviceRequests/PeerSecretEntryReceipt-empty",
                      bridgeBytes(PeerSecretEntryReceipt::make(waiting, goldenDate + seconds(5)).toJSON()));
}

}  // namespace
}  // namespace vantle
