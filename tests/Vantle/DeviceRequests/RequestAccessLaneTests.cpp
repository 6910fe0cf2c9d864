// The request-access lane: its grammar as a table, the choice of the peer's device, and whole runs
// against the stand-in relay and real assist stores, with the peer played by the test through the
// signed documents its app would post.

#include "Vantle/Assist/OutboundAccessObservationProcessor.h"
#include "Vantle/Assist/OutboundAccessRequestStore.h"
#include "Vantle/Assist/OutboundAssistStore.h"
#include "Vantle/DeviceRequests/RequestAccessLane.h"
#include "VantlePlatform/Crypto/Base64.h"
#include "VantleRelayProtocol/AccessObservation.h"
#include "support/AccessRequestFixtures.h"
#include "support/FileContents.h"
#include "support/TemporaryFolder.h"
#include "support/TrustedRelayStandIn.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <future>
#include <iterator>
#include <limits>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::AccessDevices;

using testing::readText;

TEST(RequestAccessLaneGrammar, RefusalsAndReadings) {
    struct Refused {
        std::vector<std::string> arguments;
        std::string message;
    };
    const std::vector<Refused> refused = {
        {{"--request-access"}, "Usage: Vantle --request-access <name> --group <project>"},
        {{"--request-access", "--group", "payments"}, "Usage: Vantle --request-access <name> --group <project>"},
        {{"--request-access", "Bob"}, "--group <project> is required"},
        {{"--request-access", "Bob", "--group"}, "Missing argument after --group"},
        {{"--request-access", "Bob", "--verbose", "x"}, "Unknown option: --verbose"},
        {{"--request-access", "Bob", "--reason", "why", "--days", "3"}, "--group <project> is required"},
    };
    for (const Refused& c : refused) {
        const auto parsed = RequestAccessLane::parse(c.arguments);
        ASSERT_TRUE(std::holds_alternative<RequestAccessLane::UsageError>(parsed)) << c.message;
        EXPECT_EQ(std::get<RequestAccessLane::UsageError>(parsed).message, c.message);
    }

    struct Read {
        std::vector<std::string> options;
        std::string reason;
        std::int64_t days;
        double wait;
    };
    const std::vector<Read> reads = {
        {{}, "Help with the machine", 7, 120},
        {{"--reason", "--days", "--days", "12"}, "--days", 12, 120},
        {{"--days", "abc"}, "Help with the machine", 7, 120},
        {{"--days", ""}, "Help with the machine", 7, 120},
        {{"--days", "-5"}, "Help with the machine", -5, 120},
        {{"--days", "+5000"}, "Help with the machine", 5000, 120},
        {{"--days", "99999999999999999999"}, "Help with the machine", 7, 120},
        {{"--days", "5 "}, "Help with the machine", 7, 120},
        {{"--wait", "abc"}, "Help with the machine", 7, 120},
        {{"--wait", "-3"}, "Help with the machine", 7, 0},
        {{"--wait", "nan"}, "Help with the machine", 7, 0},
        {{"--wait", "2.9"}, "Help with the machine", 7, 2.9},
        {{"--wait", "30", "--timeout", "5"}, "Help with the machine", 7, 5},
    };
    for (const Read& c : reads) {
        std::vector<std::string> arguments = {"--request-access", "-Bob", "--group", "payments"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const auto parsed = RequestAccessLane::parse(arguments);
        ASSERT_TRUE(std::holds_alternative<RequestAccessLane::Options>(parsed)) << ::testing::PrintToString(c.options);
        const RequestAccessLane::Options& options = std::get<RequestAccessLane::Options>(parsed);
        EXPECT_EQ(options.name, "-Bob");
        EXPECT_EQ(options.project, "payments");
        EXPECT_EQ(options.reason, c.reason);
        EXPECT_EQ(options.days, c.days) << ::testing::PrintToString(c.options);
        EXPECT_EQ(options.waitSeconds, c.wait) << ::testing::PrintToString(c.options);
    }
    // An endless wait is kept only as long as a request can be answered.
    EXPECT_EQ(AccessResponseCollection::boundedWait(std::numeric_limits<double>::infinity()), 172800);
    EXPECT_EQ(AccessResponseCollection::boundedWait(1e12), 172800);
}

TEST(RequestAccessLaneResponder, TheNewestKeyedDeviceElseTheNewestDevice) {
    const DeviceIdentity one, two;
    const BridgeDate t = std::chrono::system_clock::now();
    const auto keyed = [](const DeviceIdentity& identity, BridgeDate at) { return testing::deviceRow(identity, at); };
    const auto keyless = [](std::string id, BridgeDate at) {
        DeviceKeyReference row;
        row.id = std::move(id);
        row.addedAt = at;
        return row;
    };
    DeviceKeyReference mismatched = keyed(one, t + 2h);
    mismatched.id = "devkey_not_that_keys_id";

    struct Case {
        const char* what;
        std::vector<DeviceKeyReference> devices;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"no devices", {}, std::nullopt},
        {"a newer device without a key loses to the keyed one", {keyed(one, t), keyless("devkey_new", t + 1h)}, one.publicKey().keyID()},
        {"a key that does not yield the id does not count", {keyed(two, t), mismatched}, two.publicKey().keyID()},
        {"the newest keyed device", {keyed(one, t), keyed(two, t + 1h)}, two.publicKey().keyID()},
        {"the earlier on a tie", {keyed(two, t), keyed(one, t)}, two.publicKey().keyID()},
        {"without keyed devices, the newest", {keyless("devkey_a", t + 1h), keyless("devkey_b", t)}, "devkey_a"},
    };
    for (const Case& c : cases) {
        const Party party{.id = "p", .displayName = "Bob", .role = PartyRole::equal, .devices = c.devices, .addedAt = t};
        const std::optional<DeviceKeyReference> chosen = RequestAccessLane::preferredResponderDevice(party);
        EXPECT_EQ(chosen ? std::optional(chosen->id) : std::nullopt, c.expected) << c.what;
    }
}

