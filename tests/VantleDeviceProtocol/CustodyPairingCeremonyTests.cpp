/*
 * Tests the ceremony by which two devices of a group verify each other's custody keys. The
 * initiator signs an offer, the responder checks it and signs a confirmation naming that offer,
 * and the initiator finalizes both into a receipt that each side applies to its own copy of the
 * group. The ids link the steps: the confirmation holds the offer's id, the initiator's
 * confirmation holds the id of the responder's, and the receipt's id covers them together. Time is
 * passed in with each ceremony call, so the tests reach limits to the second without waiting. Two
 * known-answer tests fix the exact bytes that are hashed and signed.
 */
#include "VantleDeviceProtocol/DeviceProtocolError.h"
#include "VantleDeviceProtocol/CustodyPairingCeremony.h"
#include "VantleDeviceProtocol/DeviceIdentity.h"
#include "VantlePlatform/Crypto/Base64.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Crypto/Sha256.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantle {
namespace {

using Case = CustodyPairingError::Case;
namespace Ceremony = CustodyPairingCeremony;

// The fixed moment the tests count from. It has no fraction of a second, so it survives encoding
// unchanged and can be compared after a round trip.
const BridgeDate noon = *BridgeJSON::parseDate("2026-03-02T12:00:00Z");
constexpr std::chrono::seconds second{1};

// The case the call throws, or nothing when it succeeds; another error fails the test.
std::optional<Case> failureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const CustodyPairingError& error) {
        return error.kind();
    }
    return std::nullopt;
}

// Puts a case into words, so that a failed comparison prints sentences and not bare enum values.
// This depends on the five sentences being different, which the first test below spells out.
std::string outcome(std::optional<Case> c) { return c ? CustodyPairingError(*c).what() : "passes"; }

// A device row as it stands before pairing: the id is derived from the key, and no verification
// time is set.
DeviceKeyReference keyedRow(const DeviceIdentity& identity) {
    DeviceKeyReference row;
    row.id = identity.publicKey().keyID();
    row.publicKey = identity.publicKey();
    row.addedAt = noon - std::chrono::hours(24);
    return row;
}

// Devices A and C act for Olivia, B for Ann. Each computer holds its own copy; party ids differ
// between copies, as they do when each side builds its own.
struct ThreeDevices {
    // Generated anew for each instance, so key ids differ from run to run and expected texts have
    // to be built from them.
    DeviceIdentity a, b, c;

    // Builds one computer's view of the group. The device keys and times are the same in all
    // copies, while the party ids take the prefix, so applying a receipt has to find its rows by
    // key and not by party id.
    SecretGroup copy(const std::string& partyPrefix) const {
        SecretGroup group;
        group.id = "family";
        group.project = "family-secrets";
        group.displayName = "Family";
        group.formation = Formation::dualPartyEqual;
        Party olivia;
        olivia.id = partyPrefix + "-olivia";
        olivia.displayName = "Olivia";
        olivia.role = PartyRole::equal;
        // The order matters to the tests, which read A as devices[0] and C as devices[1] of the
        // first party.
        olivia.devices = {keyedRow(a), keyedRow(c)};
        olivia.addedAt = group.createdAt = group.updatedAt = noon - std::chrono::hours(24);
        // Starts as a copy, so Ann keeps Olivia's role and joining time. Her id, name and devices
        // are then replaced.
        Party ann = olivia;
        ann.id = partyPrefix + "-ann";
        ann.displayName = "Ann";
        ann.devices = {keyedRow(b)};
        group.parties = {olivia, ann};
        return group;
    }
    std::string keyA() const { return a.publicKey().keyID(); }
    std::string keyB() const { return b.publicKey().keyID(); }
    std::string keyC() const { return c.publicKey().keyID(); }

    // An offer from A to B. The lifetime is a floating-point number of seconds, which is why the
    // time tests can pass 59.9 or a value that is not a number.
    CustodyPairingOffer offer(BridgeDate at = noon, double ttl = Ceremony::defaultTTL) const {
        return Ceremony::makeOffer("family", a, keyB(), at, ttl);
    }
    CustodyPairingResponderConfirmation confirm(const CustodyPairingOffer& offer, BridgeDate at = noon + 30 * second) const {
        return Ceremony::confirmAsResponder(offer, b, "family", at);
    }
    // Runs the whole ceremony: offered at 12:00:00, confirmed at 12:00:30, finalized at 12:01:00
    // by default. A time before 12:00:30 makes this throw, because finalizing may not come before
    // the confirmation.
    CustodyPairingReceipt receipt(BridgeDate at = noon + 60 * second) const {
        const CustodyPairingOffer made = offer();
        return Ceremony::finalizeAsInitiator(made, confirm(made), a, "family", at);
    }
};

