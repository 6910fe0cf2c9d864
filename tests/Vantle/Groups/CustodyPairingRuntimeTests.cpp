// The custody pairing runtime of two devices against the stand-in relay: the whole exchange, the
// documents a stranger can plant on the relay, and a receipt whose post is lost.

#include "CustodyPairingFixture.h"

#include "Vantle/Relay/HTTPRelayMailbox.h"
#include "VantleDeviceProtocol/CustodyPairingCeremony.h"
#include "VantleDeviceProtocol/CustodyPairingError.h"
#include "VantlePlatform/Crypto/Uuid.h"

#include <chrono>
#include <filesystem>

namespace vantle {
namespace {

using namespace std::chrono_literals;
using testing::bothVerified;

// Counts the direct entries of a folder, without descending into subfolders. A folder that does
// not exist counts as 0, since a store that has written nothing may not have made its own yet; the
// error code keeps exists from throwing.
std::size_t fileCount(const std::filesystem::path& folder) {
    std::error_code ignored;
    if (!std::filesystem::exists(folder, ignored)) return 0;
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()));
}

class CustodyPairingRuntimeTest : public testing::CustodyPairingRelayTest {};

TEST_F(CustodyPairingRuntimeTest, TwoDevicesConfirmEachOtherThroughTheRelay) {
    const auto now = std::chrono::system_clock::now();
    const CustodyPairingOffer offer = a_->runtime.sendOffer(a_->group(), a_->identity, b_->keyId(), now);
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(offer.expiresAt - offer.createdAt).count(), 900);
    // Read off the relay before B collects it: an acknowledged envelope is gone, so each of the
    // three has to be copied at its own step for the checks at the end.
    std::vector<RelayEnvelope> envelopes = onRelay("custody-pair-offer-v1");

    const auto received = b_->runtime.receiveOffers(b_->group(), b_->identity, now + 1s);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], offer);
    EXPECT_TRUE(b_->runtime.receiveOffers(b_->group(), b_->identity, now + 1s).empty()) << "the offer was acknowledged";

    b_->runtime.confirm(received[0], b_->group(), b_->identity, now + 2s);
    envelopes.push_back(onRelay("custody-pair-confirm-v1").at(0));
    // Not acknowledged until finalize: the same confirmation comes back.
    ASSERT_EQ(a_->runtime.receiveConfirmations(a_->group(), a_->identity).size(), 1u);
    const auto confirmations = a_->runtime.receiveConfirmations(a_->group(), a_->identity);
    ASSERT_EQ(confirmations.size(), 1u);

    // Finalizing is what acknowledges the confirmation, so the fetch after it comes back empty
    // where the two before it did not. It marks only A's registry; B learns of it from the
    // receipt.
    a_->runtime.finalize(confirmations[0], a_->group(), a_->identity, now + 3s);
    envelopes.push_back(onRelay("custody-pair-receipt-v1").at(0));
    EXPECT_TRUE(bothVerified(a_->group()));
    EXPECT_FALSE(bothVerified(b_->group()));
    EXPECT_TRUE(a_->runtime.receiveConfirmations(a_->group(), a_->identity).empty());

    // Receiving the receipt is enough to mark B's registry: B makes no further call, and from here
    // both groups are eligible for custody.
    ASSERT_EQ(b_->runtime.receiveReceipts(b_->group(), b_->identity, now + 4s).size(), 1u);
    EXPECT_TRUE(bothVerified(b_->group()));
    EXPECT_TRUE(GroupCustodyCrypto::eligibility(a_->group()).ready);
    EXPECT_TRUE(GroupCustodyCrypto::eligibility(b_->group()).ready);

    // Offer 900 s, confirmation and receipt a day; the documents carry their own signatures.
    ASSERT_EQ(envelopes.size(), 3u);
    // In the order the envelopes were collected, so the index pairs each with its tag. 86400 s is
    // 24 x 3600, one day; the offer's 900 s matches the life checked on the document itself.
    const std::vector<std::pair<std::string, std::int64_t>> expected = {
        {"custody-pair-offer-v1", 900}, {"custody-pair-confirm-v1", 86400}, {"custody-pair-receipt-v1", 86400}};
    for (std::size_t i = 0; i < envelopes.size(); ++i) {
        EXPECT_EQ(envelopes[i].nonce, expected[i].first);
        EXPECT_EQ(envelopes[i].ttlSeconds, expected[i].second) << expected[i].first;
        EXPECT_EQ(envelopes[i].signature, "-");
        EXPECT_EQ(envelopes[i].groupId, "payments-group");
        EXPECT_TRUE(Uuid::isCanonicalLowercase(envelopes[i].messageId));
    }
    EXPECT_EQ(envelopes[0].senderKeyId, a_->keyId());
    EXPECT_EQ(envelopes[0].recipientKeyId, b_->keyId());
    EXPECT_EQ(envelopes[1].recipientKeyId, a_->keyId());
    EXPECT_EQ(envelopes[2].recipientKeyId, b_->keyId());
    EXPECT_TRUE(posted().empty()) << "every envelope was acknowledged";
}

