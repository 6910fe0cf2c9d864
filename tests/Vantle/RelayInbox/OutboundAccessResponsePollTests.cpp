// The running app's collection of the answers to this computer's own access requests, against the
// stand-in relay, the stand-in production tool and real assist stores, with the peer played by the
// test through the signed documents its app posts.

#include "Vantle/Assist/OutboundAccessObservationProcessor.h"
#include "Vantle/Assist/OutboundAccessResponseProcessor.h"
#include "Vantle/RelayInbox/OutboundAccessResponsePoll.h"
#include "VantlePlatform/Session/LocalTimeText.h"
#include "support/AccessRequestFixtures.h"
#include "support/DeskHostDouble.h"
#include "support/TemporaryFolder.h"
#include "support/TrustedRelayStandIn.h"
#include "support/TollhouseStandIn.h"

#include <gtest/gtest.h>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Poll = OutboundAccessResponsePoll;

// Drives OutboundAccessResponsePoll against a test relay, a test production tool and stores in a
// temporary folder. A test records a pending request with pend(), posts signed answers through
// answer() and post(), makes a pass, and checks the announcements, the error, the stores and what
// the relay still lists. Relay, tool and stores belong to the fixture, so their state carries over
// from one pass to the next within a test. ports() builds new ports on each call, over that same
// shared state.
constexpr const char* tunnelKey = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIBobsTunnelKeyForThisGrant";

// Device a asks and device b answers: ports() hands the poll the identity of a, while the tests
// sign as b. Declaration order matters, because stores_ is built from folder_ and group_ from
// devices_.
class OutboundResponses : public ::testing::Test {
protected:
    // relay_ is empty until this runs. GTEST_SKIP in SetUp keeps the test body from running, so
    // without the test hooks no body dereferences the empty optional.
    void SetUp() override {
#if !defined(VANTLE_TEST_HOOKS)
        GTEST_SKIP() << "the stand-in relay needs the test build's HTTPS trust seam";
#else
        relay_.emplace(folder_.path() / "relay");
#endif
    }

    Poll::Ports ports() {
        Poll::Ports ports;
        // The port gives away shared ownership, so it gets a clone; devices_.a stays with the
        // fixture for building requests and key ids.
        ports.identity = [this] { return std::make_shared<const DeviceIdentity>(devices_.a.clone()); };
        ports.groups = [this] { return std::vector<SecretGroup>{group_}; };
        ports.relay = relay_->sharedClient();
        ports.requests.emplace(stores_);
        ports.grants.emplace(stores_);
        // Each call builds a client, but they all talk to the one tollhouse_, so its log counts
        // the tool runs of the whole test.
        ports.connector = [this]() -> std::unique_ptr<AssistConnectorClient> {
            return std::make_unique<TollhouseAssistConnectorClient>(tollhouse_.client());
        };
        ports.processObservation = OutboundAccessObservationProcessor::process;
        ports.appVersion = [] { return std::optional<std::string>("1.4.0"); };
        return ports;
    }
    // Makes one pass and returns its outcome directly. The first test also goes through poll(),
    // which is where the host's announcements come in.
    Poll::Outcome run() { return Poll::run(ports()); }

