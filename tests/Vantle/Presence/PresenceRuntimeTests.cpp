// One presence tick against the stand-in relay over real HTTPS, with a real group registry:
// what a newly joined device's key card and heartbeat do in one fetch, replays, the bound of the
// seen-nonce set, a recovery isolation lease, and a registry changed by another writer while
// the tick waited on the relay. Also the app's presence model over that runtime: refreshes while
// a tick waits on a relay that does not answer.

#include "Vantle/Relay/HTTPRelayMailbox.h"
#include "Vantle/Presence/PresenceModel.h"
#include "Vantle/Presence/PresenceRuntime.h"
#include "Vantle/Recovery/RecoveryIsolationAuthenticationKeyStore.h"
#include "VantleRecoveryChannel/RecoveryIsolationLease.h"
#include "VantleAgentProtocol/AgentBridgeError.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "VantleRecoveryChannel/RecoveryIsolationLeaseError.h"
#include "VantleRelayProtocol/PresenceCrypto.h"
#include "standins/RelayStandIn.h"
#include "support/ProtectedStateFixture.h"
#include "support/RelayMailboxDouble.h"
#include "support/TemporaryFolder.h"
#include "support/TestMainQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

namespace vantle {
namespace {

using namespace std::chrono_literals;

constexpr const char* groupId = "grp_payments";

BridgeDate wholeSeconds(BridgeDate at) { return std::chrono::time_point_cast<std::chrono::seconds>(at); }

DeviceKeyReference row(const DeviceIdentity& identity, bool retained, BridgeDate when) {
    DeviceKeyReference device;
    device.id = identity.publicKey().keyID();
    if (retained) device.publicKey = identity.publicKey();
    device.addedAt = when;
    return device;
}

class PresenceTick : public ::testing::Test {
protected:
    void SetUp() override {
        relay_ = std::make_unique<standins::RelayStandIn>(folder_.path());
        TestHooks::setHTTPSTrustAnchorsOverride(relay_->certificate());
        seed(false);
    }
    void TearDown() override {
        TestHooks::setHTTPSTrustAnchorsOverride(std::nullopt);
        TestHooks::setRecoveryIsolationActiveOverride(false);
    }

    // This computer's party and Bob's, Bob's key retained or not.
    void seed(bool bobRetained) {
        const BridgeDate when = wholeSeconds(std::chrono::system_clock::now()) - 1h;
        auto party = [&](std::string id, std::string name, DeviceKeyReference device) {
            Party p;
            p.id = std::move(id);
            p.displayName = std::move(name);
            p.role = PartyRole::equal;
            p.devices = {std::move(device)};
            p.addedAt = when;
            return p;
        };
        SecretGroup group;
        group.id = groupId;
        group.project = "payments";
        group.displayName = "Payments";
        group.formation = Formation::dualPartyEqual;
        group.parties = {party("party-me", "Alice", row(me_, false, when)), party("party-bob", "Bob", row(bob_, bobRetained, when))};
        group.createdAt = when;
        group.updatedAt = when;
        registry().upsert(group);
    }

    GroupRegistry registry() const { return GroupRegistry("Groups"); }
    std::shared_ptr<const HTTPRelayMailbox> mailbox() const { return std::make_shared<const HTTPRelayMailbox>(relay_->baseURL()); }
    PresenceRuntime runtime() const { return PresenceRuntime(mailbox(), registry()); }
    SecretGroup stored() const { return *registry().group(groupId); }

    // What Bob's computer posts to this one.
    void bobPostsKeyCard(std::optional<std::string> label = std::nullopt) const { mailbox()->post(bobsKeyCard(std::move(label))); }
    PresenceHeartbeat bobPostsHeartbeat(BridgeDate at, int copies = 1) const {
        const auto heartbeat = *PresenceCrypto::makeHeartbeat(stored(), "party-bob", bob_, true, true, {"build=test"}, at);
        for (int copy = 0; copy < copies; ++copy) mailbox()->post(PresenceCrypto::sealHeartbeat(heartbeat, bob_, me_.publicKey()));
        return heartbeat;
    }
    RelayEnvelope bobsKeyCard(std::optional<std::string> label = std::nullopt) const {
        const auto card = PresenceCrypto::makeKeyCard(stored(), "party-bob", bob_, std::move(label), std::time(nullptr));
        return PresenceCrypto::keyCardEnvelope(card, me_.publicKey().keyID(), 90);
    }
    std::size_t waitingForMe() const { return mailbox()->list(GroupId(groupId), DeviceKeyId(me_.publicKey().keyID())).size(); }

    std::vector<PresenceDeviceObservation> tick(std::set<std::string>& seen, BridgeDate at, bool appearOnline = true) const {
        return runtime().tick(me_, appearOnline, false, true, seen, {}, at);
    }

