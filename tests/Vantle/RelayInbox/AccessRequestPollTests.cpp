// The access request poll against the stand-in relay (real HTTPS on a loopback port) with the real
// access desk and observation emitter: which request a run takes and which it deletes without a
// word, the two signed observations that go out before the prompt opens and their order, what a
// failed observation leaves behind, and a relay that keeps what it was told to delete (no request
// shown twice, no observation sent twice).

#include "Vantle/RelayInbox/AccessRequestPoll.h"
#include "VantlePlatform/Crypto/Base64.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantlePlatform/Crypto/Uuid.h"
#include "VantleRelayProtocol/AccessObservation.h"
#include "VantleRelayProtocol/RelayEnvelope.h"
#include "support/ProtectedStateFixture.h"
#include "support/RelayDeskFixture.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>

namespace vantle {
namespace {

using namespace std::chrono_literals;

// Drives an AccessRequestPoll and an AccessApprovalDesk that share one host, one emitter and one
// relay client, posting requests as a peer device and reading back what the relay holds
// afterwards. Jobs the poll hands to its background port run at once by default, so one runOnce()
// covers a whole run. With queueJobs set they wait in a deque, and a test steps through them to
// look at the state between the fetch and the two observations. The checks compare the desk's
// pending request, the prompts the host showed, its error message and the envelopes on the relay.
constexpr const char* groupId = "grp_family";

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

class AccessRequestPollTest : public testing::RelayDeskTest {
protected:
    void SetUp() override {
#if !defined(VANTLE_TEST_HOOKS)
        // GTEST_SKIP returns from SetUp and leaves the test body out, but TearDown still runs,
        // then with a null poll and desk.
        GTEST_SKIP() << "the stand-in relay needs the test build's HTTPS trust seam";
#else
        startRelay("vantle-access-poll", false);
        // The group holds this device and the peer, so a request signed by the peer comes from a
        // member, while one signed by a fresh DeviceIdentity does not.
        group = testing::groupOf(groupId, "family", "Family", testing::partyOf("party-sam", "Sam", *me),
                                 testing::partyOf("party-ana", "Ana", peer));
        // Without an answered-request store by default; the restart test calls build() again with
        // a real one.
        build(nullptr);
#endif
    }
    // The desk and its poll as the app makes them at launch, with the given answered-request store.
    void build(std::shared_ptr<const AnsweredRequestStore> answered) {
        // Dropping both before the new pair is made means nothing they held in memory carries
        // over. The host, the relay and the emitter stay the same across a rebuild.
        poll.reset();
        desk.reset();
        const auto& pairing = trustedRelay->sharedClient();
        AccessApprovalDesk::Ports deskPorts;
        deskPorts.answered = std::move(answered);
        deskPorts.identity = [this] { return me; };
        deskPorts.relay = pairing;
        // The desk's jobs run before its call returns, even while queueJobs is set, so a test can
        // look at the relay straight after decline().
        deskPorts.background = [](std::function<void()> job) { job(); };
        // Must be the emitter the poll gets as well: clearing the desk has to reach the very
        // documents the poll sends.
        deskPorts.observations = emitter;
        desk = std::make_shared<AccessApprovalDesk>(static_cast<KeyDeskHost&>(host), deskPorts);
        AccessRequestPoll::Ports ports;
        ports.identity = [this] { return me; };
        ports.groups = [this] { return std::vector<SecretGroup>{group}; };
        ports.relay = pairing;
        ports.background = [this](std::function<void()> job) {
            // Read at each hand-over, so a test can step through one run and let the next go
            // straight through with the same poll.
            if (queueJobs)
                queued.push_back(std::move(job));
            else
                job();
        };
        poll = std::make_shared<AccessRequestPoll>(static_cast<KeyDeskHost&>(host), desk, emitter, ports);
    }
    void TearDown() override {
        // Both hold callbacks that capture this fixture, so they are let go before the base
        // fixture's TearDown runs.
        poll.reset();
        desk.reset();
        RelayDeskTest::TearDown();
    }

