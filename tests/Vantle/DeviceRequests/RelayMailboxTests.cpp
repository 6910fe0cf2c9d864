// The app's relay mailbox against the stand-in relay (tests/standins/): real HTTPS on a loopback
// port with a throw-away certificate that only the test build's trust seam admits.

#include "Vantle/Relay/HTTPRelayMailbox.h"
#include "Vantle/Relay/RelayHTTP.h"
#include "Vantle/Relay/RelayListingCycle.h"
#include "VantleAssistProtocol/AuthCeremony.h"
#include "VantlePlatform/Crypto/Uuid.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "VantlePlatform/Crypto/Base64.h"
#include "VantleDeviceProtocol/DeviceIdentity.h"
#include "VantleDeviceProtocol/OneTimeCode.h"
#include "VantleRelayProtocol/RelayEnvelopeListing.h"
#include "VantleRelayProtocol/RelayWrap.h"
#include "support/TemporaryFolder.h"
#include "support/TrustedRelayStandIn.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <thread>

namespace vantle {
namespace {

namespace fs = std::filesystem;

// The ids exist in two forms: plain strings for building envelopes and expected request lines, and
// typed ids for the mailbox calls.
constexpr const char* groupId = "grp_family";
constexpr const char* alice = "devkey_0123456789abcdef0123456789abcdef";
constexpr const char* bob = "devkey_fedcba9876543210fedcba9876543210";
const GroupId family{groupId};
const DeviceKeyId toAlice{alice};
const DeviceKeyId toBob{bob};

// The tag must be one that RelayMessageKinds knows, because value() is taken without a check.
RelayMessageKind kind(std::string_view tag) { return RelayMessageKinds::tagged(tag).value(); }

// Builds an envelope that is not sealed: the payload is merely Base64 in the ciphertext field, the
// tag travels in the nonce field and "-" stands in the signature field. The sender is bob whoever
// the recipient is. Tests that need another group or a broken ciphertext overwrite that field
// afterwards, which works because no real signature covers it.
RelayEnvelope plainEnvelope(std::string tag, std::string payload, std::string recipient = alice, std::int64_t ttlSeconds = 600) {
    return RelayEnvelope::make(groupId, "msg-" + tag + "-" + std::to_string(std::rand()), bob, std::move(recipient), std::move(tag),
                               Base64::encode(viewOf(payload)), "-", ttlSeconds);
}

class RelayMailboxTest : public ::testing::Test {
protected:
    void SetUp() override {
#if !defined(VANTLE_TEST_HOOKS)
        // After this skip relay_ stays empty. The test bodies do not run then, so runtime() never
        // dereferences it.
        GTEST_SKIP() << "the stand-in relay needs the test build's HTTPS trust seam";
#else
        folder_.emplace("vantle-relay", "/tmp");
        relay_.emplace(folder_->path());
#endif
    }
    void TearDown() override {
        relay_.reset();
        folder_.reset();
    }

    HTTPRelayMailbox runtime() const { return HTTPRelayMailbox(relay_->baseURL()); }

    std::optional<vantle::testing::TemporaryFolder> folder_;
    std::optional<vantle::testing::TrustedRelayStandIn> relay_;
};

// The request log is checked by index at the end, so adding, dropping or moving a relay call in
// this test shifts those numbers.
TEST_F(RelayMailboxTest, PostListAndAcknowledge) {
    const HTTPRelayMailbox relay = runtime();
    const RelayEnvelope first = plainEnvelope("auth-req", "{\"a\":1}");
    const RelayEnvelope forBob = plainEnvelope("auth-req", "{\"b\":2}", bob);
    const RelayEnvelope second = plainEnvelope("join", "{\"c\":3}");
    relay.post(first);
    relay.post(forBob);
    relay.post(second);

    // The posted body is the envelope's bridge JSON, snake_case keys sorted.
    ASSERT_FALSE(relay_->standIn().storedBodies().empty());
    EXPECT_EQ(relay_->standIn().storedBodies()[0], stringOf(first.encode()));
    EXPECT_EQ(RelayEnvelope::decode(viewOf(relay_->standIn().storedBodies()[0])), first);

    // The envelope for bob was posted between the two for alice. Two results in posting order show
    // both the recipient filter and the order.
    auto listed = relay.list(family, toAlice);
    ASSERT_EQ(listed.size(), 2u);
    // These ids come from the listing and differ from the message ids the sender chose.
    // Acknowledging takes the listing's id.
    const std::string firstId = listed[0].id;
    const std::string secondId = listed[1].id;
    EXPECT_FALSE(firstId.empty());
    EXPECT_NE(firstId, secondId);
    EXPECT_EQ(listed[0].messageId, first.messageId);
    EXPECT_EQ(listed[0].ciphertext, first.ciphertext);
    EXPECT_EQ(listed[0].signature, "-");
    EXPECT_EQ(listed[1].messageId, second.messageId);
    EXPECT_EQ(listed[0].kind(), RelayMessageKinds::authRequest);
    EXPECT_EQ(listed[1].kind(), RelayMessageKinds::join);
    EXPECT_TRUE(relay.list(GroupId("grp_other"), toAlice).empty());

    relay.ack(EnvelopeId(firstId));
    listed = relay.list(family, toAlice);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].id, secondId);

    // The relay no longer holds it and refuses the second delete (404): best effort, no error.
    relay.ack(EnvelopeId(firstId));

