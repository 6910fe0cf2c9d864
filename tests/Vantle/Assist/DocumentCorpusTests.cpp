// The assist records and lane receipts write (and the records read) the bytes they wrote before
// their fields were declared.

#include "Vantle/Assist/AssistConnectorReconciliation.h"
#include "Vantle/Assist/AssistCutLane.h"
#include "Vantle/Assist/AssistGrantStore.h"
#include "Vantle/Assist/AssistKeyLane.h"
#include "Vantle/Assist/AssistReprovisionLane.h"
#include "Vantle/Assist/AssistRevocation.h"
#include "Vantle/Assist/AssistSessionLogStore.h"
#include "Vantle/Assist/AssistTunnelKeyOfferIntake.h"
#include "Vantle/Assist/OutboundAccessRequestStore.h"
#include "Vantle/Assist/OutboundAssistStore.h"
#include "support/GoldenCorpus.h"

#include <gtest/gtest.h>

#include <chrono>

namespace vantle {
namespace {

using std::chrono::seconds;
using testing::bridgeBytes;
using testing::expectGoldenBytes;
using testing::expectGoldenDocument;
using testing::goldenDate;
using testing::goldenPoint;

// Builds assist records and lane receipts from fixed values and compares the bytes they produce
// with golden documents stored by name. Records are handed over whole, while receipts go through
// their own toJSON and bridgeBytes first. Session log entries are also decoded from the stored
// bytes and written again. Most types appear twice, once filled in and once under a name ending in
// "-empty" with optional parts left out. Dates are goldenDate plus fixed offsets and keys are
// constants, so the output is the same on each run, and changing a literal here changes the bytes
// that are compared.
AccessRequest accessRequest() {
    AccessRequest request;
    request.id = "access-1";
    request.groupId = "group-1";
    request.requesterDisplayName = "Bo";
    // A freshly generated key would differ on each run and could never match stored bytes.
    request.requesterPublicKey = DevicePublicKey(goldenPoint(0x21));
    request.sshPublicKey = "ssh-ed25519 AAAA bo@desk";
    request.reason = "Fix the build";
    request.requestedDays = 2;
    // The byte fields have different fill values, 0x22 here, 0x23 for the signature and 0x24 and
    // 0x25 further down, so two fields written in each other's place show up in the bytes.
    request.nonce = Bytes(32, 0x22);
    request.createdAt = goldenDate;
    // Filler of signature length, not computed from the request; only the way it is written
    // matters here.
    request.signature = Bytes(64, 0x23);
    return request;
}

TEST(AssistDocumentCorpus, GrantRecordsWriteTheRecordedBytes) {
    // Designated initializers must follow the order in which the fields are declared, so
    // reordering the struct's fields stops this from compiling.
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
    // The same grant is used again, so the two documents can differ only in how these two absent
    // values are written.
    grant.groupId.reset();
    grant.requesterKeyId.reset();
    testing::expectGoldenDocument("Vantle/Assist/StoredAssistGrant-empty", grant);

    // The four dates lie 1 to 4 s after goldenDate and so are all different; a date written under
    // another one's name changes the bytes. One flag is false among true ones, so both values are
    // covered.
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
    // Only the device id is given. The document therefore also fixes the defaults of the flags and
    // how missing dates are written.
    testing::expectGoldenDocument("Vantle/Assist/AccessLifecycleEvidence-empty", AccessLifecycleEvidence{.targetDeviceId = "key-2"});

    // The evidence from above is nested here as the lifecycle, so a change to its fields or its
    // format affects this document as well as its own.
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
    // Leaves out the project, both public keys, the local user, the connect command, the
    // lifecycle, the responder's device key id and the group id.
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
    // The second document is three 0xff bytes, which are not valid UTF-8, so the field has to
    // carry arbitrary bytes and not just JSON text like the first.
    AccessObservationState state{.appInstanceId = "instance-1",
                                 .appVersion = "1.2.3",
                                 .peerFetchedAt = goldenDate + seconds(5),
                                 .appPresentationEventAt = goldenDate + seconds(6),
                                 .canonicalDocuments = {Bytes{'{', '}'}, Bytes(3, 0xff)}};
    testing::expectGoldenDocument("Vantle/Assist/AccessObservationState", state);
    // Without dates or documents, this covers an observation that has recorded nothing yet and an
    // empty document list.
    testing::expectGoldenDocument("Vantle/Assist/AccessObservationState-empty",
                                  AccessObservationState{.appInstanceId = "instance-2", .appVersion = "1.0"});

    // Nests both the access request and the observation state, so a change in the format of either
    // one shows up here too.
    PendingOutboundAccessRequest pending{.request = accessRequest(),
                                         .groupDisplayName = "Acme",
                                         .project = "acme",
                                         .responderDisplayName = "Ana",
                                         .responderDeviceKeyId = "key-2",
                                         .jumpUser = "jump",
                                         .submittedAt = goldenDate + seconds(1),
                                         .canonicalSubmittedAt = goldenDate + seconds(2),
                                         .observationState = state};
    // accessRequest() leaves the authorization signature, the rendezvous port and its signature
    // unset. They are set on this copy alone, so the "-empty" document below, built from a fresh
    // request, shows the request without them.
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

TEST(AssistDocumentCorpus, LaneReceiptsWriteTheRecordedBytes) {
    // The slash in "grant/2" and the quotes in the authorized keys line are there for JSON
    // escaping. A slash may validly be written plain or escaped, so only a comparison of bytes
    // notices a change from one to the other.
    AssistKeyLane::Receipt key{.generatedAt = goldenDate,
                               .tunnelPublicKey = "ssh-ed25519 AAAA bo@desk",
                               .rendezvousHost = "rv.example",
                               .rendezvousUser = "tunnel",
                               .rendezvousPorts = {40001, 40002},
                               .activeGrantIds = {"grant-1", "grant/2"},
                               .installCommands = {"tollhouse host-ssh assist-key-add --grant grant-1 --key 'k' --confirm"},
                               .authorizedKeysLine = "restrict,port-forwarding,permitlisten=\"127.0.0.1:40001\" k",
                               .note = std::string(AssistKeyLane::activeNote)};
    expectGoldenBytes("Vantle/Assist/AssistKeyLaneReceipt", bridgeBytes(key.toJSON()));
    // Lists and rendezvous values stay at their defaults, and the note is the idle one instead of
    // the active one.
    expectGoldenBytes(
        "Vantle/Assist/AssistKeyLaneReceipt-empty",
        bridgeBytes(AssistKeyLane::Receipt{.generatedAt = goldenDate, .note = std::string(AssistKeyLane::idleNote)}.toJSON()));

    AssistRevocation::Receipt revocation{
        .generatedAt = goldenDate, .revokedGrantIds = {"grant-1", "grant-2"}, .operatorKeysRemoved = 1, .launchAgentUninstalled = true};
    expectGoldenBytes("Vantle/Assist/AssistRevocationReceipt", bridgeBytes(revocation.toJSON()));
    // The one receipt here built without even a generatedAt, so its bytes also depend on the
    // default of that date staying constant.
    expectGoldenBytes("Vantle/Assist/AssistRevocationReceipt-empty", bridgeBytes(AssistRevocation::Receipt{}.toJSON()));

    // The second device id ends in a letter outside ASCII, which fixes whether such characters are
    // written as they are or as escapes.
    AssistCutLane::Receipt cut{.generatedAt = goldenDate,
                               .requestId = "access-1",
                               .project = "acme",
                               .deliveredToDeviceIds = {"key-1", "key-\u00e9"},
                               .localRecordRemoved = true};
    expectGoldenBytes("Vantle/Assist/AssistCutLaneReceipt", bridgeBytes(cut.toJSON()));
    // Only the date is set, so the document shows the empty device list and the default of
    // localRecordRemoved.
    expectGoldenBytes("Vantle/Assist/AssistCutLaneReceipt-empty", bridgeBytes(AssistCutLane::Receipt{.generatedAt = goldenDate}.toJSON()));

    // Each list has a grant id of its own, grant-1 to grant-9, so a list written under another's
    // name changes the bytes. The refusal summary contains quotes and the failure message a slash,
    // which carries the escaping checks into nested objects.
    AssistReprovisionLane::Receipt reprovision{
        .generatedAt = goldenDate,
        .executed = true,
        .restorableGrantIds = {"grant-1"},
        .installedGrantIds = {"grant-2"},
        .alreadyInstalledGrantIds = {"grant-3"},
        .unrecoverableGrantIds = {"grant-4"},
        .offeredGrantIds = {"grant-5"},
        .rotatedGrantIds = {"grant-6"},
        .refusedOffers = {AssistTunnelKeyOfferIntake::Refusal{.grantId = "grant-7", .reason = "signature", .summary = "Bad \"sig\""}},
        .offersReceived = 3,
        .offersChecked = true,
        .refusedExpiredGrantIds = {"grant-8"},
        .failures = {AssistReprovisionLane::Receipt::Failure{.grantId = "grant-9", .message = "No key / here"}},
        .note = "Some grants failed."};
    expectGoldenBytes("Vantle/Assist/AssistReprovisionLaneReceipt", bridgeBytes(reprovision.toJSON()));
    // The date and the note are given; the lists, the counter and the flags show their defaults.
    expectGoldenBytes("Vantle/Assist/AssistReprovisionLaneReceipt-empty",
                      bridgeBytes(AssistReprovisionLane::Receipt{.generatedAt = goldenDate, .note = "Nothing to do."}.toJSON()));

    AssistConnectorReconciliation::UnservedGrant unserved{
        .grantId = "grant-1", .peer = "Ana", .groupDisplayName = "Acme", .project = "acme", .expiresAt = goldenDate + seconds(86400)};
    expectGoldenBytes("Vantle/Assist/UnservedGrant", bridgeBytes(unserved.toJSON()));
    // Only the project is taken away, so any other difference between the two documents would come
    // from the writer.
    unserved.project.reset();
    expectGoldenBytes("Vantle/Assist/UnservedGrant-empty", bridgeBytes(unserved.toJSON()));
}

TEST(AssistDocumentCorpus, SessionLogEntriesWriteAndReadTheRecordedBytes) {
    // Goes both ways: the entry must write the stored bytes, and those bytes must read back as the
    // same entry.
    const auto check = [](std::string_view name, const AssistSessionLogEntry& entry) {
        const std::string stored = expectGoldenBytes(name, bridgeBytes(AssistSessionLogStore::toJSON(entry)));
        // With nothing returned there is nothing to decode, and the steps below would only fail on
        // empty input.
        if (stored.empty()) return;
        // Decodes the stored bytes, not a fresh encoding, so the reader is held to the recorded
        // format.
        const AssistSessionLogEntry read = AssistSessionLogStore::decode(BridgeJSON::decode(std::string_view(stored)));
        EXPECT_EQ(read, entry) << name;
        // Writing the decoded entry again must give the same bytes, so reading a log and saving it
        // does not alter its entries.
        EXPECT_EQ(bridgeBytes(AssistSessionLogStore::toJSON(read)), stored) << name;
    };
    // Each optional date is set to a different time and three session kinds are listed. The name
    // has quotes and a letter outside ASCII, so escaping is tested on reading as well as on
    // writing.
    check("Vantle/Assist/AssistSessionLogEntry",
          AssistSessionLogEntry{.id = "helper-1:7",
                                .requesterName = "Bo \"\u00e9\"",
                                .openedAt = goldenDate,
                                .lastActivityAt = goldenDate + seconds(5),
                                .closedAt = goldenDate + seconds(9),
                                .interruptedAt = goldenDate + seconds(10),
                                .kinds = {AssistSessionKind::command, AssistSessionKind::fileTransfer, AssistSessionKind::interactive}});
    // An entry that has only been opened: no activity, close or interruption date, and an empty
    // set of kinds, which must read back as absent and empty.
    check("Vantle/Assist/AssistSessionLogEntry-empty",
          AssistSessionLogEntry{.id = "helper-1:8", .requesterName = "Bo", .openedAt = goldenDate, .kinds = {}});
}

}  // namespace
}  // namespace vantle
