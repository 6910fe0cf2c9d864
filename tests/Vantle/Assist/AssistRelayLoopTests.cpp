// The tunnel daemon's relay pass against the stand-in relay: which cuts end a grant here (and
// that every fetched cut is deleted), when this computer offers its tunnel key and to whom, and
// the pass's bounded wait.

#include "Vantle/Assist/AssistRelayLoop.h"

#include "Vantle/Assist/AssistGrantCut.h"
#include "Vantle/Assist/AssistProvisioner.h"
#include "Vantle/Assist/AssistTunnelFaultReceipt.h"
#include "VantleAssistProtocol/AssistCut.h"
#include "VantlePlatform/Crypto/Base64.h"
#include "VantlePlatform/Crypto/Uuid.h"

#include "AssistTestSupport.h"
#include "RelayAssistFixture.h"

#include <gtest/gtest.h>

#include <thread>

namespace vantle {
namespace {

using namespace assisttest;
using namespace std::chrono_literals;

class RelayLoop : public ::testing::Test {
protected:
    RelayLoop() {
        std::filesystem::create_directories(storeFolder());
        StoredAssistGrant grant;
        grant.requestId = "g1";
        grant.requesterName = "Bo";
        grant.expiresAt = now + 2h;
        grant.host = "connector.example";
        grant.port = 40022;
        grant.user = "vt-assist";
        grant.createdAt = now - 1h;
        grant.groupId = "grp-A";
        // Only Bo's first device is recorded. bosLaptop stays out, so a test can tell an offer to
        // the one recorded device from an offer to all of Bo's devices.
        grant.requesterKeyId = bo.publicKey().keyID();
        store().upsert(grant);
        // Installed under the grant's own id, so a cut has two things to remove, the stored grant
        // and its key, and the tests look for both.
        provisioner().installAuthorizedKey(keyLine("ssh-ed25519", 4), "g1");
    }

    // Whole seconds, so that a time written to disk and read back can be compared for equality, as
    // the ledger entry is.
    const BridgeDate now = wholeSecondsNow();
    RelayFixture fixture;
    // These stand before `groups`, whose initializer takes their addresses: members are built in
    // the order they are declared. `stranger` is put in no group.
    DeviceIdentity me, bo, bosLaptop, eve, stranger;
    // Bo asked for the grant in group A; Eve shares only group B with this computer.
    std::vector<SecretGroup> groups{
        group("grp-A", "billing", "Family", {party("p-ana", "Ana", {&me}, now), party("p-bo", "Bo", {&bo, &bosLaptop}, now)}, now),
        group("grp-B", "garden", "Garden", {party("p-ana2", "Ana", {&me}, now), party("p-eve", "Eve", {&eve}, now)}, now)};

    std::filesystem::path storeFolder() const { return fixture.folder() / "Vidaze"; }
    // Builds a new store on the same folder at each call, so a check does not lean on what an
    // earlier store object held.
    AssistGrantStore store() const { return AssistGrantStore(storeFolder()); }
    AssistProvisioner provisioner() const { return AssistProvisioner(storeFolder()); }
    bool grantHeld() const {
        const auto grants = store().load();
        return std::any_of(grants.begin(), grants.end(), [](const StoredAssistGrant& g) { return g.requestId == "g1"; });
    }

    AssistRelayLoop::Ports ports(bool presenceOK = true) {
        AssistRelayLoop::Ports p;
        // Failure here is a throw, not a false answer. The pass has to catch it and go on, because
        // the cuts must still be handled when presence fails.
        p.presenceExchange = [presenceOK](const DeviceIdentity&) {
            if (!presenceOK) throw std::runtime_error("relay down");
            return true;
        };
        p.groups = [this] { return groups; };
        p.tunnelPublicKey = [] { return keyLine("ssh-ed25519", 9, "vantle-assist-tunnel"); };
        return p;
    }
    AssistRelayLoop::CutHandler handler() {
        // Uses the real cut rule on this fixture's folder instead of a fake, so a cut that reaches
        // the handler really removes the grant and the key, and the handler's own group check is
        // under test as well.
        return [this](const std::string& grantId, const std::string& groupId) {
            return AssistGrantCut::apply(grantId, groupId, store(), provisioner());
        };
    }
    // A test moves time by handing in a later `at`; nothing sleeps between passes, so limits can
    // be checked to the second.
    AssistRelayLoop::Outcome pass(BridgeDate at, bool presenceOK = true) {
        return AssistRelayLoop::runOnce(me, ports(presenceOK), fixture.pairing(), store(), at, handler());
    }