TEST_F(CustodyPairingRuntimeTest, ParticipantChecksComeFirst) {
    const auto now = std::chrono::system_clock::now();
    struct Case {
        const char* name;
        std::function<void()> call;
        const char* sentence;
    };
    // Still A's own key, a member of the group, so only the weaker protection can be the reason
    // for the refusal. The stranger is the reverse: strong protection, but a key that no row of
    // the group holds.
    LoadedDeviceIdentity fallback = a_->identity;
    fallback.protection = DeviceIdentityProtection::fileFallback;
    const LoadedDeviceIdentity stranger{std::make_shared<DeviceIdentity>(), DeviceIdentityProtection::deviceOnlyFile, false};
    const std::vector<Case> cases = {
        {"own key as recipient", [&] { a_->runtime.sendOffer(a_->group(), a_->identity, a_->keyId(), now); },
         "This device is not a participant in the custody-pairing ceremony."},
        {"recipient outside the group",
         [&] { a_->runtime.sendOffer(a_->group(), a_->identity, stranger.identity->publicKey().keyID(), now); },
         "This device is not a participant in the custody-pairing ceremony."},
        {"file fallback", [&] { a_->runtime.receiveOffers(a_->group(), fallback, now); },
         "This device identity is not protected strongly enough for project custody."},
        {"not a device of the group", [&] { a_->runtime.receiveReceipts(a_->group(), stranger, now); },
         "This device is not a participant in the custody-pairing ceremony."},
    };
    // ADD_FAILURE records the failure and goes on, so one case that wrongly succeeds does not hide
    // the others. An exception that is not an Error leaves the loop and fails the test.
    for (const Case& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.name << " succeeded";
        } catch (const Error& error) {
            EXPECT_STREQ(error.what(), c.sentence) << c.name;
        }
    }
    EXPECT_EQ(fileCount(a_->store.directory()), 0u) << "nothing was stored";
    EXPECT_EQ(relay_->storedCount(), 0u) << "nothing was posted";
}