class RequestAccessLaneRun : public ::testing::Test {
protected:
    void SetUp() override {
#if !defined(VANTLE_TEST_HOOKS)
        GTEST_SKIP() << "the stand-in relay needs the test build's HTTPS trust seam";
#else
        relay_.emplace(folder_.path() / "relay");
#endif
    }

    RequestAccessLane::Environment environment() {
        RequestAccessLane::Environment environment;
        environment.groups = [this] { return groups_; };
        environment.identity = [this] { return std::make_shared<const DeviceIdentity>(devices_.a.clone()); };
        environment.sshPublicKey = [this] { return sshKey_; };
        environment.storeDirectory = stores_;
        environment.appVersion = "1.4.0";
        environment.relayBaseURL = relay_->baseURL();
        environment.connector = [] { return std::make_unique<testing::RecordingConnector>(); };
        environment.processObservation = OutboundAccessObservationProcessor::process;
        environment.pollInterval = 20ms;
        return environment;
    }

    RequestAccessLane::Result run(std::vector<std::string> options) {
        std::vector<std::string> arguments = {"--request-access", "bob", "--group", "payments"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        return RequestAccessLane::execute(std::get<RequestAccessLane::Options>(RequestAccessLane::parse(arguments)), environment());
    }

    // The request as Bob's app receives it from the relay.
    AccessRequest requestAtBob() const {
        const auto received =
            relay_->client().fetch(RelayMessageKinds::accessRequest, GroupId(group_.id), DeviceKeyId(devices_.b.publicKey().keyID()));
        EXPECT_FALSE(received.empty());
        return AccessRequest::decode(BridgeJSON::decode(ByteView(received.back().payload)));
    }

    AccessGrant answer(const AccessRequest& request, bool approved, const DeviceIdentity& granter) const {
        return AccessCeremony::grant(request, approved, granter, "Bob", testing::rendezvousConnection(), std::nullopt,
                                     std::chrono::system_clock::now());
    }

    void post(const AccessGrant& grant) const { testing::postGrant(relay_->client(), grant, group_.id, devices_.a.publicKey().keyID()); }

    // Bob's app telling us, signed, that it fetched the request.
    void postFetched(const AccessRequest& request) const {
        const std::int64_t now =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
        const AccessObservation document = AccessObservation::build(
            AccessObservationEvent::requestFetched, group_.id, request.id,
            AccessObservation::requestDigest(BridgeJSON::canonicalData(request.toJSON())), devices_.a.publicKey().keyID(),
            devices_.b.publicKey().keyID(), devices_.b, "appinst_0123456789abcdef0123456789abcdef", "1.4.0", now, Bytes(32, 9));
        relay_->client().post(RelayEnvelope::make(group_.id, Uuid::random(), devices_.b.publicKey().keyID(), devices_.a.publicKey().keyID(),
                                                  "access-observation-v1", Base64::encode(document.canonicalData()), "-", 600));
    }

    std::size_t deletions() const {
        std::size_t count = 0;
        for (const std::string& line : relay_->standIn().requestLines()) count += line.starts_with("DELETE ");
        return count;
    }

    testing::TemporaryFolder folder_{"vt-request-access", "/tmp"};
    fs::path stores_ = folder_.path() / "Vidaze/v1";
    AccessDevices devices_;
    SecretGroup group_ = testing::accessGroup(devices_);
    std::vector<SecretGroup> groups_{group_};
    std::optional<std::string> sshKey_ = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIAnasKey ana@laptop";
    std::optional<testing::TrustedRelayStandIn> relay_;
};

TEST_F(RequestAccessLaneRun, RefusalsStoreNothing) {
    SecretGroup ownOnly = group_;
    ownOnly.parties[1].displayName = "Carol";  // "bob" now matches no one
    SecretGroup deviceless = group_;
    deviceless.parties.insert(deviceless.parties.begin() + 1,
                              Party{.id = "party-bobby", .displayName = "Bobby", .role = PartyRole::equal, .devices = {}, .addedAt = {}});

    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::vector<std::string> options;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"no SSH key", [&] { sshKey_.reset(); }, {}, "No SSH public key found. Create one with `ssh-keygen -t ed25519` first."},
        {"no group", [] {}, {"--group", "x"}, "No group for project 'x'."},
        {"no such member", [&] { groups_ = {ownOnly}; }, {}, "No group member named 'bob' in Payments."},
        {"the first match has no device", [&] { groups_ = {deviceless}; }, {}, "No group member named 'bob' in Payments."},
    };
    for (const Case& c : cases) {
        groups_ = {group_};
        sshKey_ = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIAnasKey ana@laptop";
        c.arrange();
        const RequestAccessLane::Result result = run(c.options);
        EXPECT_TRUE(result.isError) << c.what;
        EXPECT_EQ(result.exitCode, 1) << c.what;
        EXPECT_EQ(result.line, c.message) << c.what;
        EXPECT_FALSE(fs::exists(stores_ / "outbound-requests.json")) << c.what;
    }
    EXPECT_EQ(relay_->standIn().storedCount(), 0u);

    // This computer's own party never answers, even when its name matches.
    groups_ = {group_};
    const RequestAccessLane::Result own = RequestAccessLane::execute(
        std::get<RequestAccessLane::Options>(RequestAccessLane::parse({"--request-access", "ana", "--group", "payments"})), environment());
    EXPECT_EQ(own.line, "No group member named 'ana' in Payments.");

    // Every port held by live grants: the port sentence, and no request.
    const OutboundAssistStore grants(stores_);
    for (std::int64_t port = 49340; port <= 49359; ++port) {
        OutboundAssistGrant grant;
        grant.requestId = "access-v2-held-" + std::to_string(port);
        grant.groupDisplayName = "Payments";
        grant.responderDisplayName = "Carol";
        grant.expiresAt = std::chrono::system_clock::now() + 24h;
        grant.sshHost = "rendezvous.example";
        grant.sshPort = port;
        grant.sshUser = "vt-tunnel";
        grant.createdAt = std::chrono::system_clock::now();
        grants.upsert(grant);
    }
    const RequestAccessLane::Result full = run({});
    EXPECT_EQ(full.exitCode, 1);
    EXPECT_TRUE(full.line.starts_with("Every rendezvous port (49340\u201349359) is held by a live grant or a pending request."))
        << full.line;
    EXPECT_FALSE(fs::exists(stores_ / "outbound-requests.json"));
    EXPECT_EQ(relay_->standIn().storedCount(), 0u);
}

