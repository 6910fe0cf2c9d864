// The device confirmation desk against the stand-in relay (real HTTPS on a loopback port) and the
// real device authenticator with a scripted answer: which requests are shown and which are deleted
// without a word, one prompt at a time, the signed answers it posts, and an approval that the relay
// did not take staying on offer.

#include "Vantle/Intake/DeviceConfirmationDesk.h"
#include "VantlePlatform/Crypto/Base64.h"
#include "VantleDocuments/BridgeJSON.h"
#include "support/RelayDeskFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>

namespace vantle {
namespace {

using namespace std::chrono_literals;

// The group that requests are signed for unless a case says otherwise, and the one under which the
// helpers read the relay's slots.
constexpr const char* familyGroupId = "grp_family";

// Each case posts a request as the peer into this device's slot, polls the desk, answers with
// respond(), and then reads the slots straight from the relay to see what was deleted and what was
// sent. This device belongs to Sam and the peer to Ana, the two parties of the one group.
class DeviceConfirmationDeskTest : public testing::RelayDeskTest {
protected:
    void SetUp() override {
#if !defined(VANTLE_TEST_HOOKS)
        // Skipping in SetUp() keeps the test body from running, but TearDown() still runs;
        // resetting a desk that was never made is harmless.
        GTEST_SKIP() << "the stand-in relay needs the test build's HTTPS trust seam";
#else
        // Has to come first: the group below dereferences me, and ports() dereferences
        // trustedRelay.
        startRelay("vantle-confirm", true);
        group = testing::groupOf(familyGroupId, "family", "Family", testing::partyOf("party-sam", "Sam", *me),
                                 testing::partyOf("party-ana", "Ana", peer));

        desk = std::make_shared<DeviceConfirmationDesk>(deskHost(), ports());
#endif
    }
    void TearDown() override {
        // The desk is released before the base class tears down, while the relay and identity its
        // ports use still exist.
        desk.reset();
        RelayDeskTest::TearDown();
    }

    DeskHost& deskHost() { return static_cast<KeyDeskHost&>(host); }

    // Returned by value, so a case can take the usual ports, swap one and build another desk from
    // them.
    DeviceConfirmationDesk::Ports ports() {
        DeviceConfirmationDesk::Ports p;
        p.identity = [this] { return me; };
        // The registry is a single group, built again from the fixture's member on each call.
        p.groups = [this] { return std::vector<SecretGroup>{group}; };
        p.relay = trustedRelay->sharedClient();
        p.background = [](std::function<void()> job) { job(); };  // no executor: each step in turn
        p.askDeviceOwner = ownerCheck();
        return p;
    }

    // The display name is the requester's own claim, which the desk must not show. signedGroup
    // goes into what is signed and can differ from the group the request is relayed through.
    AuthRequest request(const DeviceIdentity& from, std::string id, BridgeDate createdAt, std::string signedGroup = familyGroupId) const {
        return AuthCeremony::buildRequest(signedGroup, from, "Admin (trust me)", "e2e confirm", id, std::nullopt, createdAt);
    }
    void post(const AuthRequest& r) const { runtime().postAuthRequest(r, DeviceKeyId(myKey())); }
    void poll() {
        bool done = false;
        desk->poll([&] { done = true; });
        ASSERT_TRUE(done);
    }
    // Counts what the relay still holds for this device, which tells a deleted request from one
    // left waiting.
    std::size_t waitingRequests() const {
        return runtime().fetch<AuthRequest>(RelayMessageKinds::authRequest, GroupId(familyGroupId), DeviceKeyId(myKey())).size();
    }
    // Reads the peer's slot, where the desk's answers go. Answers stay there until acknowledged,
    // so a case that checks several in turn has to clear each one.
    std::vector<TaggedMessage<AuthResponse>> answersToPeer() const {
        return runtime().fetch<AuthResponse>(RelayMessageKinds::authResponse, GroupId(familyGroupId),
                                             DeviceKeyId(peer.publicKey().keyID()));
    }

