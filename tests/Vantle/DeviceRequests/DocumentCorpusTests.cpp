// The pending peer secret entry writes and reads the bytes it wrote before its fields were declared.

#include "Vantle/DeviceRequests/OutboundPeerSecretEntryStore.h"
#include "support/GoldenCorpus.h"

#include <gtest/gtest.h>

#include <chrono>

namespace vantle {
namespace {

using std::chrono::seconds;

const BridgeDate created = BridgeDate(seconds(1767225600));  // 2026-01-01T00:00:00Z

PeerSecretEntryRequest entryRequest() {
    Bytes point(65, 0x31);
    point[0] = 0x04;
    PeerSecretEntryRequest request;
    request.id = "entry-1";
    request.groupId = "group-1";
    request.project = "acme";
    request.fieldId = "field-1";
    request.fieldKey = "API_KEY";
    request.expectedKeyId = "key-9";
    request.requesterDisplayName = "Bo";
    request.requesterPublicKey = DevicePublicKey(point);
    request.requester = "agent";
    request.reason = "Rotate the key";
    request.origin = AgentRequestOrigin{.harness = "claude", .model = "m-1", .project = "acme", .sessionId = "s-1"};
    request.nonce = Bytes(32, 0x32);
    request.createdAt = created;
    request.signature = Bytes(64, 0x33);
    return request;
}

TEST(DeviceRequestDocumentCorpus, PendingEntriesWriteTheRecordedBytes) {
    PendingPeerSecretEntry entry{.request = entryRequest(),
                                 .groupDisplayName = "Acme",
                                 .responderDisplayName = "Ana",
                                 .responderDeviceKeyId = "key-2",
                                 .custodyPairingVerified = true,
                                 .submittedAt = created + seconds(1),
                                 .state = PendingPeerSecretEntry::State::placed,
                                 .decidedAt = created + seconds(2),
                                 .entrantKeyId = "key-3",
                                 .placingStartedAt = created + seconds(3),
                                 .placedAt = created + seconds(4),
                                 .transactionId = "tx-1",
                                 .keyId = "key-4",
                                 .message = "Placed \"API_KEY\""};
    testing::expectGoldenDocument("Vantle/DeviceRequests/PendingPeerSecretEntry", entry);
    testing::expectGoldenDocument(
        "Vantle/DeviceRequests/PendingPeerSecretEntry-empty",
        PendingPeerSecretEntry{
            .request = entryRequest(), .groupDisplayName = "Acme", .responderDisplayName = "Ana", .responderDeviceKeyId = "key-2"});
}

}  // namespace
}  // namespace vantle
