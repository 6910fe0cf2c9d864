// The access desk against the stand-in relay (real HTTPS on a loopback port), the real
// admitted-keys file and grant store in a temporary assist folder, the real tunnel key and host
// key made in an in-memory item store, and the real device authenticator with a scripted answer:
// what an approval leaves on both sides, what a decline sends, and the faults of the order of
// steps (a record stored after the answer, a key admitted unchecked, a second grant for one
// request).

#include "Vantle/Assist/AssistGrantStore.h"
#include "Vantle/Assist/AssistKeychain.h"
#include "Vantle/Assist/AssistProvisioner.h"
#include "Vantle/Assist/AssistRendezvousHost.h"
#include "Vantle/Intake/AccessApprovalDesk.h"
#include "VantleAssistProtocol/AssistRendezvousPorts.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantleRelayProtocol/RelayEnvelope.h"
#include "support/AssistFixtures.h"
#include "support/RelayDeskFixture.h"
#include "support/RelayDocumentPost.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

namespace vantle {
namespace {

using namespace std::chrono_literals;

// Plays both ends of one access request: it posts the request to the relay as the requester, lets
// the desk answer it, then reads the answer back from the requester's mailbox. What the desk did
// is judged from outside, by the relay's contents, the files in the assist folder, the recorded
// prompts and the counters behind the ports. Each test delivers a request first and scripts the
// owner's answer before approving. Background work runs inline unless a test queues it, so results
// are normally ready when `approve` or `decline` returns.
constexpr const char* groupId = "grp_family";
// Handed to the desk through its port and expected again in both the grant and the stored record.
constexpr const char* connectorHost = "connector.example.net";

// A well-formed ed25519 key line of 32 bytes of `fill`.
std::string sshKey(std::uint8_t fill, const std::string& comment = "ana@laptop") { return testing::sshKeyLine(fill, comment); }

// Holds one desk together with the state its ports read and change. Tests steer the desk by
// altering these members after it is built, which works because the port callbacks capture the
// fixture and read it when called.
class AccessApprovalDeskTest : public testing::RelayDeskTest {
protected:
    void SetUp() override {
#if !defined(VANTLE_TEST_HOOKS)
        // Without the hooks no desk is built, so the skip has to come before the tests can touch
        // it.
        GTEST_SKIP() << "the stand-in relay needs the test build's HTTPS trust seam";
#else
        // The relay must be up before `ports()` runs, because the desk is given the relay's client
        // there.
        startRelay("vantle-access", true);
        assist = folder->path() / "assist";
        // This device belongs to Sam and the peer to Ana. The granter's name in an answer is
        // looked up here, which is why later tests expect "Sam".
        group = testing::groupOf(groupId, "family", "Family", testing::partyOf("party-sam", "Sam", *me),
                                 testing::partyOf("party-ana", "Ana", peer));
        // Built last, since the assist folder is handed over while the ports are made; setting
        // `assist` afterwards would not reach the desk.
        desk = std::make_shared<AccessApprovalDesk>(static_cast<KeyDeskHost&>(host), ports());
#endif
    }
    void TearDown() override {
        // The desk goes first because its callbacks point into this fixture and it uses the relay
        // and host that the base class takes down.
        desk.reset();
        RelayDeskTest::TearDown();
    }

    // The callbacks are the steering points and the counters; the assist folder, the item store
    // and the relay client are fixed when this is called.
    AccessApprovalDesk::Ports ports() {
        AccessApprovalDesk::Ports p;
        p.identity = [this] { return me; };
        p.relay = trustedRelay->sharedClient();
        p.assistKeychain = keychain;
        p.assistDirectory = assist;
        // Read at each call, so a test can take the host away and give it back on the same desk.
        p.connectorHost = [this] { return host_; };
        p.localUser = [] { return std::string("sam"); };
        // Reports success and counts, so a test can tell a daemon start from none at all.
        p.ensureDaemon = [this] {
            ++daemonStarts;
            return true;
        };
        p.grantsChanged = [this] { ++grantReloads; };
        // Inline by default, which makes an approval finish before it returns. With `queueJobs`
        // set, the steps wait in `queued` and a test can act between them.
        p.background = [this](std::function<void()> job) {
            if (queueJobs)
                queued.push_back(std::move(job));
            else
                job();
        };
        p.askDeviceOwner = ownerCheck();
        return p;
    }

