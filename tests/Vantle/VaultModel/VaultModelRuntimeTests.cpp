// The vault runtime loop: its schedule by pass number, the start-up and its wait for the catalog,
// one loop per model, passes that never overlap, the housekeeping's runtime issue, and the retry of
// the runtime issues (both bridge polls and the registry reload).

#include "Vantle/Assist/AssistGrantStore.h"
#include "Vantle/Relay/HTTPRelayMailbox.h"
#include "Vantle/Intake/RelayDeskSupport.h"
#include "VantlePlatform/Crypto/Uuid.h"
#include "VantleRelayProtocol/AccessObservation.h"
#include "VantleRelayProtocol/PeerSecretEntryCeremony.h"
#include "support/VaultWiring.h"
#include "support/AccessRequestFixtures.h"
#include "support/GroupFixtures.h"
#include "support/ManualClock.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "support/TollhouseStandIn.h"
#include "support/TrustedRelayStandIn.h"
#include "support/VaultModelFixture.h"

#include <algorithm>
#include <map>

#include <stdexcept>

using namespace vantle;
using namespace std::chrono_literals;

namespace {

using namespace vantle::testing;

// Records each duty the loop runs, finishing it at once unless the test holds it. The catalog
// start is the model's real one, so the loop waits for it as it waits in the app.
class RecordingDuties final : public VaultRuntimeDuties {
public:
    void run(RuntimeDuty duty, VaultModel& model, std::function<void()> done) override {
        log.push_back(std::string(rawValue(duty)));
        if (duty == RuntimeDuty::catalogStart) {
            model.start([this, done = std::move(done)] {
                log.push_back("catalog-start finished");
                done();
            });
            return;
        }
        if (hold && *hold == duty) {
            hold.reset();
            held = std::move(done);
            return;
        }
        done();
    }
    bool isIdle(VaultModel&) override { return idle; }
    bool housekeepingWatched() const override { return watched; }
    void setWake(std::function<void()> given) override { wake = std::move(given); }
    // The duties of each pass begun so far (a pass begins with the agent bridge poll), without
    // the two bridge polls; passes()[0] is pass 1.
    std::vector<std::vector<std::string>> passes() const {
        std::vector<std::vector<std::string>> result;
        for (const std::string& entry : log) {
            if (entry == "agent-requests")
                result.emplace_back();
            else if (!result.empty() && entry != "bulk-handoff")
                result.back().push_back(entry);
        }
        return result;
    }
    std::vector<std::string> startUp() const {
        std::vector<std::string> result;
        for (const std::string& entry : log) {
            if (entry == "agent-requests") break;
            result.push_back(entry);
        }
        return result;
    }
    std::vector<std::string> log;
    std::optional<RuntimeDuty> hold;
    std::function<void()> held;
    bool idle = false;
    bool watched = false;
    std::function<void()> wake;
};

class VaultRuntimeLoopTest : public VaultModelTest {
protected:
    // What every looping model here is built from: the fixture's catalog, stores and clock, and
    // the test's timer as the ticker.
    VaultWiring loopingDependencies() {
        VaultWiring d;
        d.model.client = source;
        d.model.keychain = keychain;
        d.model.cache = cache;
        d.model.projectKeyStore = registry;
        d.model.appRole = AppRole::admin;
        d.model.defaults = defaults;
        d.model.executor = queue;
        d.model.now = [this] { return clock; };
        d.model.ticker = timer.runner();
        return d;
    }
    std::shared_ptr<VaultModel> buildLooping(std::shared_ptr<VaultRuntimeDuties> duties) {
        VaultWiring d = loopingDependencies();
        d.model.runtime = std::move(duties);
        model = wireVaultModel(std::move(d));
        return model;
    }
    // Lets the start-up and the first pass run on the main queue.
    void runStartUp() {
        ASSERT_TRUE(queue->runUntil([&] { return !timer.tasks.empty(); }));
    }
    // The trusted stand-in relay, in a folder of its own, for the tests that reach a peer.
    void startRelay(const char* prefix) {
        relayFolder.emplace(prefix, "/tmp");
        relay.emplace(relayFolder->path());
    }
    // A peer-request poll's view: this device's identity, the one group and the trusted relay.
    void reachPeers(RelayDeskSupport::PollPorts& ports, const SecretGroup& group) {
        ports.identity = [me = me] { return me; };
        ports.groups = [group] { return std::vector<SecretGroup>{group}; };
        ports.relay = relay->sharedClient();
    }
    ManualTimer timer;
    std::shared_ptr<RecordingDuties> duties = std::make_shared<RecordingDuties>();
    std::optional<TemporaryFolder> relayFolder;
    std::optional<TrustedRelayStandIn> relay;
    // This device and the peer who asks it.
    std::shared_ptr<const DeviceIdentity> me = std::make_shared<const DeviceIdentity>();
    const DeviceIdentity peer;
};

TEST_F(VaultRuntimeLoopTest, ScheduleFollowsThePassNumber) {
    source->answer = catalogOf({{"prod-api", {}}});
    buildLooping(duties);
    model->startRuntime();
    runStartUp();
    for (int pass = 2; pass <= 1800; ++pass) timer.advance(VaultModel::runtimeTickInterval);

    const std::vector<std::string> housekeeping{"audit-entries", "assist-session-log", "project-key-projects"};
    const std::vector<std::string> relayDesks{"auth-requests",          "access-requests",           "peer-secret-entry-requests",
                                              "custody-pairing-offers", "outbound-access-responses", "outbound-peer-secret-replies"};
    auto with = [&](std::vector<std::string> head, std::vector<std::string> tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    // The relay rotation: its desks between its opening and closing, the pending joins first
    // where a tenth pass falls within it.
    auto rotation = [&](bool joins) {
        std::vector<std::string> duties{"open-relay-rotation"};
        if (joins) duties.push_back("pending-joins");
        duties = with(duties, relayDesks);
        duties.push_back("close-relay-rotation");
        return duties;
    };
    const std::vector<std::pair<int, std::vector<std::string>>> table{
        {1, rotation(false)},
        {2, {}},
        {3, {}},
        {4, {}},
        {5, rotation(false)},
        {9, rotation(true)},
        {10, housekeeping},
        {17, rotation(true)},
        {20, housekeeping},
        {29, rotation(true)},
        {30, with(housekeeping, {"sweep-expired-assist-grants"})},
        {33, rotation(false)},
        {57, rotation(true)},
        {60, housekeeping},
        {90, with(housekeeping, {"sweep-expired-assist-grants"})},
        {597, rotation(true)},
        {600, with(housekeeping, {"reconcile-assist-connector"})},
        {1200, housekeeping},
        {1800, with(housekeeping, {"reconcile-assist-connector"})},
    };
    const auto passes = duties->passes();
    ASSERT_EQ(passes.size(), 1800u);
    for (const auto& [pass, expected] : table) {
        EXPECT_EQ(passes[static_cast<std::size_t>(pass - 1)], expected) << "pass " << pass;
        EXPECT_EQ(RuntimeSchedule::pass(pass).size(), expected.size() + 2) << "pass " << pass;
    }
    std::vector<int> reconciled;
    for (std::size_t i = 0; i < passes.size(); ++i) {
        if (std::ranges::count(passes[i], "reconcile-assist-connector") > 0) reconciled.push_back(static_cast<int>(i + 1));
    }
    EXPECT_EQ(reconciled, (std::vector<int>{600, 1800}));
    // Each relay desk runs once every fourth pass and never later than a schedule of one relay
    // slot a pass ran it; the pending joins still run once in every ten passes, never later.
    for (const std::string& desk : with(relayDesks, {"pending-joins"})) {
        std::vector<int> ran;
        for (std::size_t i = 0; i < passes.size(); ++i) {
            if (std::ranges::count(passes[i], desk) > 0) ran.push_back(static_cast<int>(i + 1));
        }
        const int period = desk == "pending-joins" ? 10 : 4;
        ASSERT_EQ(ran.size(), 1800u / static_cast<std::size_t>(period)) << desk;
        for (std::size_t k = 0; k < ran.size(); ++k) {
            EXPECT_LE(ran[k], period * static_cast<int>(k + 1)) << desk << " run " << k + 1;
            EXPECT_EQ(ran[k] % 4, 1) << desk << " runs outside the rotation";
        }
    }
}

// Idle duties leave out the passes up to the next tenth pass, which runs on time with its
// housekeeping; a wake ends that sleep with the pass after the last one, and the sleep it ended
// starts nothing; a wake during a pass, or duties no longer idle, keep the usual cadence.
TEST_F(VaultRuntimeLoopTest, AnIdleLoopSleepsToTheTenthPassAndAWakeRunsTheNextPassAtOnce) {
    source->answer = catalogOf({{"prod-api", {}}});
    buildLooping(duties);
    model->startRuntime();
    runStartUp();
    ASSERT_TRUE(duties->wake);
    const std::vector<std::string> housekeeping{"audit-entries", "assist-session-log", "project-key-projects"};
    duties->idle = true;
    timer.advance(VaultModel::runtimeTickInterval);  // pass 2, then a sleep over passes 3 to 9
    ASSERT_EQ(duties->passes().size(), 2u);
    timer.advance(VaultModel::runtimeTickInterval * 8 - std::chrono::milliseconds(1));
    EXPECT_EQ(duties->passes().size(), 2u) << "an idle loop ran a pass it could leave out";
    timer.advance(std::chrono::milliseconds(1));
    ASSERT_EQ(duties->passes().size(), 3u);
    EXPECT_EQ(duties->passes().back(), housekeeping) << "the tenth pass";

    timer.advance(std::chrono::seconds(1));
    duties->wake();  // pass 11 at once
    ASSERT_EQ(duties->passes().size(), 4u);
    EXPECT_TRUE(duties->passes().back().empty());
    duties->wake();  // during the sleep that pass 11 began toward pass 20: pass 12 at once
    ASSERT_EQ(duties->passes().size(), 5u);
    // The ended sleeps start nothing; the sleep from pass 12 leads to pass 20, 8 passes on.
    timer.advance(VaultModel::runtimeTickInterval * 8 - std::chrono::milliseconds(1));
    EXPECT_EQ(duties->passes().size(), 5u);
    timer.advance(std::chrono::milliseconds(1));
    ASSERT_EQ(duties->passes().size(), 6u);
    EXPECT_EQ(duties->passes().back(), housekeeping);

    // A wake while a pass runs: the pass after it comes at the usual interval.
    duties->hold = RuntimeDuty::agentRequests;
    duties->wake();
    ASSERT_TRUE(duties->held);
    duties->wake();
    auto release = std::move(duties->held);
    release();
    ASSERT_EQ(duties->passes().size(), 7u);
    timer.advance(VaultModel::runtimeTickInterval - std::chrono::milliseconds(1));
    EXPECT_EQ(duties->passes().size(), 7u);
    timer.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(duties->passes().size(), 8u);
    // Duties no longer idle keep the usual interval from the end of the sleep they are in, and
    // a wake then starts nothing.
    duties->idle = false;
    timer.advance(VaultModel::runtimeTickInterval * 8);
    ASSERT_EQ(duties->passes().size(), 9u);
    EXPECT_EQ(duties->passes().back(),
              (std::vector<std::string>{"audit-entries", "assist-session-log", "project-key-projects", "sweep-expired-assist-grants"}))
        << "pass 30, with its sweep on time";
    timer.advance(VaultModel::runtimeTickInterval * 10);
    EXPECT_EQ(duties->passes().size(), 19u);
    duties->wake();
    EXPECT_EQ(duties->passes().size(), 19u);
}

// Where the housekeeping's folders are watched too, idle duties leave out every pass up to the
// next reconciliation (pass 600, five minutes on): no tenth pass looks on a timer. A wake ends
// that sleep with the next tenth pass, housekeeping included, and the sleep after it runs to the
// reconciliation again.
TEST_F(VaultRuntimeLoopTest, AnIdleLoopWhoseHousekeepingIsWatchedSleepsToTheReconciliation) {
    source->answer = catalogOf({{"prod-api", {}}});
    buildLooping(duties);
    model->startRuntime();
    runStartUp();
    ASSERT_TRUE(duties->wake);
    const std::vector<std::string> housekeeping{"audit-entries", "assist-session-log", "project-key-projects"};
    duties->idle = true;
    duties->watched = true;
    timer.advance(VaultModel::runtimeTickInterval);  // pass 2, then a sleep over passes 3 to 599
    ASSERT_EQ(duties->passes().size(), 2u);
    timer.advance(VaultModel::runtimeTickInterval * 100);
    EXPECT_EQ(duties->passes().size(), 2u) << "an idle loop whose folders are watched looked on a timer";
    duties->wake();
    ASSERT_EQ(duties->passes().size(), 3u);
    EXPECT_EQ(duties->passes().back(), housekeeping) << "the wake runs pass 10 with its housekeeping";
    timer.advance(VaultModel::runtimeTickInterval * 590 - std::chrono::milliseconds(1));
    EXPECT_EQ(duties->passes().size(), 3u);
    timer.advance(std::chrono::milliseconds(1));
    ASSERT_EQ(duties->passes().size(), 4u);
    EXPECT_EQ(duties->passes().back(),
              (std::vector<std::string>{"audit-entries", "assist-session-log", "project-key-projects", "reconcile-assist-connector"}))
        << "pass 600, with the reconciliation on time";
    // Not idle any more (a wake would say so at once): the usual cadence from the end of the
    // sleep it is in, which leads to pass 1800.
    duties->idle = false;
    timer.advance(VaultModel::runtimeTickInterval * 1200);
    ASSERT_EQ(duties->passes().size(), 5u);
    timer.advance(VaultModel::runtimeTickInterval * 3);
    EXPECT_EQ(duties->passes().size(), 8u);
}

TEST_F(VaultRuntimeLoopTest, StartUpRunsInOrderAndWaitsForTheCatalogStart) {
    const std::vector<std::string> afterCatalog{"audit-entries", "resume-assist-grants", "reconcile-assist-connector"};
    struct Row {
        const char* name;
        std::optional<SecretCatalog> answer;  // none: the production tool fails
        bool loadedBefore;
    };
    for (const Row& row :
         {Row{"the catalog loads", catalogOf({{"prod-api", {}}}), false}, Row{"the catalog start fails", std::nullopt, false},
          Row{"a catalog is already loaded", catalogOf({{"prod-api", {}}}), true}}) {
        SCOPED_TRACE(row.name);
        duties = std::make_shared<RecordingDuties>();
        timer = ManualTimer();
        if (row.answer) source->answer = *row.answer;
        source->failure = row.answer ? std::nullopt : std::optional<std::string>("tollhouse is not installed");
        buildLooping(duties);
        if (row.loadedBefore) startAndWait();
        // From the app's start-up and again from a window: one loop.
        model->startRuntime();
        model->startRuntime();
        runStartUp();
        std::vector<std::string> expected = afterCatalog;
        if (!row.loadedBefore) expected.insert(expected.begin(), {"catalog-start", "catalog-start finished"});
        EXPECT_EQ(duties->startUp(), expected);
        EXPECT_EQ(duties->passes().size(), 1u);
        timer.advance(VaultModel::runtimeTickInterval);
        EXPECT_EQ(duties->passes().size(), 2u);
        model.reset();
        timer.advance(VaultModel::runtimeTickInterval);
        EXPECT_EQ(duties->passes().size(), 2u) << "a pass ran for a released model";
    }
}

TEST_F(VaultRuntimeLoopTest, ModelReleasedBeforeTheLoopBeginsStartsNothing) {
    buildLooping(duties);
    model->startRuntime();
    model.reset();
    queue->settle();
    EXPECT_TRUE(duties->log.empty());
    EXPECT_TRUE(timer.tasks.empty());
}

TEST_F(VaultRuntimeLoopTest, HeldDutyDelaysTheNextPassWithoutOverlap) {
    source->answer = catalogOf({{"prod-api", {}}});
    buildLooping(duties);
    model->startRuntime();
    runStartUp();
    duties->hold = RuntimeDuty::authRequests;  // a relay fetch that stalls on pass 5
    for (int pass = 2; pass <= 5; ++pass) timer.advance(VaultModel::runtimeTickInterval);
    ASSERT_TRUE(duties->held);
    timer.advance(std::chrono::seconds(15));
    EXPECT_EQ(duties->passes().size(), 5u) << "a pass began while a duty was held";
    EXPECT_TRUE(timer.tasks.empty());
    auto release = std::move(duties->held);
    release();
    release();  // a duty that reports twice starts nothing twice
    timer.advance(VaultModel::runtimeTickInterval - std::chrono::milliseconds(1));
    EXPECT_EQ(duties->passes().size(), 5u);
    timer.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(duties->passes().size(), 6u);
    EXPECT_EQ(timer.tasks.size(), 1u);
}

TEST_F(VaultRuntimeLoopTest, HousekeepingReportsOneProjectRegistryIssueUntilARefreshSucceeds) {
    source->answer = catalogOf({{"prod-api", {}}});
    auto auditReads = std::make_shared<int>(0);
    VaultModelRuntimeDuties::Ports ports;
    ports.auditEntries = [auditReads]() -> std::vector<OperatorAuditEntry> {
        ++*auditReads;
        throw std::runtime_error("The audit log is damaged");
    };
    ports.projectKeys = registry;
    ports.executor = queue;
    buildLooping(std::make_shared<VaultModelRuntimeDuties>(std::move(ports)));
    model->startRuntime();
    runStartUp();
    registry->failure = "The project-key registry is damaged";
    auto stepTo = [&](int pass) {
        for (int i = 0; i < pass; ++i) {
            timer.advance(VaultModel::runtimeTickInterval);
            queue->settle();  // the audit read resumes on the main queue
        }
    };
    stepTo(9);  // pass 10
    const std::map<std::string, std::string> failing{
        {"project-registry", "Development projects need attention: The project-key registry is damaged"}};
    EXPECT_EQ(model->runtimeIssues(), failing);
    stepTo(10);  // pass 20 fails again: still the one issue
    EXPECT_EQ(model->runtimeIssues(), failing);
    registry->failure.reset();
    stepTo(10);  // pass 30
    EXPECT_TRUE(model->runtimeIssues().empty());
    EXPECT_EQ(*auditReads, 4) << "start-up and passes 10, 20 and 30 read the audit list";
}

// The relay rotation of the real duties reaches the pending joins desk once in every ten passes,
// at the rotation that covers the tenth pass, and on no other: a join posted to this device is
// collected within ten passes.
TEST_F(VaultRuntimeLoopTest, TheRelayRotationLooksForPendingJoinsOnceInTenPasses) {
    source->answer = catalogOf({{"prod-api", {}}});
    std::vector<int> looked;
    int pass = 1;
    VaultWiring d = loopingDependencies();
    d.groups.pendingJoins.identity = [me = me] { return me; };
    d.groups.pendingJoins.groups = [] { return std::vector<SecretGroup>{}; };
    d.groups.pendingJoins.mayHaveGroups = [&] {
        looked.push_back(pass);
        return false;  // an empty registry: the desk answers at once
    };
    VaultModelRuntimeDuties::Ports ports;
    ports.executor = queue;
    d.model.runtime = std::make_shared<VaultModelRuntimeDuties>(std::move(ports));
    model = wireVaultModel(std::move(d));
    model->startRuntime();
    runStartUp();
    for (pass = 2; pass <= 30; ++pass) {
        timer.advance(VaultModel::runtimeTickInterval);
        queue->settle();
    }
    EXPECT_EQ(looked, (std::vector<int>{9, 17, 29}));
}

// While a recovery isolation lease stands the relay rotation reaches no desk; the passes after it
// ends do again.
TEST_F(VaultRuntimeLoopTest, TheRelayRotationStandsDownWhileARecoveryRunsIsolation) {
    source->answer = catalogOf({{"prod-api", {}}});
    std::vector<int> looked;
    int pass = 1;
    VaultWiring d = loopingDependencies();
    d.groups.pendingJoins.identity = [me = me] { return me; };
    d.groups.pendingJoins.groups = [] { return std::vector<SecretGroup>{}; };
    d.groups.pendingJoins.mayHaveGroups = [&] {
        looked.push_back(pass);
        return false;
    };
    VaultModelRuntimeDuties::Ports ports;
    ports.executor = queue;
    d.model.runtime = std::make_shared<VaultModelRuntimeDuties>(std::move(ports));
    model = wireVaultModel(std::move(d));
    model->startRuntime();
    runStartUp();
    TestHooks::setRecoveryIsolationActiveOverride(true);
    for (pass = 2; pass <= 20; ++pass) {
        timer.advance(VaultModel::runtimeTickInterval);
        queue->settle();
    }
    TestHooks::setRecoveryIsolationActiveOverride(false);
    EXPECT_TRUE(looked.empty());
    for (pass = 21; pass <= 30; ++pass) {
        timer.advance(VaultModel::runtimeTickInterval);
        queue->settle();
    }
    EXPECT_EQ(looked, (std::vector<int>{29}));
}

// The relay rotation of the real duties reaches the device confirmation desk: a peer's request
// opens the prompt on pass 1, and the person closing the window declines it.
TEST_F(VaultRuntimeLoopTest, TheRotationShowsAPeersConfirmationAndACloseDeclinesIt) {
#if !defined(VANTLE_TEST_HOOKS)
    GTEST_SKIP() << "the stand-in relay needs the test build's HTTPS trust seam";
#else
    startRelay("vantle-loop-relay");
    const SecretGroup group = groupOf("grp_family", "", "Family", partyOf("p-sam", "Sam", *me), partyOf("p-ana", "Ana", peer));
    const HTTPRelayMailbox& peerSide = relay->client();
    const AuthRequest asked = AuthCeremony::buildRequest(group.id, peer, "Ana", "e2e confirm", "auth-loop", std::nullopt, clock);
    peerSide.postAuthRequest(asked, DeviceKeyId(me->publicKey().keyID()));

    source->answer = catalogOf({{"prod-api", {}}});
    VaultWiring d = loopingDependencies();
    d.model.prompts = prompts;
    reachPeers(d.groups.deviceConfirmation, group);
    model = wireVaultModel(std::move(d));
    model->startRuntime();
    runStartUp();  // pass 1: the rotation
    ASSERT_TRUE(queue->runUntil([&] { return model->deviceConfirmationDesk()->request().has_value(); }));
    EXPECT_EQ(prompts->shown, std::vector<PromptKind>{PromptKind::authRequest});
    EXPECT_EQ(model->deviceConfirmationDesk()->request()->requesterDisplayName, "Ana");

    prompts->cancels.at(PromptKind::authRequest)();  // the person closes the window
    ASSERT_TRUE(queue->runUntil([&] { return !model->deviceConfirmationDesk()->request(); }));
    EXPECT_EQ(prompts->closed, std::vector<PromptKind>{PromptKind::authRequest});
    ASSERT_FALSE(model->activity().empty());
    EXPECT_EQ(model->activity().front().message, "Declined Ana's request");
    const auto answers =
        peerSide.fetch<AuthResponse>(RelayMessageKinds::authResponse, GroupId(group.id), DeviceKeyId(peer.publicKey().keyID()));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers.front().message.approved);
    EXPECT_TRUE(answers.front().message.verify(asked));
    EXPECT_TRUE(
        peerSide.fetch<AuthRequest>(RelayMessageKinds::authRequest, GroupId(group.id), DeviceKeyId(me->publicKey().keyID())).empty());
#endif
}

TEST_F(VaultRuntimeLoopTest, TheRotationShowsAPeersSecretRequestAndACloseDeclinesIt) {
#if !defined(VANTLE_TEST_HOOKS)
    GTEST_SKIP() << "the stand-in relay needs the test build's HTTPS trust seam";
#else
    startRelay("vantle-loop-relay");
    const SecretGroup group =
        groupOf("grp_payments", "payments", "Payments", partyOf("p-alice", "Alice", *me), partyOf("p-bob", "Bob", peer));
    PeerSecretEntryCeremony::RequestFields fields;
    fields.groupId = group.id;
    fields.project = "payments";
    fields.fieldId = "api-token";
    fields.fieldKey = "PAYMENTS_API_TOKEN";
    fields.requesterDisplayName = "Bob";
    fields.requesterLabel = "bob@example.com";
    fields.reason = "e2e";
    fields.id = "pse-" + Uuid::random();
    fields.createdAt = clock;
    const PeerSecretEntryRequest asked = PeerSecretEntryCeremony::buildRequest(fields, peer);
    const HTTPRelayMailbox& peerSide = relay->client();
    postDocument(peerSide, group.id, peer.publicKey().keyID(), me->publicKey().keyID(), "peer-secret-req", asked);

    source->answer = catalogOf({{"prod-api", {}}});
    VaultWiring d = loopingDependencies();
    d.model.prompts = prompts;
    reachPeers(d.groups.peerSecretEntry, group);
    model = wireVaultModel(std::move(d));
    model->startRuntime();
    runStartUp();  // pass 1: the rotation
    ASSERT_TRUE(queue->runUntil([&] { return model->peerSecretEntryDesk()->request().has_value(); }));
    EXPECT_EQ(prompts->shown, std::vector<PromptKind>{PromptKind::peerSecretEntry});
    EXPECT_EQ(model->peerSecretEntryDesk()->request()->id, asked.id);
    model->peerSecretEntryDesk()->setValue("typed-but-never-sent");

    prompts->cancels.at(PromptKind::peerSecretEntry)();  // the person closes the window
    ASSERT_TRUE(queue->runUntil([&] { return !model->peerSecretEntryDesk()->request(); }));
    EXPECT_EQ(prompts->closed, std::vector<PromptKind>{PromptKind::peerSecretEntry});
    EXPECT_TRUE(model->peerSecretEntryDesk()->value().empty());
    ASSERT_FALSE(model->activity().empty());
    EXPECT_EQ(model->activity().front().message, "Declined Bob's secret request for payments");
    const HTTPRelayMailbox peerClient(relay->baseURL());
    std::size_t replies = 0;
    for (const StoredRelayEnvelope& envelope : peerClient.list(GroupId(group.id), DeviceKeyId(peer.publicKey().keyID()))) {
        if (envelope.nonce != "peer-secret-reply") continue;
        ++replies;
        const PeerSecretEntrySealedPayload reply = PeerSecretEntryCeremony::openReply(envelope, peer, me->publicKey(), asked);
        EXPECT_EQ(reply.outcome, PeerSecretEntryOutcome::declined);
        EXPECT_FALSE(reply.value);
    }
    EXPECT_EQ(replies, 1u);
    EXPECT_TRUE(
        peerSide
            .fetch<PeerSecretEntryRequest>(RelayMessageKinds::peerSecretRequest, GroupId(group.id), DeviceKeyId(me->publicKey().keyID()))
            .empty());
#endif
}

TEST_F(VaultRuntimeLoopTest, StartUpEndsExpiredGrantsTheRotationObservesAnAccessRequestBeforeItsPromptAndTheSweepEndsTheNext) {
#if !defined(VANTLE_TEST_HOOKS)
    GTEST_SKIP() << "the stand-in relay needs the test build's HTTPS trust seam";
#else
    startRelay("vantle-loop-access");
    const SecretGroup group =
        groupOf("grp_payments", "payments", "Payments", partyOf("p-alice", "Alice", *me), partyOf("p-bob", "Bob", peer));
    const std::filesystem::path assist = relayFolder->path() / "assist";
    const AssistGrantStore grants(assist);
    grants.upsert({"grant-closed", "Bob", clock - 60s, "connector.example.net", 49341, "vt-assist-connector", clock - 3600s});
    grants.upsert({"grant-soon", "Bob", clock + 5s, "connector.example.net", 49341, "vt-assist-connector", clock - 3600s});
    const AccessRequest asked = AccessCeremony::buildRequest(group.id, peer, "Bob", "ssh-ed25519 AAAA bob@laptop", "Look at the deploy", 1,
                                                             "access-v2-" + Uuid::random(), std::nullopt, clock - 60s, std::nullopt);
    const HTTPRelayMailbox& peerSide = relay->client();
    postDocument(peerSide, group.id, peer.publicKey().keyID(), me->publicKey().keyID(), "access-req", asked);

    source->answer = catalogOf({{"prod-api", {}}});
    VaultWiring d = loopingDependencies();
    d.model.prompts = prompts;
    reachPeers(d.groups.deviceConfirmation, group);
    d.assist.accessApproval.identity = d.groups.deviceConfirmation.identity;
    d.assist.accessApproval.relay = d.groups.deviceConfirmation.relay;
    d.assist.accessApproval.assistDirectory = assist;
    int daemonChecks = 0;
    d.assist.accessApproval.ensureDaemon = [&daemonChecks] {
        ++daemonChecks;
        return true;
    };
    d.assist.accessApproval.observations = std::make_shared<AccessObservationEmitter>("1.4.0", [this] { return clock; });
    d.assist.assistGrants.stopTunnel = [](const std::string&) {};
    d.assist.assistGrants.daemonInstalled = [] { return false; };
    model = wireVaultModel(std::move(d));
    model->startRuntime();
    runStartUp();  // start-up, then pass 1: the rotation
    ASSERT_TRUE(queue->runUntil([&] { return !prompts->shown.empty(); }));
    EXPECT_EQ(prompts->shown, std::vector<PromptKind>{PromptKind::accessRequest});
    ASSERT_TRUE(model->accessApprovalDesk()->request());
    EXPECT_EQ(model->accessApprovalDesk()->request()->id, asked.id);
    std::vector<std::string> events;
    for (const TaggedPayload& payload :
         peerSide.fetch(RelayMessageKinds::accessObservation, GroupId(group.id), DeviceKeyId(peer.publicKey().keyID())))
        events.emplace_back(rawValue(AccessObservation::decodeCanonical(ByteView(payload.payload)).eventType()));
    EXPECT_EQ(events, (std::vector<std::string>{"request-fetched", "app-presentation-event"}));
    // At start-up the grant that expired while the app was closed went; the live one is listed.
    std::vector<std::string> lines;
    for (const ActivityEntry& entry : model->activity()) lines.push_back(entry.message);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Assist access for Bob expired; the SSH key was removed"), lines.end());
    ASSERT_EQ(grants.load().size(), 1u);
    EXPECT_EQ(model->assistDesk()->grantSummaries().size(), 1u);
    EXPECT_EQ(daemonChecks, 1);

    prompts->cancels.at(PromptKind::accessRequest)();  // the person closes the window: a decline
    ASSERT_TRUE(queue->runUntil([&] { return !model->accessApprovalDesk()->request(); }));
    EXPECT_EQ(model->activity().front().message, "Declined Bob's access request");
    EXPECT_EQ(peerSide.fetch(RelayMessageKinds::accessGrant, GroupId(group.id), DeviceKeyId(peer.publicKey().keyID())).size(), 1u);

    // The grant expiring 5 s after start ends at the sweep of pass 30.
    clock += 10s;
    for (int pass = 2; pass <= 30; ++pass) {
        timer.advance(RuntimeSchedule::passPeriod);
        ASSERT_TRUE(queue->runUntil([&] { return !timer.tasks.empty(); }));
    }
    EXPECT_EQ(model->activity().front().message, "Assist access for Bob ended; the SSH key was removed");
    EXPECT_TRUE(grants.load().empty());
    EXPECT_TRUE(model->assistDesk()->grantSummaries().empty());
    EXPECT_EQ(daemonChecks, 2);
#endif
}

// The requesting side through the real duties: the start-up reconciliation reaches the connector
// desk (a live grant the stand-in connector does not list is a defect, told once), and the relay
// rotation reaches the outbound response poll, which tells the peer's decline.
TEST_F(VaultRuntimeLoopTest, StartUpReconcilesTheConnectorAndTheRotationTellsAPeersAnswer) {
#if !defined(VANTLE_TEST_HOOKS)
    GTEST_SKIP() << "the stand-in relay needs the test build's HTTPS trust seam";
#else
    startRelay("vantle-loop-relay");
    const auto peerSide = relay->sharedClient();
    TemporaryFolder storeFolder("vantle-loop-assist", "/tmp");
    const std::filesystem::path stores = storeFolder.path() / "Vidaze/v1";
    const TollhouseStandIn tollhouse;
    const AccessDevices devices;
    const SecretGroup group = accessGroup(devices);
    const PendingOutboundAccessRequest pending = pendingRequest(devices, group, std::chrono::system_clock::now() - 1min);
    OutboundAccessRequestStore(stores).upsert(pending);
    OutboundAssistGrant live;
    live.requestId = "access-v2-earlier";
    live.groupDisplayName = "Payments";
    live.responderDisplayName = "Carol";
    live.expiresAt = std::chrono::system_clock::now() + 24h;
    live.sshHost = "rendezvous.example";
    live.sshPort = 49342;
    live.sshUser = "vt-tunnel";
    live.createdAt = std::chrono::system_clock::now() - 1h;
    OutboundAssistStore(stores).upsert(live);
    postGrant(*peerSide,
              AccessCeremony::grant(pending.request, false, devices.b, "Bob", rendezvousConnection(), std::nullopt,
                                    std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now())),
              group.id, devices.a.publicKey().keyID());