// Anyone can post to the relay: documents that fail their checks are passed over and stay there,
// and the good one behind them goes through.
TEST_F(CustodyPairingRuntimeTest, PlantedDocumentsAreSkippedAndTheGoodOneBehindThemGoesThrough) {
    const auto now = std::chrono::system_clock::now();
    const DeviceIdentity outsider;

    // Offers to B.
    CustodyPairingOffer badSignature = CustodyPairingCeremony::makeOffer("payments-group", *a_->identity.identity, b_->keyId(), now, 900);
    // Flipping one bit leaves the rest of the offer genuine, so the signature check alone has to
    // catch it.
    badSignature.signature[3] ^= 0x01;
    const CustodyPairingOffer fromOutsider = CustodyPairingCeremony::makeOffer("payments-group", outsider, b_->keyId(), now, 900);
    // Made 2000 s ago with a life of 900 s, so it ran out 1100 s before now although A's key
    // really signed it.
    const CustodyPairingOffer expired =
        CustodyPairingCeremony::makeOffer("payments-group", *a_->identity.identity, b_->keyId(), now - 2000s, 900);
    CustodyPairingOffer upperCase = CustodyPairingCeremony::makeOffer("payments-group", *a_->identity.identity, b_->keyId(), now, 900);
    // The id keeps its value as a UUID but changes its spelling after signing; it has to be
    // refused like the others.
    for (char& c : upperCase.ceremonyId) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Posted through the transport, which skips the participant checks that sendOffer makes. They
    // go in before the good offer, so B has to get past four refusals to reach it.
    for (const CustodyPairingOffer& planted : {badSignature, fromOutsider, expired, upperCase}) a_->transport->postOffer(planted);
    const CustodyPairingOffer good = a_->runtime.sendOffer(a_->group(), a_->identity, b_->keyId(), now);

    const auto offers = b_->runtime.receiveOffers(b_->group(), b_->identity, now + 1s);
    ASSERT_EQ(offers.size(), 1u);
    EXPECT_EQ(offers[0].ceremonyId, good.ceremonyId);
    EXPECT_EQ(fileCount(b_->store.directory()), 1u);
    // The planted ones were left on the relay, and they stop nothing the next time either.
    EXPECT_TRUE(b_->runtime.receiveOffers(b_->group(), b_->identity, now + 1s).empty());

    // Confirmations to A of its good offer.
    b_->runtime.confirm(offers[0], b_->group(), b_->identity, now + 2s);
    // Signed directly with B's key and never posted as it is; it serves as the pattern for the
    // three altered copies below. The confirmation that A accepts is the one the runtime posted
    // above.
    const CustodyPairingResponderConfirmation genuine =
        CustodyPairingCeremony::confirmAsResponder(good, *b_->identity.identity, "payments-group", now + 2s);
    CustodyPairingResponderConfirmation forged = genuine;
    forged.signature[3] ^= 0x01;
    CustodyPairingResponderConfirmation outsiderAnswer = genuine;  // an answer from a device it was never sent to
    outsiderAnswer.responderKeyId = outsider.publicKey().keyID();
    outsiderAnswer.responderPublicKey = outsider.publicKey();
    CustodyPairingResponderConfirmation upperAnswer = genuine;
    for (char& c : upperAnswer.ceremonyId) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Planted ahead of B's genuine confirmation in A's mailbox.
    const std::size_t before = relay_->storedCount();
    for (const CustodyPairingResponderConfirmation& planted : {forged, outsiderAnswer, upperAnswer})
        a_->transport->postConfirmation(planted);
    ASSERT_EQ(relay_->storedCount(), before + 3);

    const auto confirmations = a_->runtime.receiveConfirmations(a_->group(), a_->identity);
    ASSERT_EQ(confirmations.size(), 1u);
    EXPECT_EQ(confirmations[0].confirmation.ceremonyId, good.ceremonyId);
    const auto aRecords = fileCount(a_->store.directory());
    EXPECT_EQ(aRecords, 2u) << "the offer and the one genuine confirmation";

    // Receipts to B.
    const CustodyPairingReceipt real = CustodyPairingCeremony::finalizeAsInitiator(good, confirmations[0].confirmation,
                                                                                   *a_->identity.identity, "payments-group", now + 3s);
    // Altered from a receipt made by the ceremony functions alone, which changes neither A's store
    // nor its registry; the real finalize has yet to happen. The flipped bit sits in the nested
    // initiator confirmation, and the offer inside is untouched.
    CustodyPairingReceipt forgedReceipt = real;
    forgedReceipt.initiatorConfirmation.signature[3] ^= 0x01;
    // A complete exchange between the outsider and B's own key: the signatures in it are genuine,
    // and B's key did sign the answer. Only the initiator's absence from the group speaks against
    // it.
    const CustodyPairingOffer outsiderOffer = CustodyPairingCeremony::makeOffer("payments-group", outsider, b_->keyId(), now, 900);
    const CustodyPairingReceipt outsiderReceipt = CustodyPairingCeremony::finalizeAsInitiator(
        outsiderOffer, CustodyPairingCeremony::confirmAsResponder(outsiderOffer, *b_->identity.identity, "payments-group", now + 1s),
        outsider, "payments-group", now + 2s);
    CustodyPairingReceipt upperReceipt = real;
    for (char& c : upperReceipt.offer.ceremonyId) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const CustodyPairingReceipt& planted : {forgedReceipt, outsiderReceipt, upperReceipt}) a_->transport->postReceipt(planted);
    const SecretGroup bBefore = b_->group();
    EXPECT_TRUE(b_->runtime.receiveReceipts(b_->group(), b_->identity, now + 4s).empty());
    EXPECT_EQ(b_->group(), bBefore) << "no planted receipt changes the registry";
    // The two are B's stored offer and its own confirmation; a third file would be a planted
    // receipt.
    EXPECT_EQ(fileCount(b_->store.directory()), 2u) << "nor a record";

    a_->runtime.finalize(confirmations[0], a_->group(), a_->identity, now + 3s);
    ASSERT_EQ(b_->runtime.receiveReceipts(b_->group(), b_->identity, now + 5s).size(), 1u);
    EXPECT_TRUE(bothVerified(b_->group()));
}