    PendingOutboundAccessRequest pend(BridgeDate createdAt = std::chrono::system_clock::now() - 1min) {
        PendingOutboundAccessRequest pending = testing::pendingRequest(devices_, group_, createdAt);
        requests().upsert(pending);
        return pending;
    }
    // The granter is a parameter so that a test can let the wrong device sign. Without expiresAt
    // the expiry is left to AccessCeremony::grant.
    AccessGrant answer(const AccessRequest& request, bool approved, const DeviceIdentity& granter,
                       std::optional<BridgeDate> expiresAt = std::nullopt) const {
        AccessGrantConnection connection = testing::rendezvousConnection();
        connection.tunnelPublicKey = tunnelKey;
        return AccessCeremony::grant(request, approved, granter, "Bob", connection, expiresAt,
                                     std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
    }
    void post(const AccessGrant& grant) const { testing::postGrant(relay_->client(), grant, group_.id, devices_.a.publicKey().keyID()); }
    // Fetches by the same group and device that post() addresses. Listing removes nothing; an
    // envelope has to be acknowledged to go away.
    std::size_t listedAnswers() const {
        return relay_->client()
            .fetch(RelayMessageKinds::accessGrant, GroupId(group_.id), DeviceKeyId(devices_.a.publicKey().keyID()))
            .size();
    }
    // Built anew from the folder for each call, so checks go through the stored state and not
    // through an object the poll holds.
    OutboundAccessRequestStore requests() const { return OutboundAccessRequestStore(stores_); }
    std::vector<OutboundAssistGrant> grants() const { return OutboundAssistStore(stores_).grants(); }
    std::size_t toolRuns() const { return tollhouse_.log().size(); }

    testing::TemporaryFolder folder_{"vt-outbound-responses", "/tmp"};
    fs::path stores_ = folder_.path() / "Vidaze/v1";
    testing::AccessDevices devices_;
    SecretGroup group_ = testing::accessGroup(devices_);
    testing::TollhouseStandIn tollhouse_;
    std::optional<testing::TrustedRelayStandIn> relay_;
};

// Follows one request through two passes. The first finds just the peer's observations, so the
// request stays pending with both times on it. The second finds the approval, moves the request
// from the pending store to the grants, clears the relay and hands over the key.
TEST_F(OutboundResponses, AnApprovalAfterThePeersEventsBecomesAGrantWithItsKeyAtTheConnector) {
    const PendingOutboundAccessRequest pending = pend();
    testing::postObservation(relay_->client(), devices_, pending.request, AccessObservationEvent::appPresentationEvent, devices_.b);
    testing::postObservation(relay_->client(), devices_, pending.request, AccessObservationEvent::requestFetched, devices_.b);

    // No answer yet: the events are recorded on the pending row and nothing is said.
    Poll::Outcome waiting = run();
    EXPECT_TRUE(waiting.announcements.empty());
    EXPECT_FALSE(waiting.error);
    const PendingOutboundAccessRequest observed = requests().requests().at(0);
    // Must stop the test on failure, since the next two checks dereference the optional.
    ASSERT_TRUE(observed.observationState);
    EXPECT_TRUE(observed.observationState->peerFetchedAt);
    EXPECT_TRUE(observed.observationState->appPresentationEventAt);

    const AccessGrant approval = answer(pending.request, true, devices_.b);
    post(approval);
    testing::RecordingDeskHost host;
    // The inner cast picks the SecretIntakeHost base first, so DeskHost is reached by that one
    // path.
    auto poll = std::make_shared<Poll>(static_cast<DeskHost&>(static_cast<SecretIntakeHost&>(host)), ports());
    bool done = false;
    poll->poll([&] { done = true; });
    // The completion has to run before poll() returns; the checks below do not wait.
    ASSERT_TRUE(done);

    const std::vector<OutboundAssistGrant> recorded = grants();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].requestId, pending.request.id);
    EXPECT_TRUE(requests().requests().empty());
    EXPECT_EQ(listedAnswers(), 0u);
    // The expected line formats the recorded expiry with the same locale function, so it holds in
    // any time zone or locale.
    EXPECT_EQ(host.announced,
              (std::vector<std::string>{"Bob approved access until " + LocalTimeText::inPersonsLocale(recorded[0].expiresAt)}));
    EXPECT_FALSE(host.errorMessage);
    // The tunnel key went to the connector through one run of the production tool.
    const auto log = tollhouse_.log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["argv"][1], "assist-key-add");
    EXPECT_NE(tollhouse_.logText().find(pending.request.id), std::string::npos);
}