TEST_F(RequestAccessLaneRun, AZeroWaitDeliversOnceAndTheNextRunTakesTheSameRequest) {
    const RequestAccessLane::Result first = run({"--wait", "0", "--days", "-5", "--reason", "deploy help"});
    ASSERT_FALSE(first.isError) << first.line;
    EXPECT_EQ(first.exitCode, 3);
    const nlohmann::json receipt = nlohmann::json::parse(first.line);
    EXPECT_EQ(receipt["status"], "pending");
    EXPECT_EQ(receipt["group"], "Payments");
    EXPECT_EQ(receipt["responder"], "Bob");
    EXPECT_EQ(receipt["targetDeviceId"], devices_.b.publicKey().keyID());
    EXPECT_EQ(receipt["reusedPendingRequest"], false);
    EXPECT_EQ(receipt["requestedDays"], 1) << "the builder clamps the days";
    EXPECT_EQ(receipt["waitedSeconds"], 0);
    EXPECT_TRUE(receipt.contains("submittedAt"));
    EXPECT_EQ(receipt["lifecycle"]["locallyRecorded"], true);
    EXPECT_EQ(receipt["lifecycle"]["grantActive"], false);
    EXPECT_FALSE(receipt["lifecycle"].contains("signedHumanDecisionAt"));
    EXPECT_EQ(receipt["note"], std::string(RequestAccessLane::pendingNote));

    // One envelope, and no fetch at all.
    ASSERT_EQ(relay_->standIn().storedCount(), 1u);
    const RelayEnvelope envelope = RelayEnvelope::decode(viewOf(relay_->standIn().storedBodies()[0]));
    EXPECT_EQ(envelope.nonce, "access-req");
    EXPECT_EQ(envelope.ttlSeconds, 172800);
    EXPECT_EQ(envelope.signature, "-");
    const std::vector<PendingOutboundAccessRequest> stored = OutboundAccessRequestStore(stores_).requests();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(Base64::decode(envelope.ciphertext), BridgeJSON::canonicalData(stored[0].request.toJSON()));
    EXPECT_EQ(relay_->standIn().requestLines().size(), 1u);

    const RequestAccessLane::Result second = run({"--wait", "2.9", "--days", "5000", "--reason", "other"});
    EXPECT_EQ(second.exitCode, 3);
    const nlohmann::json again = nlohmann::json::parse(second.line);
    EXPECT_EQ(again["requestId"], receipt["requestId"]);
    EXPECT_EQ(again["reusedPendingRequest"], true);
    EXPECT_EQ(again["reason"], "deploy help");
    EXPECT_EQ(again["requestedDays"], 1);
    EXPECT_EQ(again["waitedSeconds"], 2);
    EXPECT_EQ(again["note"], std::string(RequestAccessLane::reusedNote) + std::string(RequestAccessLane::pendingNote));
    EXPECT_EQ(relay_->standIn().storedCount(), 1u) << "nothing new posted";
}

