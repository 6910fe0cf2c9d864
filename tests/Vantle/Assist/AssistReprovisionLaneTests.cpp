// The reprovision lane against the stand-in relay and the stand-in production tool's connector
// key list: a preview retains an offered key and installs nothing, --confirm installs, a failed
// install makes the receipt partial, and what the relay could not tell is said in the note.

#include "Vantle/Assist/AssistReprovisionLane.h"

#include "VantlePlatform/Crypto/Base64.h"
#include "VantlePlatform/Crypto/Uuid.h"

#include "AssistTestSupport.h"
#include "RelayAssistFixture.h"
#include "support/TollhouseStandIn.h"

#include "support/ProtectedStateFixture.h"

#include <gtest/gtest.h>

namespace vantle {
namespace {

using namespace assisttest;
using namespace std::chrono_literals;

class Reprovision : public ::testing::Test {
protected:
    Reprovision() {
        registry.upsert(group("grp-A", "billing", "Family", {party("p-bo", "Bo", {&me}, now), party("p-ana", "Ana", {&ana}, now)}, now));
        store.upsert(grant("g1", std::nullopt, now + 2h));  // no key yet; Ana's computer offers one
        store.upsert(grant("g2", keyLine("ssh-ed25519", 2), now + 2h));
        store.upsert(grant("g3", keyLine("ssh-ed25519", 3), now - 1h));  // expired, key still held
        store.upsert(grant("g4", std::nullopt, now + 2h));               // no key and no offer
    }

    const BridgeDate now = wholeSecondsNow();
    RelayFixture fixture;
    testing::TollhouseStandIn tollhouse;
    TollhouseAssistConnectorClient connector{tollhouse.client()};
    std::shared_ptr<const DeviceIdentity> identity = std::make_shared<DeviceIdentity>();
    // The same object that run() loads by default, so the registry entry and the offers addressed
    // to `me` fit the identity the lane acts under.
    const DeviceIdentity& me = *identity;
    DeviceIdentity ana;
    // Declared before the registry so that the shared state exists when the registry is built and
    // is let go only after it.
    std::shared_ptr<testing::ProtectedStateStandIn> state = testing::sharedProtectedState();
    GroupRegistry registry{"Groups"};
    // The store's pruning clock stands before every expiry, so the expired grant stays listed.
    OutboundAssistStore store{fixture.folder() / "Vidaze", [this] { return now - 10h; }};
    const std::string offeredKey = keyLine("ssh-ed25519", 1, "vantle-assist-tunnel");