// A document as the relay hands it over: encoded and read back.
template <class Document>
Document carried(const Document& document) {
    // The trip through text matters: whatever the encoding drops, such as a fraction of a second,
    // is gone from the copy, and a signature or id that relied on it would no longer match.
    return Document::decode(BridgeJSON::decode(BridgeJSON::encode(document.toJSON())));
}

TEST(CustodyPairingError, SentencesOfTheFiveCases) {
    EXPECT_STREQ(CustodyPairingError(Case::invalidOffer).what(), "The custody-pairing offer is invalid.");
    EXPECT_STREQ(CustodyPairingError(Case::invalidConfirmation).what(), "The custody-pairing confirmation is invalid.");
    EXPECT_STREQ(CustodyPairingError(Case::invalidReceipt).what(), "The two-sided custody-pairing receipt is invalid.");
    EXPECT_STREQ(CustodyPairingError(Case::expired).what(), "The custody-pairing ceremony expired.");
    EXPECT_STREQ(CustodyPairingError(Case::wrongParticipant).errorDescription(),
                 "This device is not a participant in the custody-pairing ceremony.");
}

TEST(CustodyPairingCeremony, ThreeDevicesPairTwoAndTheThirdIsNoParticipant) {
    const ThreeDevices d;
    // Three separate copies with different party ids, as on three computers.
    const SecretGroup onA = d.copy("a"), onB = d.copy("b"), onC = d.copy("c");

    // A offers; B finds the offer through the relay and checks it.
    const CustodyPairingOffer offer = d.offer();
    const CustodyPairingOffer offerOnB = carried(offer);
    EXPECT_EQ(offerOnB, offer);
    EXPECT_NO_THROW(Ceremony::validate(offerOnB, onB.id, d.keyB(), noon + 5 * second));
    // 36 characters is the length of a UUID written with its hyphens.
    EXPECT_EQ(offer.ceremonyId.size(), 36u);
    EXPECT_EQ(offer.pairingNonce.size(), 32u);
    EXPECT_EQ(offer.initiatorKeyId, d.keyA());

    // B confirms; both people see the same words.
    const CustodyPairingResponderConfirmation confirmation = Ceremony::confirmAsResponder(offerOnB, d.b, onB.id, noon + 30 * second);
    const CustodyPairingResponderConfirmation confirmationOnA = carried(confirmation);
    // Each side works from the responder key it has: B from its own, A from the one that arrived
    // in the confirmation. Had the key been exchanged on the way, the two people would read out
    // different words.
    EXPECT_EQ(offerOnB.shortAuthenticationString(d.b.publicKey()), offer.shortAuthenticationString(confirmationOnA.responderPublicKey));
    EXPECT_EQ(offer.shortAuthenticationString(d.b.publicKey()).size(), 6u);

    // A finalizes and applies; then B applies the receipt it receives.
    const BridgeDate finalizedAt = noon + 60 * second;
    const CustodyPairingReceipt receipt = Ceremony::finalizeAsInitiator(offer, confirmationOnA, d.a, onA.id, finalizedAt);
    EXPECT_EQ(receipt.finalizedAt, finalizedAt);
    const SecretGroup pairedOnA = Ceremony::applying(receipt, onA, d.keyA(), finalizedAt);
    // B applies the receipt 40 seconds later, at 12:01:40. Its rows must still get 12:01:00 from
    // the receipt and not B's own time, so that both copies agree.
    const SecretGroup pairedOnB = Ceremony::applying(carried(receipt), onB, d.keyB(), finalizedAt + 40 * second);

    for (const SecretGroup* copy : {&pairedOnA, &pairedOnB}) {
        const DeviceKeyReference& rowA = copy->parties[0].devices[0];
        const DeviceKeyReference& rowC = copy->parties[0].devices[1];
        const DeviceKeyReference& rowB = copy->parties[1].devices[0];
        EXPECT_EQ(rowA.custodyVerifiedAt, receipt.finalizedAt);
        EXPECT_EQ(rowB.custodyVerifiedAt, receipt.finalizedAt);
        EXPECT_TRUE(rowA.custodyPairingVerified());
        EXPECT_TRUE(rowB.custodyPairingVerified());
        // C belongs to the same person as A but stays unverified: pairing marks a device, not a
        // party.
        EXPECT_FALSE(rowC.custodyVerifiedAt);
        // Both copies started with the same updatedAt, a day before noon, and applying a receipt
        // leaves it alone.
        EXPECT_EQ(copy->updatedAt, onA.updatedAt);
    }
    EXPECT_FALSE(onA.parties[0].devices[0].custodyVerifiedAt) << "the copy passed in is left as it was";

    // C is a device of the group, but not of this ceremony.
    const struct {
        const char* situation;
        std::function<void()> call;
        Case expected;
    } thirdDevice[] = {
        {"C applies the receipt", [&] { Ceremony::applying(receipt, onC, d.keyC(), finalizedAt); }, Case::wrongParticipant},
        {"C checks the receipt", [&] { Ceremony::validate(receipt, "family", d.keyC(), finalizedAt); }, Case::wrongParticipant},
        {"C finalizes A's offer", [&] { Ceremony::finalizeAsInitiator(offer, confirmation, d.c, "family", finalizedAt); },
         Case::wrongParticipant},
        {"C answers an offer addressed to B", [&] { Ceremony::confirmAsResponder(offer, d.c, "family", noon + 30 * second); },
         Case::invalidOffer},
    };
    for (const auto& row : thirdDevice) EXPECT_EQ(outcome(failureOf(row.call)), outcome(row.expected)) << row.situation;
    try {
        Ceremony::applying(receipt, onC, d.keyC(), finalizedAt);
    } catch (const CustodyPairingError& error) {
        EXPECT_STREQ(error.what(), "This device is not a participant in the custody-pairing ceremony.");
    }
}