    // The id is given by the caller because tests look it up later among handled ids, records and
    // admitted keys. `createdAt` decides whether the request has expired, and a missing port
    // leaves the choice to the group.
    AccessRequest request(std::string id, BridgeDate createdAt, std::int64_t days = 7, std::optional<std::int64_t> port = std::nullopt,
                          std::string key = sshKey(7)) const {
        AccessRequest r =
            AccessCeremony::buildRequest(groupId, peer, "Ana", key, "Fix the build agent", days, id, std::nullopt, createdAt, port);
        return r;
    }
    // Posts the request to this device through the relay and hands it to the desk with its envelope.
    void deliver(const AccessRequest& r) {
        testing::postDocument(runtime(), groupId, peerKey(), myKey(), "access-req", r);
        // The request is fetched back to learn the envelope id that the desk must acknowledge. The
        // last one is taken because requests from an earlier round may still be waiting.
        const auto waiting = runtime().fetch(RelayMessageKinds::accessRequest, GroupId(groupId), DeviceKeyId(myKey()));
        ASSERT_FALSE(waiting.empty());
        desk->present(r, group, waiting.back().envelopeId.value());
    }
    // Counts what this device has not yet acknowledged: one after a delivery, zero once the desk
    // is done with it.
    std::size_t waitingRequests() const {
        return runtime().fetch(RelayMessageKinds::accessRequest, GroupId(groupId), DeviceKeyId(myKey())).size();
    }
    // Reads the mailbox of the requester's key, so a grant addressed to another key would not be
    // found. Fetching leaves the answers in place; a test that needs an empty mailbox must
    // acknowledge them.
    std::vector<AccessGrant> answers() const {
        std::vector<AccessGrant> grants;
        for (const TaggedPayload& payload : runtime().fetch(RelayMessageKinds::accessGrant, GroupId(groupId), DeviceKeyId(peerKey())))
            grants.push_back(AccessGrant::decode(BridgeJSON::decode(ByteView(payload.payload))));
        return grants;
    }
    // Opens the store anew on each call and so sees what is on disk, not what the desk remembers.
    std::vector<StoredAssistGrant> rows() const { return AssistGrantStore(assist).load(); }
    bool admitted(const std::string& id) const { return AssistProvisioner(assist).hasAuthorizedKey(id); }

