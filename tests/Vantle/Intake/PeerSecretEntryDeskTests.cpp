// The peer secret entry desk against the stand-in relay (real HTTPS on a loopback port) and the
// real device authenticator with a scripted answer: which requests are shown and which are deleted
// without a word, one prompt at a time, the sealed replies the requesting device opens, and what a
// refused value, a failed post and an expired request leave behind.

#include "Vantle/Relay/HTTPRelayMailbox.h"
#include "Vantle/Intake/AnsweredRequestStore.h"
#include "Vantle/Intake/PeerSecretEntryDesk.h"
#include "VantlePlatform/ItemStore/ProtectedFolder.h"
#include "VantlePlatform/Crypto/Uuid.h"
#include "VantleRelayProtocol/PeerSecretEntryCeremony.h"
#include "VantleRelayProtocol/PeerSecretEntryPolicy.h"
#include "support/ProtectedStateFixture.h"
#include "support/RelayDeskFixture.h"
#include "support/RelayDocumentPost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>

namespace vantle {
namespace {

using namespace std::chrono_literals;

constexpr const char* paymentsGroupId = "grp_payments";
// mentionsValue() searches for the run of digits in this text. Change one without the other and
// the checks that the value is not leaked would pass without checking anything.
constexpr const char* typedValue = "tok-0123456789-abcdef";

// Sets up one group of two parties, Alice with this device and Bob with the peer device. The
// relay, both of these identities, the host and the authenticator's script come from the base
// fixture; this class adds the desk, the groups it is given and the helpers that act as the
// requesting side.
class PeerSecretEntryDeskTest : public testing::RelayDeskTest {
protected:
    void SetUp() override {
#if !defined(VANTLE_TEST_HOOKS)
        GTEST_SKIP() << "the stand-in relay needs the test build's HTTPS trust seam";
#else
        startRelay("vantle-peer-entry", true);
        group = makeGroup(paymentsGroupId, "payments");
        desk = std::make_shared<PeerSecretEntryDesk>(deskHost(), ports());
#endif
    }
    void TearDown() override {
        // The desk goes first because it refers to the host and holds the relay client, which
        // belong to the base fixture. GoogleTest also calls TearDown after a skip in SetUp; desk
        // is then null and the reset does nothing.
        desk.reset();
        RelayDeskTest::TearDown();
    }

    // Bob's device was confirmed in person (custody pairing), so a value may go to it.
    SecretGroup makeGroup(std::string id, std::string project) const {
        Party bob = testing::partyOf("party-bob", "Bob", peer);
        bob.devices[0].publicKey = peer.publicKey();
        // This date is what makes Bob's device count as confirmed. The test for an unconfirmed
        // requester clears just this field and keeps the key.
        bob.devices[0].custodyVerifiedAt = host.clock - 3600s;
        return testing::groupOf(std::move(id), std::move(project), "Payments", testing::partyOf("party-alice", "Alice", *me),
                                std::move(bob));
    }

    // Reaches DeskHost by way of KeyDeskHost: the cast picks that base of the host, and the return
    // converts on from there.
    DeskHost& deskHost() { return static_cast<KeyDeskHost&>(host); }

    // Built anew for each desk. No store of answered requests is set here: the restart test adds
    // one, and the other tests rely on what a single desk remembers by itself.
    PeerSecretEntryDesk::Ports ports() {
        PeerSecretEntryDesk::Ports p;
        p.identity = [this] { return me; };
        // Evaluated on each call, not when the desk is made, so a test can still change group or
        // fill groups after SetUp. An empty groups stands for the one default group.
        p.groups = [this] { return groups.empty() ? std::vector<SecretGroup>{group} : groups; };
        p.relay = trustedRelay->sharedClient();
        p.background = [](std::function<void()> job) { job(); };  // no executor: each step in turn
        p.askDeviceOwner = ownerCheck();
        return p;
    }