    const auto lines = relay_->standIn().requestLines();
    // Three posts (0 to 2), the listing (3), the listing of the other group (4), the first delete
    // (5), the listing after it (6) and the repeated delete (7).
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0], "POST /v1/envelopes");
    EXPECT_EQ(lines[3], std::string("GET /v1/groups/grp_family/envelopes?recipient_key_id=") + alice);
    EXPECT_EQ(lines[5], "DELETE /v1/envelopes/" + firstId);
    EXPECT_EQ(lines[7], "DELETE /v1/envelopes/" + firstId);
}

TEST_F(RelayMailboxTest, ASealedEnvelopeTravelsThroughTheRelayAndOpens) {
    const HTTPRelayMailbox relay = runtime();
    const DeviceIdentity sender;
    const DeviceIdentity recipient;
    const std::string payload = R"({"status":"online"})";
    relay.post(
        RelayWrap::seal(viewOf(payload), sender, recipient.publicKey(), groupId, "presence-hb-0b6f3c1e-8a55-4a8e-b1de-0d4c2b7e9f10", 90));
    // The mailbox is addressed by the key id derived from the recipient's public key, so the
    // listing has to use that same derivation to find the envelope.
    const auto listed = relay.list(family, DeviceKeyId(recipient.publicKey().keyID()));
    ASSERT_EQ(listed.size(), 1u);
    // Opening takes the recipient's whole identity but only the sender's public key, together with
    // the group id used for sealing.
    const SecretBytes opened = RelayWrap::open(listed[0], recipient, sender.publicKey(), groupId);
    EXPECT_EQ(stringOf(opened.exposedView()), payload);
    relay.ack(EnvelopeId(listed[0].id));
    EXPECT_TRUE(relay.list(family, DeviceKeyId(recipient.publicKey().keyID())).empty());
}

TEST_F(RelayMailboxTest, TicketLookupByCode) {
    using namespace std::chrono_literals;
    const DeviceIdentity owner;
    // Twenty minutes into a UTC day: a ticket made an hour ago was made the day before.
    const BridgeDate now = *BridgeJSON::parseDate("2026-03-02T00:20:00Z");
    EnrollmentTicket::Details details;
    details.groupId = groupId;
    details.groupDisplayName = "Family";
    details.inviteeDisplayName = "Dana";
    details.inviteeRole = PartyRole::equal;
    details.creatorDisplayName = "Robin";
    // With now at 00:20, the live ticket was made at 00:19 and runs until 01:19. The expired one
    // was made at 22:20 the evening before and ended at 23:20, an hour before now.
    const EnrollmentTicket live = EnrollmentTicket::make("004211", details, owner, Bytes(16, 0x33), now - 60s, 3600s);
    const EnrollmentTicket expired = EnrollmentTicket::make("771902", details, owner, Bytes(16, 0x33), now - 7200s, 3600s);
    relay_->standIn().putTicket(live.id, BridgeJSON::encodeString(live.toJSON()));
    relay_->standIn().putTicket(expired.id, BridgeJSON::encodeString(expired.toJSON()));
    const HTTPRelayMailbox pairing = runtime();

    // The first of these was made at 23:20 the day before and lasts a day. The second was made 25
    // hours back, at 23:20 two calendar days ago, and lasts three days. It is therefore still
    // valid, and only the day in its lookup key can keep it from being found.
    const EnrollmentTicket yesterdays = EnrollmentTicket::make("318406", details, owner, Bytes(16, 0x33), now - 3600s, 86400s);
    const EnrollmentTicket older = EnrollmentTicket::make("520117", details, owner, Bytes(16, 0x33), now - 25h, 86400s * 3);
    relay_->standIn().putTicket(yesterdays.id, BridgeJSON::encodeString(yesterdays.toJSON()));
    relay_->standIn().putTicket(older.id, BridgeJSON::encodeString(older.toJSON()));

    EXPECT_EQ(pairing.fetchTicket("004211", now), live);
    // Only the lookup key travels, never the code; today's key is the one tried first.
    EXPECT_EQ(relay_->standIn().requestLines().back(), "GET /v1/enroll/" + OneTimeCode::lookupKey("004211", now));
    EXPECT_EQ(relay_->standIn().requestLines().size(), 1u);
    // A ticket of the day before is found under that day's key, after today's found nothing.
    EXPECT_EQ(pairing.fetchTicket("318406", now), yesterdays);
    auto lines = relay_->standIn().requestLines();
    // One line from the first code and two from this one. A hit under today's key costs one
    // request, and a ticket of the day before costs two.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "GET /v1/enroll/" + OneTimeCode::lookupKey("318406", now));
    EXPECT_EQ(lines[2], "GET /v1/enroll/" + OneTimeCode::lookupKey("318406", now - 24h));

    const char* const noTicket = "That code didn't match a pending invite (it may have expired).";
    struct Case {
        const char* situation;
        std::string code;
        BridgeDate now;
        std::optional<int> forced;
        const char* expected;
    };
    // The expired ticket was made the day before, so it is found under the second key and turned
    // down for its age. The row at 01:19 still has the live ticket's day, so it is found too: a
    // ticket is no longer valid at the exact moment of its expiry. A 500 keeps its own sentence,
    // so a failing relay is not mistaken for a wrong code.
    const std::vector<Case> cases = {
        {"an unknown code (404)", "123456", now, std::nullopt, noTicket},
        {"a ticket made two days back is not looked for", "520117", now, std::nullopt, noTicket},
        {"a ticket that has expired", "771902", now, std::nullopt, noTicket},
        {"a ticket at its expiry", "004211", live.expiresAt, std::nullopt, noTicket},
        {"the relay failing (500)", "004211", now, 500, "The relay returned HTTP 500."},
    };
    for (const auto& c : cases) {
        // Set anew for every row, so an answer forced for one row cannot leak into the next.
        relay_->standIn().forceAnswer(c.forced);
        try {
            pairing.fetchTicket(c.code, c.now);
            ADD_FAILURE() << c.situation << " gave a ticket";
        } catch (const PairingError& error) {
            EXPECT_STREQ(error.what(), c.expected) << c.situation;
        }
    }
}