TEST(CustodyPairingCeremony, TimeRules) {
    const ThreeDevices d;
    const CustodyPairingOffer offer = d.offer();  // noon to 12:15:00
    // Making an offer refuses lifetimes outside one minute to one day, so the check on the
    // receiving side is given an offer whose expiry was moved afterwards.
    const auto offerWithLifetime = [&](std::chrono::seconds lifetime) {
        CustodyPairingOffer altered = offer;
        altered.expiresAt = altered.createdAt + lifetime;
        return altered;
    };
    // The limits as the rows fix them: a lifetime of 60 to 86400 seconds, both included; a
    // creation time up to 60 seconds ahead of the reader's clock; and an expiry that is already
    // over at its own second, so 12:14:59 passes and 12:15:00 does not. For a receipt, the offer
    // is judged at the earlier of now and finalizedAt. That is why a receipt made in time still
    // holds a week later, while one read at 11:58:59 meets an offer 61 seconds in the future.
    const struct {
        const char* situation;
        std::function<void()> call;
        // Empty means that the call must succeed.
        std::optional<Case> expected;
    } rows[] = {
        {"a lifetime of 60 s", [&] { d.offer(noon, 60); }, std::nullopt},
        {"a lifetime of 86400 s", [&] { d.offer(noon, 86400); }, std::nullopt},
        {"a lifetime of 59.9 s", [&] { d.offer(noon, 59.9); }, Case::invalidOffer},
        {"a lifetime of 86400.5 s", [&] { d.offer(noon, 86400.5); }, Case::invalidOffer},
        {"a lifetime that is not a number", [&] { d.offer(noon, std::nan("")); }, Case::invalidOffer},
        {"the check accepts a day-long offer",
         [&] { Ceremony::validate(d.offer(noon, 86400), "family", d.keyB(), noon + std::chrono::hours(23)); }, std::nullopt},
        {"the check refuses 86401 s", [&] { Ceremony::validate(offerWithLifetime(std::chrono::seconds(86401)), "family", d.keyB(), noon); },
         Case::invalidOffer},
        {"the check refuses an offer that expires as it is made",
         [&] { Ceremony::validate(offerWithLifetime(std::chrono::seconds(0)), "family", d.keyB(), noon); }, Case::invalidOffer},
        {"created 60 s after now", [&] { Ceremony::validate(offer, "family", d.keyB(), noon - 60 * second); }, std::nullopt},
        {"created 61 s after now", [&] { Ceremony::validate(offer, "family", d.keyB(), noon - 61 * second); }, Case::invalidOffer},
        {"checked a second before expiresAt", [&] { Ceremony::validate(offer, "family", d.keyB(), offer.expiresAt - second); },
         std::nullopt},
        {"checked at expiresAt", [&] { Ceremony::validate(offer, "family", d.keyB(), offer.expiresAt); }, Case::expired},
        {"the responder confirms at expiresAt", [&] { d.confirm(offer, offer.expiresAt); }, Case::expired},
        {"finalized at expiresAt", [&] { Ceremony::finalizeAsInitiator(offer, d.confirm(offer), d.a, "family", offer.expiresAt); },
         Case::expired},
        {"finalized a second before the responder confirmed",
         [&] { Ceremony::finalizeAsInitiator(offer, d.confirm(offer, noon + 61 * second), d.a, "family", noon + 60 * second); },
         Case::invalidConfirmation},
        {"finalized in the same second as the responder confirmed",
         [&] { Ceremony::finalizeAsInitiator(offer, d.confirm(offer, noon + 60 * second), d.a, "family", noon + 60 * second); },
         std::nullopt},
        {"a receipt checked a week after the offer expired",
         [&] { Ceremony::validate(d.receipt(), "family", d.keyB(), offer.expiresAt + std::chrono::days(7)); }, std::nullopt},
        {"a receipt finalized after now has its offer checked at now",
         [&] { Ceremony::validate(d.receipt(noon + 60 * second), "family", d.keyB(), noon - 61 * second); }, Case::invalidOffer},
    };
    for (const auto& row : rows) EXPECT_EQ(outcome(failureOf(row.call)), outcome(row.expected)) << row.situation;
}