// A decline settles the request as an approval does: the pending row and the relay's copy both go.
// answer() passes a tunnel key even here, so zero tool runs shows that a declined key does not
// reach the connector.
TEST_F(OutboundResponses, ADeclineIsToldAndRecordsNoGrant) {
    const PendingOutboundAccessRequest pending = pend();
    post(answer(pending.request, false, devices_.b));
    const Poll::Outcome outcome = run();
    EXPECT_EQ(outcome.announcements, (std::vector<std::string>{"Bob declined the access request"}));
    EXPECT_TRUE(grants().empty());
    EXPECT_TRUE(requests().requests().empty());
    EXPECT_EQ(toolRuns(), 0u);
    EXPECT_EQ(listedAnswers(), 0u);
}

// Two failures with different effects. A failing relay gives an error and leaves the request
// pending; a connector that refuses the key adds a second announcement and leaves the grant in
// place.
TEST_F(OutboundResponses, AnApprovalTheConnectorRefusesIsToldWithItsProblemAndAFailingRelayIsReported) {
    const PendingOutboundAccessRequest pending = pend();
    // The relay answers nothing usable: the events cannot be collected, which the person sees.
    relay_->standIn().forceAnswer(503, "unavailable");
    const Poll::Outcome down = run();
    EXPECT_EQ(down.error, "Could not collect signed access-request app events: The relay returned HTTP 503.");
    EXPECT_TRUE(down.announcements.empty());
    EXPECT_EQ(requests().requests().size(), 1u);
    // The relay answers normally again, and the request that is still pending carries on into the
    // second half.
    relay_->standIn().forceAnswer(std::nullopt);

    tollhouse_.write("assist-key-add-fails", pending.request.id + "\n");
    post(answer(pending.request, true, devices_.b));
    const Poll::Outcome outcome = run();
    ASSERT_EQ(outcome.announcements.size(), 2u);
    EXPECT_TRUE(outcome.announcements[0].starts_with("Bob approved access until "));
    // The text between the brackets is the connector's own and is not pinned here, just what
    // stands around it.
    EXPECT_TRUE(outcome.announcements[1].starts_with("Bob approved, but the connector did not take their tunnel key ("))
        << outcome.announcements[1];
    EXPECT_TRUE(outcome.announcements[1].ends_with("). Run `vantle assist reprovision --confirm`.")) << outcome.announcements[1];
    EXPECT_EQ(grants().size(), 1u) << "the grant stands; the reprovision lane can admit its key later";
}

// Each case posts two answers to one request, its own and then a valid approval, and makes one
// pass. A valid first answer is taken and the second stays listed; an invalid first is deleted and
// the second taken. Both ways end in one announcement and no pending request, so the count left at
// the relay, 1 or 0, tells them apart.
TEST_F(OutboundResponses, InvalidAnswersAreDeletedAndTheValidOneBehindThemTakenInTheSameRun) {
    struct Case {
        const char* what;
        std::function<AccessGrant(const AccessRequest&)> first;  // posted ahead of a valid approval
        bool firstIsValid;
    };
    const std::vector<Case> cases = {
        {"decided 300 s after the request's 48 h",
         [&](const AccessRequest& request) {
             AccessGrant grant = answer(request, true, devices_.b);
             // 172800 s is 48 h, and the allowance includes its last second: 300 s beyond is
             // taken, the 301 s of the next case is not.
             grant.completedAt = request.createdAt + 172800s + 300s;
             return grant;
         },
         true},
        {"decided 301 s after",
         [&](const AccessRequest& request) {
             AccessGrant grant = answer(request, true, devices_.b);
             grant.completedAt = request.createdAt + 172800s + 301s;
             return grant;
         },
         false},
        {"signed by Bob's other device", [&](const AccessRequest& request) { return answer(request, true, devices_.b2); }, false},
    };
    for (const Case& c : cases) {
        const PendingOutboundAccessRequest pending = pend();
        post(c.first(pending.request));
        post(answer(pending.request, true, devices_.b));
        const Poll::Outcome outcome = run();
        ASSERT_EQ(outcome.announcements.size(), 1u) << c.what;
        EXPECT_TRUE(outcome.announcements[0].starts_with("Bob approved access until ")) << c.what;
        EXPECT_TRUE(requests().requests().empty()) << c.what;
        // A valid first answer was recorded; the second, for a request no longer pending, stays.
        EXPECT_EQ(listedAnswers(), c.firstIsValid ? 1u : 0u) << c.what;
        // Relay and stores outlive a case, so the leftover answer is acknowledged and the grant
        // removed; otherwise they would spoil the counts of later checks.
        for (const auto& envelope :
             relay_->client().fetch(RelayMessageKinds::accessGrant, GroupId(group_.id), DeviceKeyId(devices_.a.publicKey().keyID())))
            relay_->client().ack(envelope.envelopeId);
        OutboundAssistStore(stores_).remove(pending.request.id);
    }
}