    AccessRequest request(std::string id, BridgeDate createdAt, const DeviceIdentity& from) const {
        // The display name is Ana whoever signs, so a stranger's request gives itself away by its
        // key and not by its name.
        return AccessCeremony::buildRequest(groupId, from, "Ana",
                                            "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIE1vbnN0ZXJLZXlGb3JUZXN0aW5nT25seTEyMzQ1 ana@laptop",
                                            "Fix the build agent", 7, std::move(id), std::nullopt, createdAt, std::nullopt);
    }
    AccessRequest request(std::string id, BridgeDate createdAt) const { return request(std::move(id), createdAt, peer); }
    // Posts the request to this device as the peer's app does (canonical bytes), or as given.
    void send(const AccessRequest& r, std::optional<Bytes> payload = std::nullopt, const std::string& inGroup = groupId) {
        // A given payload replaces only the content; the envelope still names the key of r as its
        // sender.
        const Bytes bytes = payload ? *payload : BridgeJSON::canonicalData(r.toJSON());
        // The random message id makes two sends of one request two separate envelopes, which the
        // replay test depends on.
        runtime().post(RelayEnvelope::make(inGroup, Uuid::random(), r.requesterKeyId(), myKey(), "access-req",
                                           Base64::encode(ByteView(bytes)), "-", 172800));
    }
    std::size_t waiting() const { return runtime().fetch(RelayMessageKinds::accessRequest, GroupId(groupId), DeviceKeyId(myKey())).size(); }
    // The observation envelopes the relay took, in the order they were posted.
    std::vector<RelayEnvelope> observations() const {
        std::vector<RelayEnvelope> found;
        for (const std::string& body : relay->storedBodies()) {
            RelayEnvelope envelope = RelayEnvelope::decode(ByteView(bytesOf(body)));
            // The stored bodies also include the requests the test posted, so observations are
            // picked out by their nonce.
            if (envelope.nonce == "access-observation-v1") found.push_back(std::move(envelope));
        }
        return found;
    }
    static AccessObservation opened(const RelayEnvelope& envelope) {
        // An observation's ciphertext field is Base64 over the plain canonical document, so no key
        // is needed to read it. It must be valid Base64, since the decoded result is dereferenced
        // directly.
        return AccessObservation::decodeCanonical(ByteView(*Base64::decode(envelope.ciphertext)));
    }
    // Returns true only if the completion callback ran before poll() returned. Call it with
    // queueJobs off: the callback writes to a local by reference and must not run after this
    // method has ended.
    bool runOnce() {
        bool finished = false;
        poll->poll([&] { finished = true; });
        return finished;
    }
    void runQueued() {
        // The job is moved out and popped before it runs, because a running job pushes the next
        // step onto the same deque. The queue must not be empty.
        auto job = std::move(queued.front());
        queued.pop_front();
        job();
    }