TEST_F(RelayMailboxTest, IdsThatCarryPathCharactersStayOneSegment) {
    const HTTPRelayMailbox relay = runtime();
    // Unescaped, "?" would begin the query and "#" would cut the rest off, while the slashes would
    // add path segments. Escaped, they become %3F, %23 and %2F. The dots may stay as they are,
    // since ".." means nothing special inside a longer segment.
    EXPECT_TRUE(relay.list(GroupId("grp/../x?y#z"), toAlice).empty());
    // Left as it is, this id would turn the delete into a request on the groups path.
    relay.ack(EnvelopeId("../groups/x"));
    const auto lines = relay_->standIn().requestLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::string("GET /v1/groups/grp%2F..%2Fx%3Fy%23z/envelopes?recipient_key_id=") + alice);
    EXPECT_EQ(lines[1], "DELETE /v1/envelopes/..%2Fgroups%2Fx");
}

TEST_F(RelayMailboxTest, AnEnvelopePastItsTimeToLiveIsNoLongerServed) {
    const HTTPRelayMailbox relay = runtime();
    // A lifetime of 0 seconds is over as soon as it begins. The post itself is still accepted, and
    // the envelope is missing from the listing only.
    relay.post(plainEnvelope("auth-req", "{}", alice, 0));
    relay.post(plainEnvelope("auth-req", "{}", alice, 600));
    EXPECT_EQ(relay.list(family, toAlice).size(), 1u);
}

// Each forced answer, for each request, with the sentence it must give.
TEST_F(RelayMailboxTest, ForcedAnswersGiveTheirSentences) {
    const HTTPRelayMailbox relay = runtime();
    const RelayEnvelope envelope = plainEnvelope("auth-req", "{}");
    struct Case {
        const char* situation;
        int status;
        std::string body;
        std::function<void()> call;
        const char* expected;  // nullptr: the call succeeds
    };
    const std::string listBody = R"({"envelopes":[]})";
    const auto list = [&] { (void)relay.list(family, toAlice); };
    const auto fetch = [&] { (void)relay.fetch(RelayMessageKinds::authRequest, family, toAlice); };
    // The rows pin one accepted status for each request: 202 for a post, 200 for a listing and for
    // a fetch. Other 2xx answers are errors as well, such as 201 for a post. An acknowledgement
    // succeeds whatever the answer. One incomplete element does not spoil a listing; it is left
    // out and the call succeeds.
    const std::vector<Case> cases = {
        {"post answered 200", 200, "{}", [&] { relay.post(envelope); }, "The relay returned HTTP 200."},
        {"post answered 201", 201, "{}", [&] { relay.post(envelope); }, "The relay returned HTTP 201."},
        {"post answered 404", 404, "{}", [&] { relay.post(envelope); }, "The relay returned HTTP 404."},
        {"post answered 500", 500, "{}", [&] { relay.post(envelope); }, "The relay returned HTTP 500."},
        {"post answered 202 without a body", 202, "", [&] { relay.post(envelope); }, nullptr},
        {"post answered 202 with an id", 202, R"({"id":"env-9"})", [&] { relay.post(envelope); }, nullptr},
        {"list answered 200", 200, listBody, [&] { EXPECT_TRUE(relay.list(family, toAlice).empty()); }, nullptr},
        {"list answered 201", 201, listBody, list, "The relay returned HTTP 201."},
        {"list answered 404", 404, listBody, list, "The relay returned HTTP 404."},
        {"list answered 500", 500, listBody, list, "The relay returned HTTP 500."},
        {"list answered 200 with an incomplete envelope, which is skipped", 200, R"({"envelopes":[{"id":"x"}]})",
         [&] { EXPECT_TRUE(relay.list(family, toAlice).empty()); }, nullptr},
        {"fetch answered 201", 201, listBody, fetch, "The relay returned HTTP 201."},
        {"fetch answered 404", 404, listBody, fetch, "The relay returned HTTP 404."},
        {"fetch answered 500", 500, listBody, fetch, "The relay returned HTTP 500."},
        {"ack answered 500", 500, "{}", [&] { relay.ack(EnvelopeId("env-1")); }, nullptr},
        {"ack answered 404", 404, "{}", [&] { relay.ack(EnvelopeId("env-1")); }, nullptr},
        {"ack answered 204", 204, "", [&] { relay.ack(EnvelopeId("env-1")); }, nullptr},
    };
    for (const auto& c : cases) {
        relay_->standIn().forceAnswer(c.status, c.body);
        try {
            c.call();
            // Reached when the call did not throw, which is right only for rows without a
            // sentence.
            EXPECT_EQ(c.expected, nullptr) << c.situation << " succeeded";
        } catch (const std::exception& error) {
            // A null expected must be dealt with first: it means any exception is a failure, and
            // there is no text to compare with.
            if (c.expected == nullptr) {
                ADD_FAILURE() << c.situation << ": " << error.what();
            } else {
                EXPECT_STREQ(error.what(), c.expected) << c.situation;
            }
        }
    }

    // A listing body that is not an envelope list is the decoding error, with nothing kept.
    const std::pair<const char*, std::string> unreadableBodies[] = {
        {"without envelopes", "{}"},
        {"an unclosed list", R"({"envelopes":[{"id":"x"})"},
        {"a list that is an object", R"({"envelopes":{}})"},
        {"text after the document", R"({"envelopes":[]} x)"},
    };
    // The status is the accepted 200, so the body alone causes the error. Unlike the incomplete
    // element above, these bodies break the list or the document around it, and the whole call
    // throws.
    for (const auto& [situation, body] : unreadableBodies) {
        relay_->standIn().forceAnswer(200, body);
        EXPECT_THROW(list(), DocumentError) << situation;
    }
}