    std::filesystem::path assist;
    SecretGroup group;
    // An empty value stands for a computer with no connector host set.
    std::optional<std::string> host_ = std::string(connectorHost);
    std::shared_ptr<KeychainStore> keychain = testing::assistKeychainInMemory();
    int daemonStarts = 0;
    int grantReloads = 0;
    bool queueJobs = false;
    std::deque<std::function<void()>> queued;
    std::shared_ptr<AccessApprovalDesk> desk;
};

TEST_F(AccessApprovalDeskTest, ApprovalSendsOneServedGrantAndLeavesItsRecordKeyAndDaemon) {
    const AccessRequest asked = request("access-v2-seven-days", host.clock, 7);
    deliver(asked);
    ASSERT_EQ(host.shown, std::vector<PromptKind>{PromptKind::accessRequest});
    // One queued answer for one authentication; it has to be in place before `approve`, which asks
    // at once.
    script("allow\n");
    desk->approve();

    EXPECT_EQ(reasons, std::vector<std::string>{"Allow Ana to connect to this computer over SSH"});
    const auto grants = answers();
    ASSERT_EQ(grants.size(), 1u);
    const AccessGrant& grant = grants.front();
    EXPECT_TRUE(grant.approved);
    // The signature is checked against the request itself, so a grant that answers a different
    // request would fail.
    EXPECT_TRUE(grant.verify(asked));
    EXPECT_EQ(grant.granterDisplayName, "Sam");
    // Seven days were asked for, so access ends at the clock plus 7 * 24 hours, counted from the
    // approval.
    EXPECT_EQ(grant.expiresAt, host.clock + 7 * 24h);
    EXPECT_EQ(grant.sshHost, std::optional<std::string>(connectorHost));
    // The request named no port, so the one derived from the group id is expected.
    EXPECT_EQ(grant.sshPort, AssistRendezvousPorts::hashPort(groupId));
    EXPECT_EQ(grant.sshUser, std::optional<std::string>("vt-assist-connector"));
    EXPECT_EQ(grant.localUser, std::optional<std::string>("sam"));
    ASSERT_TRUE(grant.tunnelPublicKey);
    EXPECT_TRUE(grant.tunnelPublicKey->starts_with("ssh-ed25519 "));
    ASSERT_TRUE(grant.hostPublicKey);
    EXPECT_TRUE(grant.hostPublicKey->starts_with("ssh-ed25519 "));

    // The envelope: plain tagged, unsigned, for the requester's key, with the request's lifetime.
    const auto bodies = relay->storedBodies();
    // The grant was posted after the request, so the last stored body is the answer's envelope.
    const RelayEnvelope envelope =
        RelayEnvelope::decode(ByteView(reinterpret_cast<const std::uint8_t*>(bodies.back().data()), bodies.back().size()));
    EXPECT_EQ(envelope.nonce, "access-grant");
    EXPECT_EQ(envelope.signature, "-");
    // 172800 seconds are 48 hours, the same span after which the expiry test treats a request as
    // too old.
    EXPECT_EQ(envelope.ttlSeconds, 172800);
    EXPECT_EQ(envelope.recipientKeyId, peerKey());
    EXPECT_EQ(envelope.senderKeyId, myKey());

    const auto stored = rows();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].requestId, asked.id);
    EXPECT_EQ(stored[0].requesterName, "Ana");
    // Compared with the grant that was sent and not with a fresh calculation: both sides must
    // agree on when access ends.
    EXPECT_EQ(stored[0].expiresAt, grant.expiresAt);
    EXPECT_EQ(stored[0].host, connectorHost);
    EXPECT_EQ(stored[0].port, *grant.sshPort);
    EXPECT_EQ(stored[0].user, "vt-assist-connector");
    EXPECT_EQ(stored[0].groupId, std::optional<std::string>(groupId));
    EXPECT_EQ(stored[0].requesterKeyId, std::optional<std::string>(peerKey()));
    EXPECT_TRUE(admitted(asked.id));
    EXPECT_EQ(daemonStarts, 1);
    EXPECT_EQ(grantReloads, 1);

    EXPECT_EQ(waitingRequests(), 0u) << "the request's envelope is acknowledged";
    EXPECT_FALSE(desk->request());
    EXPECT_FALSE(desk->isBusy());
    // The id is remembered so that the same request is not shown again if it is presented later.
    EXPECT_TRUE(desk->handledRequestIds().contains(asked.id));
    EXPECT_EQ(host.closed, std::vector<PromptKind>{PromptKind::accessRequest});
    ASSERT_EQ(host.announced.size(), 1u);
    // Only the beginning is compared, because the rest of the sentence is a formatted time.
    EXPECT_TRUE(host.announced[0].starts_with("Approved Ana's access until ")) << host.announced[0];
}