TEST(CustodyPairingCeremony, DocumentTimesAreRoundedDownBeforeSigning) {
    const ThreeDevices d;
    // Made at 12:00:00.9. Documents write whole seconds, so the fraction has to go before signing;
    // otherwise the maker's object would differ from the one the other side reads.
    const CustodyPairingOffer offer = d.offer(noon + std::chrono::milliseconds(900));
    EXPECT_EQ(BridgeJSON::formatDate(offer.createdAt), "2026-03-02T12:00:00Z");
    EXPECT_EQ(offer.createdAt, noon);
    // The 15 minutes are counted from the rounded time.
    EXPECT_EQ(offer.expiresAt, *BridgeJSON::parseDate("2026-03-02T12:15:00Z"));

    // With 999 milliseconds, rounding to the nearest second would give 12:00:31. The expected
    // 12:00:30 shows that the fraction is cut off.
    const CustodyPairingResponderConfirmation confirmation = d.confirm(offer, noon + 30 * second + std::chrono::milliseconds(999));
    EXPECT_EQ(confirmation.confirmedAt, noon + 30 * second);
    const CustodyPairingReceipt receipt =
        Ceremony::finalizeAsInitiator(offer, confirmation, d.a, "family", noon + 60 * second + std::chrono::milliseconds(500));
    EXPECT_EQ(receipt.finalizedAt, noon + 60 * second);
    // One rounded time goes into both places. The receipt check demands that they are equal, so
    // rounding them apart could make a good receipt fail.
    EXPECT_EQ(receipt.initiatorConfirmation.confirmedAt, receipt.finalizedAt);
    EXPECT_NO_THROW(Ceremony::validate(carried(receipt), "family", d.keyA(), noon + 61 * second));
}