TEST_F(RelayMailboxTest, FetchesPickOutTheirKindInTheRelaysOrder) {
    // Seven envelopes go in, at listing positions 0 to 6: auth-req, join, auth-req, the unreadable
    // auth-req, two access observations and the upper-case tag. The checks below refer to these
    // positions.
    const HTTPRelayMailbox pairing = runtime();
    pairing.post(plainEnvelope("auth-req", R"({"n":1})"));
    pairing.post(plainEnvelope("join", R"({"n":2})"));
    pairing.post(plainEnvelope("auth-req", R"({"n":3})"));
    RelayEnvelope unreadable = plainEnvelope("auth-req", "");
    // Set after building because plainEnvelope would encode any payload properly. A lone "-" is
    // not valid Base64.
    unreadable.ciphertext = "-";
    pairing.post(unreadable);
    pairing.post(plainEnvelope("access-observation-v1", R"({"a": 1})"));
    pairing.post(plainEnvelope("access-observation-v1", R"({"a":2})"));
    pairing.post(plainEnvelope("AUTH-REQ", R"({"n":4})"));

    // The relay gives out the ids, so they are read back once and used to check which envelope
    // each payload came from.
    const auto ids = [&] {
        std::vector<EnvelopeId> all;
        for (const auto& stored : pairing.list(family, toAlice)) all.push_back(EnvelopeId(stored.id));
        return all;
    }();
    ASSERT_EQ(ids.size(), 7u);

    const auto auth = pairing.fetch(RelayMessageKinds::authRequest, family, toAlice);
    // Positions 0 and 2. Position 3 has the right tag but a ciphertext that does not decode, and
    // position 6 does not match because tags are compared by exact case.
    ASSERT_EQ(auth.size(), 2u);
    EXPECT_EQ(auth[0], (TaggedPayload{ids[0], bytesOf(R"({"n":1})")}));
    EXPECT_EQ(auth[1], (TaggedPayload{ids[2], bytesOf(R"({"n":3})")}));
    EXPECT_TRUE(pairing.fetch(RelayMessageKinds::assistCut, family, toAlice).empty());

    // The payload with a space after a colon is kept as bytes and dropped as canonical JSON.
    EXPECT_EQ(pairing.fetch(RelayMessageKinds::accessObservation, family, toAlice).size(), 2u);
    const auto canonical = pairing.fetchCanonical(RelayMessageKinds::accessObservation, family, toAlice);
    ASSERT_EQ(canonical.size(), 1u);
    EXPECT_EQ(canonical[0].payload, bytesOf(R"({"a":2})"));

    // Nothing was acknowledged by fetching.
    EXPECT_EQ(relay_->standIn().storedCount(), 7u);
}

TEST_F(RelayMailboxTest, ConfirmationRequestsAndAnswersTravelAsPlainTaggedEnvelopes) {
    const HTTPRelayMailbox pairing = runtime();
    const DeviceIdentity requester;
    const DeviceIdentity responder;
    const std::string responderKey = responder.publicKey().keyID();
    const DeviceKeyId toResponder(responderKey);
    const DeviceKeyId toRequester(requester.publicKey().keyID());
    const AuthRequest first =
        AuthCeremony::buildRequest(groupId, requester, "Ana", "deploy", "auth-1", std::nullopt, std::chrono::system_clock::now());
    const AuthRequest second =
        AuthCeremony::buildRequest(groupId, requester, "Ana", "deploy", "auth-2", std::nullopt, std::chrono::system_clock::now());
    pairing.postAuthRequest(first, toResponder);
    // The two envelopes between the requests are skipped for different reasons: this one has
    // another tag, the next has the right tag but a payload that is no AuthRequest.
    pairing.post(plainEnvelope("join", R"({"n":2})", responderKey));
    pairing.post(plainEnvelope("auth-req", R"({"not":"a request"})", responderKey));
    pairing.postAuthRequest(second, toResponder);

    // The envelope as built here: canonical payload, the tag, the sender's key id, "-" and a day.
    const RelayEnvelope sent = RelayEnvelope::decode(viewOf(relay_->standIn().storedBodies()[0]));
    EXPECT_EQ(sent.nonce, "auth-req");
    EXPECT_EQ(sent.signature, "-");
    EXPECT_EQ(sent.ttlSeconds, 86400);
    EXPECT_EQ(sent.senderKeyId, requester.publicKey().keyID());
    EXPECT_EQ(sent.recipientKeyId, responderKey);
    EXPECT_TRUE(Uuid::isCanonicalLowercase(sent.messageId));
    // Decoding the Base64 gives the canonical JSON directly, so a confirmation request is readable
    // by the relay that carries it.
    EXPECT_EQ(*Base64::decode(sent.ciphertext), BridgeJSON::canonicalData(first.toJSON()));

    const auto requests = pairing.fetch<AuthRequest>(RelayMessageKinds::authRequest, family, toResponder);
    ASSERT_EQ(requests.size(), 2u) << "the join and the undecodable payload are skipped";
    // Dates travel in whole bridge form, so the documents are compared by what they sign.
    EXPECT_EQ(requests[0].message.id, first.id);
    EXPECT_EQ(requests[0].message.signature, first.signature);
    EXPECT_EQ(requests[1].message.id, second.id);
    // Checked on the copy that travelled, so the shortening of dates on the way must not disturb
    // what the signature covers.
    EXPECT_TRUE(requests[0].message.verifySignature());

    // The answer is made from the local request and verified against it below, which ties it to
    // that one request after its trip through the relay.
    const AuthResponse answer = AuthCeremony::respond(first, true, responder, "Sam", std::chrono::system_clock::now());
    pairing.postAuthResponse(answer, family, toRequester);
    const auto answers = pairing.fetch<AuthResponse>(RelayMessageKinds::authResponse, family, toRequester);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0].message.verify(first));
    // The last stored body is the answer just posted, under its own tag.
    EXPECT_EQ(RelayEnvelope::decode(viewOf(relay_->standIn().storedBodies().back())).nonce, "auth-resp");

    // A request whose document is over the canonical limit is refused before anything is sent.
    AuthRequest oversized = first;
    // The reason alone is 256 * 1024 = 262144 characters, and the other fields come on top.
    oversized.reason = std::string(262144, 'x');
    const std::size_t before = relay_->standIn().requestLines().size();
    // The throw alone would not tell whether the request had gone out first, so the request count
    // is compared as well.
    EXPECT_THROW(pairing.postAuthRequest(oversized, toResponder), Error);
    EXPECT_EQ(relay_->standIn().requestLines().size(), before);
}

