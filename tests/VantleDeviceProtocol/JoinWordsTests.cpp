// The six words of a join, as a relay in the middle would attack them: it holds keys of its own,
// sees the inviter's ticket and the invitee's join, and may choose any nonce it likes for the
// reveal it hands the invitee. The ticket's commitment leaves it one nonce, fixed before it saw
// the invitee's key and nonce, so grinding cannot make both screens match; the honest path shows
// the same words on both sides.

#include "VantleDeviceProtocol/EnrollmentTicket.h"
#include "VantleDeviceProtocol/JoinNonceReveal.h"
#include "VantleDeviceProtocol/PairingCeremony.h"
#include "VantleDeviceProtocol/ShortAuthenticationString.h"
#include "VantleDeviceProtocol/DeviceProtocolError.h"
#include "VantlePlatform/Crypto/SecureRandom.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vantle {
namespace {

using namespace std::chrono_literals;

const BridgeDate wordsCreated = *BridgeJSON::parseDate("2026-03-02T08:00:00Z");

EnrollmentTicket ticketFrom(const DeviceIdentity& creator, ByteView pairingNonce, const std::string& code = "481516") {
    EnrollmentTicket::Details details;
    details.groupId = "payments-grp";
    details.groupDisplayName = "Payments";
    details.project = "payments";
    details.inviteeDisplayName = "Bob";
    details.inviteeRole = PartyRole::equal;
    details.creatorDisplayName = "Alice";
    return EnrollmentTicket::make(code, details, creator, Bytes(pairingNonce.begin(), pairingNonce.end()), wordsCreated, 86400s);
}

// The sentence a refused reveal throws, or "" when the words came out.
std::string refusalOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const DeviceProtocolError& error) {
        EXPECT_EQ(error.kind(), DeviceProtocolError::Case::invalid);
        return error.message();
    }
    return {};
}

Bytes candidateNonce(std::uint32_t n) {
    Bytes nonce(32, 0);
    for (int i = 0; i < 4; ++i) nonce[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (8 * i));
    return nonce;
}

TEST(JoinWords, TheInviterAndTheInviteeShowTheSameWords) {
    const DeviceIdentity alice;
    const DeviceIdentity bob;
    const Bytes nonce = SecureRandom::bytes(PairingCeremony::joinNonceBytes);
    const EnrollmentTicket ticket = ticketFrom(alice, nonce);
    ASSERT_NO_THROW(ticket.validate());
    const JoinRequest join = PairingCeremony::buildJoin(ticket, bob, "bobs-laptop");
    ASSERT_EQ(join.inviteeNonce.size(), PairingCeremony::joinNonceBytes);
    EXPECT_NE(PairingCeremony::buildJoin(ticket, bob, "bobs-laptop").inviteeNonce, join.inviteeNonce) << "each join draws its own";

    // The reveal crosses the relay as JSON.
    const JoinNonceReveal sent = PairingCeremony::revealPairingNonce(join, nonce, alice);
    const JoinNonceReveal received = JoinNonceReveal::decode(BridgeJSON::decode(BridgeJSON::encodeString(sent.toJSON())));
    EXPECT_EQ(received, sent);

    const std::vector<std::string> onAlice = PairingCeremony::inviterJoinWords(join, nonce, alice.publicKey());
    const std::vector<std::string> onBob = PairingCeremony::inviteeJoinWords(ticket, join, received);
    EXPECT_EQ(onAlice.size(), ShortAuthenticationString::pairingWordCount);
    EXPECT_EQ(onBob, onAlice);
}

TEST(JoinWords, AForeignOrAlteredRevealIsRefused) {
    const DeviceIdentity alice;
    const DeviceIdentity bob;
    const DeviceIdentity mallory;
    const Bytes nonce = SecureRandom::bytes(PairingCeremony::joinNonceBytes);
    const EnrollmentTicket ticket = ticketFrom(alice, nonce);
    const JoinRequest join = PairingCeremony::buildJoin(ticket, bob, std::nullopt);
    const std::string another = "The pairing nonce that arrived is for another join";
    const std::string unsigned_ = "The pairing nonce that arrived is not signed by the inviting computer";
    const std::string wrong(EnrollmentTicket::wrongNonceSentence);
    Bytes otherNonce = nonce;
    otherNonce[0] ^= 1;
    const JoinRequest malloryJoin = PairingCeremony::buildJoin(ticket, mallory, std::nullopt);

    const struct {
        const char* situation;
        std::function<JoinNonceReveal()> reveal;
        std::string sentence;
    } rows[] = {
        {"another nonce, signed by the inviter", [&] { return PairingCeremony::revealPairingNonce(join, otherNonce, alice); }, wrong},
        {"an empty nonce", [&] { return PairingCeremony::revealPairingNonce(join, Bytes{}, alice); }, wrong},
        {"the right nonce, changed after signing",
         [&] {
             JoinNonceReveal r = PairingCeremony::revealPairingNonce(join, nonce, alice);
             r.pairingNonce = otherNonce;
             return r;
         },
         unsigned_},
        {"the right nonce, signed by another device", [&] { return PairingCeremony::revealPairingNonce(join, nonce, mallory); }, unsigned_},
        {"the reveal of another device's join", [&] { return PairingCeremony::revealPairingNonce(malloryJoin, nonce, alice); }, another},
        {"another ticket id",
         [&] {
             JoinRequest other = join;
             other.ticketId = std::string(64, 'c');
             return PairingCeremony::revealPairingNonce(other, nonce, alice);
         },
         another},
        {"another group",
         [&] {
             JoinRequest other = join;
             other.groupId = "other-grp";
             return PairingCeremony::revealPairingNonce(other, nonce, alice);
         },
         another},
        {"another schema label",
         [&] {
             JoinNonceReveal r = PairingCeremony::revealPairingNonce(join, nonce, alice);
             r.schemaVersion = "quillmark.join-nonce-reveal.v2";
             return r;
         },
         another},
    };
    for (const auto& row : rows) {
        const JoinNonceReveal reveal = row.reveal();
        EXPECT_EQ(refusalOf([&] { (void)PairingCeremony::inviteeJoinWords(ticket, join, reveal); }), row.sentence) << row.situation;
    }
    EXPECT_EQ(
        refusalOf([&] { (void)PairingCeremony::inviteeJoinWords(ticket, join, PairingCeremony::revealPairingNonce(join, nonce, alice)); }),
        "");
}