TEST(CustodyPairingCeremony, OfferCheckRefusals) {
    const ThreeDevices d;
    const CustodyPairingOffer offer = d.offer();
    // Each row alters a good offer and then names the device that runs the check. The row with the
    // wrong recipient changes nothing in the offer and has C read one addressed to B.
    const struct {
        const char* situation;
        std::function<void(CustodyPairingOffer&)> alter;
        std::string recipient;
        Case expected;
    } rows[] = {
        {"another schema label", [](CustodyPairingOffer& o) { o.schemaVersion = "quillmark.custody-pairing-offer.v2"; }, d.keyB(),
         Case::invalidOffer},
        {"an uppercase ceremony id",
         [](CustodyPairingOffer& o) {
             // Digits and hyphens stay as they are, so the id keeps its shape and differs in
             // letter case alone.
             for (char& ch : o.ceremonyId) ch = static_cast<char>(std::toupper(ch));
         },
         d.keyB(), Case::invalidOffer},
        {"a ceremony id without hyphens", [](CustodyPairingOffer& o) { std::erase(o.ceremonyId, '-'); }, d.keyB(), Case::invalidOffer},
        {"another group", [](CustodyPairingOffer& o) { o.groupId = "work"; }, d.keyB(), Case::invalidOffer},
        {"a responder that is not the recipient", [](CustodyPairingOffer&) {}, d.keyC(), Case::invalidOffer},
        {"an initiator key id that is not its key's", [&](CustodyPairingOffer& o) { o.initiatorKeyId = d.keyC(); }, d.keyB(),
         Case::invalidOffer},
        {"an offer addressed to its own initiator", [&](CustodyPairingOffer& o) { o.recipientKeyId = d.keyA(); }, d.keyA(),
         Case::invalidOffer},
        {"a 31-byte nonce", [](CustodyPairingOffer& o) { o.pairingNonce.pop_back(); }, d.keyB(), Case::invalidOffer},
        {"an expired offer with a broken signature, too",
         [](CustodyPairingOffer& o) {
             // Now expires at 12:00:01 and is checked at 12:00:10 with a broken signature as well.
             // The answer is expired, so the time is judged before the signature; swapping the two
             // checks would change what the user is told.
             o.expiresAt = o.createdAt + second;
             o.signature[0] ^= 1;
         },
         d.keyB(), Case::expired},
        {"a changed nonce", [](CustodyPairingOffer& o) { o.pairingNonce[0] ^= 1; }, d.keyB(), Case::invalidOffer},
        {"a changed signature", [](CustodyPairingOffer& o) { o.signature[5] ^= 1; }, d.keyB(), Case::invalidOffer},
    };
    for (const auto& row : rows) {
        CustodyPairingOffer altered = offer;
        row.alter(altered);
        // The check runs ten seconds after creation, well inside the offer's 15 minutes, so the
        // unaltered times play no part in the refusals.
        EXPECT_EQ(outcome(failureOf([&] { Ceremony::validate(altered, "family", row.recipient, noon + 10 * second); })),
                  outcome(row.expected))
            << row.situation;
    }
    // The check keeps no state: the same offer passes again and again until it expires.
    for (int n = 0; n < 3; ++n) EXPECT_NO_THROW(Ceremony::validate(offer, "family", d.keyB(), noon + n * 100 * second));
}

TEST(CustodyPairingCeremony, ConfirmationAndReceiptRefusals) {
    const ThreeDevices d;
    const CustodyPairingReceipt receipt = d.receipt();
    // The rows also fix the order of the checks. Altering the responder's confirmation makes the
    // receipt id wrong too, since that id covers it, yet the answer is invalidConfirmation: the
    // confirmation is judged first. Flipping the lowest bit of an id's last character keeps its
    // length and surely changes it.
    const struct {
        const char* situation;
        std::function<void(CustodyPairingReceipt&)> alter;
        Case expected;
    } rows[] = {
        {"the confirmation names another offer encoding", [](CustodyPairingReceipt& r) { r.responderConfirmation.offerId.back() ^= 1; },
         Case::invalidConfirmation},
        {"the confirmation's key is not the recipient's",
         [&](CustodyPairingReceipt& r) { r.responderConfirmation.responderPublicKey = d.c.publicKey(); }, Case::invalidConfirmation},
        {"the confirmation's signature is altered", [](CustodyPairingReceipt& r) { r.responderConfirmation.signature[3] ^= 1; },
         Case::invalidConfirmation},
        {"the confirmation's label is another", [](CustodyPairingReceipt& r) { r.responderConfirmation.schemaVersion = "x"; },
         Case::invalidConfirmation},
        {"the receipt id is altered", [](CustodyPairingReceipt& r) { r.receiptId.back() ^= 1; }, Case::invalidReceipt},
        {"the receipt's label is another", [](CustodyPairingReceipt& r) { r.schemaVersion = "x"; }, Case::invalidReceipt},
        {"finalizedAt differs from the initiator's confirmation", [](CustodyPairingReceipt& r) { r.finalizedAt += second; },
         Case::invalidReceipt},
        {"the initiator confirmation's signature is altered", [](CustodyPairingReceipt& r) { r.initiatorConfirmation.signature[3] ^= 1; },
         Case::invalidReceipt},
        {"the initiator confirmation names another confirmation",
         [](CustodyPairingReceipt& r) { r.initiatorConfirmation.responderConfirmationId.back() ^= 1; }, Case::invalidReceipt},
        {"the initiator confirmation's label is another", [](CustodyPairingReceipt& r) { r.initiatorConfirmation.schemaVersion = "x"; },
         Case::invalidReceipt},
    };
    for (const auto& row : rows) {
        CustodyPairingReceipt altered = receipt;
        row.alter(altered);
        // Checked by B at 12:01:30, after the receipt was finalized and before the offer expires.
        EXPECT_EQ(outcome(failureOf([&] { Ceremony::validate(altered, "family", d.keyB(), noon + 90 * second); })), outcome(row.expected))
            << row.situation;
    }
}