// A document type as the typed fetches see one: read from its bridge JSON with ISO 8601 dates.
struct StampedNote {
    std::string text;
    BridgeDate at;
    // The typed fetch calls this for each payload of its kind. A throw for a missing field or a
    // date that is not in string form makes the fetch skip that envelope; it does not end the
    // fetch.
    static StampedNote decode(const nlohmann::json& object) {
        return {BridgeJSON::requiredString(object, "text"), BridgeJSON::requiredDate(object, "at")};
    }
};

TEST_F(RelayMailboxTest, TypedFetchesSkipWhatDoesNotDecodeAndKeepTheBytes) {
    const HTTPRelayMailbox pairing = runtime();
    // The spaces make this text non-canonical. Comparing the returned data with it shows that the
    // fetch hands back the bytes as they came and not a fresh encoding of the parsed note.
    const std::string spaced = R"({"at": "2026-03-01T09:30:00Z", "text": "first"})";
    pairing.post(plainEnvelope("custody-pair-offer-v1", spaced));
    // The number is the same instant as the first note's date, in seconds since 1970, so only its
    // form is at fault.
    pairing.post(plainEnvelope("custody-pair-offer-v1", R"({"at":1772357400,"text":"numeric date"})"));
    pairing.post(plainEnvelope("custody-pair-offer-v1", R"({"other":"document"})"));
    pairing.post(plainEnvelope("custody-pair-offer-v1", "not json"));
    pairing.post(plainEnvelope("custody-pair-confirm-v1", R"({"at":"2026-03-01T09:30:00Z","text":"other tag"})"));
    pairing.post(plainEnvelope("custody-pair-offer-v1", R"({"at":"2026-03-01T09:31:00Z","text":"second"})"));

    const auto withData = pairing.fetch<StampedNote>(RelayMessageKinds::custodyPairOffer, family, toAlice);
    ASSERT_EQ(withData.size(), 2u);
    EXPECT_EQ(withData[0].message.text, "first");
    EXPECT_EQ(withData[0].data, bytesOf(spaced));
    EXPECT_EQ(withData[1].message.text, "second");

    // Skipped envelopes stay on the relay and come back on the next call.
    EXPECT_EQ(pairing.fetch(RelayMessageKinds::custodyPairOffer, family, toAlice).size(), 5u);
}

