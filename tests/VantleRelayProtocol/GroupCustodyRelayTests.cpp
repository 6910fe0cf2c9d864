// Relaying a group custody root to another device and the possession receipt that comes back:
// the whole exchange in memory, and each refusal with its exact sentence.

#include "VantleDeviceProtocol/GroupCustodyCrypto.h"
#include "VantleDeviceProtocol/GroupCustodyCryptoInternals.h"
#include "VantleDeviceProtocol/GroupCustodyError.h"
#include "VantleDeviceProtocol/GroupCustodyFixtures.h"
#include "VantlePlatform/Crypto/Base64.h"
#include "VantleRelayProtocol/GroupCustodyRelay.h"
#include "VantleRelayProtocol/RelayError.h"
#include "VantleRelayProtocol/RelayWrap.h"
#include "support/StoredEnvelopes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace vantle {
namespace {

using testing::CustodyDevices;
using testing::custodyDevices;
using testing::custodyGroup;
using testing::verifiedRow;

// Several different refusals share this sentence: a malformed message id, epoch 0, a cut date, a
// receipt relayed by the wrong device, and the single-field changes in the last test. A match
// therefore proves that something was refused, not which check did it, so the situation label has
// to say what was broken.
constexpr const char* invalidCapsule = "The device custody capsule is invalid.";

using testing::stored;

// An empty string stands for a call that returned normally, which is how the table's last row
// states that nothing was refused. Exceptions not derived from std::exception are not caught here
// and reach the test framework.
std::string sentenceOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

// Keeps the products of both ends side by side, so a test can compare A's material with what B
// accepted and spoil copies of the envelopes or the receipt. Member order matters, because
// exchange() fills the struct with a positional brace list.
struct Exchange {
    GroupCustodyRootMaterial material;
    RelayEnvelope rootEnvelope;
    AcceptedGroupCustodyRoot accepted;
    GroupCustodyPossessionReceipt receipt;
    RelayEnvelope possessionEnvelope;
};

// A seals the root to B; B accepts it, stores its capsule and signs the receipt back to A.
Exchange exchange(GroupCustodyDate storedAt = GroupCustodyDate{790000123.456}) {
    CustodyDevices& d = custodyDevices();
    const SecretGroup group = custodyGroup();
    // Creation, acceptance and storage carry three different dates (790000000.5, 790000100.25 and,
    // by default, 790000123.456), so a test can tell which one ended up in a field. All three have
    // a fractional part, which whole-second handling would lose.
    GroupCustodyRootMaterial material = GroupCustodyCrypto::generate(group, 1, GroupCustodyDate{790000000.5});
    RelayEnvelope rootEnvelope = GroupCustodyCrypto::makeRelayEnvelope(material, d.a, verifiedRow(d.b), "custody-root-1", 600);
    AcceptedGroupCustodyRoot accepted = GroupCustodyCrypto::acceptRelayEnvelope(stored(rootEnvelope), d.b, verifiedRow(d.a),
                                                                                "family-secrets", "family", GroupCustodyDate{790000100.25});
    // storedAt enters the chain here: the capsule receipt pairs B's capsule with the id computed
    // from it, and the possession receipt is made from that pair. B has to sign, since a device
    // other than the one the capsule is addressed to is refused.
    const GroupCustodyCapsuleReceipt capsuleReceipt(accepted.localCapsule, GroupCustodyCrypto::capsuleID(accepted.localCapsule), storedAt);
    GroupCustodyPossessionReceipt receipt = GroupCustodyCrypto::makePossessionReceipt(capsuleReceipt, d.a.publicKey().keyID(), d.b);
    RelayEnvelope possessionEnvelope =
        GroupCustodyCrypto::makePossessionEnvelope(receipt, d.b, verifiedRow(d.a), group, "custody-possession-1");
    // Moving waits until this line because the calls above still read material, accepted and
    // receipt.
    return {std::move(material), std::move(rootEnvelope), std::move(accepted), std::move(receipt), std::move(possessionEnvelope)};
}

TEST(GroupCustodyRelay, RootGoesOverAndPossessionComesBack) {
    // The key id comparisons below rely on custodyDevices() giving the same keys here as it gave
    // inside exchange().
    CustodyDevices& d = custodyDevices();
    const Exchange x = exchange();
    EXPECT_EQ(x.rootEnvelope.groupId, "family");
    EXPECT_EQ(x.rootEnvelope.senderKeyId, d.a.publicKey().keyID());
    EXPECT_EQ(x.rootEnvelope.recipientKeyId, d.b.publicKey().keyID());
    EXPECT_EQ(x.rootEnvelope.ttlSeconds, 600);
    // The ciphertext is the wrapped envelope's sorted-key JSON, and the signature covers the binding.
    const auto wrappedJSON = Base64::decode(x.rootEnvelope.ciphertext);
    ASSERT_TRUE(wrappedJSON);
    const WrappedEnvelope wrapped = WrappedEnvelope::decode(BridgeJSON::decode(ByteView(*wrappedJSON)));
    // Encoding the decoded envelope again must give back the same bytes; comparing text rather
    // than fields also catches a change in key order or spacing.
    EXPECT_EQ(stringOf(RelayWrap::encode(wrapped)), stringOf(*wrappedJSON));
    EXPECT_EQ(x.rootEnvelope.nonce, Base64::encode(wrapped.nonce));
    // The binding is built from group, message id, recipient key id and ciphertext. Sender id,
    // outer nonce and ttl are not among its inputs, which matters for two rows of the refusal
    // table.
    EXPECT_TRUE(d.a.publicKey().isValidSignature(
        *Base64::decode(x.rootEnvelope.signature),
        RelayWrap::binding("family", "custody-root-1", x.rootEnvelope.recipientKeyId, x.rootEnvelope.ciphertext)));

    EXPECT_TRUE(x.accepted.material.root.equals(x.material.root));
    // The capsule is dated by B's acceptance, not by the material's own 790000000.5.
    EXPECT_EQ(x.accepted.localCapsule.createdAt, GroupCustodyDate{790000100.25});
    EXPECT_TRUE(
        GroupCustodyCrypto::openLocalCapsule(x.accepted.localCapsule, d.b, "family-secrets", "family").root.equals(x.material.root));

    // Seven days, 7 * 86400 = 604800 seconds, against the 600 passed in for the root envelope.
    EXPECT_EQ(x.possessionEnvelope.ttlSeconds, 604800);
    EXPECT_TRUE(x.receipt.receiptId.starts_with("gcp_"));
    // Four characters of prefix and 64 more.
    EXPECT_EQ(x.receipt.receiptId.size(), 68u);
    const GroupCustodyPossessionReceipt back =
        GroupCustodyCrypto::acceptPossessionEnvelope(stored(x.possessionEnvelope), d.a, verifiedRow(d.b), custodyGroup());
    EXPECT_EQ(back, x.receipt);

    // The receipt survives its own coding: the same id and a signature that still verifies.
    const GroupCustodyPossessionReceipt decoded = GroupCustodyPossessionReceipt::decode(x.receipt.encode());
    EXPECT_EQ(decoded, x.receipt);
    // Equal values could still be written differently, so the texts are compared too.
    EXPECT_EQ(stringOf(decoded.encode()), stringOf(x.receipt.encode()));
    EXPECT_NO_THROW(GroupCustodyCrypto::validatePossessionReceipt(decoded, custodyGroup(), d.a.publicKey().keyID()));
}

TEST(GroupCustodyRelay, RefusalsAndTheirSentences) {
    CustodyDevices& d = custodyDevices();
    const Exchange x = exchange();
    const SecretGroup group = custodyGroup();
    const std::string aKey = d.a.publicKey().keyID();

    StoredRelayEnvelope otherSender = stored(x.rootEnvelope);
    // The binding does not contain the sender id, so A's signature still fits this envelope; the
    // comparison with the expected sender is what refuses it.
    otherSender.senderKeyId = d.c.publicKey().keyID();
    StoredRelayEnvelope resigned = stored(x.rootEnvelope);
    // C signs the same binding while the sender id still names A, so the sender comparison passes
    // and verification against A's key fails.
    resigned.signature =
        Base64::encode(d.c.sign(RelayWrap::binding("family", resigned.messageId, resigned.recipientKeyId, resigned.ciphertext)));
    // A root of the same devices' group "friends", relabelled on the way as the expected group.
    SecretGroup friends = custodyGroup("friends");
    const GroupCustodyRootMaterial friendsRoot = GroupCustodyCrypto::generate(friends, 1, {});
    StoredRelayEnvelope otherGroup =
        stored(GroupCustodyCrypto::makeRelayEnvelope(friendsRoot, d.a, verifiedRow(d.b), "custody-root-2", 600));
    // The signature was made over "friends". With the new label the binding is built with
    // "family", and the two no longer agree.
    otherGroup.groupId = "family";
    StoredRelayEnvelope badPrefix = stored(x.rootEnvelope);
    // The hyphen after "custody-root" is missing. The change also breaks the signed binding, yet
    // the expected sentence is the capsule one, so the id rule has to be tested before the
    // signature.
    badPrefix.messageId = "custody-rootx";
    StoredRelayEnvelope changedNonce = stored(x.rootEnvelope);
    // Accepted all the same: the outer nonce is outside the signed binding, and the wrapped
    // envelope inside the ciphertext carries its own.
    changedNonce.nonce = "AAAA";
    GroupCustodyPossessionReceipt epochZero = x.receipt;
    epochZero.epoch = 0;
    const Exchange fractional = exchange(GroupCustodyDate{790000123.75});
    GroupCustodyPossessionReceipt wholeSeconds = GroupCustodyPossessionReceipt::decode(fractional.receipt.encode());
    // 790000123.75 becomes 790000123, so the row shows that the fraction of a second is part of
    // what gets validated, even after a trip through the text form.
    wholeSeconds.storedAt.secondsSinceReferenceDate = std::floor(wholeSeconds.storedAt.secondsSinceReferenceDate);

    const auto accept = [&](StoredRelayEnvelope envelope, const DeviceIdentity& recipient) {
        // The envelope is copied into the inner lambda because the parameter is gone once accept
        // returns; recipient is held by reference and so must outlive the table.
        return [&d, envelope, &recipient] {
            GroupCustodyCrypto::acceptRelayEnvelope(envelope, recipient, verifiedRow(d.a), "family-secrets", "family", GroupCustodyDate{1});
        };
    };
    const auto validate = [&](GroupCustodyPossessionReceipt receipt) {
        return [&group, &aKey, receipt] { GroupCustodyCrypto::validatePossessionReceipt(receipt, group, aKey); };
    };
    const struct {
        const char* situation;
        // Calls are stored, not made, while the table is built, so their exceptions are thrown
        // inside sentenceOf and one refusal cannot end the test early.
        std::function<void()> call;
        std::string sentence;
    } rows[] = {
        {"sender key id of another device", accept(otherSender, d.b), "The relay envelope was not from the expected sender"},
        {"signature made by another key", accept(resigned, d.b), "The relay envelope signature did not verify"},
        {"envelope signed for another group", accept(otherGroup, d.b), "The relay envelope signature did not verify"},
        {"a third device C accepting A's envelope to B", accept(stored(x.rootEnvelope), d.c),
         "The envelope could not be authenticated with this device key."},
        {"recipient row listed but not verified",
         [&] { GroupCustodyCrypto::makeRelayEnvelope(x.material, d.a, testing::unverifiedRow(d.b), "custody-root-3", 600); },
         "The device has not completed the two-sided custody pairing ceremony."},
        {"message id \"custody-rootx\" when accepting", accept(badPrefix, d.b), invalidCapsule},
        {"message id \"custody-rootx\" when sealing",
         [&] { GroupCustodyCrypto::makeRelayEnvelope(x.material, d.a, verifiedRow(d.b), "custody-rootx", 600); }, invalidCapsule},
        {"possession receipt with epoch 0", validate(epochZero), invalidCapsule},
        {"possession receipt with storedAt cut to whole seconds", validate(wholeSeconds), invalidCapsule},
        {"a possession receipt signed by a device other than the capsule's",
         [&] { GroupCustodyCrypto::makePossessionReceipt(GroupCustodyCapsuleReceipt(x.accepted.localCapsule, "gcc_x", {}), aKey, d.c); },
         "The custody material is addressed to a different device."},
        {"a root from a sender whose row is listed but not verified",
         [&] {
             // The envelope is the genuine one B has already accepted with a verified row; the
             // unverified row is the one thing that makes it fail.
             GroupCustodyCrypto::acceptRelayEnvelope(stored(x.rootEnvelope), d.b, testing::unverifiedRow(d.a), "family-secrets", "family",
                                                     GroupCustodyDate{1});
         },
         "The device has not completed the two-sided custody pairing ceremony."},
        {"B's receipt relayed to A by C, well sealed by C",
         [&] {
             // C passes B's genuine receipt off as its own: the envelope is C's, the receipt names B.
             const RelayEnvelope relayed =
                 RelayWrap::seal(GroupCustodyCrypto::Internals::canonicalJSON(x.receipt.toJSON()), d.c, d.a.publicKey(), "family",
                                 "custody-possession-2", GroupCustodyCrypto::possessionTimeToLive);
             // The envelope itself is in order, since C sealed it and C's verified row is the
             // expected sender. The refusal comes from the receipt inside, which B signed.
             GroupCustodyCrypto::acceptPossessionEnvelope(stored(relayed), d.a, verifiedRow(d.c), group);
         },
         invalidCapsule},
        {"the outer nonce changed: no refusal", accept(changedNonce, d.b), ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.situation);
        EXPECT_EQ(sentenceOf(row.call), row.sentence);
    }
}

TEST(GroupCustodyRelay, EveryFieldOfAPossessionReceiptIsCovered) {
    CustodyDevices& d = custodyDevices();
    const Exchange x = exchange();
    // A field added to the receipt needs a row here. Id characters switch between '0' and '1' so
    // that the new one is sure to differ, and storedAt moves by a single millisecond, from
    // 790000123.456 to 790000123.457.
    const std::function<void(GroupCustodyPossessionReceipt&)> changes[] = {
        [](GroupCustodyPossessionReceipt& r) { r.schemaVersion += "x"; },
        [](GroupCustodyPossessionReceipt& r) { r.receiptId.back() = r.receiptId.back() == '0' ? '1' : '0'; },
        [](GroupCustodyPossessionReceipt& r) { r.project = "other"; },
        [](GroupCustodyPossessionReceipt& r) { r.groupId = "other"; },
        [](GroupCustodyPossessionReceipt& r) { r.epoch = 2; },
        [](GroupCustodyPossessionReceipt& r) { r.rootKeyId.back() = r.rootKeyId.back() == '0' ? '1' : '0'; },
        [](GroupCustodyPossessionReceipt& r) { r.senderDeviceKeyId = custodyDevices().c.publicKey().keyID(); },
        [](GroupCustodyPossessionReceipt& r) { r.recipientDeviceKeyId = custodyDevices().a.publicKey().keyID(); },
        [](GroupCustodyPossessionReceipt& r) { r.capsuleId.back() = r.capsuleId.back() == '0' ? '1' : '0'; },
        [](GroupCustodyPossessionReceipt& r) { r.storedAt.secondsSinceReferenceDate += 0.001; },
        [](GroupCustodyPossessionReceipt& r) { r.signature[10] ^= 1; },
    };
    int n = 0;
    for (const auto& change : changes) {
        // The rows have no names; this number, counted from 1, identifies the failing change.
        SCOPED_TRACE(++n);
        // A fresh copy per change, so an earlier change cannot be the cause of a refusal.
        GroupCustodyPossessionReceipt receipt = x.receipt;
        change(receipt);
        EXPECT_EQ(sentenceOf([&] { GroupCustodyCrypto::validatePossessionReceipt(receipt, custodyGroup(), d.a.publicKey().keyID()); }),
                  invalidCapsule);
    }
}

}  // namespace
}  // namespace vantle