// The receipt id as the initiator derives it, so that a receipt altered in one field can carry a
// matching id and meet the rule that field is about, not the id check.
std::string rederivedReceiptId(const CustodyPairingReceipt& receipt) {
    // Takes in the four parts of the receipt but neither its id, which cannot cover itself, nor
    // its schema label. If the real derivation gains or loses a part, this has to follow. The
    // order of the set calls is free, as the encoding sorts the keys.
    BridgeJSONValue base = BridgeJSONValue::object();
    base.set("offer", receipt.offer.toJSON());
    base.set("responderConfirmation", receipt.responderConfirmation.toJSON());
    base.set("initiatorConfirmation", receipt.initiatorConfirmation.toJSON());
    base.set("finalizedAt", receipt.finalizedAt);
    const Sha256Digest digest = Sha256::hash(BridgeJSON::encode(base));
    // A prefix of 24 characters and 64 hex digits, 88 in all.
    return "custody_pairing_receipt_" + Hex::encode(ByteView(digest.data(), digest.size()));
}

// Documents that are well signed and well identified, each breaking one rule alone.
TEST(CustodyPairingCeremony, WellSignedDocumentsThatBreakOneRule) {
    const ThreeDevices d;
    const CustodyPairingReceipt receipt = d.receipt();
    // Must hold before the rest means anything. If this helper and the real derivation drifted
    // apart, the altered receipt below would be refused for its id with the very same case, and
    // the test would pass without reaching its rule.
    ASSERT_EQ(rederivedReceiptId(receipt), receipt.receiptId);

    // A's own signature over an offer to A itself.
    const CustodyPairingOffer toItself = Ceremony::makeOffer("family", d.a, d.keyA(), noon, Ceremony::defaultTTL);
    // The signature is A's own and the key id fits, so what is left to refuse is that initiator
    // and recipient are one device. Making such an offer succeeds; the check is what stops it.
    EXPECT_EQ(outcome(failureOf([&] { Ceremony::validate(toItself, "family", d.keyA(), noon + second); })), outcome(Case::invalidOffer));

    // The receipt's time moved off the initiator's signed confirmation time, the id made again.
    CustodyPairingReceipt moved = receipt;
    // Moves the receipt to 12:01:01, while the time that the initiator signed stays at 12:01:00.
    moved.finalizedAt += second;
    moved.receiptId = rederivedReceiptId(moved);
    EXPECT_EQ(outcome(failureOf([&] { Ceremony::validate(moved, "family", d.keyB(), noon + 90 * second); })),
              outcome(Case::invalidReceipt));
}

TEST(CustodyPairingCeremony, ApplyingToAGroupWithoutTheResponderChangesNothing) {
    const ThreeDevices d;
    SecretGroup group = d.copy("a");
    // Ann now has C in place of B, so the receipt's responder has no row in this group.
    group.parties[1].devices = {keyedRow(d.c)};
    // Takes C away from Olivia, so that the same device is not listed under two parties.
    group.parties[0].devices.pop_back();
    const SecretGroup before = group;
    try {
        // The receipt itself is good and A does take part, so the pairing checks pass. The refusal
        // comes from the search for B's row and is therefore another error type.
        Ceremony::applying(d.receipt(), group, d.keyA(), noon + 60 * second);
        // Without this line a call that returned normally would go unnoticed.
        ADD_FAILURE() << "applied";
    } catch (const DeviceProtocolError& error) {
        EXPECT_EQ(error.message(), "The custody device is not a member of this group");
    }
    // A's row is present and could have been marked. It must not be: both rows are verified or
    // neither is.
    EXPECT_EQ(group, before);
}