// Whoever can post to a mailbox chooses what an element of its listing holds. An element that no
// reader can read is skipped and deleted, by a listing and by a fetch of one kind alike, and the
// others are still served.
TEST_F(RelayMailboxTest, AnUnreadableListElementIsSkippedAndAcknowledged) {
    // Put together as text because a JSON writer could not produce these elements. The nonce and
    // ciphertext are pasted in raw, so the caller supplies the quotes, or leaves them out to place
    // something other than a string there.
    const auto element = [](const std::string& id, const std::string& nonce, const std::string& ciphertext) {
        return R"({"id":")" + id + R"(","group_id":"grp_family","message_id":"m","sender_key_id":")" + bob + R"(","recipient_key_id":")" +
               alice + R"(","nonce":)" + nonce + R"(,"ciphertext":)" + ciphertext + R"(,"signature":"-"})";
    };
    const std::string payload = "\"" + Base64::encode(viewOf(std::string(R"({"n":1})"))) + "\"";
    // The brackets balance, so the nesting of 200000 levels is the whole difficulty. A reader that
    // calls itself once per level could run out of stack on it.
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    // Readable envelopes stand first and last, so a reader that gave up at a bad element would
    // lose "env-after".
    const auto fill = [&] {
        relay_->standIn().putListed(groupId, alice, "env-before", element("env-before", "\"auth-req\"", payload));
        relay_->standIn().putListed(groupId, alice, "env-deep", element("env-deep", "\"auth-req\"", deep));
        relay_->standIn().putListed(groupId, alice, "env-surrogate", element("env-surrogate", "\"auth-req\"", "\"\\ud800\""));
        relay_->standIn().putListed(groupId, alice, "env-incomplete", R"({"id":"env-incomplete","nonce":"auth-req"})");
        // Here the id itself is the unreadable part. With no id there is nothing to name in a
        // delete, so this element stays on the relay.
        relay_->standIn().putListed(groupId, alice, "env-nameless", R"({"id":"\ud800","nonce":"auth-req"})");
        relay_->standIn().putListed(groupId, alice, "env-after", element("env-after", "\"auth-req\"", payload));
    };
    const auto deletes = [&] {
        std::vector<std::string> lines;
        for (const auto& line : relay_->standIn().requestLines())
            if (line.starts_with("DELETE ")) lines.push_back(line);
        return lines;
    };
    // In listing order, without "env-nameless". The comparison is exact, so a delete of a readable
    // envelope would fail it too.
    const std::vector<std::string> expectedDeletes = {"DELETE /v1/envelopes/env-deep", "DELETE /v1/envelopes/env-surrogate",
                                                      "DELETE /v1/envelopes/env-incomplete"};

    fill();
    const auto listed = runtime().list(family, toAlice);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].id, "env-before");
    EXPECT_EQ(listed[1].id, "env-after");
    EXPECT_EQ(deletes(), expectedDeletes);
    // What is left: the two readable envelopes and the element whose id could not be read.
    EXPECT_EQ(relay_->standIn().storedCount(), 3u);

    for (const auto& id : {"env-before", "env-after", "env-nameless"}) runtime().ack(EnvelopeId(id));
    fill();
    const auto before = relay_->standIn().requestLines().size();
    const auto payloads = runtime().fetch(RelayMessageKinds::authRequest, family, toAlice);
    ASSERT_EQ(payloads.size(), 2u);
    EXPECT_EQ(payloads[0].envelopeId.value(), "env-before");
    EXPECT_EQ(payloads[1].envelopeId.value(), "env-after");
    const auto lines = relay_->standIn().requestLines();
    EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(before) + 1, lines.end()), expectedDeletes);
    EXPECT_EQ(relay_->standIn().storedCount(), 3u);
}

// A mailbox filled with unreadable elements: each listing deletes only a few of them, so a pass
// ends well within the relay's time limit, and a deletion the relay refuses ends that pass's
// deletions. A listing and a fetch of one kind, each with a mailbox of its own.
TEST_F(RelayMailboxTest, UnreadableElementsAreAcknowledgedAFewPerListingStoppingAtTheFirstRefusal) {
    struct Row {
        const char* name;
        const char* recipient;
        // Runs one pass and returns how many readable items it gave. That is 0 throughout here, as
        // the mailbox holds nothing readable.
        std::function<std::size_t()> listOnce;
    };
    const Row rows[] = {
        {"listing", alice, [&] { return runtime().list(family, toAlice).size(); }},
        {"fetch of one kind", bob, [&] { return runtime().fetch(RelayMessageKinds::authRequest, family, toBob).size(); }},
    };
    constexpr std::size_t unreadable = 20000;
    // Taken from the listing code itself, so the expected counts follow when that limit changes.
    // It has to stay below the number of elements for the subtraction further down to hold.
    constexpr std::size_t perListing = RelayEnvelopeListing::unreadableAcknowledgedPerListing;
    for (const Row& row : rows) {
        // Skips the 7 characters of "devkey_" and takes the next 4, giving "0123-" for alice and
        // "fedc-" for bob. The ids of the two rows must differ because the first row's leftovers
        // are still stored while the second runs.
        const std::string prefix = std::string(row.recipient).substr(7, 4) + "-";
        // Not zero for the second row, so the checks work with differences from this count.
        const std::size_t storedBefore = relay_->standIn().storedCount();
        // The first names an id the relay does not hold: its deletion is refused (404).
        relay_->standIn().putListed(groupId, row.recipient, prefix + "refused", R"({"id":"not-held","nonce":"auth-req"})");
        for (std::size_t index = 0; index < unreadable; ++index) {
            const std::string id = prefix + std::to_string(index);
            relay_->standIn().putListed(groupId, row.recipient, id, R"({"id":")" + id + R"(","nonce":"auth-req"})");
        }

        const auto started = std::chrono::steady_clock::now();
        auto deletesBefore = relay_->standIn().requestsStartingWith("DELETE ");
        EXPECT_EQ(row.listOnce(), 0u) << row.name;
        EXPECT_EQ(relay_->standIn().requestsStartingWith("DELETE ") - deletesBefore, 1u)
            << row.name << ": the pass went on deleting after the relay refused a deletion";
        // The refused deletion removed nothing and no other was tried, so all 20001 elements are
        // still there.
        EXPECT_EQ(relay_->standIn().storedCount() - storedBefore, 1 + unreadable) << row.name;

        // Removes the blocking element by the id it is stored under. This sends a DELETE of its
        // own, which is why deletesBefore is read again only afterwards.
        runtime().ack(EnvelopeId(prefix + "refused"));
        deletesBefore = relay_->standIn().requestsStartingWith("DELETE ");
        EXPECT_EQ(row.listOnce(), 0u) << row.name;
        EXPECT_EQ(relay_->standIn().requestsStartingWith("DELETE ") - deletesBefore, perListing) << row.name;
        // Of the 20001 elements, one went by the acknowledgement above and perListing by this
        // pass.
        EXPECT_EQ(relay_->standIn().storedCount() - storedBefore, unreadable - perListing) << row.name;
        EXPECT_LT(std::chrono::steady_clock::now() - started, RelayHTTP::requestTimeLimit)
            << row.name << ": two listings of the full mailbox took longer than one relay call may";
    }
}