TEST_F(AccessApprovalDeskTest, DeclineSendsASignedRefusalWithoutAuthentication) {
    const AccessRequest asked = request("access-v2-no", host.clock);
    deliver(asked);
    desk->decline();
    // A refusal opens nothing on this computer, so it goes out without asking the owner, yet it is
    // still signed and verifies against the request.
    EXPECT_TRUE(reasons.empty());
    const auto grants = answers();
    ASSERT_EQ(grants.size(), 1u);
    EXPECT_FALSE(grants[0].approved);
    EXPECT_TRUE(grants[0].verify(asked));
    // A refusal must not reveal how to reach this computer, so host and tunnel key stay empty.
    EXPECT_FALSE(grants[0].sshHost);
    EXPECT_FALSE(grants[0].tunnelPublicKey);
    EXPECT_EQ(host.announced, std::vector<std::string>{"Declined Ana's access request"});
    EXPECT_EQ(waitingRequests(), 0u);
    EXPECT_TRUE(rows().empty());
    EXPECT_FALSE(desk->request());
}

TEST_F(AccessApprovalDeskTest, PortIsTheRequestsWithinTheRangeElseTheGroupsAndAnUnlistedDeviceSignsAsMe) {
    // The accepted range is 49340 to 49359 with both ends included. 49360 and 49339 lie one step
    // outside and fall back to the group's port, as does a request that names none.
    EXPECT_EQ(AccessApprovalDesk::rendezvousPort(request("a", host.clock, 1, 49359)), 49359);
    EXPECT_EQ(AccessApprovalDesk::rendezvousPort(request("a", host.clock, 1, 49340)), 49340);
    EXPECT_EQ(AccessApprovalDesk::rendezvousPort(request("a", host.clock, 1, 49360)), AssistRendezvousPorts::hashPort(groupId));
    EXPECT_EQ(AccessApprovalDesk::rendezvousPort(request("a", host.clock, 1, 49339)), AssistRendezvousPorts::hashPort(groupId));
    EXPECT_EQ(AccessApprovalDesk::rendezvousPort(request("a", host.clock, 1)), AssistRendezvousPorts::hashPort(groupId));

    // Must happen before the delivery, which passes the group to the desk. With Sam's party gone
    // the name lookup finds nothing, and the answer is signed as "Me".
    group.parties.erase(group.parties.begin());  // this device under no party
    deliver(request("access-v2-port", host.clock, 1, 49359));
    desk->decline();
    ASSERT_EQ(answers().size(), 1u);
    EXPECT_EQ(answers()[0].granterDisplayName, "Me");
}