TEST(CustodyPairingCeremony, IdsHaveTheirPrefixesAndLengthsAndCoverEverything) {
    const ThreeDevices d;
    const CustodyPairingReceipt receipt = d.receipt();
    const std::string offerId = Ceremony::offerID(receipt.offer);
    const std::string confirmationId = Ceremony::confirmationID(receipt.responderConfirmation);
    // Each length is the prefix plus the 64 hex digits of a SHA-256: 22 + 64 = 86 here, 29 + 64 =
    // 93 and 24 + 64 = 88 below.
    EXPECT_EQ(offerId.size(), 86u);
    EXPECT_EQ(confirmationId.size(), 93u);
    EXPECT_EQ(receipt.receiptId.size(), 88u);
    EXPECT_TRUE(offerId.starts_with("custody_pairing_offer_"));
    EXPECT_TRUE(confirmationId.starts_with("custody_pairing_confirmation_"));
    EXPECT_TRUE(receipt.receiptId.starts_with("custody_pairing_receipt_"));
    // These two links tie the documents together: changing an earlier one gives it a new id, which
    // the later one no longer names.
    EXPECT_EQ(receipt.responderConfirmation.offerId, offerId);
    EXPECT_EQ(receipt.initiatorConfirmation.responderConfirmationId, confirmationId);

    CustodyPairingOffer resigned = receipt.offer;
    // A real signature by A, but over other bytes. Computing an id does not verify it, so the id
    // simply comes out different.
    resigned.signature = d.a.sign(bytesOf("another signature"));
    EXPECT_NE(Ceremony::offerID(resigned), offerId) << "the signature is covered";

    // Unknown keys are dropped on reading, so the id of the re-read offer covers the known fields only.
    std::string text = BridgeJSON::encodeString(receipt.offer.toJSON());
    // Position 1 is just after the opening brace, and the inserted text ends in a comma, so the
    // result is still valid JSON.
    text.insert(1, R"("unknown":"x",)");
    EXPECT_EQ(Ceremony::offerID(CustodyPairingOffer::decode(BridgeJSON::decode(text))), offerId);
}

TEST(CustodyPairingDocuments, DecodingNeedsEveryKeyAndChecksNoValue) {
    const ThreeDevices d;
    const CustodyPairingReceipt receipt = d.receipt();
    // Goes through the encoded text, so the keys removed below are the ones that are really sent.
    const nlohmann::json offer = BridgeJSON::decode(BridgeJSON::encode(receipt.offer.toJSON()));
    for (const char* key : {"schemaVersion", "ceremonyId", "groupId", "initiatorKeyId", "initiatorPublicKey", "recipientKeyId",
                            "pairingNonce", "createdAt", "expiresAt", "signature"}) {
        // Starts from the full document each time, so exactly one key is missing.
        nlohmann::json missing = offer;
        missing.erase(key);
        EXPECT_THROW(CustodyPairingOffer::decode(missing), DocumentError) << key;
    }
    nlohmann::json relabelled = offer;
    relabelled["schemaVersion"] = "quillmark.custody-pairing-offer.v9";
    // An unknown label is read and kept as it is. Refusing it is the work of the offer check, so a
    // decoded document still has to be validated before use.
    EXPECT_EQ(CustodyPairingOffer::decode(relabelled).schemaVersion, "quillmark.custody-pairing-offer.v9");

    const nlohmann::json whole = BridgeJSON::decode(BridgeJSON::encode(receipt.toJSON()));
    for (const char* key : {"schemaVersion", "receiptId", "offer", "responderConfirmation", "initiatorConfirmation", "finalizedAt"}) {
        nlohmann::json missing = whole;
        missing.erase(key);
        EXPECT_THROW(CustodyPairingReceipt::decode(missing), DocumentError) << key;
    }
    // The inner documents are as strict as the outer one: a key missing one level down fails the
    // whole receipt.
    nlohmann::json nestedMissing = whole;
    nestedMissing["initiatorConfirmation"].erase("responderConfirmationId");
    EXPECT_THROW(CustodyPairingReceipt::decode(nestedMissing), DocumentError);
    EXPECT_EQ(CustodyPairingReceipt::decode(whole), receipt);
}