    // Posts a cut to this computer in `envelopeGroup`, as a sender would.
    void postCut(const AssistCut& cut, const std::string& envelopeGroup) {
        // The envelope's group is given apart from the cut's own, so that a cut can arrive through
        // a group it does not name. The envelope carries "-" for a signature; the signature that
        // the forged case breaks is the one inside the cut. The last argument, 604800 seconds, is
        // seven days.
        const Bytes canonical = BridgeJSON::canonicalData(cut.toJSON());
        fixture.pairing().post(RelayEnvelope::make(envelopeGroup, Uuid::random(), cut.issuer.keyID(), me.publicKey().keyID(),
                                                   std::string(AssistCut::messageTag), Base64::encode(canonical), "-", 604800));
    }
    // Counts cuts still addressed to this device in one group. Zero after a pass means they were
    // deleted from the relay, whether they were applied or refused.
    std::size_t cutsWaiting(const std::string& groupId) { return fixture.waiting(AssistCut::messageTag, groupId, me.publicKey().keyID()); }
};

// A refused cut must go as well: one left on the relay would be fetched and refused again at later
// passes.
TEST_F(RelayLoop, RefusedCutsAreDeletedAndLeaveTheGrantInPlace) {
    AssistCut forged = AssistCutCeremony::build("grp-A", "g1", bo, now);
    // One flipped bit leaves the other fields as they were signed, so only the signature check can
    // turn this cut away.
    forged.signature[0] ^= 0x01;
    struct Case {
        std::string name;
        AssistCut cut;
        std::string envelopeGroup;
    };
    // The two time cases stand one second past their limits: 3601 s against an hour of 3600 s, and
    // 604801 s against 7 x 86400 = 604800 s.
    const std::vector<Case> cases{
        {"bad signature", forged, "grp-A"},
        {"issued more than an hour ahead", AssistCutCeremony::build("grp-A", "g1", bo, now + 3601s), "grp-A"},
        {"issued more than seven days ago", AssistCutCeremony::build("grp-A", "g1", bo, now - 604801s), "grp-A"},
        {"issuer registered in no group here", AssistCutCeremony::build("grp-A", "g1", stranger, now), "grp-A"},
        {"names a group other than the one it came through", AssistCutCeremony::build("grp-B", "g1", bo, now), "grp-A"},
        // A registered device of group B may not end a grant given in group A.
        {"registered device of another group", AssistCutCeremony::build("grp-B", "g1", eve, now), "grp-B"},
    };
    // The cases share one grant, so each relies on the earlier ones having left g1 in place.
    for (const Case& c : cases) {
        postCut(c.cut, c.envelopeGroup);
        const AssistRelayLoop::Outcome outcome = pass(now);
        EXPECT_TRUE(outcome.cutsApplied.empty()) << c.name;
        // Refusing a cut is a verdict on the cut, not a relay failure, so the pass still reports
        // the relay as reached.
        EXPECT_TRUE(outcome.relayReachable) << c.name;
        EXPECT_TRUE(grantHeld()) << c.name;
        EXPECT_TRUE(provisioner().hasAuthorizedKey("g1")) << c.name;
        // Counted under the envelope's group, where the cut actually waits. For the cut that names
        // grp-B but came through grp-A the two differ.
        EXPECT_EQ(cutsWaiting(c.envelopeGroup), 0u) << c.name;
    }
}

// Both of Bo's devices cut the same grant. Once one cut has ended g1 nothing is left for the
// other, so g1 is listed once although two envelopes are deleted.
TEST_F(RelayLoop, AnAuthorizedCutEndsTheGrantOnceAndIsDeleted) {
    postCut(AssistCutCeremony::build("grp-A", "g1", bo, now - 10s), "grp-A");
    postCut(AssistCutCeremony::build("grp-A", "g1", bosLaptop, now), "grp-A");
    // The presence exchange failing does not hold the cuts back.
    const AssistRelayLoop::Outcome outcome = pass(now, /*presenceOK=*/false);
    EXPECT_EQ(outcome.cutsApplied, std::vector<std::string>{"g1"});
    EXPECT_FALSE(outcome.presencePublished);
    // This flag follows the failed presence exchange, even though the same pass went on to fetch
    // and delete both cuts.
    EXPECT_FALSE(outcome.relayReachable);
    EXPECT_FALSE(grantHeld());
    EXPECT_FALSE(provisioner().hasAuthorizedKey("g1"));
    EXPECT_EQ(cutsWaiting("grp-A"), 0u);
    // The line gives the number of grants, not of cuts received, and the failed presence exchange
    // adds no line of its own.
    EXPECT_EQ(AssistRelayLoop::outcomeLines(outcome), std::vector<std::string>{"assist-tunnel-daemon: cut 1 grant(s) from the relay"});
}

TEST_F(RelayLoop, ACutHandlerOnlyCutsAGrantOfTheCutsGroup) {
    // A copy of g1 in which only the id and the group differ. The new id makes upsert add a second
    // grant beside g1 instead of replacing it.
    StoredAssistGrant legacy = store().load().front();
    legacy.requestId = "g-legacy";
    legacy.groupId.reset();
    store().upsert(legacy);
    // A grant that records no group keeps the rule by id alone.
    EXPECT_TRUE(AssistGrantCut::apply("g-legacy", "grp-B", store(), provisioner()));
    // A wrong group and an unknown id both answer false and do not throw. g1 is still held
    // afterwards, and the same call with its own group then ends it.
    EXPECT_FALSE(AssistGrantCut::apply("g1", "grp-B", store(), provisioner()));
    EXPECT_FALSE(AssistGrantCut::apply("g-unknown", "grp-A", store(), provisioner()));
    EXPECT_TRUE(grantHeld());
    EXPECT_TRUE(AssistGrantCut::apply("g1", "grp-A", store(), provisioner()));
    EXPECT_FALSE(grantHeld());
}

TEST_F(RelayLoop, UnreadableGroupsEndThePassBeforeOffersAndCuts) {
    // Both kinds of work are laid out, a key refusal that would call for an offer and a valid cut,
    // so a pass that went on would leave a trace of either.
    AssistTunnelFaultReceipt::record(AssistTunnelFault::keyNotInstalled, "g1", now, storeFolder());
    postCut(AssistCutCeremony::build("grp-A", "g1", bo, now), "grp-A");
    AssistRelayLoop::Ports p = ports();
    p.groups = []() -> std::vector<SecretGroup> { throw std::runtime_error("registry unreadable"); };
    const auto outcome = AssistRelayLoop::runOnce(me, p, fixture.pairing(), store(), now, handler());
    // Both flags are true and both lists empty: presence had gone through, and unreadable groups
    // do not count as a relay failure.
    EXPECT_EQ(outcome, (AssistRelayLoop::Outcome{true, {}, true, {}}));
    EXPECT_TRUE(fixture.posted().size() == 1u);  // only the test's own cut
    // The cut is kept, not refused. Without the groups its issuer cannot be judged, and deleting
    // it now would lose a cut that a later pass could apply.
    EXPECT_EQ(cutsWaiting("grp-A"), 1u);
}

TEST_F(RelayLoop, OffersTheTunnelKeyToTheHolderAtMostOnceIn900Seconds) {
    AssistTunnelFaultReceipt::record(AssistTunnelFault::keyNotInstalled, "g1", now - 10s, storeFolder());
    const AssistRelayLoop::Outcome first = pass(now);
    EXPECT_EQ(first.keysOffered, std::vector<std::string>{"g1"});
    EXPECT_EQ(AssistRelayLoop::outcomeLines(first),
              std::vector<std::string>{"assist-tunnel-daemon: the connector is refusing this computer's tunnel key; offered it to the "
                                       "grant holder for 1 grant(s)"});

    // The grant records its requester's device: that one device alone is offered the key.
    const auto posted = fixture.posted();
    // An ASSERT, because the lines below index the first envelope.
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0]["group_id"], "grp-A");
    EXPECT_EQ(posted[0]["recipient_key_id"], bo.publicKey().keyID());
    EXPECT_EQ(posted[0]["sender_key_id"], me.publicKey().keyID());
    EXPECT_EQ(posted[0]["nonce"], "assist-tunnel-key-offer");
    EXPECT_EQ(posted[0]["signature"], "-");
    EXPECT_EQ(posted[0]["ttl_seconds"], 3600);
    // The field holds the Base64 of the offer's canonical JSON. The canonical check comes before
    // decoding because it concerns the exact bytes, which a decoded value no longer shows.
    const Bytes payload = *Base64::decode(posted[0]["ciphertext"].get<std::string>());
    BridgeJSON::requireCanonical(payload);
    const AssistTunnelKeyOffer offer = AssistTunnelKeyOffer::decode(BridgeJSON::decode(ByteView(payload)));
    EXPECT_TRUE(offer.verifySignature());
    EXPECT_EQ(offer.requestId, "g1");
    EXPECT_EQ(offer.tunnelPublicKey, keyLine("ssh-ed25519", 9, "vantle-assist-tunnel"));
    EXPECT_EQ(offer.rendezvousHost, "connector.example");
    EXPECT_EQ(offer.rendezvousPort, 40022);
    // The ledger keeps the time of the pass under the grant's id; the 900 seconds are counted from
    // it.
    EXPECT_EQ(AssistTunnelKeyOfferLedger::entries(storeFolder()).at("g1"), now);