    OutboundAssistGrant grant(const std::string& id, std::optional<std::string> key, BridgeDate expires) {
        OutboundAssistGrant g = outboundGrant(id, expires, std::move(key));
        g.groupId = "grp-A";
        // Ana's device is the recorded responder, the same one that signs the offers in anaOffers.
        g.responderDeviceKeyId = ana.publicKey().keyID();
        return g;
    }
    void anaOffers(const std::string& grantId, const std::string& key) {
        // Does not look the grant up first, so a test can also send an offer for a grant this
        // computer never had.
        const AssistTunnelKeyOffer offer = AssistTunnelKeyOfferCeremony::build("grp-A", grantId, key, "connector.example", 40022, ana, now);
        fixture.pairing().post(RelayEnvelope::make("grp-A", Uuid::random(), ana.publicKey().keyID(), me.publicKey().keyID(),
                                                   std::string(AssistTunnelKeyOffer::messageTag),
                                                   Base64::encode(BridgeJSON::canonicalData(offer.toJSON())), "-", 3600));
    }
    AssistReprovisionLane::Receipt run(bool execute, std::function<std::shared_ptr<const DeviceIdentity>()> load = {}) {
        // Without a loader the fixture's own identity is used. Tests pass one to make loading fail
        // or to act as a device that is in no group.
        if (!load) load = [this] { return identity; };
        return AssistReprovisionLane::reprovision(execute, now, connector, store, registry, fixture.pairing(), load);
    }
    std::optional<std::string> retainedKey(const std::string& id) const {
        for (const OutboundAssistGrant& g : store.grants())
            if (g.requestId == id) return g.tunnelPublicKey;
        // No value can mean that the grant is not listed or that it holds no key, as with g1
        // before its offer.
        return std::nullopt;
    }
    // Gives each tool run's arguments in order, which lets a test show that a command was not run
    // at all.
    std::vector<std::vector<std::string>> toolRuns() const {
        std::vector<std::vector<std::string>> runs;
        for (const auto& entry : tollhouse.log()) runs.push_back(entry["argv"].get<std::vector<std::string>>());
        return runs;
    }
};

TEST_F(Reprovision, APreviewRetainsAnOfferedKeyAndInstallsNothing) {
    anaOffers("g1", offeredKey);
    anaOffers("g-unknown", offeredKey);
    const AssistReprovisionLane::Receipt receipt = run(false);
    EXPECT_EQ(receipt.status(), "ok");
    EXPECT_FALSE(receipt.executed);
    EXPECT_EQ(receipt.offeredGrantIds, std::vector<std::string>{"g1"});
    // g1 is restorable only through the offer just received, g2 through the key it already held.
    // g3 also has a key but has expired, and g4 has none, so each ends in another list.
    EXPECT_EQ(receipt.restorableGrantIds, (std::vector<std::string>{"g1", "g2"}));
    EXPECT_TRUE(receipt.installedGrantIds.empty());
    EXPECT_EQ(receipt.unrecoverableGrantIds, std::vector<std::string>{"g4"});
    EXPECT_EQ(receipt.refusedExpiredGrantIds, std::vector<std::string>{"g3"});
    ASSERT_EQ(receipt.refusedOffers.size(), 1u);
    EXPECT_EQ(receipt.refusedOffers[0].grantId, "g-unknown");
    EXPECT_EQ(receipt.refusedOffers[0].reason, "no-live-grant");
    // Counts what arrived, so the refused offer for g-unknown is included.
    EXPECT_EQ(receipt.offersReceived, 2);
    EXPECT_TRUE(receipt.offersChecked);
    // A preview does write to the store. Once kept, the key no longer depends on the offer still
    // waiting at the relay, just as g2's key needs no offer.
    EXPECT_EQ(retainedKey("g1"), offeredKey);
    // Listing is the one tool run. An install would show up here as a second entry.
    EXPECT_EQ(toolRuns(), (std::vector<std::vector<std::string>>{{"host-ssh", "assist-key-list", "--json"}}));
    // rfind with position 0 can match only at the very start, so this tests how the note begins.
    EXPECT_EQ(receipt.note.rfind("Preview only. Re-run with --confirm", 0), 0u);
    EXPECT_NE(receipt.note.find("1 key was supplied by the peer itself"), std::string::npos);
    EXPECT_NE(receipt.note.find("Refused 1 retained key whose grant is no longer live"), std::string::npos);
    EXPECT_NE(receipt.note.find("Refused 1 tunnel-key offer that"), std::string::npos);
    EXPECT_NE(receipt.note.find("1 live grant is absent from the connector"), std::string::npos);
    EXPECT_EQ(receipt.note.find("Mac"), std::string::npos);
    // The offers stay on the relay for the next run.
    EXPECT_EQ(fixture.waiting(AssistTunnelKeyOffer::messageTag, "grp-A", me.publicKey().keyID()), 2u);
}

TEST_F(Reprovision, ConfirmInstallsTheRestorableKeysAtTheConnector) {
    anaOffers("g1", offeredKey);
    const AssistReprovisionLane::Receipt receipt = run(true);
    EXPECT_EQ(receipt.installedGrantIds, (std::vector<std::string>{"g1", "g2"}));
    const auto runs = toolRuns();
    // One listing, then one add for each of g1 and g2.
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[1],
              (std::vector<std::string>{"host-ssh", "assist-key-add", "--grant", "g1", "--key", offeredKey, "--confirm", "--json"}));
    EXPECT_EQ(receipt.note.rfind("Reinstalled only the tunnel keys of grants that are still live.", 0), 0u);