TEST_F(RequestAccessLaneRun, OnlyTheAskedDevicesSignedApprovalIsRecordedAndPrinted) {
    ASSERT_EQ(run({"--wait", "0", "--days", "5000"}).exitCode, 3);
    const AccessRequest request = requestAtBob();
    EXPECT_EQ(request.requestedDays, 3650);

    // Bob's other device answers first: deleted on the relay, not taken, and the wait goes on.
    postFetched(request);
    post(answer(request, true, devices_.b2));
    post(answer(request, true, devices_.b));
    const RequestAccessLane::Result result = run({"--wait", "20"});
    ASSERT_EQ(result.exitCode, 0) << result.line;
    const nlohmann::json receipt = nlohmann::json::parse(result.line);
    EXPECT_EQ(receipt["status"], "granted");
    EXPECT_EQ(receipt["requestId"], request.id);
    EXPECT_EQ(receipt["sshHost"], "rendezvous.example");
    EXPECT_EQ(receipt["sshPort"], 49341);
    EXPECT_EQ(receipt["sshUser"], "vt-tunnel");
    EXPECT_EQ(receipt["localUser"], "bob");
    EXPECT_EQ(receipt["hostPublicKey"], "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIHostKeyOfBobsComputer");
    EXPECT_TRUE(receipt.contains("expiresAt"));
    EXPECT_TRUE(receipt["connect"].get<std::string>().starts_with("ssh -J ")) << receipt["connect"];
    EXPECT_EQ(receipt["connectorKeyInstalled"], false) << "the grant carries no tunnel key";
    EXPECT_TRUE(receipt["lifecycle"].contains("signedHumanDecisionAt"));
    EXPECT_TRUE(receipt["lifecycle"].contains("peerFetchedAt")) << receipt["lifecycle"];
    EXPECT_EQ(receipt["lifecycle"]["grantActive"], true);
    EXPECT_EQ(receipt["note"], std::string(RequestAccessLane::grantedNote));

    const std::vector<OutboundAssistGrant> grants = OutboundAssistStore(stores_).grants();
    ASSERT_EQ(grants.size(), 1u);
    EXPECT_EQ(grants[0].requestId, request.id);
    EXPECT_TRUE(OutboundAccessRequestStore(stores_).requests().empty());
    EXPECT_EQ(deletions(), 3u) << "the observation, the other device's grant and the accepted one";
    EXPECT_TRUE(
        relay_->client().fetch(RelayMessageKinds::accessGrant, GroupId(group_.id), DeviceKeyId(devices_.a.publicKey().keyID())).empty());
}