// The receipt is kept and sent before the registry says verified, and a second finalize sends the
// very same receipt again.
TEST_F(CustodyPairingRuntimeTest, ALostReceiptIsPostedAgainByteForByte) {
    const auto now = std::chrono::system_clock::now();
    a_->runtime.sendOffer(a_->group(), a_->identity, b_->keyId(), now);
    const auto offers = b_->runtime.receiveOffers(b_->group(), b_->identity, now + 1s);
    ASSERT_EQ(offers.size(), 1u);
    b_->runtime.confirm(offers[0], b_->group(), b_->identity, now + 2s);
    const auto confirmations = a_->runtime.receiveConfirmations(a_->group(), a_->identity);
    ASSERT_EQ(confirmations.size(), 1u);

    const SecretGroup aBefore = a_->group();
    relay_->forceAnswer(503);
    try {
        a_->runtime.finalize(confirmations[0], a_->group(), a_->identity, now + 3s);
        ADD_FAILURE() << "finalize succeeded while the relay refused";
    } catch (const PairingError& error) {
        EXPECT_STREQ(error.what(), "The relay returned HTTP 503.");
    }
    relay_->forceAnswer(std::nullopt);
    EXPECT_EQ(a_->group(), aBefore) << "the registry is not marked while the responder cannot learn it";
    // Found although the post failed, so the receipt was written before it was sent. Were it sent
    // first and the save lost, a retry would have no stored receipt to repeat.
    const auto kept = a_->store.load<CustodyPairingReceipt>(offers[0].ceremonyId);
    ASSERT_TRUE(kept);

    EXPECT_TRUE(onRelay("custody-pair-receipt-v1").empty());
    // Seven seconds later than the first try, yet what goes out must be the receipt of now + 3 s,
    // read from the store.
    a_->runtime.finalize(confirmations[0], a_->group(), a_->identity, now + 10s);
    const auto receipts = onRelay("custody-pair-receipt-v1");
    ASSERT_EQ(receipts.size(), 1u);
    EXPECT_EQ(CustodyPairingReceipt::decode(payloadOf(receipts[0])), *kept) << "the stored receipt, not a new one";
    // Stricter than the comparison above, which works on decoded values: this one compares the
    // bytes sent, so a change in key order or spacing would show.
    EXPECT_EQ(*Base64::decode(receipts[0].ciphertext), RelayCustodyPairingTransport::canonicalPayload(kept->toJSON()));
    EXPECT_TRUE(bothVerified(a_->group()));

    ASSERT_EQ(b_->runtime.receiveReceipts(b_->group(), b_->identity, now + 11s).size(), 1u);
    EXPECT_TRUE(bothVerified(b_->group()));
}