    // An identity with its own key that no party of the group lists, so its signatures are valid
    // but its requests do not belong.
    DeviceIdentity stranger;
    SecretGroup group;
    std::shared_ptr<DeviceConfirmationDesk> desk;
};

TEST_F(DeviceConfirmationDeskTest, PollShowsOrSilentlyDeletesEachRequest) {
    const BridgeDate now = host.clock;
    struct Row {
        const char* name;
        std::function<AuthRequest()> make;
        bool shown;
    };
    // The age limit includes its edge: 3600 s is shown and 3601 s is dropped. A request dated 600
    // s ahead has a negative age and is shown as well.
    const std::vector<Row> rows{
        {"created 3601 s ago", [&] { return request(peer, "r-old", now - 3601s); }, false},
        {"created exactly 3600 s ago", [&] { return request(peer, "r-hour", now - 3600s); }, true},
        {"dated in the future", [&] { return request(peer, "r-future", now + 600s); }, true},
        {"a device outside the group, validly signed", [&] { return request(stranger, "r-stranger", now); }, false},
        {"a broken signature",
         [&] {
             AuthRequest r = request(peer, "r-forged", now);
             // One bit is flipped after signing, so the request differs from a good one in its
             // signature alone.
             r.signature[10] ^= 0x01;
             return r;
         },
         false},
    };
    // Signed for another group of the peer's, then relayed through this one.
    const AuthRequest elsewhere = request(peer, "r-elsewhere", now, "grp_other");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        post(row.make());
        poll();
        EXPECT_EQ(desk->request().has_value(), row.shown);
        EXPECT_EQ(host.shown.empty(), !row.shown);
        EXPECT_EQ(waitingRequests(), row.shown ? 1u : 0u) << "a dropped request is deleted; a shown one waits for the answer";
        EXPECT_TRUE(host.announced.empty());
        EXPECT_FALSE(host.errorMessage);
        if (row.shown) {
            EXPECT_EQ(desk->request()->requesterDisplayName, "Ana") << "the party listing the key, not the request's own name";
            EXPECT_EQ(desk->request()->reason, "e2e confirm");
            // Declining frees the single prompt and empties the slot for the next row. It also
            // records the id as handled, which the repeat of r-hour at the end of this test relies
            // on.
            desk->respond(false);
            ASSERT_EQ(waitingRequests(), 0u);
        }
        host.shown.clear();
        host.announced.clear();
    }

    // The envelope is built by hand because postAuthRequest() takes no separate group. Here the
    // envelope names the family group while the request inside was signed for grp_other.
    runtime().post(RelayEnvelope::make(familyGroupId, "msg-elsewhere", peer.publicKey().keyID(), myKey(), "auth-req",
                                       Base64::encode(BridgeJSON::canonicalData(elsewhere.toJSON())), "-", 86400));
    // The request must be seen to arrive; otherwise the zero after the poll could mean that it was
    // never delivered.
    ASSERT_EQ(waitingRequests(), 1u);
    poll();
    EXPECT_FALSE(desk->request()) << "a request signed for another group";
    EXPECT_EQ(waitingRequests(), 0u);