    testing::TemporaryFolder folder_{"vt-presence-tick"};
    testing::ProtectedStateStandIn state_;
    std::unique_ptr<standins::RelayStandIn> relay_;
    std::shared_ptr<const DeviceIdentity> sharedMe_ = std::make_shared<DeviceIdentity>();
    const DeviceIdentity& me_ = *sharedMe_;
    DeviceIdentity bob_;
};

TEST_F(PresenceTick, ANewDevicesKeyCardAndHeartbeatInOneFetchAreAcceptedInOneTickInEitherOrder) {
    for (const bool cardFirst : {true, false}) {
        SCOPED_TRACE(cardFirst ? "card first" : "heartbeat first");
        seed(false);
        const BridgeDate now = wholeSeconds(std::chrono::system_clock::now());
        PresenceHeartbeat heartbeat;
        // The card's label is not signed: whatever it says, the row keeps its own.
        if (cardFirst) bobPostsKeyCard("Set on the way");
        heartbeat = bobPostsHeartbeat(now - 2s);
        if (!cardFirst) bobPostsKeyCard("Set on the way");

        std::set<std::string> seen;
        const auto observations = tick(seen, now);
        ASSERT_EQ(observations.size(), 1u);
        EXPECT_EQ(observations[0],
                  (PresenceDeviceObservation{
                      groupId, "party-bob", bob_.publicKey().keyID(), PresenceStatus::online, {"voice-receive", "build=test"}, now - 2s}))
            << "last seen at the heartbeat's own time";
        EXPECT_EQ(seen, std::set<std::string>{heartbeat.nonce});
        const SecretGroup group = stored();
        EXPECT_EQ(group.parties[1].devices[0].publicKey, bob_.publicKey());
        EXPECT_FALSE(group.parties[1].devices[0].label);
        EXPECT_EQ(group.parties[0].devices[0].publicKey, me_.publicKey()) << "this computer's own key is retained too";
        EXPECT_EQ(waitingForMe(), 0u) << "both envelopes are deleted";
    }
}

TEST_F(PresenceTick, AReplayedHeartbeatIsDeletedWithoutAnObservation) {
    seed(true);
    const BridgeDate now = wholeSeconds(std::chrono::system_clock::now());
    const auto heartbeat = bobPostsHeartbeat(now, 2);
    std::set<std::string> seen;
    EXPECT_EQ(tick(seen, now).size(), 1u) << "two copies in one fetch give one observation";
    EXPECT_EQ(waitingForMe(), 0u);

    mailbox()->post(PresenceCrypto::sealHeartbeat(heartbeat, bob_, me_.publicKey()));
    EXPECT_TRUE(tick(seen, now).empty()) << "a nonce seen in an earlier tick";
    EXPECT_EQ(waitingForMe(), 0u);

    // A heartbeat that fails to open (too old) is deleted as well.
    bobPostsHeartbeat(now - 91s);
    EXPECT_TRUE(tick(seen, now).empty());
    EXPECT_EQ(waitingForMe(), 0u);
}

TEST_F(PresenceTick, TheSeenNonceSetIsCutToTwoHundredFiftyWhenItReachesFiveHundredOne) {
    std::set<std::string> seen;
    for (int index = 0; index < 500; ++index) seen.insert("nonce-" + std::to_string(index));
    PresenceRuntime::trimSeenNonces(seen);
    EXPECT_EQ(seen.size(), 500u);
    seen.insert("nonce-500");
    PresenceRuntime::trimSeenNonces(seen);
    EXPECT_EQ(seen.size(), 250u);
}

TEST_F(PresenceTick, AnActiveRecoveryIsolationLeaseFailsTheTickBeforeTheRegistryIsRead) {
    std::ofstream(registry().file(), std::ios::trunc) << "not a registry";
    std::set<std::string> seen;
    TestHooks::setRecoveryIsolationActiveOverride(true);
    try {
        (void)tick(seen, std::chrono::system_clock::now());
        ADD_FAILURE() << "the tick ran";
    } catch (const RecoveryIsolationLeaseError& error) {
        EXPECT_STREQ(error.what(), "A recovery isolation lease is already active");
    }
    EXPECT_TRUE(relay_->requestLines().empty());
    // Without the lease the same tick reads the registry, and fails on it.
    TestHooks::setRecoveryIsolationActiveOverride(false);
    EXPECT_THROW((void)tick(seen, std::chrono::system_clock::now()), DocumentError);
}

// The lease a recovery run really holds, not the test's stand-in for it: while it stands no
// heartbeat reaches the relay; once it is closed the same tick posts again.
TEST_F(PresenceTick, ARecoveryRunsLeaseKeepsHeartbeatsOffTheRelayUntilItCloses) {
    seed(true);
    const RecoveryIsolationLeaseStore leases(RecoveryIsolationAuthenticationKeyStore::forCurrentPosture().loadOrCreate());
    RecoveryIsolationLease lease;
    lease.transactionId = "txn_00112233445566778899aabbccddeeff";
    lease.helperInstanceId = "aGVscGVyLWluc3RhbmNlLWlkLWZvci10aGUtdGVzdHM";
    lease.purpose = RecoveryIsolationPurpose::enrollPersonal;
    lease.createdAt = 1700000000;
    leases.begin(lease);
    std::set<std::string> seen;
    const BridgeDate now = wholeSeconds(std::chrono::system_clock::now());
    EXPECT_THROW((void)tick(seen, now), RecoveryIsolationLeaseError);
    EXPECT_TRUE(relay_->requestLines().empty());

    leases.closeAfterHelperExit([](std::int64_t, const std::string&) { return false; });
    (void)tick(seen, now);
    const auto lines = relay_->requestLines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) { return line.starts_with("POST"); }));
}