// The owner retired B's device and it joined again: its row is new, unverified, added later. The
// documents of the pairing before stay valid forever, so B may post them again; they speak for
// the row that was retired and verify nothing now.
void readdDevice(testing::PairingSide& side, const std::string& keyId, BridgeDate addedAt) {
    SecretGroup group = side.group();
    for (Party& party : group.parties)
        for (DeviceKeyReference& device : party.devices)
            if (device.id == keyId) {
                // Both fields describe a fresh row. The callers pass now + 600 s, later than
                // anything signed in the old pairing, whose last document dates from now + 3 s;
                // clearing the mark alone would leave the row looking as it did before that
                // pairing.
                device.addedAt = addedAt;
                device.custodyVerifiedAt.reset();
            }
    side.registry.upsert(group);
}

// Also false when no device has the key, so a false answer alone does not prove that the row is
// still there.
bool deviceVerified(const SecretGroup& group, const std::string& keyId) {
    for (const Party& party : group.parties)
        for (const DeviceKeyReference& device : party.devices)
            if (device.id == keyId) return device.custodyPairingVerified();
    return false;
}

TEST_F(CustodyPairingRuntimeTest, AReceiptPostedAgainAfterTheDeviceWasAddedAgainVerifiesNothing) {
    const auto now = std::chrono::system_clock::now();
    // B paired with A once, B as the initiator: the receipt went to A.
    const CustodyPairingOffer offer = b_->runtime.sendOffer(b_->group(), b_->identity, a_->keyId(), now);
    ASSERT_EQ(a_->runtime.receiveOffers(a_->group(), a_->identity, now + 1s).size(), 1u);
    a_->runtime.confirm(offer, a_->group(), a_->identity, now + 2s);
    const auto confirmations = b_->runtime.receiveConfirmations(b_->group(), b_->identity);
    ASSERT_EQ(confirmations.size(), 1u);
    b_->runtime.finalize(confirmations[0], b_->group(), b_->identity, now + 3s);
    ASSERT_EQ(a_->runtime.receiveReceipts(a_->group(), a_->identity, now + 4s).size(), 1u);
    // The initiator keeps the receipt it made, under the ceremony id; this is the same document A
    // already accepted once.
    const CustodyPairingReceipt old = *b_->store.load<CustodyPairingReceipt>(offer.ceremonyId);

    readdDevice(*a_, b_->keyId(), now + 600s);
    b_->transport->postReceipt(old);
    const SecretGroup before = a_->group();
    // At now + 700 s the offer's 900 s have not passed, so its expiry cannot be what turns the
    // receipt away; what changed is the device's row.
    EXPECT_TRUE(a_->runtime.receiveReceipts(a_->group(), a_->identity, now + 700s).empty());
    EXPECT_EQ(a_->group(), before);
    EXPECT_FALSE(deviceVerified(a_->group(), b_->keyId()));
}

