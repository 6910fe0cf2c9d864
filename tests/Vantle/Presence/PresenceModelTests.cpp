/*
 * Drives PresenceModel tick by tick with no real time, threads or network, and checks when it
 * exchanges, what it shows and what it stores. A test builds a model from a Ports value filled
 * with lambdas, then calls start() for the loop or tick() for a single pass. The lambdas read the
 * fixture's switches at call time, so flipping a switch between ticks changes what the next tick
 * meets. What the model asks for collects in the fixture's vectors, whose sizes serve as counters.
 * The loop moves on when a test runs the task that the model left in the sleeps vector.
 */
#include "Vantle/Presence/PresenceModel.h"

#include "Vantle/Presence/MachineConnection.h"
#include "VantleDeviceProtocol/DeviceIdentity.h"
#include "VantleRecoveryChannel/RecoveryIsolationLeaseError.h"
#include "support/EpochSeconds.h"
#include "support/ManualClock.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantle {
namespace {

using namespace std::chrono_literals;

using testing::at;
using testing::base;

// The model over doubles: the identity, the exchange and the registry answer from the fixture,
// the background runs in place, the clock is stepped by hand and each 20 s sleep waits until the
// test wakes it.
class PresenceModelTest : public ::testing::Test {
protected:
    testing::TemporaryFolder folder{"presence-model"};
    std::shared_ptr<UserDefaults> defaults = std::make_shared<UserDefaults>(folder.path() / "defaults.json");
    std::shared_ptr<const DeviceIdentity> local = std::make_shared<DeviceIdentity>();
    DeviceIdentity bob;
    testing::ManualClock clock{at(base)};
    // Read when the identity port is called, so it has to be set before the model's first tick.
    bool wasCreated = false;
    // When set, runs before the exchange double records anything. A throw from it therefore leaves
    // keyCardsSent and tokensSent as they were, and their sizes count completed exchanges.
    std::function<void()> failExchange;
    // Makes the exchange succeed with no observations, which lets those from earlier ticks grow
    // old instead of being renewed.
    bool hearsNobody = false;
    std::vector<bool> keyCardsSent;
    std::vector<std::vector<std::string>> tokensSent;
    // Delay and task of the sleeps asked for, oldest first. A test that cuts a sleep short by
    // another route has to erase the old entry itself, or the size checks and wake() meet a stale
    // one.
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> sleeps;
    std::vector<SecretGroup> groups;

    void SetUp() override {
        // Two groups: one shared with Bob, one where Alice is the single party. Alice's device
        // carries the key of the local identity, so the operator rows of the shared group come
        // down to Bob alone.
        SecretGroup group;
        group.id = "grp-1";
        group.project = "payments";
        group.displayName = "payments";
        Party alice{
            "p-alice", "Alice", PartyRole::owner, {DeviceKeyReference{local->publicKey().keyID(), std::nullopt, local->publicKey()}}};
        Party bobParty{"p-bob", "Bob", PartyRole::owner, {DeviceKeyReference{bob.publicKey().keyID(), std::nullopt, bob.publicKey()}}};
        group.parties = {alice, bobParty};
        SecretGroup solo;
        solo.id = "grp-2";
        solo.project = "alone";
        solo.displayName = "Alone";
        solo.parties = {alice};
        groups = {group, solo};
    }

    // Stamped with the clock at the moment of the exchange, so a successful exchange at a later
    // time also renews Bob's last-heard time.
    PresenceDeviceObservation heardBob() const {
        return PresenceDeviceObservation{"grp-1", "p-bob", bob.publicKey().keyID(), PresenceStatus::online, {}, clock.now()};
    }