// Alice invites Bob; the relay gives Bob a ticket of its own (key R1) and gives Alice a join of its
// own (key R2), so each side holds the relay's key for the other. Alice admits R2's join and
// reveals her nonce: the relay now knows every input of the words on Alice's screen. To make
// Bob's screen match, it grinds 2^16 nonces for the reveal it sends Bob.
TEST(JoinWords, ARelayThatSeesBothKeysCannotGrindTheNonceToMatchTheWords) {
    const DeviceIdentity alice;
    const DeviceIdentity bob;
    const DeviceIdentity relayAsAlice;
    const DeviceIdentity relayAsBob;
    constexpr std::uint32_t tries = 1u << 16;

    const Bytes aliceNonce = SecureRandom::bytes(PairingCeremony::joinNonceBytes);
    const EnrollmentTicket aliceTicket = ticketFrom(alice, aliceNonce);
    const JoinRequest relayJoin = PairingCeremony::buildJoin(aliceTicket, relayAsBob, std::nullopt);
    const JoinNonceReveal aliceReveal = PairingCeremony::revealPairingNonce(relayJoin, aliceNonce, alice);
    const std::vector<std::string> onAlice = PairingCeremony::inviterJoinWords(relayJoin, aliceReveal.pairingNonce, alice.publicKey());

    // The forged ticket Bob fetched commits to a nonce the relay chose before Bob's join came.
    const Bytes relayNonce = SecureRandom::bytes(PairingCeremony::joinNonceBytes);
    const EnrollmentTicket forged = ticketFrom(relayAsAlice, relayNonce);
    const JoinRequest bobJoin = PairingCeremony::buildJoin(forged, bob, std::nullopt);

    // Without the commitment the grind is cheap: two words (12 bits) of Alice's screen come up
    // about sixteen times in 2^16 tries. (Six words are 36 bits: a graphics card's minutes.)
    const std::vector<std::string> firstTwo(onAlice.begin(), onAlice.begin() + 2);
    std::uint32_t wouldMatch = 0;
    std::uint32_t refused = 0;
    std::uint32_t accepted = 0;
    for (std::uint32_t n = 0; n < tries; ++n) {
        const Bytes ground = candidateNonce(n);
        const std::vector<std::string> plain =
            ShortAuthenticationString::joinWords(relayAsAlice.publicKey(), bob.publicKey(), ground, bobJoin.inviteeNonce);
        if (std::vector<std::string>(plain.begin(), plain.begin() + 2) == firstTwo) ++wouldMatch;
        // With it, Bob refuses every ground nonce, however well the relay signs it.
        const JoinNonceReveal reveal = PairingCeremony::revealPairingNonce(bobJoin, ground, relayAsAlice);
        try {
            (void)PairingCeremony::inviteeJoinWords(forged, bobJoin, reveal);
            ++accepted;
        } catch (const DeviceProtocolError& error) {
            ASSERT_EQ(error.message(), EnrollmentTicket::wrongNonceSentence) << n;
            ++refused;
        }
    }
    EXPECT_GT(wouldMatch, 0u) << "the grinding target was reachable without the commitment";
    EXPECT_EQ(accepted, 0u) << "a ground nonce got past the commitment";
    EXPECT_EQ(refused, tries);

    // The one nonce Bob takes is the one committed before his join: its words match Alice's only
    // by chance (2^-36).
    const std::vector<std::string> onBob =
        PairingCeremony::inviteeJoinWords(forged, bobJoin, PairingCeremony::revealPairingNonce(bobJoin, relayNonce, relayAsAlice));
    EXPECT_NE(onBob, onAlice);

    // Knowing Bob's long-lived key in advance does not help either: a forged ticket ground against
    // a guessed invitee nonce meets the fresh nonce Bob's join draws.
    const Bytes guessed(32, 0);
    std::optional<Bytes> groundAhead;
    for (std::uint32_t n = 0; n < tries && !groundAhead; ++n) {
        const std::vector<std::string> plain =
            ShortAuthenticationString::joinWords(relayAsAlice.publicKey(), bob.publicKey(), candidateNonce(n), guessed);
        if (std::vector<std::string>(plain.begin(), plain.begin() + 2) == firstTwo) groundAhead = candidateNonce(n);
    }
    ASSERT_TRUE(groundAhead) << "no nonce matched two words in 2^16 tries";
    const EnrollmentTicket groundTicket = ticketFrom(relayAsAlice, *groundAhead, "271828");
    const JoinRequest freshJoin = PairingCeremony::buildJoin(groundTicket, bob, std::nullopt);
    EXPECT_NE(PairingCeremony::inviteeJoinWords(groundTicket, freshJoin,
                                                PairingCeremony::revealPairingNonce(freshJoin, *groundAhead, relayAsAlice)),
              onAlice);
}

}  // namespace
}  // namespace vantle