TEST_F(OutboundResponses, OneAnswerPerRunAndAnUnrecordableOneStaysWithItsErrorOnEveryRun) {
    const PendingOutboundAccessRequest first = pend();
    const PendingOutboundAccessRequest second = pend();
    // The answer to second is posted first, yet the first pass settles first: the order of posting
    // does not decide.
    post(answer(second.request, false, devices_.b));
    post(answer(first.request, false, devices_.b));
    EXPECT_EQ(run().announcements.size(), 1u);
    EXPECT_EQ(requests().requests(), std::vector<PendingOutboundAccessRequest>{second});
    EXPECT_EQ(run().announcements.size(), 1u);
    EXPECT_TRUE(requests().requests().empty());

    // An approval signed with an expiry already past: the recording refuses it every time.
    const PendingOutboundAccessRequest stuck = pend();
    // Bob's right device signs this one, so it is not deleted as an invalid answer. It fails at
    // the recording, its expiry being one second past.
    post(answer(stuck.request, true, devices_.b, std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) - 1s));
    // The second pass shows that the first changed nothing: the same error, one listed answer, one
    // pending request.
    for (int pass = 0; pass < 2; ++pass) {
        const Poll::Outcome outcome = run();
        EXPECT_TRUE(outcome.announcements.empty());
        EXPECT_EQ(outcome.error,
                  "Could not record Bob's access response: " + std::string(OutboundAccessResponseProcessor::unusableGrantMessage));
        EXPECT_EQ(listedAnswers(), 1u);
        EXPECT_EQ(requests().requests().size(), 1u);
    }
    EXPECT_TRUE(grants().empty());
}

TEST_F(OutboundResponses, RequestsThisDeviceMayNotCollectAreLeftAloneAndLapsedOnesDropped) {
    // Another device's request, one in a group gone from the registry, and one past its 96 h.
    PendingOutboundAccessRequest foreign = testing::pendingRequest(devices_, group_, std::chrono::system_clock::now() - 1min);
    foreign.request = AccessCeremony::buildRequest(group_.id, devices_.b2, "Bob", "ssh-ed25519 AAAA other", "why", 1, Uuid::random(),
                                                   std::nullopt, foreign.request.createdAt, 49342);
    requests().upsert(foreign);
    PendingOutboundAccessRequest elsewhere = testing::pendingRequest(devices_, group_, std::chrono::system_clock::now() - 1min);
    // Device a asks here, so the group that ports() does not list is the one reason to leave this
    // request alone.
    elsewhere.request = AccessCeremony::buildRequest("grp_gone", devices_.a, "Ana", "ssh-ed25519 AAAA mine", "why", 1, Uuid::random(),
                                                     std::nullopt, elsewhere.request.createdAt, 49343);
    requests().upsert(elsewhere);
    const PendingOutboundAccessRequest lapsed = pend(std::chrono::system_clock::now() - 96h - 1s);
    // post() addresses device a, so this answer is within the poll's reach and must still stay
    // listed.
    post(answer(foreign.request, false, devices_.b));

    const Poll::Outcome outcome = run();
    EXPECT_TRUE(outcome.announcements.empty());
    EXPECT_EQ(listedAnswers(), 1u);
    EXPECT_EQ(requests().requests(), (std::vector<PendingOutboundAccessRequest>{foreign, elsewhere}));
}

}  // namespace
}  // namespace vantle