    // The limit is inclusive: nothing at 899 s, a new offer at 900 s. The silent pass must leave
    // the ledger's time alone, or the next one would count 1 s instead of 900. The refusal is 910
    // s old by then, still within its own limit of 1800 s.
    EXPECT_TRUE(pass(now + 899s).keysOffered.empty());
    EXPECT_EQ(fixture.posted().size(), 1u);
    EXPECT_EQ(pass(now + 900s).keysOffered, std::vector<std::string>{"g1"});
    EXPECT_EQ(fixture.posted().size(), 2u);
}

TEST_F(RelayLoop, OffersOnlyForACurrentKeyRefusalOfALiveGrant) {
    struct Case {
        std::string name;
        AssistTunnelFault fault;
        std::string grantId;
        std::chrono::seconds age;
        bool offered;
    };
    // Of the faults listed, only keyNotInstalled leads to an offer, since sending the key again
    // cures none of the others. Its age limit includes 1800 s itself and ends before 1801 s.
    const std::vector<Case> cases{
        {"port busy", AssistTunnelFault::rendezvousPortBusy, "g1", 10s, false},
        {"unreachable", AssistTunnelFault::rendezvousUnreachable, "g1", 10s, false},
        {"host key changed", AssistTunnelFault::hostKeyChanged, "g1", 10s, false},
        {"unclassified", AssistTunnelFault::unclassified, "g1", 10s, false},
        {"refusal 1801 s old", AssistTunnelFault::keyNotInstalled, "g1", 1801s, false},
        {"a grant not held", AssistTunnelFault::keyNotInstalled, "g-gone", 10s, false},
        {"refusal exactly 1800 s old", AssistTunnelFault::keyNotInstalled, "g1", 1800s, true},
    };
    for (const Case& c : cases) {
        // Clears the ledger before each case. Otherwise an offer made in one case would hold back
        // the later ones for 900 seconds, and their silence would prove nothing about the fault.
        std::filesystem::remove(storeFolder() / AssistTunnelKeyOfferLedger::fileName);
        AssistTunnelFaultReceipt::record(c.fault, c.grantId, now - c.age, storeFolder());
        // Calls the offer step directly, without a whole pass, so presence and cuts play no part
        // in the result.
        const auto offered = AssistRelayLoop::offerTunnelKeyIfBlocked(me, groups, fixture.pairing(), store(), now, ports().tunnelPublicKey);
        EXPECT_EQ(!offered.empty(), c.offered) << c.name;
    }
    // A grant whose expiry is now is no longer live.
    std::filesystem::remove(storeFolder() / AssistTunnelKeyOfferLedger::fileName);
    AssistTunnelFaultReceipt::record(AssistTunnelFault::keyNotInstalled, "g1", now, storeFolder());
    EXPECT_TRUE(
        AssistRelayLoop::offerTunnelKeyIfBlocked(me, groups, fixture.pairing(), store(), now + 2h, ports().tunnelPublicKey).empty());
}