    // signedGroup is the group written into the signed fields, while post() chooses the relay
    // group separately; letting the two differ gives a request signed for one group and relayed
    // through another. Passing an id rebuilds a request under an id already used; without one,
    // each call gets the policy's prefix and a random UUID.
    PeerSecretEntryRequest request(const DeviceIdentity& from, BridgeDate createdAt, std::string signedGroup = paymentsGroupId,
                                   std::optional<std::string> id = std::nullopt) const {
        PeerSecretEntryCeremony::RequestFields fields;
        fields.groupId = std::move(signedGroup);
        fields.project = "payments";
        fields.fieldId = "api-token";
        fields.fieldKey = "PAYMENTS_API_TOKEN";
        fields.requesterDisplayName = "The Boss";  // chosen by the requester; the desk names its party
        fields.requesterLabel = "bob@example.com";
        fields.reason = "e2e";
        fields.id = id.value_or(std::string(PeerSecretEntryPolicy::requestIDPrefix) + Uuid::random());
        fields.createdAt = createdAt;
        return PeerSecretEntryCeremony::buildRequest(fields, from);
    }
    void post(const PeerSecretEntryRequest& r, const std::string& inGroup = paymentsGroupId) const {
        testing::postDocument(runtime(), inGroup, r.requesterKeyId(), myKey(), "peer-secret-req", r);
    }
    // Expects the completion to have run by the time poll() returns, which holds because the
    // background port runs jobs inline. ASSERT_TRUE ends only this helper on failure; the calling
    // test carries on with the failure recorded.
    void poll() {
        bool done = false;
        desk->poll([&] { done = true; });
        ASSERT_TRUE(done);
    }
    // Asks the relay and not the desk, so it counts what is really still stored for this device,
    // including requests the desk has not looked at yet.
    std::size_t waiting(const std::string& inGroup = paymentsGroupId) const {
        return runtime().fetch<PeerSecretEntryRequest>(RelayMessageKinds::peerSecretRequest, GroupId(inGroup), DeviceKeyId(myKey())).size();
    }
    // The sealed replies waiting for the requesting device, opened as it opens them.
    std::vector<PeerSecretEntrySealedPayload> repliesOpenedByPeer(const PeerSecretEntryRequest& asked) const {
        const HTTPRelayMailbox client(relay->baseURL());
        std::vector<PeerSecretEntrySealedPayload> opened;
        for (const StoredRelayEnvelope& envelope : client.list(GroupId(paymentsGroupId), DeviceKeyId(peer.publicKey().keyID()))) {
            // Envelopes of other kinds may wait in the same mailbox; here the nonce field tells a
            // sealed reply from the rest.
            if (envelope.nonce != "peer-secret-reply") continue;
            // Opening takes the peer's identity, this device's public key and the request that was
            // asked, the same three things the requesting device has at hand.
            opened.push_back(PeerSecretEntryCeremony::openReply(envelope, peer, me->publicKey(), asked));
        }
        return opened;
    }
    // Replaces the prompt's value as a whole and does not append. In the test of values that did
    // not go out, "short" is followed by the full token, and the prompt then holds the token
    // alone.
    void type(std::string_view text) { desk->setValue(SecretBytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())); }
    // Looks through the places where text reaches the user: announcements, the host's error and
    // the prompt's error. Searching for the digits alone also finds a value that was trimmed or
    // quoted in part.
    bool mentionsValue() const {
        auto holds = [](const std::string& text) { return text.find("0123456789") != std::string::npos; };
        return std::any_of(host.announced.begin(), host.announced.end(), holds) || (host.errorMessage && holds(*host.errorMessage)) ||
               (desk->promptError() && holds(*desk->promptError()));
    }