// While the tick waits on the relay, another writer adds a device to Bob's party. Retaining
// Bob's key from his card must not write back the group as the tick first read it.
TEST_F(PresenceTick, RetainingAPeersKeyKeepsWhatAnotherWriterStoredMeanwhile) {
    const auto relay = std::make_shared<testing::RelayMailboxDouble>();
    relay->serve(bobsKeyCard());
    const DeviceIdentity bobsSecondDevice;
    bool added = false;
    const auto addDevice = [&] {
        if (added) return;
        added = true;
        registry().modify([&](std::vector<SecretGroup>& groups) {
            groups[0].parties[1].devices.push_back(row(bobsSecondDevice, false, groups[0].createdAt));
        });
    };
    relay->beforeList(addDevice);
    std::set<std::string> seen;
    (void)PresenceRuntime(relay, registry()).tick(me_, true, false, true, seen, {}, std::chrono::system_clock::now());
    const SecretGroup group = stored();
    ASSERT_EQ(group.parties[1].devices.size(), 2u) << "the device another writer added was lost";
    EXPECT_EQ(group.parties[1].devices[0].publicKey, bob_.publicKey());
    EXPECT_EQ(group.parties[1].devices[1].id, bobsSecondDevice.publicKey().keyID());
    EXPECT_EQ(group.parties[0].devices[0].publicKey, me_.publicKey());
}

TEST_F(PresenceTick, AppearingOfflinePostsNothingButStillHearsPeers) {
    seed(true);
    const BridgeDate now = wholeSeconds(std::chrono::system_clock::now());
    bobPostsHeartbeat(now);
    const std::size_t linesBefore = relay_->requestLines().size();
    std::set<std::string> seen;
    EXPECT_EQ(tick(seen, now, false).size(), 1u);
    const auto lines = relay_->requestLines();
    for (std::size_t index = linesBefore; index < lines.size(); ++index) EXPECT_FALSE(lines[index].starts_with("POST")) << lines[index];
    EXPECT_EQ(relay_->storedCount(), 0u);
}

// The Users window's refresh asks the model for a tick while the loop's tick (or an earlier
// refresh) still waits on a relay that does not answer: the refreshes join the running tick, so
// one exchange goes out, and each of them is told when it ends.
TEST_F(PresenceTick, RefreshesWhileATickWaitsOnAStalledRelayJoinItInsteadOfStartingMore) {
    auto main = std::make_shared<testing::TestMainQueue>();
    auto presence = std::make_shared<PresenceRuntime>(runtime());
    PresenceModel::Ports ports;
    ports.loadIdentity = [me = sharedMe_] { return LoadedDeviceIdentity{me, DeviceIdentityProtection::deviceOnlyFile, false}; };
    ports.healthTokens = [](BridgeDate) { return std::vector<std::string>{}; };
    ports.exchange = [presence](const DeviceIdentity& device, bool appearOnline, bool voice, bool keyCards, std::set<std::string>& seen,
                                const std::vector<std::string>& tokens,
                                BridgeDate now) { return presence->tick(device, appearOnline, voice, keyCards, seen, tokens, now); };
    ports.mergeLedger = [](const std::vector<PresenceDeviceObservation>& heard, BridgeDate) { return heard; };
    ports.groups = [] { return GroupRegistry("Groups").groups(); };
    ports.now = [] { return std::chrono::system_clock::now(); };
    // As the app runs them: each on a thread of its own.
    ports.background = [](std::function<void()> job) { std::thread(std::move(job)).detach(); };
    ports.delayed = [](std::chrono::milliseconds, std::function<void()>) {};
    ports.executor = main;
    auto model = std::make_shared<PresenceModel>(std::move(ports), false);

    auto requests = [&] { return relay_->requestLines().size(); };
    relay_->stall(true);
    int ended = 0;
    for (int refresh = 0; refresh < 4; ++refresh) {
        model->tick([&] { ++ended; });
        std::this_thread::sleep_for(100ms);
    }
    for (int wait = 0; wait < 100 && requests() == 0; ++wait) std::this_thread::sleep_for(50ms);
    ASSERT_EQ(requests(), 1u) << "the first exchange reached the relay";
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(requests(), 1u) << "a refresh started an exchange of its own beside the waiting one";

    relay_->stall(false);
    ASSERT_TRUE(main->runUntil([&] { return ended == 4; }, 40s)) << ended << " of the 4 were told the tick ended";
    EXPECT_EQ(relay_->requestsStartingWith("GET "), 1u) << "one listing: one tick ran";
    EXPECT_TRUE(model->lastTickAt().has_value());

    // Once it has ended, a refresh runs a tick of its own.
    model->tick([&] { ++ended; });
    ASSERT_TRUE(main->runUntil([&] { return ended == 5; }, 40s));
    EXPECT_EQ(relay_->requestsStartingWith("GET "), 2u);
}

}  // namespace
}  // namespace vantle