// Each row: what is wrong, what the desk then shows, and that nothing was installed, stored,
// sent or acknowledged.
TEST_F(AccessApprovalDeskTest, ApprovalsThatFailLeaveNothingBehindAndThePromptOpen) {
    // `arrange` breaks one thing just before the approval and `restore` mends it straight after,
    // so the same prompt can be approved again. An empty `expectedError` means that some error
    // must be shown but its wording is not fixed.
    struct Row {
        const char* name;
        std::function<void()> arrange;
        std::function<void()> restore;
        std::string expectedError;
        bool asksOwner;
    };
    const std::vector<Row> cases{
        {"the relay is down", [&] { relay->forceAnswer(500); }, [&] { relay->forceAnswer(std::nullopt); }, "The relay returned HTTP 500.",
         true},
        {"grants.json cannot be written",
         [&] {
             // The retry of the row before has left a real file here, which must go before a
             // folder can take its name. The file inside keeps the folder from being empty, so it
             // cannot simply be replaced.
             std::filesystem::remove(assist / "grants.json");
             std::filesystem::create_directories(assist / "grants.json");
             std::ofstream(assist / "grants.json" / "blocker") << "x";
         },
         [&] { std::filesystem::remove_all(assist / "grants.json"); }, "", true},
        {"no connector host is set", [&] { host_.reset(); }, [&] { host_ = connectorHost; },
         std::string(AssistRendezvousHost::missingMessage), false},
    };
    int n = 0;
    for (const Row& row : cases) {
        SCOPED_TRACE(row.name);
        // Each row needs a new id, because the retry marks the old one as handled and the desk
        // would not show it again.
        const AccessRequest asked = request("access-v2-fail-" + std::to_string(n++), host.clock);
        deliver(asked);
        // Counted after the delivery, so the posted request itself is not mistaken for an answer.
        const std::size_t postsBefore = relay->storedCount();
        reasons.clear();
        script("allow\n");
        // The fault comes after the delivery, which needs a working relay itself.
        row.arrange();
        desk->approve();
        const std::size_t postsAfter = relay->storedCount();
        row.restore();

        EXPECT_EQ(postsAfter, postsBefore) << "nothing is sent";
        EXPECT_TRUE(desk->request()) << "the prompt stays";
        ASSERT_TRUE(desk->promptError());
        if (!row.expectedError.empty()) {
            EXPECT_EQ(*desk->promptError(), row.expectedError);
        }
        // Places each fault in the order of steps: a missing host is noticed before the owner is
        // asked, while the relay and the record file fail after a yes.
        EXPECT_EQ(reasons.size(), row.asksOwner ? 1u : 0u);
        // Whatever the approval had set up before the fault must be gone again; otherwise the
        // requester's key would stay admitted without a grant that anyone knows of.
        EXPECT_FALSE(admitted(asked.id)) << "no admitted key";
        EXPECT_TRUE(rows().empty()) << "no grant record";
        EXPECT_EQ(waitingRequests(), 1u) << "the request's envelope stays";
        EXPECT_FALSE(desk->isBusy());
        EXPECT_FALSE(desk->handledRequestIds().contains(asked.id));
        EXPECT_TRUE(answers().empty());
        EXPECT_EQ(daemonStarts, 0);
        EXPECT_TRUE(host.announced.empty());

        // The person may try again: the next approval clears the error and goes through.
        script("allow\n");
        desk->approve();
        // The same prompt is used again without a new delivery, which works because the failed
        // attempt neither acknowledged the request nor marked it as handled.
        EXPECT_FALSE(desk->promptError());
        ASSERT_EQ(answers().size(), 1u);
        EXPECT_TRUE(answers()[0].approved);
        EXPECT_EQ(rows().size(), 1u);
        // Clear the way for the next row.
        AssistProvisioner(assist).removeAuthorizedKey(asked.id);
        // Record, key and answer of the successful retry have to go, since the next row expects
        // none of them after its own failure.
        AssistGrantStore(assist).remove(asked.id);
        for (const TaggedPayload& answer : runtime().fetch(RelayMessageKinds::accessGrant, GroupId(groupId), DeviceKeyId(peerKey())))
            runtime().ack(answer.envelopeId);
        host.announced.clear();
        // The retry started the daemon once; without the reset the next row's expected zero would
        // fail.
        daemonStarts = 0;
    }
}

TEST_F(AccessApprovalDeskTest, KeyAndIdAreCheckedBeforeTheOwnerIsAsked) {
    // An admitted-keys file holds one entry per line and allows options before the key, so a line
    // break or a leading `command=` would change what is admitted. The id is held to a plain form
    // as well, though its key is well formed.
    const std::vector<std::pair<const char*, AccessRequest>> cases{
        {"a line break after the key", request("access-v2-break", host.clock, 7, std::nullopt, sshKey(7) + "\nssh-ed25519 AAAA other")},
        {"a line break before the key", request("access-v2-lead", host.clock, 7, std::nullopt, "\n" + sshKey(7))},
        {"not a key", request("access-v2-junk", host.clock, 7, std::nullopt, "command=\"sh\" " + sshKey(7))},
        {"an id a shell would read", request("access-v2-$(touch x)", host.clock)},
    };
    for (const auto& [name, asked] : cases) {
        SCOPED_TRACE(name);
        deliver(asked);
        reasons.clear();
        // A yes is ready, so the empty list of reasons can only mean that the check came before
        // the prompt.
        script("allow\n");
        desk->approve();
        EXPECT_TRUE(reasons.empty()) << "the owner is not asked";
        EXPECT_TRUE(desk->promptError());
        EXPECT_TRUE(desk->request());
        // The admitted-keys file is not even created, so the check also precedes the first write.
        EXPECT_FALSE(std::filesystem::exists(assist / "authorized_keys"));
        EXPECT_TRUE(answers().empty());
        EXPECT_TRUE(rows().empty());
        // The failed approval leaves its prompt open; clearing it makes room for the next case.
        desk->clear();
    }
}