    // Listed by no party of the default group, so its requests carry a valid signature from a key
    // the group does not know.
    DeviceIdentity stranger;
    SecretGroup group;
    std::vector<SecretGroup> groups;
    std::shared_ptr<PeerSecretEntryDesk> desk;
};

// One desk judges the rows in turn. A shown request must be answered before the next row, because
// the desk fetches nothing while a prompt is open and later rows would just stay on the relay.
TEST_F(PeerSecretEntryDeskTest, PollShowsOrSilentlyDeletesEachRequest) {
    const BridgeDate now = host.clock;
    struct Row {
        const char* name;
        std::function<PeerSecretEntryRequest()> make;
        bool shown;
    };
    // The first two rows stand on either side of the 48-hour limit: at exactly 172800 s a request
    // has ended, at 172799 s it is still shown. The remaining rows are created at the current
    // clock, so age cannot be what rejects them.
    const std::vector<Row> rows{
        {"created exactly 172800 s ago", [&] { return request(peer, now - 172800s); }, false},
        {"created 172799 s ago", [&] { return request(peer, now - 172799s); }, true},
        {"signed for another group, relayed through this one", [&] { return request(peer, now, "grp_other"); }, false},
        {"failing its own checks",
         [&] {
             // The field is emptied after building, so a finished request with no field key
             // reaches the relay.
             PeerSecretEntryRequest r = request(peer, now);
             r.fieldKey.clear();
             return r;
         },
         false},
        {"a device outside the group, validly signed", [&] { return request(stranger, now); }, false},
        {"a broken signature",
         [&] {
             PeerSecretEntryRequest r = request(peer, now);
             // Flipping one bit keeps the signature's length and leaves the other fields as they
             // were signed, so the request still decodes and only the verification can reject it.
             r.signature[10] ^= 0x01;
             return r;
         },
         false},
    };
    std::string answered;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        post(row.make());
        poll();
        EXPECT_EQ(desk->request().has_value(), row.shown);
        EXPECT_EQ(host.shown.empty(), !row.shown);
        EXPECT_EQ(waiting(), row.shown ? 1u : 0u) << "a rejected request is deleted; a shown one waits for the answer";
        EXPECT_TRUE(host.announced.empty());
        EXPECT_FALSE(host.errorMessage);
        if (row.shown) {
            EXPECT_EQ(desk->request()->requesterDisplayName, "Bob") << "the party listing the key, not the request's own name";
            answered = desk->request()->id;
            desk->respond(PeerSecretEntryOutcome::declined);
            ASSERT_FALSE(desk->request());
            ASSERT_EQ(waiting(), 0u);
            // The decline announced itself. Without this, and the clearing of host.shown below,
            // the next row would see traces of this one and fail its checks for silence.
            host.announced.clear();
        }
        host.shown.clear();
    }

    // The same request delivered again after its answer is deleted without a prompt.
    ASSERT_FALSE(answered.empty());
    // The old id comes back with a creation time of now, so age cannot explain the deletion; only
    // the desk's memory of ids it has handled can.
    post(request(peer, now, paymentsGroupId, answered));
    poll();
    EXPECT_FALSE(desk->request());
    EXPECT_EQ(waiting(), 0u);
}

// The app restarts between an answer and the relay (or anyone who can post to the mailbox)
// handing the very same signed request back: the new desk remembers it from the protected state
// and deletes it without a prompt. A request not answered yet is still shown.
TEST_F(PeerSecretEntryDeskTest, ARequestAnsweredBeforeARestartIsNotShownAgainWhenReplayed) {
    // Lives outside both desks, so the second one finds what the first one wrote. With a separate
    // state for each desk the replays would look new.
    testing::ProtectedStateStandIn state;
    // Each desk gets a new store object as well, so nothing held in memory carries over and only
    // the stored entries can link the two runs.
    const auto withMemory = [&] {
        PeerSecretEntryDesk::Ports p = ports();
        p.answered = std::make_shared<const AnsweredRequestStore>();
        return std::make_shared<PeerSecretEntryDesk>(deskHost(), std::move(p));
    };
    desk = withMemory();
    // One request is declined and the other entered, so the replay below covers both ways of
    // answering.
    const PeerSecretEntryRequest declined = request(peer, host.clock - 3600s);
    const PeerSecretEntryRequest entered = request(peer, host.clock - 60s);
    post(declined);
    poll();
    ASSERT_TRUE(desk->request());
    desk->respond(PeerSecretEntryOutcome::declined);
    post(entered);
    poll();
    ASSERT_TRUE(desk->request());
    ASSERT_EQ(desk->request()->id, entered.id);
    // Only the entered answer needs the authenticator; the decline above ran without a script.
    script("allow\n");
    type(typedValue);
    desk->respond(PeerSecretEntryOutcome::entered);
    ASSERT_FALSE(desk->request()) << desk->promptError().value_or("");
    ASSERT_EQ(waiting(), 0u);

    desk = withMemory();  // a new run of the app
    host.shown.clear();
    const PeerSecretEntryRequest fresh = request(peer, host.clock);
    // Both replays are posted ahead of the fresh request, so the desk has to get past them within
    // a single poll. Of the three envelopes, just the fresh one is left afterwards.
    for (const auto& replayed : {declined, entered}) post(replayed);
    post(fresh);
    poll();
    ASSERT_TRUE(desk->request());
    EXPECT_EQ(desk->request()->id, fresh.id) << "a replayed answered request was shown again";
    EXPECT_EQ(waiting(), 1u) << "the replayed requests are deleted without a word";
    EXPECT_EQ(host.shown.size(), 1u);
}