    // Builds a model that has not ticked yet; the test starts it. The adjust callback runs after
    // the default ports are set, so it can replace them or add the optional ones.
    std::shared_ptr<PresenceModel> make(const std::function<void(PresenceModel::Ports&)>& adjust = {}) {
        PresenceModel::Ports ports;
        ports.loadIdentity = [this] { return LoadedDeviceIdentity{local, DeviceIdentityProtection::deviceOnlyFile, wasCreated}; };
        ports.healthTokens = [](BridgeDate) { return std::vector<std::string>{"v=1.0"}; };
        ports.exchange = [this](const DeviceIdentity&, bool, bool, bool keyCards, std::set<std::string>& nonces,
                                const std::vector<std::string>& tokens, BridgeDate) {
            if (failExchange) failExchange();
            keyCardsSent.push_back(keyCards);
            tokensSent.push_back(tokens);
            nonces.insert("n" + std::to_string(keyCardsSent.size()));
            if (hearsNobody) return std::vector<PresenceDeviceObservation>{};
            return std::vector<PresenceDeviceObservation>{heardBob()};
        };
        // Throws whenever it is called. Tests built on make() still expect Bob's observation and
        // an empty lastError, so a failing ledger must neither fail the tick nor drop what the
        // exchange heard.
        ports.mergeLedger = [](const std::vector<PresenceDeviceObservation>&, BridgeDate) -> std::vector<PresenceDeviceObservation> {
            throw std::runtime_error("ledger unavailable");
        };
        ports.groups = [this] { return groups; };
        ports.now = clock.reader();
        ports.background = [](std::function<void()> job) { job(); };
        // The task is stored and not run here: a tick of the running loop asks for the next sleep,
        // so running it in place would recurse without end.
        ports.delayed = [this](std::chrono::milliseconds delay, std::function<void()> task) {
            sleeps.emplace_back(delay, std::move(task));
        };
        ports.defaults = defaults;
        ports.resolveRole = [] { return AppRole::admin; };
        if (adjust) adjust(ports);
        return std::make_shared<PresenceModel>(std::move(ports), false);
    }

