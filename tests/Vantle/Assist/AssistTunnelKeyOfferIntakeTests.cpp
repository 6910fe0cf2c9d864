// Which tunnel-key offers the requester's computer takes up: the six refusals in their order,
// newest valid offer first, and a rotated key kept out unless the operator confirmed.

#include "Vantle/Assist/AssistTunnelKeyOfferIntake.h"

#include "AssistTestSupport.h"
#include "RelayAssistFixture.h"

#include <gtest/gtest.h>

namespace vantle {
namespace {

using namespace assisttest;
using namespace std::chrono_literals;

class OfferIntake : public ::testing::Test {
protected:
    const BridgeDate now = at(base);
    DeviceIdentity requester;
    DeviceIdentity helper;    // the device that granted the access
    DeviceIdentity stranger;  // registered in the group, but not the granting party's
    std::vector<SecretGroup> groups{
        group("grp-7", "billing", "Family",
              {party("p-bo", "Bo", {&requester}, now), party("p-ana", "Ana", {&helper}, now), party("p-cy", "Cy", {&stranger}, now)}, now)};

    OutboundAssistGrant grant(const std::string& id, std::optional<std::string> key = std::nullopt, BridgeDate expires = at(base + 7200)) {
        OutboundAssistGrant g = outboundGrant(id, expires, std::move(key));
        g.project = "billing";
        return g;
    }
    AssistTunnelKeyOffer offer(const std::string& grantId, BridgeDate issuedAt, const std::string& key = keyLine("ssh-ed25519", 1),
                               const DeviceIdentity* issuer = nullptr, const std::string& groupId = "grp-7") {
        return AssistTunnelKeyOfferCeremony::build(groupId, grantId, key, "connector.example", 40022, issuer ? *issuer : helper, issuedAt);
    }
};

TEST_F(OfferIntake, RefusesEachFaultWithItsCodeAndSummary) {
    AssistTunnelKeyOffer malformed = offer("g1", now);
    malformed.tunnelPublicKey = "ssh-rsa AAAAB3Nza extra words";
    AssistTunnelKeyOffer forged = offer("g1", now);
    forged.signature[0] ^= 0x01;

    struct Case {
        std::string name;
        OutboundAssistGrant grant;
        AssistTunnelKeyOffer offer;
        std::string reason;
        std::string summary;
    };
    const std::vector<Case> cases{
        {"malformed key", grant("g1"), malformed, "malformed-key", "the offered key is not a single well-formed ssh-ed25519 line"},
        {"forged signature", grant("g1"), forged, "bad-signature", "the offer's signature did not verify"},
        {"3601 s old", grant("g1"), offer("g1", now - 3601s), "stale", "the offer is older than an hour, or dated in the future"},
        {"3601 s ahead", grant("g1"), offer("g1", now + 3601s), "stale", "the offer is older than an hour, or dated in the future"},
        {"other group", grant("g1"), offer("g1", now, keyLine("ssh-ed25519", 1), &helper, "grp-other"), "wrong-group",
         "the offer names a different group than the grant it claims"},
        {"another member of the group", grant("g1"), offer("g1", now, keyLine("ssh-ed25519", 1), &stranger), "not-the-granting-device",
         "the offer was not signed by the device that granted this access"},
        {"expired grant", grant("g1", std::nullopt, now), offer("g1", now), "no-live-grant",
         "no live, human-approved grant with that id is held here"},
        {"grant not held", grant("g-other"), offer("g1", now), "no-live-grant", "no live, human-approved grant with that id is held here"},
    };
    for (const Case& c : cases) {
        const auto outcome = AssistTunnelKeyOfferIntake::apply({c.grant}, {c.offer}, groups, true, now);
        ASSERT_EQ(outcome.refusedOffers.size(), 1u) << c.name;
        EXPECT_EQ(outcome.refusedOffers[0], (AssistTunnelKeyOfferIntake::Refusal{"g1", c.reason, c.summary})) << c.name;
        EXPECT_TRUE(outcome.offeredGrantIds.empty()) << c.name;
        EXPECT_EQ(outcome.grants, std::vector<OutboundAssistGrant>{c.grant}) << c.name;
    }

    // The edge of freshness: exactly an hour old is still taken.
    const auto edge = AssistTunnelKeyOfferIntake::apply({grant("g1")}, {offer("g1", now - 3600s)}, groups, true, now);
    EXPECT_EQ(edge.offeredGrantIds, std::vector<std::string>{"g1"});
    EXPECT_TRUE(edge.refusedOffers.empty());
}

TEST_F(OfferIntake, GroupAndGrantingDeviceComeFromTheGrantOrItsGroup) {
    // Without a recorded group the grant's group is found by display name or project; without
    // that, every offer is in the wrong group. Without a recorded responder device, the granting
    // party is found by display name; a party of another name grants nothing.
    OutboundAssistGrant lost = grant("g1");
    lost.groupDisplayName = "Nobody";
    lost.project = "nothing";
    EXPECT_EQ(AssistTunnelKeyOfferIntake::apply({lost}, {offer("g1", now)}, groups, true, now).refusedOffers[0].reason, "wrong-group");

    OutboundAssistGrant renamed = grant("g1");
    renamed.responderDisplayName = "Someone else";
    EXPECT_EQ(AssistTunnelKeyOfferIntake::apply({renamed}, {offer("g1", now)}, groups, true, now).refusedOffers[0].reason,
              "not-the-granting-device");

    OutboundAssistGrant recorded = grant("g1");
    recorded.groupId = "grp-recorded";
    recorded.responderDeviceKeyId = stranger.publicKey().keyID();
    const auto taken = AssistTunnelKeyOfferIntake::apply(
        {recorded}, {offer("g1", now, keyLine("ssh-ed25519", 1), &stranger, "grp-recorded")}, {}, true, now);
    EXPECT_EQ(taken.offeredGrantIds, std::vector<std::string>{"g1"});
}

TEST_F(OfferIntake, TakesTheNewestValidOfferAndReportsTheNewestRefusal) {
    const std::string older = keyLine("ssh-ed25519", 1), newer = keyLine("ssh-ed25519", 2);
    AssistTunnelKeyOffer newestForged = offer("g2", now - 10s, keyLine("ssh-ed25519", 3));
    newestForged.signature[0] ^= 0x01;
    const std::vector<AssistTunnelKeyOffer> offers{
        offer("g1", now - 60s, older), offer("g1", now - 30s, newer),             // g1: the newer of two valid offers
        offer("g2", now - 60s, older), newestForged,                              // g2: the newest is refused, an older one is valid
        offer("g3", now - 4000s),      offer("g3", now - 20s, older, &stranger),  // g3: all refused, the newest's reason
    };
    const auto outcome = AssistTunnelKeyOfferIntake::apply({grant("g1"), grant("g2"), grant("g3")}, offers, groups, true, now);
    EXPECT_EQ(outcome.grants[0].tunnelPublicKey, newer);
    EXPECT_EQ(outcome.grants[1].tunnelPublicKey, older);
    EXPECT_EQ(outcome.grants[2].tunnelPublicKey, std::nullopt);
    EXPECT_EQ(outcome.offeredGrantIds, (std::vector<std::string>{"g1", "g2"}));
    ASSERT_EQ(outcome.refusedOffers.size(), 1u);
    EXPECT_EQ(outcome.refusedOffers[0].grantId, "g3");
    EXPECT_EQ(outcome.refusedOffers[0].reason, "not-the-granting-device");
}

TEST_F(OfferIntake, KeepsARotatedKeyUnlessRotationsAreAdopted) {
    const std::string retained = keyLine("ssh-ed25519", 1), rotated = keyLine("ssh-ed25519", 2);
    const std::vector<OutboundAssistGrant> grants{grant("g1", retained), grant("g2", retained + " other-comment")};
    // g2's offer carries the retained key under another comment: the same key, in neither list.
    const std::vector<AssistTunnelKeyOffer> offers{offer("g1", now, rotated), offer("g2", now, retained)};

    const auto preview = AssistTunnelKeyOfferIntake::apply(grants, offers, groups, false, now);
    EXPECT_EQ(preview.rotatedGrantIds, std::vector<std::string>{"g1"});
    EXPECT_TRUE(preview.offeredGrantIds.empty());
    EXPECT_EQ(preview.grants, grants);

    const auto adopted = AssistTunnelKeyOfferIntake::apply(grants, offers, groups, true, now);
    EXPECT_EQ(adopted.rotatedGrantIds, std::vector<std::string>{"g1"});
    EXPECT_EQ(adopted.grants[0].tunnelPublicKey, rotated);
    EXPECT_EQ(adopted.grants[1], grants[1]);
}

}  // namespace
}  // namespace vantle