TEST_F(RelayLoop, AnOfferNoDeviceTookIsTriedAgainAtTheNextPass) {
    AssistTunnelFaultReceipt::record(AssistTunnelFault::keyNotInstalled, "g1", now, storeFolder());
    // With the relay answering 500 no post succeeds, so no ledger entry may be written: an entry
    // would mean waiting 900 seconds for an offer that nobody received.
    fixture.relay().forceAnswer(500);
    EXPECT_TRUE(pass(now).keysOffered.empty());
    EXPECT_TRUE(AssistTunnelKeyOfferLedger::entries(storeFolder()).empty());
    fixture.relay().forceAnswer(std::nullopt);
    // 12 s is far inside the 900 s limit, so an offer here shows that the failed attempt did not
    // start the count.
    EXPECT_EQ(pass(now + 12s).keysOffered, std::vector<std::string>{"g1"});
}

TEST_F(RelayLoop, OfferRecipientsAreTheRecordedDeviceOrTheRequestersParty) {
    StoredAssistGrant recorded = store().load().front();
    // The group list is empty on purpose: a grant that records both its group and its requester's
    // device needs no lookup.
    EXPECT_EQ(AssistRelayLoop::offerRecipients(recorded, {}, me.publicKey().keyID()),
              (AssistRelayLoop::Recipients{"grp-A", {bo.publicKey().keyID()}}));

    StoredAssistGrant named = recorded;
    // With neither recorded, the requester's name is all there is to go by. Bo is found in grp-A,
    // and both his devices are chosen, as nothing tells which one asked.
    named.groupId.reset();
    named.requesterKeyId.reset();
    EXPECT_EQ(AssistRelayLoop::offerRecipients(named, groups, me.publicKey().keyID()),
              (AssistRelayLoop::Recipients{"grp-A", {bo.publicKey().keyID(), bosLaptop.publicKey().keyID()}}));

    // A party of the requester's name that holds this computer is never chosen, nor one without
    // devices, nor any party of a group this computer is not in.
    std::vector<SecretGroup> tricky{
        group("grp-X", "x", "X", {party("p-bo", "Bo", {&bo}, now)}, now),
        group("grp-Y", "y", "Y", {party("p-me", "Bo", {&me}, now), party("p-bo", "Bo", {}, now)}, now),
        group("grp-Z", "z", "Z", {party("p-me", "Ana", {&me}, now), party("p-bo", "Bo", {&bosLaptop}, now)}, now)};
    // Traced through the three groups: grp-X does not hold this computer; in grp-Y one Bo is this
    // computer itself and the other has no device; in grp-Z this computer is Ana's, so Bo's laptop
    // is chosen.
    EXPECT_EQ(AssistRelayLoop::offerRecipients(named, tricky, me.publicKey().keyID()),
              (AssistRelayLoop::Recipients{"grp-Z", {bosLaptop.publicKey().keyID()}}));
    tricky.pop_back();
    // With grp-Z gone no candidate is left, and the answer is no value at all, not a group with an
    // empty list of devices.
    EXPECT_EQ(AssistRelayLoop::offerRecipients(named, tricky, me.publicKey().keyID()), std::nullopt);
}