    source->answer = catalogOf({{"prod-api", {}}});
    VaultWiring d = loopingDependencies();
    d.model.prompts = prompts;
    const auto connector = [&tollhouse]() -> std::unique_ptr<AssistConnectorClient> {
        return std::make_unique<TollhouseAssistConnectorClient>(tollhouse.client());
    };
    auto identity = std::make_shared<const DeviceIdentity>(devices.a.clone());
    d.assist.outboundAccessResponses.identity = [identity] { return identity; };
    d.assist.outboundAccessResponses.groups = [group] { return std::vector<SecretGroup>{group}; };
    d.assist.outboundAccessResponses.relay = peerSide;
    d.assist.outboundAccessResponses.requests.emplace(stores);
    d.assist.outboundAccessResponses.grants.emplace(stores);
    d.assist.outboundAccessResponses.connector = connector;
    d.assist.assistConnector.grants.emplace(stores);
    d.assist.assistConnector.connector = connector;
    std::vector<std::string> notified;
    d.assist.assistConnector.notify = [&notified](const std::string&, const std::string& body) { notified.push_back(body); };
    d.assist.assistConnector.background = [](std::function<void()> job) { job(); };
    model = wireVaultModel(std::move(d));
    model->startRuntime();
    runStartUp();  // the start-up and pass 1
    ASSERT_TRUE(model->assistConnectorDesk()->defect().has_value());
    EXPECT_FALSE(model->assistConnectorDesk()->unknown());
    EXPECT_TRUE(model->assistConnectorDesk()->announcedFingerprint());
    EXPECT_EQ(notified, std::vector<std::string>{"Carol granted assist and the connector will not let them through."});
    ASSERT_TRUE(queue->runUntil(
        [&] { return !model->activity().empty() && model->activity().front().message != *model->assistConnectorDesk()->defect(); }));
    EXPECT_EQ(model->activity().front().message, "Bob declined the access request");
    EXPECT_TRUE(OutboundAccessRequestStore(stores).requests().empty());
    const std::vector<OutboundAssistGrant> held = OutboundAssistStore(stores).grants();
    ASSERT_EQ(held.size(), 1u) << "a decline records no grant";
    EXPECT_EQ(held[0].requestId, live.requestId);
#endif
}

