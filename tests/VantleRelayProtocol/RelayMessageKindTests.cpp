// The kind table and the kind an envelope's nonce names: every kind's tag reads back as that kind
// from a submitted and from a stored envelope, and a nonce that is no tag gives nothing. Also the
// mailbox's fetch of one kind over a listing that mixes kinds, on the in-memory mailbox.

#include "VantleRelayProtocol/RelayEnvelope.h"
#include "VantleRelayProtocol/RelayMessageKind.h"
#include "VantleRelayProtocol/StoredRelayEnvelope.h"
#include "support/RelayMailboxDouble.h"
#include "support/StoredEnvelopes.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace vantle {
namespace {

RelayEnvelope withNonce(std::string nonce) {
    return RelayEnvelope::make("grp_family", "msg-1", "devkey_sender", "devkey_recipient", std::move(nonce), "e30=", "-", 600);
}

using testing::stored;

TEST(RelayMessageKind, EveryKindsTagReadsBackAsThatKind) {
    std::set<std::string_view> tags;
    for (const RelayMessageKind& kind : RelayMessageKinds::all) {
        EXPECT_TRUE(tags.insert(kind.tag).second) << kind.tag << " names two kinds";
        const RelayEnvelope envelope = withNonce(std::string(kind.tag));
        EXPECT_EQ(envelope.kind(), kind) << kind.tag;
        EXPECT_EQ(stored(envelope).kind(), kind) << kind.tag;
        EXPECT_EQ(RelayMessageKinds::tagged(kind.tag), kind) << kind.tag;
    }
    EXPECT_EQ(RelayMessageKinds::tagged("peer-secret-reply")->sealed, true);
    EXPECT_EQ(RelayMessageKinds::tagged("access-grant")->ttlSeconds, std::nullopt);
    EXPECT_EQ(RelayMessageKinds::tagged("access-observation-v1")->ttlSeconds, 600);
}

TEST(RelayMessageKind, ANonceThatIsNoTagGivesNothing) {
    const struct {
        const char* situation;
        std::string nonce;
    } cases[] = {
        {"empty", ""},
        {"another case", "AUTH-REQ"},
        {"a trailing space", "auth-req "},
        {"a tag with a suffix", "auth-req-v2"},
        {"a prefix of a tag", "custody-pair"},
        {"a tag with a NUL after it", std::string("join\0x", 6)},
        {"a sealed envelope's random nonce", "3q2+7w0Lh1Qz6y9a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(withNonce(c.nonce).kind(), std::nullopt) << c.situation;
        EXPECT_EQ(stored(withNonce(c.nonce)).kind(), std::nullopt) << c.situation;
    }
}

// A listing with envelopes of several kinds, one whose nonce is no tag and one whose ciphertext is
// not base64: a fetch of one kind keeps that kind's readable payloads, in order, and takes nothing
// off the mailbox.
TEST(RelayMessageKind, AFetchOfOneKindKeepsThatKindsPayloadsInOrder) {
    testing::RelayMailboxDouble mailbox;
    const GroupId group("grp_family");
    const DeviceKeyId me("devkey_me");
    const EnvelopeId first = mailbox.serve(RelayMessageKinds::join, group, me, bytesOf(R"({"n":1})"));
    (void)mailbox.serve(RelayMessageKinds::joinReveal, group, me, bytesOf(R"({"n":2})"));
    RelayEnvelope heartbeat = withNonce("3q2+7w0Lh1Qz6y9a");
    heartbeat.recipientKeyId = me.value();
    (void)mailbox.serve(heartbeat);
    RelayEnvelope unreadable = withNonce("join");
    unreadable.recipientKeyId = me.value();
    unreadable.ciphertext = "-";
    (void)mailbox.serve(unreadable);
    (void)mailbox.serve(RelayMessageKinds::join, GroupId("grp_other"), me, bytesOf(R"({"n":3})"));
    const EnvelopeId last = mailbox.serve(RelayMessageKinds::join, group, me, bytesOf(R"({"n":4})"));

    const auto joins = mailbox.fetch(RelayMessageKinds::join, group, me);
    ASSERT_EQ(joins.size(), 2u);
    EXPECT_EQ(joins[0], (TaggedPayload{first, bytesOf(R"({"n":1})")}));
    EXPECT_EQ(joins[1], (TaggedPayload{last, bytesOf(R"({"n":4})")}));
    EXPECT_TRUE(mailbox.fetch(RelayMessageKinds::authRequest, group, me).empty());
    EXPECT_EQ(mailbox.waiting(group, me), 5u);
    EXPECT_TRUE(mailbox.acks().empty());
}

}  // namespace
}  // namespace vantle