TEST_F(AccessApprovalDeskTest, OneAnswerAtATime) {
    const AccessRequest asked = request("access-v2-twice", host.clock);
    deliver(asked);
    // Two answers are queued so that a second authentication, if one started, would succeed and
    // show up in the reasons and grants.
    script("allow\nallow\n");
    // Queueing makes the first `approve` return with its work still pending, which opens the gap
    // that the calls below try to use.
    queueJobs = true;
    desk->approve();
    desk->approve();  // a second Return
    desk->decline();  // Escape or the close box while the first answer runs
    while (!queued.empty()) {
        // The job is taken off the queue before it runs, because running it may add the next step
        // to the same queue.
        auto job = std::move(queued.front());
        queued.pop_front();
        job();
        // Repeated after each step, so a second answer is tried in every gap between background
        // jobs and once more after the last.
        desk->approve();
        desk->decline();
    }
    EXPECT_EQ(reasons.size(), 1u) << "one authentication";
    const auto grants = answers();
    ASSERT_EQ(grants.size(), 1u);
    EXPECT_TRUE(grants[0].approved);
    EXPECT_EQ(rows().size(), 1u);
}

TEST_F(AccessApprovalDeskTest, AnExpiredRequestIsClosedWithoutAuthenticationOrAnswer) {
    for (const bool approving : {true, false}) {
        SCOPED_TRACE(approving ? "approve" : "decline");
        // One second past the 48 hours. The two rounds use different ids, because the first
        // round's id is then already handled.
        const AccessRequest asked = request(approving ? "access-v2-late-a" : "access-v2-late-d", host.clock - 48h - 1s);
        deliver(asked);
        reasons.clear();
        host.announced.clear();
        script("allow\n");
        if (approving)
            desk->approve();
        else
            desk->decline();
        EXPECT_TRUE(reasons.empty());
        EXPECT_TRUE(answers().empty());
        // An expired request is cleared from the mailbox although no answer is sent, so it does
        // not come back at the next fetch.
        EXPECT_EQ(waitingRequests(), 0u) << "its envelope is acknowledged";
        EXPECT_FALSE(desk->request());
        EXPECT_TRUE(desk->handledRequestIds().contains(asked.id));
        // The person who wanted to approve is told what to do next; the one who declined needs no
        // further step.
        EXPECT_EQ(host.announced, std::vector<std::string>{approving ? "That access request expired; ask the requester to send a new one"
                                                                     : "That access request expired"});
    }
}

TEST_F(AccessApprovalDeskTest, ACancelledAuthenticationChangesNothingAndADeclineTheRelayRefusedStillEnds) {
    const AccessRequest asked = request("access-v2-cancel", host.clock);
    deliver(asked);
    script("cancel\n");
    desk->approve();
    EXPECT_EQ(reasons.size(), 1u);
    EXPECT_TRUE(desk->request());
    // A cancelled authentication is not treated as a fault: the prompt stays open without an
    // error, and the same request can still be declined below.
    EXPECT_FALSE(desk->promptError());
    EXPECT_FALSE(host.errorMessage);
    EXPECT_TRUE(answers().empty());

    relay->forceAnswer(500);
    // Unlike a failed approval, a decline closes the prompt even when the relay refuses the
    // answer. The error therefore goes to the host, as no prompt is left to show it.
    desk->decline();
    relay->forceAnswer(std::nullopt);
    EXPECT_FALSE(desk->request());
    EXPECT_EQ(host.errorMessage, std::optional<std::string>("The relay returned HTTP 500."));
    EXPECT_TRUE(desk->handledRequestIds().contains(asked.id));
    // Presented again without an envelope id, so it is the remembered request id that keeps the
    // prompt closed.
    desk->present(asked, group, std::nullopt);
    EXPECT_FALSE(desk->request()) << "an answered request is not shown again";
}

}  // namespace
}  // namespace vantle