// There is nothing to compare: the test passes when neither call throws. The first meets a port
// where no relay is expected to listen, the second a relay that takes the request and does not
// answer.
TEST_F(RelayMailboxTest, AckDropsEveryFailure) {
    HTTPRelayMailbox("https://127.0.0.1:1/").ack(EnvelopeId("env-1"));
    relay_->standIn().stall(true);
    auto configuration = VantleHTTP::configuration();
    // Half a second, so that the stalled call ends soon and the test does not sit through the
    // usual limit.
    configuration.requestTimeout = std::chrono::milliseconds(500);
    const HTTPSession shortSession(configuration);
    HTTPRelayMailbox(relay_->baseURL(), shortSession).ack(EnvelopeId("env-1"));
    relay_->standIn().stall(false);
}

TEST_F(RelayMailboxTest, OnlyHTTPSIsSpoken) {
    // Drops the 5 characters of "https" and puts "http" in their place. Host and port stay the
    // same, so the scheme is the only difference from a working address.
    const std::string plain = "http" + relay_->baseURL().substr(5);
    try {
        (void)HTTPRelayMailbox(plain).list(family, toAlice);
        ADD_FAILURE() << "plain http was spoken";
    } catch (const HTTPError& error) {
        // The kind matters: invalidRequest means the client turned the URL down itself, whereas a
        // failed connection would be transportFailed.
        EXPECT_EQ(error.kind(), HTTPError::Case::invalidRequest) << error.what();
    }
    EXPECT_TRUE(relay_->standIn().requestLines().empty());
}

TEST_F(RelayMailboxTest, ACertificateOutsideTheTrustAnchorsIsRefused) {
#if defined(VANTLE_TEST_HOOKS)
    TestHooks::setHTTPSTrustAnchorsOverride(std::nullopt);
    try {
        (void)runtime().list(family, toAlice);
        ADD_FAILURE() << "the throw-away certificate was trusted without the seam";
    } catch (const HTTPError& error) {
        // The refusal happens in the TLS handshake, before there is any HTTP answer, so it shows
        // as a transport failure and not as a relay status.
        EXPECT_EQ(error.kind(), HTTPError::Case::transportFailed) << error.what();
    }
#endif
}

// The listing carries the relay's own time limit (15 s), below the shared session's 30 s.
TEST_F(RelayMailboxTest, AStalledFetchEndsAtTheRelayTimeLimit) {
    relay_->standIn().stall(true);
    const auto started = std::chrono::steady_clock::now();
    try {
        (void)runtime().list(family, toAlice);
        ADD_FAILURE() << "a stalled relay answered";
    } catch (const HTTPError& error) {
        EXPECT_EQ(error.kind(), HTTPError::Case::timedOut);
        EXPECT_STREQ(error.what(), "The HTTP request timed out: no complete answer within 15 s");
    }
    // 25 s lies between the two limits. It leaves a slow machine 10 s of slack and still fails if
    // the 30 s of the shared session were the one that applied.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(25));
    relay_->standIn().stall(false);
}

// The desks of one rotation each look for their own kinds in a device's mailbox; they share one
// listing per group, and see exactly what a listing of their own would have shown.
TEST_F(RelayMailboxTest, ARotationListsEachGroupsMailboxOnce) {
    // One cycle is handed to both mailboxes, and what it keeps is shared through it. It keeps
    // nothing until open() is called, so the fetches before that point each go to the relay.
    auto rotation = std::make_shared<RelayListingCycle>();
    const HTTPRelayMailbox pairing(relay_->baseURL(), rotation);
    const HTTPRelayMailbox replies(relay_->baseURL(), rotation);
    const std::vector<std::string> groups{"grp_one", "grp_two", "grp_three"};
    const std::vector<std::string> tags{"auth-req", "access-req", "peer-secret-req", "custody-pair-offer-v1", "access-grant"};
    for (const auto& group : groups) {
        for (const auto& tag : tags) {
            RelayEnvelope envelope = plainEnvelope(tag, "{\"" + group + "\":1}");
            // plainEnvelope always fills in the family group, so the group is replaced before
            // posting.
            envelope.groupId = group;
            pairing.post(envelope);
        }
    }
    auto& standIn = relay_->standIn();
    const auto lists = [&] { return standIn.requestsStartingWith("GET /v1/groups/"); };
    // What each desk sees without a rotation: its own listing each time.
    std::map<std::pair<std::string, std::string>, std::vector<TaggedPayload>> alone;
    for (const auto& group : groups)
        for (const auto& tag : tags) alone[{group, tag}] = pairing.fetch(kind(tag), GroupId(group), toAlice);
    // 3 groups times 5 tags: 15 fetches and 15 listings while the cycle is not open.
    EXPECT_EQ(lists(), groups.size() * tags.size());

    rotation->open();
    const std::size_t before = lists();
    for (const auto& group : groups) {
        // The comparison covers envelope ids as well as payload bytes, so a shared listing must
        // give the same envelopes and not merely equal contents.
        for (const auto& tag : tags)
            EXPECT_EQ(pairing.fetch(kind(tag), GroupId(group), toAlice), alone.at({group, tag})) << group << " " << tag;
        // Goes through the other mailbox and asks for all kinds, yet must be served from the
        // listing that the first fetch of this group brought in.
        EXPECT_EQ(replies.list(GroupId(group), toAlice).size(), tags.size()) << group;
    }
    // 15 fetches and 3 full lists are 18 calls, answered by 3 requests to the relay.
    EXPECT_EQ(lists() - before, groups.size()) << "one listing per group for the whole rotation";
    EXPECT_EQ(rotation->keptListings(), groups.size());

    // What a desk acknowledged is gone for the desks after it; a post to the mailbox relists it.
    const EnvelopeId acknowledged = alone.at({"grp_one", "auth-req"}).at(0).envelopeId;
    pairing.ack(acknowledged);
    EXPECT_TRUE(pairing.fetch(RelayMessageKinds::authRequest, GroupId("grp_one"), toAlice).empty());
    // The count has not moved: the acknowledged envelope was taken out of the kept listing, which
    // was not fetched again.
    EXPECT_EQ(lists() - before, groups.size());
    RelayEnvelope late = plainEnvelope("auth-req", "{\"late\":1}");
    late.groupId = "grp_two";
    // Posted through one mailbox and read through the other. The post has to drop the kept listing
    // of this group for both, or the fetch below would miss the new envelope.
    replies.post(late);
    EXPECT_EQ(pairing.fetch(RelayMessageKinds::authRequest, GroupId("grp_two"), toAlice).size(), 2u);
    // 3 + 1 = 4: only the group that was posted to is listed again.
    EXPECT_EQ(lists() - before, groups.size() + 1);

    // Closed, every fetch lists again.
    rotation->close();
    EXPECT_EQ(rotation->keptListings(), 0u);
    (void)pairing.fetch(RelayMessageKinds::authRequest, GroupId("grp_one"), toAlice);
    (void)replies.list(GroupId("grp_one"), toAlice);
    // The 4 listings so far and one for each of the two calls after close(), 6 in all. Both ask
    // for the same group, so a listing kept by mistake would show here.
    EXPECT_EQ(lists() - before, groups.size() + 3);
}

