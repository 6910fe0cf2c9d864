// The sealed pipe's session on its own: the two sides' keys crossed, each direction's sequence,
// and the two rules a channel chooses (the last sequence it may seal, and whether a failed seal
// uses its sequence up). The channels' own tests run their attacks through it.

#include "VantlePlatform/Net/SealedPipeSession.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace vantle {
namespace {

// The header a channel would authenticate: here, the sequence and the nonce themselves.
Bytes header(std::uint64_t sequence, ByteView nonce) {
    Bytes bytes = bytesOf("header " + std::to_string(sequence) + " ");
    bytes.insert(bytes.end(), nonce.begin(), nonce.end());
    return bytes;
}

struct Message {
    std::uint64_t sequence = 0;
    Bytes nonce;
    SealedPipeSession::Sealed sealed;
};

Message sealOn(SealedPipeSession& session, std::string_view text) {
    Message message;
    message.sealed = session.seal(bytesOf(text), [&](std::uint64_t sequence, ByteView nonce) {
        message.sequence = sequence;
        message.nonce.assign(nonce.begin(), nonce.end());
        return header(sequence, nonce);
    });
    return message;
}

std::optional<SecretBytes> openOn(SealedPipeSession& session, const Message& message, std::int64_t sequence) {
    return session.open(sequence, message.nonce, message.sealed.ciphertext, message.sealed.tag,
                        [&] { return header(message.sequence, message.nonce); });
}

// Two sides whose sending and receiving keys are crossed, as a handshake leaves them.
struct Sides {
    AesGcmKey forward = AesGcmKey::generate();
    AesGcmKey backward = AesGcmKey::generate();
    SealedPipeSession::Rules rules;
    SealedPipeSession first{forward.clone(), backward.clone(), rules};
    SealedPipeSession second{backward.clone(), forward.clone(), rules};
};

TEST(SealedPipeSession, OpensOnlyTheNextSequenceOfTheOtherDirection) {
    Sides sides;
    const Message one = sealOn(sides.first, "one");
    const Message two = sealOn(sides.first, "two");
    EXPECT_EQ(one.sequence, 0u);
    EXPECT_EQ(two.sequence, 1u);

    EXPECT_THROW((void)openOn(sides.second, two, 1), SealedPipeSession::OutOfSequence);  // reordered
    EXPECT_FALSE(openOn(sides.first, one, 0));                                           // reflected back
    Message tampered = one;
    tampered.sealed.ciphertext[0] ^= 1;
    EXPECT_FALSE(openOn(sides.second, tampered, 0));
    // None of the failures moved the count.
    EXPECT_TRUE(openOn(sides.second, one, 0)->equals(bytesOf("one")));
    EXPECT_THROW((void)openOn(sides.second, one, 0), SealedPipeSession::OutOfSequence);  // replayed
    EXPECT_THROW((void)openOn(sides.second, two, -1), SealedPipeSession::OutOfSequence);
    EXPECT_TRUE(openOn(sides.second, two, 1)->equals(bytesOf("two")));
}

// A channel envelope as sealInto and openEnvelope take it: its tag covers its sequence and nonce.
struct Envelope {
    std::int64_t sequence = -1;
    Bytes nonce;
    Bytes ciphertext;
    Bytes tag;
    Bytes authenticatedData() const { return header(static_cast<std::uint64_t>(sequence), nonce); }
};

TEST(SealedPipeSession, AnEnvelopeCarriesItsSequenceAndNonceUnderTheTag) {
    Sides sides;
    Envelope first;
    sides.first.sealInto(first, bytesOf("one"));
    Envelope second;
    sides.first.sealInto(second, bytesOf("two"));
    EXPECT_EQ(first.sequence, 0);
    EXPECT_EQ(second.sequence, 1);
    EXPECT_EQ(first.nonce.size(), AesGcm::nonceByteCount);
    EXPECT_EQ(first.tag.size(), AesGcm::tagByteCount);
    EXPECT_NE(first.nonce, second.nonce);

    // The channel's own check runs only once the sequence holds, and what it throws passes on.
    int checks = 0;
    EXPECT_THROW((void)sides.second.openEnvelope(second, [&] { ++checks; }), SealedPipeSession::OutOfSequence);
    EXPECT_EQ(checks, 0);
    EXPECT_THROW((void)sides.second.openEnvelope(first, [] { throw std::runtime_error("refused"); }), std::runtime_error);
    Envelope otherNonce = first;
    otherNonce.nonce[0] ^= 1;
    EXPECT_FALSE(sides.second.openEnvelope(otherNonce));
    EXPECT_TRUE(sides.second.openEnvelope(first, [&] { ++checks; })->equals(bytesOf("one")));
    EXPECT_EQ(checks, 1);
    EXPECT_TRUE(sides.second.openEnvelope(second)->equals(bytesOf("two")));
}

TEST(SealedPipeSession, TheChannelsRulesDecideWhatASealUsesUp) {
    struct Row {
        const char* situation;
        SealedPipeSession::Rules rules;
        std::uint64_t sequenceAfterAFailedSeal;
        bool sealsAThird;
    };
    const Row rows[] = {
        {"a failed seal uses none up, two sequences at most", {.lastSendSequence = 1, .failedSealSpendsSequence = false}, 0, false},
        {"a failed seal spends its sequence, no last one", {.failedSealSpendsSequence = true}, 1, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.situation);
        SealedPipeSession session(AesGcmKey::generate(), AesGcmKey::generate(), row.rules);
        EXPECT_THROW(session.seal(bytesOf("x"), [](std::uint64_t, ByteView) -> Bytes { throw std::runtime_error("no header"); }),
                     std::runtime_error);
        EXPECT_EQ(sealOn(session, "a").sequence, row.sequenceAfterAFailedSeal);
        (void)sealOn(session, "b");
        if (row.sealsAThird) {
            EXPECT_EQ(sealOn(session, "c").sequence, row.sequenceAfterAFailedSeal + 2);
        } else {
            EXPECT_THROW((void)sealOn(session, "c"), SealedPipeSession::OutOfSequence);
        }
    }
}

}  // namespace
}  // namespace vantle