    // The connector now lists both; the next run touches neither.
    const AssistReprovisionLane::Receipt again = run(true);
    // Both ids move from the installed list to the already installed one, so confirming twice does
    // not add a key twice.
    EXPECT_EQ(again.alreadyInstalledGrantIds, (std::vector<std::string>{"g1", "g2"}));
    EXPECT_TRUE(again.installedGrantIds.empty());
    const auto keys = connector.assistTunnelKeys();
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].grantId, "g1");
    EXPECT_EQ(keys[0].keyType, "ssh-ed25519");
    // The connector's list gives a digest in place of the key, so an offered key has to go through
    // connectorKeyDigest before the two can be compared.
    EXPECT_EQ(keys[0].keySha256, AssistTunnelKeyOffer::connectorKeyDigest(offeredKey));
}

TEST_F(Reprovision, AFailedInstallMakesThePassPartial) {
    anaOffers("g1", offeredKey);
    // Replaces the seeded g4, which had no key. Three keys are now restorable, and the one that
    // fails, g2, has a grant after it.
    store.upsert(grant("g4", keyLine("ssh-ed25519", 4), now + 2h));
    tollhouse.write("assist-key-add-fails", "g2\n");
    const AssistReprovisionLane::Receipt receipt = run(true);
    EXPECT_EQ(receipt.status(), "partial");
    // g4 comes after the failed g2 and is still installed: one failure is recorded and does not
    // stop the rest.
    EXPECT_EQ(receipt.installedGrantIds, (std::vector<std::string>{"g1", "g4"}));
    ASSERT_EQ(receipt.failures.size(), 1u);
    EXPECT_EQ(receipt.failures[0].grantId, "g2");
    EXPECT_FALSE(receipt.failures[0].message.empty());
    // Written out and parsed again, so the field names are checked in the printed form.
    const nlohmann::json printed = nlohmann::json::parse(BridgeJSON::encodeString(receipt.toJSON()));
    EXPECT_EQ(printed["status"], "partial");
    EXPECT_EQ(printed["failures"][0]["grantId"], "g2");
}

TEST_F(Reprovision, WhatTheRelayCouldNotTellIsSaid) {
    // Without this computer's identity no offer is asked for, and the note says so.
    const AssistReprovisionLane::Receipt blind =
        run(false, []() -> std::shared_ptr<const DeviceIdentity> { throw std::runtime_error("no identity"); });
    EXPECT_FALSE(blind.offersChecked);
    EXPECT_EQ(blind.offersReceived, 0);
    EXPECT_NE(blind.note.find("The relay could not be asked for tunnel-key offers"), std::string::npos);
    // The missing identity is noticed before any request goes out, and the lane still returns a
    // receipt instead of throwing.
    EXPECT_TRUE(fixture.relay().requestLines().empty());

    // A member of no group asks the relay nothing, and that is no failure.
    const auto outsider = std::make_shared<const DeviceIdentity>();
    const AssistReprovisionLane::Receipt alone = run(false, [outsider] { return outsider; });
    EXPECT_TRUE(alone.offersChecked);
    EXPECT_TRUE(fixture.relay().requestLines().empty());

    fixture.relay().forceAnswer(500);
    // The default identity is in grp-A, so this time the relay is asked. Its 500 is reported in
    // the receipt and does not end the run.
    EXPECT_FALSE(run(false).offersChecked);

    // The connector's list is the one thing the lane cannot do without.
    tollhouse.setMode("exit-1");
    // The relay still answers 500 here, but the call above shows that this alone does not throw,
    // so the exception comes from the tool's failure.
    EXPECT_THROW(run(false), std::exception);
}

}  // namespace
}  // namespace vantle