// The store on its own: entries are told apart by kind, requester and id, end with their window,
// and a damaged file counts as none and is replaced by the next answer.
TEST(AnsweredRequestStore, EntriesEndWithTheirWindowAndADamagedFileCountsAsNone) {
    // Not named again, but it must stay in scope: the store and the folder opened further down
    // both work on the protected state it stands in for.
    testing::ProtectedStateStandIn state;
    const AnsweredRequestStore store;
    using Kind = AnsweredRequestStore::Kind;
    const BridgeDate now = std::chrono::system_clock::now();
    const BridgeDate until = now + 48h;
    // The entry ends at until, 48 hours ahead; the last argument is the moment of writing, which
    // decides which older entries are dropped.
    ASSERT_TRUE(store.remember(Kind::peerSecretRequest, "devkey_a", "req-1", until, now));
    struct Row {
        const char* name;
        Kind kind;
        const char* requester;
        const char* id;
        BridgeDate at;
        bool answered;
    };
    // The end of the window is exclusive: the entry is found at until - 1 s and no longer at
    // until. The last three rows each change one part of the key, kind, requester or id, and keep
    // the time inside the window.
    const Row rows[] = {
        {"the same request", Kind::peerSecretRequest, "devkey_a", "req-1", now, true},
        {"just before its window ends", Kind::peerSecretRequest, "devkey_a", "req-1", until - 1s, true},
        {"once its window ended", Kind::peerSecretRequest, "devkey_a", "req-1", until, false},
        {"the same id of another kind", Kind::accessRequest, "devkey_a", "req-1", now, false},
        {"the same id from another requester", Kind::peerSecretRequest, "devkey_b", "req-1", now, false},
        {"another id", Kind::peerSecretRequest, "devkey_a", "req-2", now, false},
    };
    for (const Row& row : rows) EXPECT_EQ(store.contains(row.kind, row.requester, row.id, row.at), row.answered) << row.name;

    // A later answer drops the entries whose window ended.
    ASSERT_TRUE(store.remember(Kind::accessRequest, "devkey_a", "req-9", until + 48h, until + 1s));
    // Asked for the time now, when req-1 would still be inside its window. A plain expiry check
    // would answer true, so false shows that the later remember() really removed the entry.
    EXPECT_FALSE(store.contains(Kind::peerSecretRequest, "devkey_a", "req-1", now)) << "an ended entry was kept";
    EXPECT_TRUE(store.contains(Kind::accessRequest, "devkey_a", "req-9", until + 1s));

    const ProtectedFolder folder = ProtectedFolder::open(std::string(AnsweredRequestStore::folder));
    // Written past the store, into the very file it uses. The same store object then has to answer
    // false, so it must read the file again and not rely on entries kept in memory.
    folder.writeAtomically(AnsweredRequestStore::fileName, viewOf("{not json"));
    EXPECT_FALSE(store.contains(Kind::accessRequest, "devkey_a", "req-9", until + 1s));
    // Remembering still succeeds on top of the damaged file. If it failed instead, one bad write
    // would leave later answers unrecorded and open to replay.
    ASSERT_TRUE(store.remember(Kind::accessRequest, "devkey_a", "req-10", until, now));
    EXPECT_TRUE(store.contains(Kind::accessRequest, "devkey_a", "req-10", now));
}