    // Ends the pending 20 s sleep at the clock 20 s on.
    void wake() {
        // A fatal assertion leaves wake() but not the calling test, which goes on to its next
        // line.
        ASSERT_FALSE(sleeps.empty());
        // The task is moved out and its entry removed before it runs, because the tick it starts
        // appends the next sleep to this same vector.
        auto [delay, task] = std::move(sleeps.back());
        sleeps.pop_back();
        EXPECT_EQ(delay, 20s);
        // The clock moves first so that the tick reads the time at which the sleep ends.
        clock.advance(20s);
        task();
    }
};

TEST_F(PresenceModelTest, TheFirstTickRunsAtOnceAndOneLoopRuns) {
    auto model = make();
    EXPECT_TRUE(model->rows().empty());
    EXPECT_EQ(model->lastTickAt(), std::nullopt);
    model->start();
    EXPECT_EQ(keyCardsSent.size(), 1u);
    EXPECT_EQ(tokensSent.front(), std::vector<std::string>{"v=1.0"});
    // A second start while the loop runs must add neither a tick nor a sleep; two loops would
    // double the exchanges.
    model->start();
    EXPECT_EQ(keyCardsSent.size(), 1u);
    EXPECT_EQ(sleeps.size(), 1u);
    EXPECT_EQ(model->lastTickAt(), at(base));
    EXPECT_EQ(model->lastError(), std::nullopt);
}

// What the model heard of a peer is kept 450 s: a device last heard exactly 450 s ago is still
// counted, one heard 451 s ago is gone.
TEST_F(PresenceModelTest, AnObservationIsKeptForExactly450Seconds) {
    auto model = make();
    model->tick();
    ASSERT_EQ(model->observationCount(), 1u);
    const BridgeDate heard = clock.now();
    // Otherwise the next tick would hear Bob again and reset the age being measured.
    hearsNobody = true;
    clock.set(heard + 450s);
    model->tick();
    EXPECT_EQ(model->observationCount(), 1u) << "exactly 450 s old";
    clock.set(heard + 451s);
    model->tick();
    EXPECT_EQ(model->observationCount(), 0u) << "451 s old";
}

TEST_F(PresenceModelTest, KeyCardsGoEveryThirdTickAndWaitWhileHidden) {
    auto model = make();
    model->start();
    for (int i = 0; i < 6; ++i) wake();
    // Seven ticks at 0, 20, 40, 60, 80, 100 and 120 s. A card is due once 60 s have passed since
    // the last one, which gives true at 0, 60 and 120.
    EXPECT_EQ(keyCardsSent, (std::vector<bool>{true, false, false, true, false, false, true}));
    EXPECT_EQ(model->lastKeyCardAt(), at(base + 120));

    model->setAppearOnline(false);
    // These ticks fall at 140, 160, 180 and 200 s. The flag turns true at 180 and stays true at
    // 200, because lastKeyCardAt does not move while hidden and the card remains due.
    for (int i = 0; i < 4; ++i) wake();
    // Due since tick 10 (60 s after the last), but nothing is posted while hidden.
    EXPECT_EQ(keyCardsSent, (std::vector<bool>{true, false, false, true, false, false, true, false, false, true, true}));
    EXPECT_EQ(model->lastKeyCardAt(), at(base + 120));
    model->setAppearOnline(true);
    // The tick at 220 s is the first one visible again, so the overdue card counts as sent and
    // lastKeyCardAt moves from 120 to 220.
    wake();
    EXPECT_TRUE(keyCardsSent.back());
    EXPECT_EQ(model->lastKeyCardAt(), clock.now());
}

TEST_F(PresenceModelTest, ACancelDuringTheSleepGivesExactlyOneMoreTick) {
    auto model = make();
    model->start();
    ASSERT_EQ(sleeps.size(), 1u);
    // Taken out by hand and not through wake(), so that the task can be run after the cancel. With
    // the vector emptied first, any entry found later would be a new sleep.
    auto pending = std::move(sleeps.back().second);
    sleeps.clear();
    model->cancelLoop();
    EXPECT_FALSE(model->isLoopRunning());
    // The first tick came from start(), the second from cancelLoop() itself, which runs it at once
    // and asks for no further sleep.
    EXPECT_EQ(keyCardsSent.size(), 2u);
    EXPECT_TRUE(sleeps.empty());
    pending();  // the timer of the cancelled sleep comes due later: nothing
    EXPECT_EQ(keyCardsSent.size(), 2u);

    // A cancelled loop can be started again and ticks at once, without waiting for a period.
    model->start();
    EXPECT_EQ(keyCardsSent.size(), 3u);
    EXPECT_TRUE(model->isLoopRunning());
}

TEST_F(PresenceModelTest, FailedTicksKeepRecomputingRowsSoPeersFallOffline) {
    auto model = make();
    model->start();
    ASSERT_EQ(model->operatorRows().size(), 1u);
    EXPECT_EQ(model->operatorRows().front().status, PresenceStatus::online);
    const std::set<std::string> acceptedNonces = {"n1"};

    failExchange = [] { throw RecoveryIsolationLeaseError(RecoveryIsolationLeaseError::Case::alreadyActive); };
    // Bob was heard at the base time. He is 25 s old at this failed tick and still online; the
    // next advance makes him 46 s old, past the online limit.
    clock.advance(25s);
    model->tick();
    EXPECT_EQ(model->lastError(), std::string("A recovery isolation lease is already active"));
    // A failed tick sets lastError but leaves lastTickAt at the last tick that succeeded.
    EXPECT_EQ(model->lastTickAt(), at(base));
    EXPECT_EQ(model->operatorRows().front().status, PresenceStatus::online);
    clock.advance(21s);
    model->tick();
    EXPECT_EQ(model->operatorRows().front().status, PresenceStatus::offline);

    failExchange = nullptr;
    // The clock has not moved since the failure. This exchange hears Bob afresh, which alone
    // brings him back online and clears the error.
    model->tick();
    EXPECT_EQ(model->lastError(), std::nullopt);
    EXPECT_EQ(model->lastTickAt(), clock.now());
    EXPECT_EQ(model->operatorRows().front().status, PresenceStatus::online);
}

TEST_F(PresenceModelTest, ConnectionFollowsTheRegistryUnlessThisRunCreatedTheIdentity) {
    wasCreated = true;
    auto created = make();
    created->tick();
    EXPECT_FALSE(created->isConnected());
    // Checked before the second model ticks, since both share one defaults store and the second
    // one writes this key.
    EXPECT_FALSE(defaults->contains(MachineConnection::isConnectedDefaultsKey));

    wasCreated = false;
    auto loaded = make();
    int notified = 0;
    loaded->addObserver([&] { ++notified; });
    loaded->tick();
    EXPECT_TRUE(loaded->isConnected());
    // The group with a single party counts as connected too. The names come in the registry's
    // order, not sorted.
    EXPECT_EQ(loaded->connectedProjectNames(), (std::vector<std::string>{"payments", "Alone"}));
    EXPECT_EQ(defaults->boolean(MachineConnection::isConnectedDefaultsKey), true);
    // A lower bound, so a tick may notify its observers more than once.
    EXPECT_GE(notified, 1);
}

TEST_F(PresenceModelTest, SwitchesStartFromDefaultsAndAreStored) {
    auto fresh = make();
    EXPECT_TRUE(fresh->appearOnline());
    EXPECT_FALSE(fresh->voiceReceiveEnabled());
    fresh->setAppearOnline(false);
    fresh->setVoiceReceiveEnabled(true);
    EXPECT_EQ(defaults->boolean("presence.appearOnline"), false);
    // A second model over the same defaults has to start from the stored values, not from the
    // built-in true and false that the first one began with.
    auto again = make();
    EXPECT_FALSE(again->appearOnline());
    EXPECT_TRUE(again->voiceReceiveEnabled());
}

TEST_F(PresenceModelTest, OperatorGroupsListEachGroupOnceAndSkipSoloGroups) {
    Party carol{"p-carol", "Carol", PartyRole::owner, {DeviceKeyReference{"devkey_carol", std::nullopt, std::nullopt}}};
    // Added before the tick because the groups port hands out a copy of this vector when asked.
    // Carol's device has no public key and was never heard, yet she still gets a row; with two
    // peers the group must still be listed once.
    groups.front().parties.push_back(carol);
    auto model = make();
    model->tick();
    EXPECT_EQ(model->operatorGroups(), (std::vector<PresenceModel::Group>{{"grp-1", "payments", "payments"}}));
    ASSERT_EQ(model->operatorRows("grp-1").size(), 2u);
    EXPECT_EQ(model->operatorRows("grp-1")[0].displayName, "Bob");
    EXPECT_EQ(model->operatorRows("grp-2").size(), 0u);
}

// With no group stored there is no one to tell: a tick loads no identity, asks the relay nothing
// and starts no background work, yet the loop keeps its period, and the first tick after a group
// appears does the whole exchange. A connection that was on is stored as off, once.
TEST_F(PresenceModelTest, WithNoGroupATickAsksNobodyAndTheLoopGoesOn) {
    // The ports keep references to these three locals. Declared before the model, they are
    // destroyed after it.
    bool mayHaveGroups = true;
    int identityLoads = 0;
    int backgroundJobs = 0;
    auto model = std::make_shared<PresenceModel>(
        [&] {
            PresenceModel::Ports ports;
            ports.loadIdentity = [this, &identityLoads] {
                ++identityLoads;
                return LoadedDeviceIdentity{local, DeviceIdentityProtection::deviceOnlyFile, wasCreated};
            };
            ports.healthTokens = [](BridgeDate) { return std::vector<std::string>{}; };
            ports.exchange = [this](const DeviceIdentity&, bool, bool, bool keyCards, std::set<std::string>&,
                                    const std::vector<std::string>& tokens, BridgeDate) {
                keyCardsSent.push_back(keyCards);
                tokensSent.push_back(tokens);
                return std::vector<PresenceDeviceObservation>{heardBob()};
            };
            // Returns what it was given, so here the ledger step succeeds, unlike the one in
            // make().
            ports.mergeLedger = [](const std::vector<PresenceDeviceObservation>& heard, BridgeDate) { return heard; };
            ports.groups = [this] { return groups; };
            ports.mayHaveGroups = [&mayHaveGroups] { return mayHaveGroups; };
            ports.now = clock.reader();
            // Counts the jobs and runs them in place, so the count is final when start() or wake()
            // returns.
            ports.background = [&backgroundJobs](std::function<void()> job) {
                ++backgroundJobs;
                job();
            };
            ports.delayed = [this](std::chrono::milliseconds delay, std::function<void()> task) {
                sleeps.emplace_back(delay, std::move(task));
            };
            ports.defaults = defaults;
            ports.resolveRole = [] { return AppRole::admin; };
            return ports;
        }(),
        false);

    model->start();
    ASSERT_TRUE(model->isConnected());
    ASSERT_FALSE(model->rows().empty());
    ASSERT_EQ(defaults->boolean(MachineConnection::isConnectedDefaultsKey), true);
    // Taken as a baseline and not compared with a fixed number: how often a full tick loads the
    // identity or goes to the background is not what is tested.
    const int loadsWithGroups = identityLoads;
    const int jobsWithGroups = backgroundJobs;

    // The fixture's groups stay filled. The emptied rows and names below therefore follow from
    // this answer alone.
    mayHaveGroups = false;
    wake();
    EXPECT_EQ(identityLoads, loadsWithGroups);
    EXPECT_EQ(keyCardsSent.size(), 1u);
    EXPECT_TRUE(model->rows().empty());
    EXPECT_FALSE(model->isConnected());
    EXPECT_TRUE(model->connectedProjectNames().empty());
    // An idle tick counts as a successful one and moves lastTickAt, which a failed tick does not.
    EXPECT_EQ(model->lastTickAt(), clock.now());
    EXPECT_EQ(model->lastError(), std::nullopt);
    EXPECT_EQ(backgroundJobs, jobsWithGroups + 1) << "the change to off is stored";
    EXPECT_EQ(defaults->boolean(MachineConnection::isConnectedDefaultsKey), false);
    ASSERT_EQ(sleeps.size(), 1u);

    // The connection is already stored as off, so this second idle tick has no change to write and
    // the job count stays at one above the baseline.
    wake();
    EXPECT_EQ(backgroundJobs, jobsWithGroups + 1) << "an idle tick with nothing changed does no work off the main thread";
    EXPECT_EQ(identityLoads, loadsWithGroups);
    ASSERT_EQ(sleeps.size(), 1u);

    mayHaveGroups = true;
    wake();
    EXPECT_EQ(keyCardsSent.size(), 2u);
    EXPECT_GT(identityLoads, loadsWithGroups);
    EXPECT_TRUE(model->isConnected());
}

// Where a watch tells the group registry's changes, a loop with no group sleeps for them (10 min at
// most, should the watch be lost): each change of the registry's folder brings one look, and the
// first group the whole exchange and the 20 s period again. A watch that cannot tell keeps the
// period.
TEST_F(PresenceModelTest, WithNoGroupAndTheRegistryWatchedTheLoopWaitsForItsChange) {
    bool mayHaveGroups = false;
    int looks = 0;
    std::function<void()> registryChanged;
    auto model = make([&](PresenceModel::Ports& ports) {
        ports.mayHaveGroups = [&] {
            ++looks;
            return mayHaveGroups;
        };
        // Keeps the model's callback so that the test can play the registry changing. The
        // parameter hides the fixture's wake() inside this lambda. Returning true says that the
        // watch works.
        ports.watchGroups = [&](std::function<void()> wake) {
            registryChanged = std::move(wake);
            return true;
        };
    });
    model->start();
    ASSERT_TRUE(registryChanged);
    EXPECT_EQ(looks, 1);
    // Holds when exactly one sleep is pending and it is the long one, so an entry cut short has to
    // be erased before asking.
    const auto waitsForTheRegistry = [&] { return sleeps.size() == 1 && sleeps.back().first == std::chrono::minutes(10); };
    EXPECT_TRUE(waitsForTheRegistry()) << "no 20 s timer while there is no one to tell";

    // Called directly because wake() expects a 20 s delay and would fail on the 10 min sleep.
    registryChanged();
    EXPECT_EQ(looks, 2) << "a change of the registry's folder is one look";
    sleeps.erase(sleeps.begin());  // the wait it cut short, which finds its turn taken
    EXPECT_TRUE(waitsForTheRegistry());
    EXPECT_TRUE(keyCardsSent.empty());

    mayHaveGroups = true;
    registryChanged();
    EXPECT_EQ(keyCardsSent.size(), 1u) << "the first group brings the whole exchange";
    // The 10 min entry is the older of the two and sits in front; what remains is the 20 s sleep
    // that wake() takes below.
    sleeps.erase(sleeps.begin());
    ASSERT_EQ(sleeps.size(), 1u);
    registryChanged();
    EXPECT_EQ(keyCardsSent.size(), 1u) << "a loop on its period is not woken by the registry";
    wake();
    EXPECT_EQ(keyCardsSent.size(), 2u);

    // A refresh that finds the first group while the loop waits for the registry puts the loop
    // back on its period.
    mayHaveGroups = false;
    wake();
    ASSERT_TRUE(waitsForTheRegistry());
    mayHaveGroups = true;
    // This tick is the third exchange. It also has to replace the long wait with a 20 s sleep,
    // from which the wake() below makes the fourth.
    model->tick();
    sleeps.erase(sleeps.begin());
    ASSERT_EQ(sleeps.size(), 1u) << "the loop has its period again";
    wake();
    EXPECT_EQ(keyCardsSent.size(), 4u);

    bool told = false;
    auto unwatched = make([&](PresenceModel::Ports& ports) {
        ports.mayHaveGroups = [] { return false; };
        // Returning false tells the model that no change will be reported, so it cannot rely on
        // the long wait.
        ports.watchGroups = [&](std::function<void()>) { return told; };
    });
    // The first model's pending sleep is still in the shared vector and would be counted with the
    // one from the new model.
    sleeps.clear();
    unwatched->start();
    EXPECT_EQ(sleeps.size(), 1u) << "a watch that cannot tell keeps the 20 s period";
}

}  // namespace
}  // namespace vantle