// The bytes an offer id is taken over, written out by hand: keys sorted, the solidus escaped in
// texts and in base64 alike, whole-second UTC dates, padded base64.
TEST(CustodyPairingCeremony, KnownAnswerOfferId) {
    // The schema label is not set here but appears in the expected text, so the type's default
    // value is tested too.
    CustodyPairingOffer offer;
    offer.ceremonyId = "0f8fad5b-d9cb-469f-a165-70867728950e";
    // The slash is there to show the escaping inside a text.
    offer.groupId = "family/one";
    offer.initiatorKeyId = "devkey_00112233445566778899aabbccddeeff";
    // A leading 0x04 and 64 bytes of 0x11. It only has to be encoded, as no signature is verified
    // with it.
    Bytes point(65, 0x11);
    point[0] = 0x04;
    offer.initiatorPublicKey = DevicePublicKey(point);
    offer.recipientKeyId = "devkey_ffeeddccbbaa99887766554433221100";
    // Counts from 0 to 31, which makes a byte out of place easy to see in the base64.
    for (std::uint8_t n = 0; n < 32; ++n) offer.pairingNonce.push_back(n);
    offer.createdAt = *BridgeJSON::parseDate("2026-01-31T09:15:00Z");
    offer.expiresAt = *BridgeJSON::parseDate("2026-01-31T09:30:00Z");
    // Bytes of 0xff turn into a run of slashes in base64, so the escaping is needed nearly
    // everywhere in this field.
    offer.signature = Bytes(64, 0xff);

    const std::string expected =
        R"({"ceremonyId":"0f8fad5b-d9cb-469f-a165-70867728950e","createdAt":"2026-01-31T09:15:00Z",)"
        R"("expiresAt":"2026-01-31T09:30:00Z","groupId":"family\/one",)"
        R"("initiatorKeyId":"devkey_00112233445566778899aabbccddeeff",)"
        R"("initiatorPublicKey":{"x963":"BBERERERERERERERERERERERERERERERERERERERERERERERERERERERERERERERERERERERERERERERERERERE="},)"
        R"("pairingNonce":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=",)"
        R"("recipientKeyId":"devkey_ffeeddccbbaa99887766554433221100",)"
        R"("schemaVersion":"quillmark.custody-pairing-offer.v1",)"
        R"("signature":"\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/\/w=="})";
    // Compared before the id, because a difference in the text can be read, while two unequal
    // digests say nothing about the cause.
    EXPECT_EQ(BridgeJSON::encodeString(offer.toJSON()), expected);
    const Sha256Digest digest = Sha256::hash(bytesOf(expected));
    EXPECT_EQ(Ceremony::offerID(offer), "custody_pairing_offer_" + Hex::encode(ByteView(digest.data(), digest.size())));
}

// The offer signature covers these bytes, written out by hand: a signature made over them, not
// through the ceremony, passes the offer check, and both sides derive the same six words.
TEST(CustodyPairingCeremony, KnownAnswerOfferSigningPayload) {
    const ThreeDevices d;
    CustodyPairingOffer offer;
    offer.ceremonyId = "0f8fad5b-d9cb-469f-a165-70867728950e";
    offer.groupId = "family";
    offer.initiatorPublicKey = d.a.publicKey();
    offer.initiatorKeyId = d.keyA();
    offer.recipientKeyId = d.keyB();
    // 32 equal bytes, so the nonce can be written into the expected text as a fixed string.
    offer.pairingNonce = Bytes(32, 0x5a);
    offer.createdAt = noon;
    offer.expiresAt = noon + std::chrono::minutes(15);
    // Base64 may hold a solidus, which the bridge encoding writes escaped.
    std::string keyText;
    // The key is new in each run and its base64 may or may not hold a slash. Without this step the
    // test would fail on some runs and pass on others.
    for (char ch : Base64::encode(d.a.publicKey().x963())) keyText += ch == '/' ? std::string("\\/") : std::string(1, ch);
    // The signed bytes hold neither the signature, which cannot cover itself, nor the schema
    // label. That sets them apart from the bytes of the offer id, which hold both.
    const std::string payload = R"({"ceremonyId":"0f8fad5b-d9cb-469f-a165-70867728950e","createdAt":"2026-03-02T12:00:00Z",)"
                                R"("expiresAt":"2026-03-02T12:15:00Z","groupId":"family","initiatorKeyId":")" +
                                d.keyA() + R"(","initiatorPublicKey":{"x963":")" + keyText +
                                R"("},"pairingNonce":"WlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlo=","recipientKeyId":")" + d.keyB() +
                                R"("})";
    offer.signature = d.a.sign(bytesOf(payload));
    // Checked at the very second of creation. It passes only if the check rebuilds exactly the
    // bytes signed above, so a changed key order, date form or escape fails here.
    EXPECT_NO_THROW(Ceremony::validate(offer, "family", d.keyB(), noon));

    const CustodyPairingResponderConfirmation confirmation = d.confirm(offer);
    EXPECT_EQ(offer.shortAuthenticationString(d.b.publicKey()), offer.shortAuthenticationString(confirmation.responderPublicKey));
    // The words depend on the responder's key: with C's key in place of B's, the same offer gives
    // others.
    EXPECT_NE(offer.shortAuthenticationString(d.b.publicKey()), offer.shortAuthenticationString(d.c.publicKey()));
}

}  // namespace
}  // namespace vantle