TEST_F(PeerSecretEntryDeskTest, RejectedRequestsAheadAreDeletedAndOnlyTheFirstAcceptableIsShownUntilAnswered) {
    PeerSecretEntryRequest forged = request(peer, host.clock);
    forged.signature[3] ^= 0x01;
    const PeerSecretEntryRequest first = request(peer, host.clock);
    const PeerSecretEntryRequest second = request(peer, host.clock);
    // The test relies on the relay handing requests back in the order posted: forged, then first,
    // then second.
    post(forged);
    post(first);
    post(second);
    poll();
    ASSERT_TRUE(desk->request());
    EXPECT_EQ(desk->request()->id, first.id) << "the acceptable one behind a rejected one, in the same run";
    EXPECT_EQ(waiting(), 2u) << "the forged request is deleted; the shown and the one behind it stay";

    const std::size_t fetchesWhileShown = listings();
    // A poll that fetches nothing still has to call its completion; the helper checks that both
    // times.
    poll();
    poll();
    EXPECT_EQ(listings(), fetchesWhileShown) << "no fetch while a request is shown";
    EXPECT_EQ(desk->request()->id, first.id);

    desk->respond(PeerSecretEntryOutcome::declined);
    // The second request has been waiting on the relay all along. Declining the first closes the
    // prompt, and this poll is then free to fetch again.
    poll();
    ASSERT_TRUE(desk->request());
    EXPECT_EQ(desk->request()->id, second.id);
}

TEST_F(PeerSecretEntryDeskTest, ARelayFailureInOneGroupDoesNotStopTheNext) {
    // groups is no longer empty, so the port returns this list in place of the default group,
    // which therefore has to be included by hand.
    groups = {makeGroup("grp_broken", "ledger"), group};
    // The broken group's listing does not decode, so its fetch fails as a whole.
    relay->putListed("grp_broken", myKey(), "env-broken", "{");
    // A group this device is not in is not asked at all.
    SecretGroup foreign = makeGroup("grp_foreign", "foreign");
    // The first party is Alice's. Giving her only the stranger's device leaves this computer
    // listed nowhere in the group, though Bob's device is still there.
    foreign.parties[0].devices = {testing::deviceOf(stranger)};
    // The order is now grp_foreign, grp_broken, grp_payments. The good group is last, so its
    // request is shown only if neither of the others ended the poll.
    groups.insert(groups.begin(), foreign);
    const PeerSecretEntryRequest asked = request(peer, host.clock);
    post(asked);
    poll();
    ASSERT_TRUE(desk->request());
    EXPECT_EQ(desk->request()->id, asked.id);
    const auto lines = relay->requestLines();
    EXPECT_TRUE(std::none_of(lines.begin(), lines.end(), [](const std::string& l) { return l.find("grp_foreign") != std::string::npos; }));
}