TEST_F(RelayMailboxTest, ARefusedListingIsNotKeptForTheRotation) {
    auto rotation = std::make_shared<RelayListingCycle>();
    const HTTPRelayMailbox pairing(relay_->baseURL(), rotation);
    const HTTPRelayMailbox replies(relay_->baseURL(), rotation);
    pairing.post(plainEnvelope("auth-req", "{}"));
    auto& standIn = relay_->standIn();
    rotation->open();
    // Forced after the post, which needs its ordinary answer, and after open(), so that the
    // refusal falls within the rotation.
    standIn.forceAnswer(500);
    // Each caller of the rotation still meets the relay's refusal itself.
    try {
        (void)pairing.fetch(RelayMessageKinds::authRequest, family, toAlice);
        ADD_FAILURE() << "a refused listing gave payloads";
    } catch (const PairingError& error) {
        EXPECT_STREQ(error.what(), "The relay returned HTTP 500.");
    }
    try {
        (void)replies.list(family, toAlice);
        ADD_FAILURE() << "a refused listing gave envelopes";
    } catch (const PairingError& error) {
        EXPECT_STREQ(error.what(), "The relay returned HTTP 500.");
    }
    standIn.forceAnswer(std::nullopt);
    EXPECT_EQ(pairing.fetch(RelayMessageKinds::authRequest, family, toAlice).size(), 1u);
    EXPECT_EQ(replies.list(family, toAlice).size(), 1u);
    // Two refused listings and one good one, which also served the last call. Keeping the refusal
    // would give fewer, and keeping nothing at all would give 4.
    EXPECT_EQ(standIn.requestsStartingWith("GET /v1/groups/"), 3u);
}

// Requests that follow each other ride one kept connection and one TLS handshake; requests from
// several threads at once each get an answer.
TEST_F(RelayMailboxTest, RequestsReuseOneKeptConnection) {
    auto& standIn = relay_->standIn();
    // Switched on before the first request, so that the very first connection is already one that
    // stays open.
    standIn.keepConnections(true);
    // Two separate mailboxes, yet one connection is expected below. The kept connection therefore
    // cannot belong to a single mailbox object.
    const HTTPRelayMailbox pairing = runtime();
    const HTTPRelayMailbox relay = runtime();
    for (int round = 0; round < 10; ++round) {
        relay.post(plainEnvelope("auth-req", "{}"));
        const auto payloads = pairing.fetch(RelayMessageKinds::authRequest, family, toAlice);
        ASSERT_EQ(payloads.size(), 1u);
        // Empties the mailbox again, which is what makes every round find exactly one payload and
        // the threads below find none.
        relay.ack(payloads[0].envelopeId);
    }
    // 10 rounds of a post, a listing and a delete.
    EXPECT_EQ(standIn.requestLines().size(), 30u);
    EXPECT_EQ(standIn.acceptedConnections(), 1u);
    EXPECT_EQ(standIn.tlsHandshakes(), 1u);

    std::vector<std::thread> threads;
    // Atomic because three threads add to it. A listing counts only if it comes back empty, as the
    // mailbox now is.
    std::atomic<int> answered{0};
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10; ++i) {
                if (relay.list(family, toAlice).empty()) ++answered;
            }
        });
    }
    // All threads must have ended before the count is read and before the objects they hold by
    // reference go out of scope.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(answered.load(), 30);
    // An upper bound and not an exact number, because it depends on timing how many requests
    // overlap: the connection kept from before and at most one new one for each of the 3 threads.
    EXPECT_LE(standIn.acceptedConnections(), 4u);
}
}  // namespace
}  // namespace vantle