TEST_F(RequestAccessLaneRun, ADeclineEndsTheRequestWithStatusTwo) {
    ASSERT_EQ(run({"--wait", "0"}).exitCode, 3);
    post(answer(requestAtBob(), false, devices_.b));
    const RequestAccessLane::Result result = run({"--wait", "20"});
    EXPECT_EQ(result.exitCode, 2) << result.line;
    const nlohmann::json receipt = nlohmann::json::parse(result.line);
    EXPECT_EQ(receipt["status"], "declined");
    EXPECT_FALSE(receipt.contains("connectorKeyInstalled"));
    EXPECT_FALSE(receipt.contains("expiresAt"));
    EXPECT_EQ(receipt["note"], std::string(RequestAccessLane::declinedNote));
    EXPECT_TRUE(OutboundAccessRequestStore(stores_).requests().empty());
    EXPECT_TRUE(OutboundAssistStore(stores_).grants().empty());
}

TEST_F(RequestAccessLaneRun, ADecisionUpToFiveMinutesPastTheWindowCounts) {
    ASSERT_EQ(run({"--wait", "0"}).exitCode, 3);
    const AccessRequest request = requestAtBob();
    const BridgeDate windowEnd = request.createdAt + 172800s;

    AccessGrant tooLate = answer(request, true, devices_.b);
    tooLate.completedAt = windowEnd + 301s;  // unsigned: the peer's clock
    post(tooLate);
    const RequestAccessLane::Result rejected = run({"--wait", "0.2"});
    EXPECT_EQ(rejected.exitCode, 3) << rejected.line;
    EXPECT_EQ(deletions(), 1u) << "the late grant is deleted";
    EXPECT_TRUE(OutboundAssistStore(stores_).grants().empty());

    AccessGrant justInTime = answer(request, true, devices_.b);
    justInTime.completedAt = windowEnd + 300s;
    post(justInTime);
    EXPECT_EQ(run({"--wait", "20"}).exitCode, 0);
}

TEST_F(RequestAccessLaneRun, TwoCollectorsOfOneGrantRecordItOnce) {
    ASSERT_EQ(run({"--wait", "0"}).exitCode, 3);
    post(answer(requestAtBob(), true, devices_.b));
    auto one = std::async(std::launch::async, [&] { return run({"--wait", "20"}); });
    auto two = std::async(std::launch::async, [&] { return run({"--wait", "1"}); });
    const RequestAccessLane::Result first = one.get();
    const RequestAccessLane::Result second = two.get();
    EXPECT_TRUE(first.exitCode == 0 || second.exitCode == 0) << first.line << "\n" << second.line;
    const std::string file = readText(stores_ / "outbound-grants.json");
    EXPECT_EQ(OutboundAssistStore(stores_).grants().size(), 1u) << file;
    EXPECT_TRUE(OutboundAccessRequestStore(stores_).requests().empty());
}