TEST_F(CustodyPairingRuntimeTest, AConfirmationPostedAgainAfterTheDeviceWasAddedAgainIsNotFinalized) {
    const auto now = std::chrono::system_clock::now();
    // A paired with B once, A as the initiator: A keeps the receipt.
    const CustodyPairingOffer offer = a_->runtime.sendOffer(a_->group(), a_->identity, b_->keyId(), now);
    ASSERT_EQ(b_->runtime.receiveOffers(b_->group(), b_->identity, now + 1s).size(), 1u);
    b_->runtime.confirm(offer, b_->group(), b_->identity, now + 2s);
    const auto confirmations = a_->runtime.receiveConfirmations(a_->group(), a_->identity);
    ASSERT_EQ(confirmations.size(), 1u);
    a_->runtime.finalize(confirmations[0], a_->group(), a_->identity, now + 3s);
    const CustodyPairingResponderConfirmation old = *b_->store.load<CustodyPairingResponderConfirmation>(offer.ceremonyId);

    // Only A's registry gets the new row. A's store still holds the records of the old ceremony,
    // its receipt among them, so the refusal cannot rest on missing records.
    readdDevice(*a_, b_->keyId(), now + 600s);
    b_->transport->postConfirmation(old);
    EXPECT_TRUE(a_->runtime.receiveConfirmations(a_->group(), a_->identity).empty());
    // Nor does the stored receipt of that ceremony go out again as a new verification.
    const SecretGroup before = a_->group();
    try {
        // Hands finalize the confirmation fetched before the row was replaced, bypassing
        // receiveConfirmations. A receipt for it is on file, the very case in which a repeated
        // finalize sends it again, so finalize has to judge it against the row as it now stands.
        a_->runtime.finalize(confirmations[0], a_->group(), a_->identity, now + 700s);
        ADD_FAILURE() << "an old pairing verified a device added since";
    } catch (const CustodyPairingError& error) {
        EXPECT_EQ(error.kind(), CustodyPairingError::Case::invalidReceipt);
    }
    EXPECT_EQ(a_->group(), before);
    EXPECT_FALSE(deviceVerified(a_->group(), b_->keyId()));
}

// B's device signs a second confirmation of a ceremony A already finalized: it is neither kept
// (the first is) nor finalized, and the receipt is not sent again for it.
TEST_F(CustodyPairingRuntimeTest, ASecondConfirmationOfAFinalizedCeremonyIsRefused) {
    const auto now = std::chrono::system_clock::now();
    const CustodyPairingOffer offer = a_->runtime.sendOffer(a_->group(), a_->identity, b_->keyId(), now);
    ASSERT_EQ(b_->runtime.receiveOffers(b_->group(), b_->identity, now + 1s).size(), 1u);
    b_->runtime.confirm(offer, b_->group(), b_->identity, now + 2s);
    const auto confirmations = a_->runtime.receiveConfirmations(a_->group(), a_->identity);
    ASSERT_EQ(confirmations.size(), 1u);
    a_->runtime.finalize(confirmations[0], a_->group(), a_->identity, now + 3s);

    // Signed three seconds after the first, for the same offer and with B's real key, so it is
    // valid in itself; the check below makes sure the two really differ, or the test would prove
    // nothing.
    const CustodyPairingResponderConfirmation second =
        CustodyPairingCeremony::confirmAsResponder(offer, *b_->identity.identity, "payments-group", now + 5s);
    ASSERT_NE(second, confirmations[0].confirmation);
    b_->transport->postConfirmation(second);
    EXPECT_TRUE(a_->runtime.receiveConfirmations(a_->group(), a_->identity).empty()) << "and no conflict ends the call";

    const SecretGroup before = a_->group();
    // B never collects its receipt in this test, so one is still waiting on the relay; a count
    // that stays at 1 shows that nothing more was sent.
    const std::size_t receipts = onRelay("custody-pair-receipt-v1").size();
    try {
        // The envelope id is made up, since receiveConfirmations handed nothing out; finalize gets
        // the document directly and must notice for itself that it is not the confirmation on
        // file. The error names the confirmation, where the case of the row added again names the
        // receipt.
        a_->runtime.finalize(StoredCustodyPairingConfirmation{EnvelopeId("planted"), second}, a_->group(), a_->identity, now + 6s);
        ADD_FAILURE() << "a second confirmation was finalized";
    } catch (const CustodyPairingError& error) {
        EXPECT_EQ(error.kind(), CustodyPairingError::Case::invalidConfirmation);
    }
    EXPECT_EQ(onRelay("custody-pair-receipt-v1").size(), receipts) << "the receipt was not sent again";
    EXPECT_EQ(a_->group(), before);
}

}  // namespace
}  // namespace vantle
