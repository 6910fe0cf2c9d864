// Party rows from groups and heard heartbeats, and retaining a peer's key in a group.

#include "VantleDeviceProtocol/DeviceIdentity.h"
#include "VantleRelayProtocol/RelayProtocolError.h"
#include "VantleRelayProtocol/PresenceAggregation.h"
#include "VantleRelayProtocol/PresenceRegistry.h"

#include <gtest/gtest.h>

namespace vantle {
namespace {

using namespace std::chrono_literals;

// Builds small groups by hand, passes them with heard heartbeats to PresenceAggregation::rows, and
// checks the status, order and contents of the rows that come back. The helpers nest: device rows
// go into parties and parties into a group, while heard derives its key id from the same identity,
// which ties an observation to a device row. The rows tests hand in this fixed instant, so ages
// are exact to the second. The last test turns to PresenceRegistry, where retaining returns an
// updated copy of a group and peerDevices lists everyone else's devices.
const BridgeDate now = BridgeDate(std::chrono::seconds(1'800'000'000));
// Groups are made a day before the real clock: a retention stamps the real time.
const BridgeDate aggregationCreated = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now()) - 24h;

// The key id is filled in either way, so a device that is not retained can still be matched by id;
// only the full public key is left out.
DeviceKeyReference device(const DeviceIdentity& identity, bool retained, std::optional<std::string> label = std::nullopt) {
    DeviceKeyReference row;
    row.id = identity.publicKey().keyID();
    row.label = std::move(label);
    if (retained) row.publicKey = identity.publicKey();
    row.addedAt = aggregationCreated;
    return row;
}

// Every party starts as equal; group() changes the role when the party turns out to be the only
// one.
Party party(std::string id, std::string name, std::vector<DeviceKeyReference> devices) {
    Party p;
    p.id = std::move(id);
    p.displayName = std::move(name);
    p.role = PartyRole::equal;
    p.devices = std::move(devices);
    p.addedAt = aggregationCreated;
    return p;
}

SecretGroup group(std::string id, std::string name, std::vector<Party> parties) {
    SecretGroup g;
    g.id = std::move(id);
    g.project = "payments";
    g.displayName = std::move(name);
    // The size is read before the vector is moved into the group below. Three parties, as in
    // People::payments, give dualPartyEqual; one party gives singleParty and becomes the owner on
    // the next line.
    g.formation = parties.size() > 1 ? Formation::dualPartyEqual : Formation::singleParty;
    if (parties.size() == 1) parties.front().role = PartyRole::owner;
    g.parties = std::move(parties);
    g.createdAt = aggregationCreated;
    g.updatedAt = aggregationCreated;
    return g;
}

PresenceDeviceObservation heard(const std::string& groupId, const std::string& partyId, const DeviceIdentity& from, PresenceStatus status,
                                std::vector<std::string> capabilities, BridgeDate at) {
    return {groupId, partyId, from.publicKey().keyID(), status, std::move(capabilities), at};
}

// Four separate devices in three parties. Bob has two retained devices, and Carol's one device is
// known only by its key id, which is what makes her row unreadable. The order of parties and
// devices matters: the peerDevices check expects Bob's laptop first and Carol last.
struct People {
    DeviceIdentity me, bobLaptop, bobDesktop, carol;
    SecretGroup payments() const {
        return group("grp_pay", "Payments",
                     {party("party-me", "Alice", {device(me, true)}),
                      party("party-bob", "Bob", {device(bobLaptop, true), device(bobDesktop, true)}),
                      party("party-carol", "Carol", {device(carol, false)})});
    }
};

// Returns a reference into the caller's vector, so the rows must be kept in a variable for as long
// as the row is used.
const PresencePartyRow& rowOf(const std::vector<PresencePartyRow>& rows, const std::string& partyId) {
    for (const auto& row : rows)
        if (row.partyId == partyId) return row;
    // Throwing ends the test with the missing party's id in the message, where returning a default
    // row would only produce confusing mismatches later.
    throw std::runtime_error("no row for " + partyId);
}

// The limit is inclusive: 45 s is online and 46 s is offline. An age of -30 s puts the heartbeat
// at now + 30 s, ahead of the reader's clock, and that counts as fresh too.
TEST(PresenceRows, APeerIsOnlineWhileItsLatestHeartbeatIsAtMostFortyFiveSecondsOld) {
    People p;
    for (const auto& [age, online] :
         std::vector<std::pair<std::chrono::seconds, bool>>{{0s, true}, {45s, true}, {46s, false}, {-30s, true}}) {
        const auto rows =
            PresenceAggregation::rows({p.payments()}, p.me.publicKey().keyID(), true, false,
                                      {heard("grp_pay", "party-bob", p.bobLaptop, PresenceStatus::online, {"x"}, now - age)}, now);
        const auto& bob = rowOf(rows, "party-bob");
        EXPECT_EQ(bob.status, online ? PresenceStatus::online : PresenceStatus::offline) << age.count();
        // Also holds for the heartbeat from the future: the time is reported as heard, not cut
        // back to now.
        EXPECT_EQ(bob.lastSeenAt, now - age) << "an offline row keeps the last time it was seen";
        // Capabilities are dropped once the heartbeat is stale, although the time it was seen
        // stays.
        EXPECT_EQ(bob.capabilities, online ? std::vector<std::string>{"x"} : std::vector<std::string>{});
    }
}

// The laptop was heard 5 s ago as voice-disabled and the desktop 10 s ago as online. The row takes
// its status from one and its time from the other, so no single observation explains it.
TEST(PresenceRows, FreshDevicesOfOnePartyGiveOneStatusAndTheUnionOfTheirCapabilities) {
    People p;
    const auto rows = PresenceAggregation::rows(
        {p.payments()}, p.me.publicKey().keyID(), true, false,
        {heard("grp_pay", "party-bob", p.bobLaptop, PresenceStatus::voiceDisabled, {"voice-receive", "b"}, now - 5s),
         heard("grp_pay", "party-bob", p.bobDesktop, PresenceStatus::online, {"a", "b"}, now - 10s),
         // Fresh observations do not make a party without any retained key readable.
         heard("grp_pay", "party-carol", p.carol, PresenceStatus::online, {}, now)},
        now);
    const auto& bob = rowOf(rows, "party-bob");
    EXPECT_EQ(bob.status, PresenceStatus::online) << "voice-disabled beside online";
    // {"voice-receive", "b"} and {"a", "b"} merge into a sorted list in which the shared "b"
    // appears once.
    EXPECT_EQ(bob.capabilities, (std::vector<std::string>{"a", "b", "voice-receive"}));
    EXPECT_EQ(bob.lastSeenAt, now - 5s);
    EXPECT_EQ(bob.deviceCount, 2);
    const auto& carol = rowOf(rows, "party-carol");
    EXPECT_EQ(carol.status, PresenceStatus::unreadable);
    EXPECT_EQ(carol.statusExplanation, std::string(PresencePartyRow::unreadableExplanation));
    // Carol was heard at exactly now, yet an unreadable row gives no time at all.
    EXPECT_FALSE(carol.lastSeenAt);
    EXPECT_EQ(carol.statusLabel(), "unreadable");

    const auto voiceOnly =
        PresenceAggregation::rows({p.payments()}, p.me.publicKey().keyID(), true, false,
                                  {heard("grp_pay", "party-bob", p.bobLaptop, PresenceStatus::voiceDisabled, {}, now - 5s)}, now);
    EXPECT_EQ(rowOf(voiceOnly, "party-bob").status, PresenceStatus::voiceDisabled);
    // The label is coarser than the status: a voice-disabled peer keeps its own status value but
    // still reads as "online".
    EXPECT_EQ(rowOf(voiceOnly, "party-bob").statusLabel(), "online");
}

// No observations are passed in, so everything in the local row comes from the two switches: the
// third argument decides online or offline, the fourth whether "voice-receive" is listed.
TEST(PresenceRows, TheLocalRowFollowsTheSwitchesAndComesFirstInItsGroup) {
    People p;
    for (const bool appearOnline : {true, false}) {
        const auto rows = PresenceAggregation::rows({p.payments()}, p.me.publicKey().keyID(), appearOnline, true, {}, now);
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_TRUE(rows[0].isLocal);
        EXPECT_EQ(rows[0].status, appearOnline ? PresenceStatus::online : PresenceStatus::offline);
        // Unlike a peer's offline row, the local one has no last-seen time when it appears
        // offline. The explicit std::optional gives both branches a common type.
        EXPECT_EQ(rows[0].lastSeenAt, appearOnline ? std::optional(now) : std::nullopt);
        EXPECT_EQ(rows[0].capabilities, appearOnline ? std::vector<std::string>{"voice-receive"} : std::vector<std::string>{});
        EXPECT_EQ(rows[0].statusLabel(), "this computer");
    }
    // A key of no party: every party is a peer.
    for (const auto& row : PresenceAggregation::rows({p.payments()}, DeviceIdentity().publicKey().keyID(), true, false, {}, now))
        EXPECT_FALSE(row.isLocal);
}

// The three groups are passed in two orders with no local key. A plain byte comparison would put
// "Payments" before "accounts", since 'P' sorts below 'a', so grp_3 coming first shows that case
// is ignored.
TEST(PresenceRows, GroupNamesThatDifferOnlyInCaseKeepTheirBuildOrder) {
    People p;
    const SecretGroup upper = group("grp_1", "Payments", {party("party-z", "Zed", {device(p.bobLaptop, false)})});
    const SecretGroup lower = group("grp_2", "payments", {party("party-a", "Amy", {device(p.carol, false)})});
    const SecretGroup other = group(
        "grp_3", "accounts", {party("party-b", "bea", {device(p.bobDesktop, false)}), party("party-c", "Ann", {device(p.me, false)})});
    // Reduces each row to its "group:party" id, so one comparison checks both the group order and
    // the party order inside it.
    auto ids = [](const std::vector<PresencePartyRow>& rows) {
        std::vector<std::string> out;
        for (const auto& row : rows) out.push_back(row.id());
        return out;
    };
    // Names compare without case ("accounts" before "Payments"), parties by name within a
    // group, and the two payments groups stay as given, whichever comes first.
    EXPECT_EQ(ids(PresenceAggregation::rows({upper, lower, other}, std::nullopt, true, false, {}, now)),
              (std::vector<std::string>{"grp_3:party-c", "grp_3:party-b", "grp_1:party-z", "grp_2:party-a"}));
    EXPECT_EQ(ids(PresenceAggregation::rows({lower, upper, other}, std::nullopt, true, false, {}, now)),
              (std::vector<std::string>{"grp_3:party-c", "grp_3:party-b", "grp_2:party-a", "grp_1:party-z"}));
}

// Starts from a group in which Carol's device has a label but no key, and follows it through a
// first retention, a repeat, a relabelling and two refusals.
TEST(PresenceRegistryRetaining, RetainsOnceAndRefusesAnotherKeyOrAStranger) {
    People p;
    const SecretGroup start =
        group("grp_pay", "Payments",
              {party("party-me", "Alice", {device(p.me, true)}), party("party-carol", "Carol", {device(p.carol, false, "Old")})});
    const SecretGroup retained = PresenceRegistry::retaining(p.carol.publicKey(), std::nullopt, start);
    const DeviceKeyReference& row = retained.parties[1].devices[0];
    EXPECT_EQ(row.publicKey, p.carol.publicKey());
    EXPECT_EQ(row.label, "Old");
    // Holds because the group was dated a day before the real clock, while the retention stamps
    // the present.
    EXPECT_GT(retained.updatedAt, start.updatedAt);

    // The same key again: unchanged without a label or with the same one, relabelled with a new one.
    EXPECT_EQ(PresenceRegistry::retaining(p.carol.publicKey(), std::nullopt, retained), retained);
    EXPECT_EQ(PresenceRegistry::retaining(p.carol.publicKey(), "Old", retained), retained);
    SecretGroup relabelled = PresenceRegistry::retaining(p.carol.publicKey(), "Desk", retained);
    EXPECT_EQ(relabelled.parties[1].devices[0].label, "Desk");
    EXPECT_EQ(relabelled.parties[1].devices[0].publicKey, p.carol.publicKey());
    // Puts back the two fields that may differ, so that the whole-group comparison below proves
    // nothing else was touched.
    relabelled.parties[1].devices[0].label = "Old";
    relabelled.updatedAt = retained.updatedAt;
    EXPECT_EQ(relabelled, retained) << "only the label and the time changed";

    // Gives the error's sentence, or "" when the call succeeds. Any other exception type escapes
    // and fails the test, so it cannot pass for a refusal.
    auto refusal = [](const std::function<void()>& call) -> std::string {
        try {
            call();
        } catch (const RelayProtocolError& error) {
            return error.what();
        }
        return "";
    };
    EXPECT_EQ(refusal([&] { (void)PresenceRegistry::retaining(p.bobLaptop.publicKey(), std::nullopt, retained); }),
              "The device is not a member of this group");
    SecretGroup impostor = retained;
    // The row keeps Carol's key id but holds the desktop's key. The lookup by id therefore finds a
    // row, and it is the comparison of the stored key that refuses.
    impostor.parties[1].devices[0].publicKey = p.bobDesktop.publicKey();
    EXPECT_EQ(refusal([&] { (void)PresenceRegistry::retaining(p.carol.publicKey(), std::nullopt, impostor); }),
              "The existing device key does not match");

    // Four devices less the local one leave three, in the order of parties and of devices within
    // them.
    const auto peers = PresenceRegistry::peerDevices(p.payments(), p.me.publicKey().keyID());
    ASSERT_EQ(peers.size(), 3u);
    EXPECT_EQ(peers[0].id, p.bobLaptop.publicKey().keyID());
    EXPECT_EQ(peers[2].id, p.carol.publicKey().keyID()) << "a peer without a retained key is a peer too";
}

}  // namespace
}  // namespace vantle