TEST(RelayLoopWait, ALateWorkerIsLeftRunningAndItsOutcomeDropped) {
    // Shared and captured by value, because the worker goes on after awaitBounded has returned and
    // must own what it writes to.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    const auto started = std::chrono::steady_clock::now();
    const auto late = AssistRelayLoop::awaitBounded(
        [finished] {
            std::this_thread::sleep_for(600ms);
            finished->store(true);
            return AssistRelayLoop::Outcome{true, {"g1"}, true, {}};
        },
        100ms);
    EXPECT_EQ(late, std::nullopt);
    // 500 ms lies between the 100 ms wait and the worker's 600 ms, so a wait that joined the
    // worker would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 500ms);
    EXPECT_FALSE(finished->load());
    // About 500 ms of the worker's sleep remain, so 800 ms leaves a margin. It must also be over
    // before the next call, since awaitBounded starts no worker beside a running one.
    std::this_thread::sleep_for(800ms);
    EXPECT_TRUE(finished->load());  // never cancelled

    const auto prompt = AssistRelayLoop::awaitBounded([] { return AssistRelayLoop::Outcome{true, {"g1", "g2"}, true, {}}; }, 5s);
    ASSERT_TRUE(prompt.has_value());
    EXPECT_EQ(AssistRelayLoop::outcomeLines(*prompt), std::vector<std::string>{"assist-tunnel-daemon: cut 2 grant(s) from the relay"});
}

