// The invite records and the group lanes' receipts write (and the records read) the bytes they
// wrote before their fields were declared.

#include "Vantle/Groups/GroupLaneReceipts.h"
#include "Vantle/Groups/InviteAccessPreauthorizationStore.h"
#include "Vantle/Groups/IssuedInviteStore.h"
#include "support/GoldenCorpus.h"

#include <gtest/gtest.h>

#include <chrono>

namespace vantle {
namespace {

using namespace vantle::testing;
using std::chrono::seconds;

// Each record is compared twice with recorded output: once with its optional fields filled and
// once without them, so both the spelling of a field and the treatment of an absent one are fixed.
// A renamed field or a changed date form would show up as a difference in bytes.
TEST(GroupDocumentCorpus, InviteRecordsWriteTheRecordedBytes) {
    // The initialisers are designated and must stay in the order in which the struct declares its
    // fields. The three dates are 0, 60 and 600 seconds from the golden date, so two fields
    // written under each other's names would change the bytes. The name and the reason bring in an
    // accented letter and quotes, which test the escaping.
    InviteAccessPreauthorization row{.ticketId = "ticket-1",
                                     .groupId = "group-1",
                                     .project = "acme",
                                     .inviteeDisplayName = "Bo \u00e9",
                                     .accessRequest = InviteAccessRequest{.requestedDays = 7, .reason = "Help \"me\""},
                                     .createdAt = goldenDate,
                                     .joinDeadline = goldenDate + seconds(600),
                                     .responderDeviceKeyId = "key-1",
                                     .boundAt = goldenDate + seconds(60)};
    testing::expectGoldenDocument("Vantle/Groups/InviteAccessPreauthorization", row);
    // Only these two fields are cleared. The access request and the other values stay as they
    // were, so the second document differs from the first just in how an absent key id and an
    // absent date are written.
    row.responderDeviceKeyId.reset();
    row.boundAt.reset();
    testing::expectGoldenDocument("Vantle/Groups/InviteAccessPreauthorization-empty", row);

    // Every list and optional value named here has content: two retired keys, one of them with an
    // accented letter, and a nonce of 32 equal bytes, which gives the recorded text a fixed value
    // to hold.
    IssuedInvite invite{.ticketId = "ticket-1",
                        .groupId = "group-1",
                        .inviteeDisplayName = "Bo",
                        .inviteeRole = "successor",
                        .expiresAt = goldenDate + seconds(600),
                        .admittedDeviceKeyId = "key-1",
                        .retiredDeviceKeyIds = {"key-0", "key-\u00e9"},
                        .pairingNonce = Bytes(32, 0x5a)};
    testing::expectGoldenDocument("Vantle/Groups/IssuedInvite", invite);
    // A new invite is built instead of clearing the first. The admitted key, the retired keys and
    // the nonce are not named, so they keep their default values and the recorded bytes fix how
    // those defaults are written.
    testing::expectGoldenDocument(
        "Vantle/Groups/IssuedInvite-empty",
        IssuedInvite{
            .ticketId = "ticket-2", .groupId = "group-1", .inviteeDisplayName = "Cy", .inviteeRole = "equal", .expiresAt = goldenDate});
}

TEST(GroupDocumentCorpus, LaneReceiptsWriteTheRecordedBytes) {
    // The receipts are turned into JSON here and passed on as bytes, unlike the records above,
    // which are handed over whole. The display name contains quotes and an accented letter, so its
    // escaping is part of the comparison.
    GroupReceipt created{.id = "group-1",
                         .project = "acme",
                         .displayName = "Acme \"\u00e9\"",
                         .formation = "founders",
                         .owner = "Ana",
                         .deviceKeyId = "key-1",
                         .parties = 2};
    expectGoldenBytes("Vantle/Groups/GroupReceipt", bridgeBytes(created.toJSON()));

    // The sample covers the nested lists at different depths: the first party has two devices, the
    // second has none. The second device names only its id, so its label and flags are written
    // from their defaults beside a device that has them all. The label with a slash fixes how a
    // slash is written. The counts and flags are set by hand and need not follow from the parties
    // listed.
    GroupStatusReceipt status{.status = "ok",
                              .project = "acme",
                              .groupId = "group-1",
                              .displayName = "Acme",
                              .formation = "founders",
                              .parties = {GroupStatusPartyReceipt{.displayName = "Ana",
                                                                  .role = "owner",
                                                                  .devices = {GroupStatusDeviceReceipt{.id = "key-1",
                                                                                                       .label = "Ana's / laptop",
                                                                                                       .hasRetainedPublicKey = true,
                                                                                                       .custodyPairingVerified = true},
                                                                              GroupStatusDeviceReceipt{.id = "key-2"}}},
                                          GroupStatusPartyReceipt{.displayName = "Bo", .role = "equal"}},
                              .localDeviceKeyId = "key-1",
                              .localDeviceProtection = "tpm",
                              .localDeviceCustodyEligible = true,
                              .localDeviceRegistered = true,
                              .groupPairingReady = true,
                              .pairingReceiptCount = 3,
                              .localRootCapsulePresent = true,
                              .localRootEpoch = 4,
                              .localRootKeyId = "root-1",
                              .rootPossessionRequiredDeviceCount = 2,
                              .rootPossessionProvenDeviceCount = 1,
                              .rootPossessionReady = false,
                              .recoveryBundleCount = 1,
                              .latestRecoveryBundleId = "bundle-1",
                              .recoveryProofDeviceCount = 1,
                              .localRecoveryProofPresent = true,
                              .recoveryReadiness = "partial",
                              .nextAction = "Pair Bo's computer."};
    expectGoldenBytes("Vantle/Groups/GroupStatusReceipt", bridgeBytes(status.toJSON()));
    // A receipt with nothing set shows what the defaults look like in the output, so changing a
    // default or leaving out an empty field would break this comparison.
    expectGoldenBytes("Vantle/Groups/GroupStatusReceipt-empty", bridgeBytes(GroupStatusReceipt{}.toJSON()));

    // Every list has one element, so the form of a filled list is recorded for the remaining keys,
    // the refusals and the explanations alike. The values serve the output only: a refusal stands
    // beside a confirmed retirement here. The retired key-2 is not among the remaining keys.
    GroupRetireDeviceReceipt retired{.status = "retired",
                                     .project = "acme",
                                     .groupId = "group-1",
                                     .party = "Ana",
                                     .deviceKeyId = "key-2",
                                     .deviceLabel = "old desk",
                                     .hadRetainedPublicKey = true,
                                     .remainingDeviceKeyIds = {"key-1"},
                                     .refusals = {"none"},
                                     .explanations = {"The device leaves the group."},
                                     .confirmed = true,
                                     .note = "Done."};
    expectGoldenBytes("Vantle/Groups/GroupRetireDeviceReceipt", bridgeBytes(retired.toJSON()));
    // The default receipt is the counterpart, with the same three lists left at their defaults.
    expectGoldenBytes("Vantle/Groups/GroupRetireDeviceReceipt-empty", bridgeBytes(GroupRetireDeviceReceipt{}.toJSON()));
}

}  // namespace
}  // namespace vantle
