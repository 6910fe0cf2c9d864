// The assist records write and read the bytes they wrote before their fields were declared.

#include "Vantle/Assist/AssistGrantStore.h"
#include "Vantle/Assist/OutboundAccessRequestStore.h"
#include "Vantle/Assist/OutboundAssistStore.h"
#include "support/GoldenCorpus.h"

#include <gtest/gtest.h>

#include <chrono>

namespace vantle {
namespace {

using namespace vantle::testing;
using std::chrono::seconds;

AccessRequest accessRequest() {
    AccessRequest request;
    request.id = "access-1";
    request.groupId = "group-1";
    request.requesterDisplayName = "Bo";
    request.requesterPublicKey = DevicePublicKey(goldenPoint(0x21));
    request.sshPublicKey = "ssh-ed25519 AAAA bo@desk";
    request.reason = "Fix the build";
    request.requestedDays = 2;
    request.nonce = Bytes(32, 0x22);
    request.createdAt = goldenDate;
    request.signature = Bytes(64, 0x23);
    return request;
}

TEST(AssistDocumentCorpus, GrantRecordsWriteTheRecordedBytes) {
    StoredAssistGrant grant{.requestId = "access-1",
                            .requesterName = "Bo",
                            .expiresAt = goldenDate + seconds(86400),
                            .host = "127.0.0.1",
                            .port = 2222,
                            .user = "bo",
                            .createdAt = goldenDate,
                            .groupId = "group-1",
                            .requesterKeyId = "key-1"};
    testing::expectGoldenDocument("Vantle/Assist/StoredAssistGrant", grant);
    grant.groupId.reset();
    grant.requesterKeyId.reset();
    testing::expectGoldenDocument("Vantle/Assist/StoredAssistGrant-empty", grant);

    AccessLifecycleEvidence evidence{.targetDeviceId = "key-2",
                                     .locallyRecorded = true,
                                     .relaySubmittedAt = goldenDate + seconds(1),
                                     .peerFetchedAt = goldenDate + seconds(2),
                                     .appPresentationEventAt = goldenDate + seconds(3),
                                     .signedHumanDecisionAt = goldenDate + seconds(4),
                                     .grantActive = true,
                                     .connectorListening = false,
                                     .strictSSHIdentityProven = true};
    testing::expectGoldenDocument("Vantle/Assist/AccessLifecycleEvidence", evidence);
    testing::expectGoldenDocument("Vantle/Assist/AccessLifecycleEvidence-empty", AccessLifecycleEvidence{.targetDeviceId = "key-2"});

    OutboundAssistGrant outbound{.requestId = "access-1",
                                 .groupDisplayName = "Acme",
                                 .project = "acme",
                                 .responderDisplayName = "Ana",
                                 .expiresAt = goldenDate + seconds(86400),
                                 .sshHost = "host.example",
                                 .sshPort = 22,
                                 .sshUser = "ana",
                                 .tunnelPublicKey = "ssh-ed25519 BBBB",
                                 .localUser = "bo",
                                 .hostPublicKey = "ssh-ed25519 CCCC",
                                 .connect = "ssh -p 22 ana@host.example",
                                 .createdAt = goldenDate,
                                 .lifecycle = evidence,
                                 .responderDeviceKeyId = "key-2",
                                 .groupId = "group-1"};
    testing::expectGoldenDocument("Vantle/Assist/OutboundAssistGrant", outbound);
    testing::expectGoldenDocument("Vantle/Assist/OutboundAssistGrant-empty", OutboundAssistGrant{.requestId = "access-2",
                                                                                                 .groupDisplayName = "Acme",
                                                                                                 .responderDisplayName = "Ana",
                                                                                                 .expiresAt = goldenDate,
                                                                                                 .sshHost = "h",
                                                                                                 .sshPort = 1,
                                                                                                 .sshUser = "u",
                                                                                                 .createdAt = goldenDate});
}

TEST(AssistDocumentCorpus, OutboundRequestsWriteTheRecordedBytes) {
    AccessObservationState state{.appInstanceId = "instance-1",
                                 .appVersion = "1.2.3",
                                 .peerFetchedAt = goldenDate + seconds(5),
                                 .appPresentationEventAt = goldenDate + seconds(6),
                                 .canonicalDocuments = {Bytes{'{', '}'}, Bytes(3, 0xff)}};
    testing::expectGoldenDocument("Vantle/Assist/AccessObservationState", state);
    testing::expectGoldenDocument("Vantle/Assist/AccessObservationState-empty",
                                  AccessObservationState{.appInstanceId = "instance-2", .appVersion = "1.0"});

    PendingOutboundAccessRequest pending{.request = accessRequest(),
                                         .groupDisplayName = "Acme",
                                         .project = "acme",
                                         .responderDisplayName = "Ana",
                                         .responderDeviceKeyId = "key-2",
                                         .jumpUser = "jump",
                                         .submittedAt = goldenDate + seconds(1),
                                         .canonicalSubmittedAt = goldenDate + seconds(2),
                                         .observationState = state};
    pending.request.authorizationSignature = Bytes(64, 0x24);
    pending.request.rendezvousPort = 40001;
    pending.request.rendezvousSignature = Bytes(64, 0x25);
    testing::expectGoldenDocument("Vantle/Assist/PendingOutboundAccessRequest", pending);
    testing::expectGoldenDocument("Vantle/Assist/PendingOutboundAccessRequest-empty",
                                  PendingOutboundAccessRequest{.request = accessRequest(),
                                                               .groupDisplayName = "Acme",
                                                               .project = "acme",
                                                               .responderDisplayName = "Ana",
                                                               .responderDeviceKeyId = "key-2"});
}

}  // namespace
}  // namespace vantle