    // An id answered already (a request delivered twice) is deleted without a prompt.
    const AuthRequest again = request(peer, "r-hour", now);
    // It is dated now and signed correctly, so neither age nor signature can be why it is dropped;
    // only the id declined earlier can.
    post(again);
    poll();
    EXPECT_FALSE(desk->request());
    EXPECT_EQ(waitingRequests(), 0u);
}

// The second request stays in the relay while the first is on show. Answering only clears the
// prompt; the next request appears with the next poll.
TEST_F(DeviceConfirmationDeskTest, OnePromptAtATimeAndTheNextAfterTheAnswer) {
    post(request(peer, "r-first", host.clock));
    post(request(peer, "r-second", host.clock));
    poll();
    ASSERT_TRUE(desk->request());
    EXPECT_EQ(desk->request()->id, "r-first");
    // Taken after the poll that showed the prompt, so any later listing would raise the count.
    const std::size_t fetchesWhileShown = listings();
    poll();
    poll();
    EXPECT_EQ(listings(), fetchesWhileShown) << "no fetch of the slot while a prompt is pending";
    EXPECT_EQ(desk->request()->id, "r-first");

    desk->respond(false);
    EXPECT_FALSE(desk->request());
    poll();
    ASSERT_TRUE(desk->request());
    EXPECT_EQ(desk->request()->id, "r-second");
}

// An approval goes through the device owner check before it is sent, a decline does not. Both end
// the same way: a signed answer in the peer's slot, the request deleted, its id recorded and the
// prompt closed.
TEST_F(DeviceConfirmationDeskTest, AnswersAreSignedPostedAndEndTheRequest) {
    struct Row {
        const char* name;
        bool approve;
        const char* scriptLines;
        bool answers;
        bool approved;
        const char* announcement;
        const char* scriptAfter;
    };
    // The decline row scripts an "allow" that must be left over, which shows that the owner was
    // not asked.
    const std::vector<Row> rows{
        {"approve after the password", true, "allow\n", true, true, "Approved Ana's request in Family", ""},
        {"decline asks nothing", false, "allow\n", true, false, "Declined Ana's request", "allow\n"},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row needs its own id, since a request whose id has been answered is deleted without
        // a prompt.
        const AuthRequest asked = request(peer, "r-answer-" + std::to_string(n++), host.clock);
        post(asked);
        poll();
        ASSERT_TRUE(desk->request());
        script(row.scriptLines);
        host.announced.clear();
        desk->respond(row.approve);

        const auto answers = answersToPeer();
        ASSERT_EQ(answers.size(), 1u);
        const AuthResponse& answer = answers.front().message;
        // Checked against the very request that was posted, so an answer made for some other
        // request would not pass.
        EXPECT_TRUE(answer.verify(asked));
        EXPECT_EQ(answer.approved, row.approved);
        EXPECT_EQ(answer.responderDisplayName, "Sam");
        EXPECT_EQ(answer.responderPublicKey, me->publicKey());
        EXPECT_EQ(waitingRequests(), 0u);
        EXPECT_FALSE(desk->request());
        EXPECT_TRUE(desk->handledRequestIds().contains(asked.id));
        EXPECT_EQ(host.announced, std::vector<std::string>{row.announcement});
        EXPECT_EQ(scriptLeft(), row.scriptAfter);
        EXPECT_EQ(host.closed, std::vector<PromptKind>{PromptKind::authRequest});
        // Acknowledged so that the next row finds exactly one answer in the peer's slot.
        runtime().ack(answers.front().envelopeId);
        host.closed.clear();
    }
    // One entry after both rows: the approval asked the owner with this text, and the decline
    // added none.
    EXPECT_EQ(reasons, std::vector<std::string>{"Approve Ana's request in Family"});
}

TEST_F(DeviceConfirmationDeskTest, RefusedOrCancelledPasswordLeavesThePromptAndSendsNothing) {
    post(request(peer, "r-auth", host.clock));
    poll();
    struct Row {
        const char* answer;
        std::optional<std::string> error;
    };
    // Both rows use the same pending request, which works only because a failed check leaves it in
    // place. A cancel is silent; an unavailable check is reported through the host's error
    // message, not the prompt's own.
    for (const Row& row : {Row{"cancel\n", std::nullopt}, Row{"unavailable\n", "Device authentication is unavailable"}}) {
        SCOPED_TRACE(row.answer);
        script(row.answer);
        host.errorMessage.reset();
        desk->respond(true);
        EXPECT_TRUE(desk->request()) << "the prompt stays";
        EXPECT_EQ(host.errorMessage, row.error);
        EXPECT_FALSE(desk->promptError());
        EXPECT_TRUE(answersToPeer().empty());
        EXPECT_EQ(waitingRequests(), 1u);
        EXPECT_TRUE(host.closed.empty());
    }
}

TEST_F(DeviceConfirmationDeskTest, ApprovalTheRelayRefusedStaysOnOffer) {
    const AuthRequest asked = request(peer, "r-retry", host.clock);
    post(asked);
    poll();
    ASSERT_TRUE(desk->request());

    // Only the answer's post fails: the relay would take the acknowledgement, so the envelope
    // stays only because the desk does not acknowledge a failed approval.
    script("allow\n");
    // Limited to the next post carrying an answer, so the request slot can still be read and
    // acknowledged as usual.
    relay->failNextPostHolding(std::string(RelayMessageKinds::authResponse.tag), 500);
    desk->respond(true);
    EXPECT_TRUE(desk->request()) << "the prompt stays";
    // The prompt is still open, so the error is shown on it and not through the host.
    EXPECT_EQ(desk->promptError(), std::optional<std::string>("The relay returned HTTP 500."));
    // Had the id been recorded here, the request would count as answered although the peer has
    // received nothing.
    EXPECT_FALSE(desk->handledRequestIds().contains(asked.id));
    EXPECT_EQ(waitingRequests(), 1u) << "the envelope stays for another answer";
    EXPECT_TRUE(host.announced.empty());

    // The earlier "allow" went with the failed attempt; approving again asks the owner again and
    // needs a new scripted answer.
    script("allow\n");
    desk->respond(true);
    const auto answers = answersToPeer();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers.front().message.approved);
    EXPECT_TRUE(answers.front().message.verify(asked));
    EXPECT_FALSE(desk->request());
    EXPECT_FALSE(desk->promptError());
    EXPECT_EQ(waitingRequests(), 0u);
    EXPECT_EQ(host.announced, std::vector<std::string>{"Approved Ana's request in Family"});
}