// The daemon's passes come every few seconds; one whose worker outlived its wait must not have
// a second worker posting and deleting beside it. Once the late worker ends, passes run again.
TEST(RelayLoopWait, NoWorkerStartsWhileAnEarlierOneStillRuns) {
    // The late worker runs until the test sets `release`, so the overlap below does not depend on
    // sleep times.
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto ended = std::make_shared<std::atomic<bool>>(false);
    const auto late = AssistRelayLoop::awaitBounded(
        [release, ended] {
            while (!release->load()) std::this_thread::sleep_for(5ms);
            // Set just before the worker returns, so it can read true a moment before awaitBounded
            // regards the worker as gone. The retry loop below covers that gap.
            ended->store(true);
            return AssistRelayLoop::Outcome{};
        },
        50ms);
    EXPECT_EQ(late, std::nullopt);

    std::atomic<int> started{0};
    const auto overlapping = AssistRelayLoop::awaitBounded(
        [&started] {
            ++started;
            return AssistRelayLoop::Outcome{true, {}, true, {}};
        },
        2s);
    // A missing outcome alone could also mean a worker that ran too long. The counter tells the
    // two apart: at 0, no second worker was started.
    EXPECT_EQ(overlapping, std::nullopt);
    EXPECT_EQ(started.load(), 0) << "a second worker ran beside the late one";

    release->store(true);
    std::optional<AssistRelayLoop::Outcome> next;
    // At most 200 rounds with a 10 ms sleep, about two seconds of sleeping, ending at the first
    // call that returns an outcome.
    for (int attempt = 0; attempt < 200 && !next; ++attempt) {
        std::this_thread::sleep_for(10ms);
        if (!ended->load()) continue;
        next = AssistRelayLoop::awaitBounded([] { return AssistRelayLoop::Outcome{true, {}, true, {}}; }, 2s);
    }
    ASSERT_TRUE(next.has_value()) << "no pass ran after the late worker ended";
    EXPECT_TRUE(next->presencePublished);
}

}  // namespace
}  // namespace vantle