    SecretGroup group;
    // Reads host.clock whenever it needs the time, so a test that moves the clock moves the
    // emitter too.
    std::shared_ptr<AccessObservationEmitter> emitter = std::make_shared<AccessObservationEmitter>("1.4.0", [this] { return host.clock; });
    std::shared_ptr<AccessApprovalDesk> desk;
    std::shared_ptr<AccessRequestPoll> poll;
    bool queueJobs = false;
    std::deque<std::function<void()>> queued;
};

// One run splits into three background jobs, and each queues the next only when its own work is
// done: after the fetch nothing is pending, after the first observation the request is pending
// without a prompt, and after the second the prompt opens.
TEST_F(AccessRequestPollTest, AcceptedRequestIsObservedFetchedThenPresentedBeforeItsPromptOpens) {
    const AccessRequest asked = request("access-v2-first", host.clock - 1h);
    send(asked);
    queueJobs = true;
    bool finished = false;
    poll->poll([&] { finished = true; });
    runQueued();  // the fetch
    // An assertion that ends the test here, because the next runQueued() would take the front of
    // an empty deque.
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_FALSE(desk->request()) << "not pending while the fetch is being recorded";
    runQueued();  // the first observation
    ASSERT_EQ(observations().size(), 1u);
    EXPECT_TRUE(desk->request()) << "pending while the second observation travels";
    EXPECT_TRUE(host.shown.empty()) << "the window waits for the second observation";
    runQueued();  // the second
    EXPECT_TRUE(finished);
    EXPECT_EQ(host.shown, std::vector<PromptKind>{PromptKind::accessRequest});
    ASSERT_TRUE(desk->request());
    EXPECT_EQ(desk->request()->id, asked.id);
    EXPECT_EQ(waiting(), 1u) << "the envelope stays until the person answers";

    const auto sent = observations();
    ASSERT_EQ(sent.size(), 2u);
    const std::vector<AccessObservationEvent> events{AccessObservationEvent::requestFetched, AccessObservationEvent::appPresentationEvent};
    for (std::size_t index = 0; index < 2; ++index) {
        SCOPED_TRACE(index);
        EXPECT_EQ(sent[index].groupId, groupId);
        // The direction is the reverse of the request's: this device sends and the requester
        // receives.
        EXPECT_EQ(sent[index].senderKeyId, myKey());
        EXPECT_EQ(sent[index].recipientKeyId, peerKey());
        EXPECT_EQ(sent[index].signature, "-");
        EXPECT_EQ(sent[index].ttlSeconds, 600);
        EXPECT_TRUE(Uuid::isCanonicalLowercase(sent[index].messageId));
        const AccessObservation observation = opened(sent[index]);
        EXPECT_EQ(observation.eventType(), events[index]);
        EXPECT_EQ(observation.requestId(), asked.id);
    }
    // The requester's own check accepts both, in this order.
    AccessObservationLedger ledger(groupId, asked.id, AccessObservation::requestDigest(ByteView(BridgeJSON::canonicalData(asked.toJSON()))),
                                   peerKey(), myKey(), me->publicKey(), "1.0.0");
    // The same test clock the emitter reads, cut to whole seconds, so the ledger's answer does not
    // hang on the machine's time.
    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(host.clock.time_since_epoch()).count();
    for (const RelayEnvelope& envelope : sent)
        EXPECT_EQ(ledger.consume(ByteView(*Base64::decode(envelope.ciphertext)), now).kind, AccessObservationResult::Case::accepted);
}

// The request is already pending when the last step fails, so the failure has to undo that state
// as well as report the error. The request envelope must survive, because the next run starts from
// it.
TEST_F(AccessRequestPollTest, FailedSecondObservationLeavesNoPromptNoPendingRequestAndTheEnvelope) {
    send(request("access-v2-failing", host.clock - 1h));
    queueJobs = true;
    poll->poll([] {});
    runQueued();
    runQueued();
    ASSERT_EQ(observations().size(), 1u) << "the first observation has gone out";
    ASSERT_TRUE(desk->request());
    relay->forceAnswer(500);
    runQueued();
    // Lifted before the checks, since waiting() fetches from the same relay and would meet the 500
    // too.
    relay->forceAnswer(std::nullopt);

    EXPECT_FALSE(desk->request());
    EXPECT_TRUE(host.shown.empty());
    ASSERT_TRUE(host.errorMessage);
    EXPECT_TRUE(
        host.errorMessage->starts_with("Could not record the access-request app event. The request must use the canonical 1.0 relay "
                                       "format; ask the requester to submit it "
                                       "again from the current app. The relay returned HTTP 500"))
        << *host.errorMessage;
    EXPECT_EQ(waiting(), 1u);
    EXPECT_EQ(observations().size(), 1u);

    // The next run sends the very same documents again and opens the prompt.
    queueJobs = false;
    const Bytes firstBefore = *Base64::decode(observations()[0].ciphertext);
    EXPECT_TRUE(runOnce());
    // One observation from the failed run plus two from this one. Index 1 is the first observation
    // sent again, with equal bytes because the emitter gives back the document it already made for
    // that request and event.
    ASSERT_EQ(observations().size(), 3u);
    EXPECT_EQ(*Base64::decode(observations()[1].ciphertext), firstBefore);
    EXPECT_EQ(host.shown, std::vector<PromptKind>{PromptKind::accessRequest});
}

// Each case is sent alone and must be gone after a single run, so the relay holds no request when
// the next case starts.
TEST_F(AccessRequestPollTest, StaleForeignAndForgedRequestsAreDeletedWithoutAWordOnePerRun) {
    const DeviceIdentity stranger;
    AccessRequest forged = request("access-v2-forged", host.clock - 1h);
    // Changed after signing, so the signature still covers the old reason.
    forged.reason = "Something else entirely";
    // Properly signed by the peer, but for grp_other, while send() posts it under this test's
    // group: the envelope and the signed content disagree. The inner request only lends its SSH
    // key text.
    AccessRequest otherGroup = AccessCeremony::buildRequest("grp_other", peer, "Ana", request("x", host.clock).sshPublicKey, "Fix it", 7,
                                                            "access-v2-other-group", std::nullopt, host.clock - 1h, std::nullopt);
    struct Case {
        const char* name;
        AccessRequest request;
    };
    // The age limit is exclusive. 48 hours are 172800 seconds, and a request of exactly that age
    // is dropped, while the one of 172799 seconds after the loop is shown.
    const std::vector<Case> dropped{
        {"exactly 48 hours old", request("access-v2-stale", host.clock - 172800s)},
        {"from a device outside the group, well signed", request("access-v2-stranger", host.clock - 1h, stranger)},
        {"badly signed", forged},
        {"signed for another group", otherGroup},
    };
    for (const Case& c : dropped) {
        SCOPED_TRACE(c.name);
        send(c.request);
        EXPECT_TRUE(runOnce());
        EXPECT_EQ(waiting(), 0u) << "deleted";
        EXPECT_FALSE(desk->request());
        EXPECT_TRUE(host.shown.empty());
        EXPECT_TRUE(observations().empty());
        EXPECT_FALSE(host.errorMessage);
    }
    // A second younger than the window is still shown.
    send(request("access-v2-just-young", host.clock - 172799s));
    EXPECT_TRUE(runOnce());
    ASSERT_TRUE(desk->request());
    EXPECT_EQ(desk->request()->id, "access-v2-just-young");
}

TEST_F(AccessRequestPollTest, ChoosesTheFirstCanonicalRequestAndRefusesToObserveANonCanonicalOne) {
    // The loose request is older and posted first, so neither age nor arrival order can explain
    // why the exact one is chosen.
    const AccessRequest loose = request("access-v2-loose", host.clock - 2h);
    // The same fields and signature, merely indented by two spaces: valid JSON whose bytes differ
    // from the canonical form.
    const std::string pretty = BridgeJSON::decode(ByteView(BridgeJSON::canonicalData(loose.toJSON()))).dump(2);
    send(loose, bytesOf(pretty));
    const AccessRequest exact = request("access-v2-exact", host.clock - 1h);
    send(exact);
    EXPECT_TRUE(runOnce());
    ASSERT_TRUE(desk->request());
    EXPECT_EQ(desk->request()->id, exact.id);
    // Answering the exact request takes it out of the way, so the next run has only the loose one
    // to take.
    desk->decline();

    // Alone, the non-canonical request is taken, and nothing is observed of it.
    EXPECT_TRUE(runOnce());
    EXPECT_FALSE(desk->request());
    // Still the single prompt of the exact request; the loose one opened none.
    EXPECT_TRUE(host.shown.size() == 1u);
    ASSERT_TRUE(host.errorMessage);
    EXPECT_TRUE(host.errorMessage->ends_with("The strict JSON document is not in canonical form")) << *host.errorMessage;
    EXPECT_EQ(observations().size(), 2u) << "only those of the canonical request";
    EXPECT_EQ(waiting(), 1u) << "left on the relay";
}

TEST_F(AccessRequestPollTest, WhileAPromptIsPendingNothingIsFetched) {
    send(request("access-v2-waiting", host.clock - 1h));
    // Made pending directly at the desk, without the poll. Another request waits on the relay, so
    // zero listings shows that the run ended before asking, not that it found nothing.
    desk->present(request("access-v2-shown", host.clock - 1h), group, std::nullopt);
    EXPECT_TRUE(runOnce());
    EXPECT_EQ(listings(), 0u);
    EXPECT_EQ(desk->request()->id, "access-v2-shown");
}

// Both requests stay listed in all six runs, because the relay ignores deletion, so the app's own
// memory has to hold them back.
TEST_F(AccessRequestPollTest, ARelayThatKeepsAcknowledgedEnvelopesNeverShowsARequestTwice) {
    relay->keepAcknowledged(true);
    relay->reverseListings(true);
    const AccessRequest first = request("access-v2-one", host.clock - 2h);
    const AccessRequest second = request("access-v2-two", host.clock - 1h);
    send(first);
    send(second);
    std::vector<std::string> shownIds;
    for (int run = 0; run < 6; ++run) {
        // Runs 0 and 1 list the newer request first: run 0 shows it, run 1 passes over it and
        // shows the older. From run 2 the order is flipped, and still neither comes back,
        // whichever is listed first.
        if (run == 2) relay->reverseListings(false);
        EXPECT_TRUE(runOnce());
        if (desk->request()) {
            shownIds.push_back(desk->request()->id);
            desk->decline();
        }
    }
    EXPECT_EQ(shownIds, (std::vector<std::string>{second.id, first.id}));
    EXPECT_EQ(host.shown.size(), 2u);
    EXPECT_EQ(observations().size(), 4u) << "two per request, none again";
    // A decline also travels as an access grant message, so the answers are counted in the
    // requester's mailbox.
    EXPECT_EQ(runtime().fetch(RelayMessageKinds::accessGrant, GroupId(groupId), DeviceKeyId(peerKey())).size(), 2u)
        << "one answer per request";
}

// An answered request handed back after the app restarted (the relay or anyone who can post to
// the mailbox sends the same signed bytes again) is deleted without a prompt or an observation.
TEST_F(AccessRequestPollTest, ARequestAnsweredBeforeARestartIsNotShownAgainWhenReplayed) {
    // Has to live through both builds. The two AnsweredRequestStore objects are separate, so the
    // second can know of the decline only through state kept outside them.
    testing::ProtectedStateStandIn state;
    build(std::make_shared<const AnsweredRequestStore>());
    const AccessRequest asked = request("access-v2-replayed", host.clock - 1h);
    send(asked);
    EXPECT_TRUE(runOnce());
    ASSERT_TRUE(desk->request());
    desk->decline();
    ASSERT_FALSE(desk->request());
    ASSERT_EQ(waiting(), 0u);
    // The first run's observations are still counted later, so the replay is measured against this
    // number and not against zero.
    const std::size_t observed = observations().size();

    build(std::make_shared<const AnsweredRequestStore>());  // a new run of the app
    // The host survives the rebuild and would otherwise still list the first run's prompt.
    host.shown.clear();
    // The same signed request in a new envelope with a new message id, so it has to be recognised
    // by the request itself.
    send(asked);
    EXPECT_TRUE(runOnce());
    EXPECT_FALSE(desk->request()) << "a replayed answered request is pending again";
    EXPECT_TRUE(host.shown.empty());
    EXPECT_EQ(waiting(), 0u) << "the replayed request is deleted without a word";
    EXPECT_EQ(observations().size(), observed) << "nothing is observed for a replayed request";
}

TEST_F(AccessRequestPollTest, ClearingForgetsOnlyThePendingRequestsObservations) {
    const AccessRequest pending = request("access-v2-r1", host.clock - 1h);
    // This id begins with the whole of the other one, so forgetting by a bare prefix of the id
    // would wrongly take its documents too.
    const AccessRequest longer = request("access-v2-r10", host.clock - 1h);
    const Bytes pendingBytes = BridgeJSON::canonicalData(pending.toJSON());
    const Bytes longerBytes = BridgeJSON::canonicalData(longer.toJSON());
    auto made = [&](const AccessRequest& r, const Bytes& bytes) {
        // Asking again for the same request and event returns the kept bytes as long as the
        // emitter still has them, so comparing two results tells whether the document was
        // forgotten.
        return emitter->document(AccessObservationEvent::requestFetched, r, ByteView(bytes), *me);
    };
    const Bytes pendingFirst = made(pending, pendingBytes);
    const Bytes longerFirst = made(longer, longerBytes);

    desk->clear();  // nothing pending: every document stays
    EXPECT_EQ(made(pending, pendingBytes), pendingFirst);

    // clear() forgets the documents of the pending request, so one has to be made pending first.
    desk->present(pending, group, std::nullopt);
    desk->clear();
    // A newly made document differs even for the same request, event and bytes, which is why
    // inequality proves that the kept one is gone.
    EXPECT_NE(made(pending, pendingBytes), pendingFirst) << "the cleared request's documents are made anew";
    EXPECT_EQ(made(longer, longerBytes), longerFirst) << "an id that merely begins with it keeps its own";
}

}  // namespace
}  // namespace vantle