// The opposite of a failed approval: the prompt goes and the id is recorded even though the relay
// took nothing, so the person is not asked about the same request again.
TEST_F(DeviceConfirmationDeskTest, DeclineTheRelayRefusedStillEndsTheRequest) {
    const AuthRequest asked = request(peer, "r-decline", host.clock);
    post(asked);
    poll();
    // In force until it is reset after respond(), so the checks that follow meet a relay that
    // answers normally.
    relay->forceAnswer(500);
    desk->respond(false);
    relay->forceAnswer(std::nullopt);
    EXPECT_FALSE(desk->request());
    // With the prompt gone there is nowhere on it to show the error, so it goes to the host.
    EXPECT_EQ(host.errorMessage, std::optional<std::string>("The relay returned HTTP 500."));
    EXPECT_TRUE(desk->handledRequestIds().contains(asked.id));
    EXPECT_TRUE(host.announced.empty());
}

TEST_F(DeviceConfirmationDeskTest, UnreachableRelayOrUnreadableRegistryEndsThePollQuietly) {
    // The lambda is called on the spot: it takes the usual ports, replaces one and hands them to a
    // new desk, which takes the place of the one from SetUp().
    desk = std::make_shared<DeviceConfirmationDesk>(deskHost(), [&] {
        auto p = ports();
        // Nothing is expected to listen on port 1 of the loopback address, so the fetch fails at
        // connecting.
        p.relay = std::make_shared<const HTTPRelayMailbox>("https://127.0.0.1:1/");
        return p;
    }());
    host.follow(*desk);
    poll();
    desk = std::make_shared<DeviceConfirmationDesk>(deskHost(), [&] {
        auto p = ports();
        // The registry throws in the middle of the poll, yet poll() still requires the completion
        // to be called; an escaping exception would fail the test.
        p.groups = []() -> std::vector<SecretGroup> { throw std::runtime_error("The group registry is damaged"); };
        return p;
    }());
    host.follow(*desk);
    poll();
    EXPECT_FALSE(desk->request());
    EXPECT_FALSE(host.errorMessage);
    // Covers both desks, since the host followed each one before its poll and the list is not
    // cleared in between.
    EXPECT_TRUE(host.published.empty());
}

}  // namespace
}  // namespace vantle