class RecordingPolls final : public RequestBridgePolls {
public:
    void pollAgentRequests(VaultModel& model, BridgeDate, bool presentPrompt) override {
        calls.push_back(presentPrompt ? "agent+prompt" : "agent");
        model.removeRuntimeIssue("agent-bridge");
    }
    void pollBulkHandoff(VaultModel& model, BridgeDate, bool presentPrompt) override {
        calls.push_back(presentPrompt ? "bulk+prompt" : "bulk");
        model.reportRuntimeIssue("bulk-bridge", "Bulk requests need attention: The bulk inbox is not private");
    }
    std::vector<std::string> calls;
};

TEST_F(VaultModelTest, RetryRunsBothBridgePollsAndTheRegistryReload) {
    auto polls = std::make_shared<RecordingPolls>();
    registry->failure = "The project-key registry is damaged";
    VaultWiring d;
    d.model.appRole = AppRole::admin;
    d.model.defaults = defaults;
    d.model.executor = queue;
    d.model.projectKeyStore = registry;
    d.model.bridgePolls = polls;
    model = wireVaultModel(std::move(d));
    model->reportRuntimeIssue("agent-bridge", "Agent requests need attention: The inbox is missing");
    model->retryRuntimeIssues();
    EXPECT_EQ(polls->calls, (std::vector<std::string>{"agent+prompt", "bulk+prompt"}));
    EXPECT_EQ(model->runtimeIssues(),
              (std::map<std::string, std::string>{
                  {"bulk-bridge", "Bulk requests need attention: The bulk inbox is not private"},
                  {"project-registry", "Development projects need attention: The project-key registry is damaged"}}));
}

}  // namespace
