// The invite records write and read the bytes they wrote before their fields were declared.

#include "Vantle/Groups/InviteAccessPreauthorizationStore.h"
#include "Vantle/Groups/IssuedInviteStore.h"
#include "support/GoldenCorpus.h"

#include <gtest/gtest.h>

#include <chrono>

namespace vantle {
namespace {

using namespace vantle::testing;
using std::chrono::seconds;

TEST(GroupDocumentCorpus, InviteRecordsWriteTheRecordedBytes) {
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
    row.responderDeviceKeyId.reset();
    row.boundAt.reset();
    testing::expectGoldenDocument("Vantle/Groups/InviteAccessPreauthorization-empty", row);

    IssuedInvite invite{.ticketId = "ticket-1",
                        .groupId = "group-1",
                        .inviteeDisplayName = "Bo",
                        .inviteeRole = "successor",
                        .expiresAt = goldenDate + seconds(600),
                        .admittedDeviceKeyId = "key-1",
                        .retiredDeviceKeyIds = {"key-0", "key-\u00e9"},
                        .pairingNonce = Bytes(32, 0x5a)};
    testing::expectGoldenDocument("Vantle/Groups/IssuedInvite", invite);
    testing::expectGoldenDocument(
        "Vantle/Groups/IssuedInvite-empty",
        IssuedInvite{
            .ticketId = "ticket-2", .groupId = "group-1", .inviteeDisplayName = "Cy", .inviteeRole = "equal", .expiresAt = goldenDate});
}

}  // namespace
}  // namespace vantle