TEST_F(RequestAccessLaneRun, ObservationsAreTakenInSequenceOrderAndOnlyAnOutOfOrderOneStaysOnTheRelay) {
    ASSERT_EQ(run({"--wait", "0"}).exitCode, 3);
    const PendingOutboundAccessRequest pending = OutboundAccessRequestStore(stores_).requests().at(0);
    const AccessRequest& request = pending.request;
    const std::string digest = AccessObservation::requestDigest(BridgeJSON::canonicalData(request.toJSON()));
    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    const auto observe = [&](AccessObservationEvent event, std::string version) {
        const AccessObservation document =
            AccessObservation::build(event, group_.id, request.id, digest, devices_.a.publicKey().keyID(), devices_.b.publicKey().keyID(),
                                     devices_.b, "appinst_0123456789abcdef0123456789abcdef", std::move(version), now, Bytes(32, 7));
        relay_->client().post(RelayEnvelope::make(group_.id, Uuid::random(), devices_.b.publicKey().keyID(), devices_.a.publicKey().keyID(),
                                                  "access-observation-v1", Base64::encode(document.canonicalData()), "-", 600));
    };

    // A stand-in for the peer's documents' judge: the presentation only after the fetch, and a
    // refusal of another kind for a document marked by its version.
    std::vector<std::int64_t> order;
    bool fetched = false;
    const AccessResponseCollection::ObservationProcessor judge = [&](ByteView bytes, const PendingOutboundAccessRequest& current,
                                                                     const DevicePublicKey& key, std::string_view minimum, BridgeDate at) {
        EXPECT_EQ(key, devices_.b.publicKey());
        EXPECT_EQ(minimum, "1.4.0");
        const AccessObservation document = AccessObservation::decodeCanonical(bytes);
        order.push_back(document.sequence());
        if (document.appVersion() == "0.0.1") throw AccessObservationError(AccessObservationError::Case::appVersionDowngrade);
        PendingOutboundAccessRequest updated = current;
        if (!updated.observationState)
            updated.observationState =
                AccessObservationState{.appInstanceId = document.appInstanceId(), .appVersion = document.appVersion()};
        if (document.eventType() == AccessObservationEvent::requestFetched) {
            fetched = true;
            updated.observationState->peerFetchedAt = std::chrono::floor<std::chrono::seconds>(at);
        } else {
            if (!fetched) throw AccessObservationError(AccessObservationError::Case::outOfOrder);
            updated.observationState->appPresentationEventAt = std::chrono::floor<std::chrono::seconds>(at);
        }
        return updated;
    };
    const OutboundAccessRequestStore requests(stores_);
    const OutboundAssistStore grants(stores_);
    const HTTPRelayMailbox relay(relay_->baseURL());
    testing::RecordingConnector connector;
    const auto collect = [&] {
        AccessResponseCollection::Box box{.pending = requests.requests().at(0)};
        AccessResponseCollection::runAndWait(box, {.relay = &relay,
                                                   .requests = &requests,
                                                   .grants = &grants,
                                                   .connector = &connector,
                                                   .processObservation = judge,
                                                   .waitSeconds = 0.01,
                                                   .responder = group_.parties[1].devices[1],
                                                   .minimumAppVersion = "1.4.0",
                                                   .group = group_,
                                                   .myKeyId = devices_.a.publicKey().keyID(),
                                                   .pollInterval = std::chrono::milliseconds(1)});
        return box;
    };
    const auto listed = [&] {
        return relay_->client()
            .fetch(RelayMessageKinds::accessObservation, GroupId(group_.id), DeviceKeyId(devices_.a.publicKey().keyID()))
            .size();
    };

    // The presentation alone is out of order: it stays for a later pass, and nothing is recorded.
    observe(AccessObservationEvent::appPresentationEvent, "1.4.0");
    EXPECT_EQ(collect().status, AccessResponseCollection::Status::pending);
    EXPECT_EQ(listed(), 1u);
    EXPECT_FALSE(requests.requests().at(0).observationState);

    // With the fetch behind it in relay order, the fetch is taken first and both are recorded; a
    // document refused for another reason is deleted.
    observe(AccessObservationEvent::requestFetched, "1.4.0");
    observe(AccessObservationEvent::requestFetched, "0.0.1");
    order.clear();
    const AccessResponseCollection::Box box = collect();
    EXPECT_EQ(order, (std::vector<std::int64_t>{1, 1, 2}));
    ASSERT_TRUE(box.pending.observationState);
    EXPECT_TRUE(box.pending.observationState->peerFetchedAt);
    EXPECT_TRUE(box.pending.observationState->appPresentationEventAt);
    EXPECT_EQ(requests.requests().at(0), box.pending) << "kept in the store for the next run";
    EXPECT_EQ(listed(), 0u);
}

TEST_F(RequestAccessLaneRun, AnUnreachableRelayEndsInErrorAndKeepsTheRequest) {
    relay_->standIn().forceAnswer(503, "unavailable");
    const RequestAccessLane::Result result = run({"--wait", "0"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_FALSE(result.isError) << "a receipt, not an error document";
    const nlohmann::json receipt = nlohmann::json::parse(result.line);
    EXPECT_EQ(receipt["status"], "error");
    EXPECT_EQ(receipt["grantRecordError"], "The relay returned HTTP 503.");
    EXPECT_FALSE(receipt.contains("submittedAt"));
    EXPECT_EQ(receipt["note"], std::string(RequestAccessLane::errorNote));
    const std::vector<PendingOutboundAccessRequest> kept = OutboundAccessRequestStore(stores_).requests();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_FALSE(kept[0].canonicalSubmittedAt);
}

}  // namespace
}  // namespace vantle