TEST_F(PeerSecretEntryDeskTest, EnteredValueTravelsSealedToTheRequesterAfterThePassword) {
    const PeerSecretEntryRequest asked = request(peer, host.clock);
    post(asked);
    poll();
    ASSERT_TRUE(desk->request());
    // Two spaces in front and a line break at the end, as pasting may bring along. The reply
    // opened below must hold typedValue without them.
    type(std::string("  ") + typedValue + "\n");
    // Has to be set before respond(), which runs through the password question and the post before
    // it returns.
    script("allow\n");
    desk->respond(PeerSecretEntryOutcome::entered);

    // The sentence the owner is asked to approve says Bob where the request says The Boss, and
    // API_TOKEN where it carries PAYMENTS_API_TOKEN, so it does not simply repeat the requester's
    // wording.
    EXPECT_EQ(reasons, std::vector<std::string>{"Send API_TOKEN to payments production, sealed to Bob"});
    EXPECT_EQ(scriptLeft(), "") << "exactly one line of the authenticator's script";
    const auto replies = repliesOpenedByPeer(asked);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies.front().outcome, PeerSecretEntryOutcome::entered);
    ASSERT_TRUE(replies.front().value);
    EXPECT_EQ(exposedText(*replies.front().value), typedValue);
    EXPECT_EQ(replies.front().entrantDisplayName, "Alice");

    EXPECT_FALSE(desk->request());
    EXPECT_TRUE(desk->value().empty()) << "the value is wiped after the send";
    EXPECT_EQ(waiting(), 0u) << "the request's envelope is acknowledged";
    EXPECT_TRUE(desk->handledRequestIds().contains(asked.id));
    EXPECT_EQ(host.announced, std::vector<std::string>{"Sent API_TOKEN for payments to Bob, sealed"});
    EXPECT_EQ(host.closed, std::vector<PromptKind>{PromptKind::peerSecretEntry});
    EXPECT_FALSE(mentionsValue());
    EXPECT_FALSE(desk->isAnswering());
}

TEST_F(PeerSecretEntryDeskTest, DeclineAsksNothingAndEndsTheRequestEvenWhenItsPostFails) {
    const PeerSecretEntryRequest asked = request(peer, host.clock);
    post(asked);
    poll();
    // A value and a willing password answer are both at hand. That the reply has no value and the
    // script is unread shows that a decline uses neither.
    type(typedValue);
    script("allow\n");
    desk->respond(PeerSecretEntryOutcome::declined);
    const auto replies = repliesOpenedByPeer(asked);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies.front().outcome, PeerSecretEntryOutcome::declined);
    EXPECT_FALSE(replies.front().value) << "a decline carries no value, whatever was typed";
    EXPECT_EQ(scriptLeft(), "allow\n") << "no password for a decline";
    EXPECT_TRUE(reasons.empty());
    EXPECT_EQ(host.announced, std::vector<std::string>{"Declined Bob's secret request for payments"});
    EXPECT_TRUE(desk->value().empty());

    // A decline the relay refused is still dropped here: the requester's entry expires by itself.
    const PeerSecretEntryRequest next = request(peer, host.clock);
    post(next);
    poll();
    ASSERT_TRUE(desk->request());
    host.announced.clear();
    relay->forceAnswer(500);
    desk->respond(PeerSecretEntryOutcome::declined);
    relay->forceAnswer(std::nullopt);
    EXPECT_FALSE(desk->request());
    // One answer leaves two reports: the relay's refusal here and the usual decline announcement
    // below. An entered value behaves differently, since its failed post keeps the prompt open and
    // announces nothing.
    EXPECT_EQ(host.errorMessage, std::optional<std::string>("The relay returned HTTP 500."));
    EXPECT_TRUE(desk->handledRequestIds().contains(next.id));
    EXPECT_EQ(host.announced, std::vector<std::string>{"Declined Bob's secret request for payments"});
}

// A single request stays open through both rows and the cancelled password, so each attempt starts
// from the prompt the previous failure left behind.
TEST_F(PeerSecretEntryDeskTest, AValueThatDidNotGoOutStaysInTheOpenPrompt) {
    const PeerSecretEntryRequest asked = request(peer, host.clock);
    post(asked);
    poll();
    struct Row {
        const char* name;
        std::string typed;
        std::optional<int> relayAnswer;
        std::string error;
    };
    const std::vector<Row> rows{
        {"a value the ceremony refuses", "short", std::nullopt, "Paste a valid value"},
        {"a post the relay refuses", typedValue, 500, "The relay returned HTTP 500."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        type(row.typed);
        script("allow\n");
        // Empty in the first row, where the value is refused without the relay's doing. The forced
        // answer is lifted right after respond(), because repliesOpenedByPeer() and waiting() talk
        // to the same relay.
        relay->forceAnswer(row.relayAnswer);
        desk->respond(PeerSecretEntryOutcome::entered);
        relay->forceAnswer(std::nullopt);
        EXPECT_TRUE(desk->request()) << "the prompt stays";
        EXPECT_EQ(desk->promptError(), std::optional<std::string>(row.error));
        EXPECT_EQ(exposedText(desk->value()), row.typed) << "the typed value stays in place";
        EXPECT_TRUE(repliesOpenedByPeer(asked).empty());
        EXPECT_EQ(waiting(), 1u);
        // Marking the request as handled here would make a later delivery of it be deleted unseen,
        // although it was never answered.
        EXPECT_FALSE(desk->handledRequestIds().contains(asked.id));
        EXPECT_TRUE(host.announced.empty());
        EXPECT_TRUE(host.closed.empty());
        EXPECT_FALSE(desk->isAnswering());
    }

    // A cancelled password sends nothing and says nothing; the value stays.
    script("cancel\n");
    desk->respond(PeerSecretEntryOutcome::entered);
    EXPECT_TRUE(desk->request());
    EXPECT_FALSE(host.errorMessage);
    EXPECT_EQ(exposedText(desk->value()), typedValue);
    EXPECT_TRUE(repliesOpenedByPeer(asked).empty());
}

TEST_F(PeerSecretEntryDeskTest, ARequestAnsweredAtTheEndOfItsWindowIsAcknowledgedWithoutAReply) {
    // One second inside the window, so the poll still shows it. The clock moves on while the
    // prompt is open, so it is the answer and not the poll that meets the limit.
    const PeerSecretEntryRequest asked = request(peer, host.clock - 172799s);
    post(asked);
    poll();
    ASSERT_TRUE(desk->request());
    type(typedValue);
    host.clock += 1s;  // now exactly 172800 s after its creation
    script("allow\n");
    desk->respond(PeerSecretEntryOutcome::entered);
    EXPECT_FALSE(desk->request());
    EXPECT_TRUE(desk->value().empty());
    EXPECT_EQ(waiting(), 0u);
    EXPECT_TRUE(repliesOpenedByPeer(asked).empty());
    EXPECT_TRUE(reasons.empty()) << "no password for a request that can no longer be answered";
    EXPECT_TRUE(desk->handledRequestIds().contains(asked.id));
    EXPECT_EQ(host.announced, std::vector<std::string>{"That secret request expired; ask Bob to send a new one"});
}

// Bob's device came in by invite and was never paired: the relay could have put its own key in
// his row. A value is not sent to it; a decline still is.
TEST_F(PeerSecretEntryDeskTest, AValueGoesOnlyToARequesterConfirmedInPerson) {
    // makeGroup puts Alice first, so index 1 is Bob. His row keeps its key, so the request still
    // verifies and is shown; just the proof of meeting in person is gone.
    group.parties[1].devices[0].custodyVerifiedAt.reset();
    const PeerSecretEntryRequest asked = request(peer, host.clock);
    post(asked);
    poll();
    ASSERT_TRUE(desk->request());
    EXPECT_FALSE(desk->requesterConfirmed());
    type(typedValue);
    script("allow\n");
    desk->respond(PeerSecretEntryOutcome::entered);
    EXPECT_EQ(desk->promptError(),
              std::optional<std::string>("Bob\u2019s device is not confirmed yet. Compare the six words with Bob (Confirm devices), then "
                                         "answer the request."));
    EXPECT_TRUE(repliesOpenedByPeer(asked).empty());
    EXPECT_EQ(scriptLeft(), "allow\n") << "no password is asked for a send that cannot happen";
    EXPECT_TRUE(desk->request()) << "the prompt stays for a decline";
    EXPECT_EQ(exposedText(desk->value()), typedValue);
    EXPECT_FALSE(mentionsValue());
    EXPECT_FALSE(desk->isAnswering());

    // Uses the same prompt that refused the value, which shows that the refusal left the request
    // open to an answer.
    desk->respond(PeerSecretEntryOutcome::declined);
    const auto replies = repliesOpenedByPeer(asked);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies.front().outcome, PeerSecretEntryOutcome::declined);
    EXPECT_FALSE(desk->request());
}

}  // namespace
}  // namespace vantle
