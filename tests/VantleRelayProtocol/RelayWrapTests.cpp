// Sealed relay envelopes: sealing for one device, and every way opening refuses an envelope,
// each with its exact sentence.

#include "VantleDeviceProtocol/DeviceIdentity.h"
#include "VantleDeviceProtocol/DeviceIdentityError.h"
#include "VantlePlatform/Crypto/Base64.h"
#include "VantleRelayProtocol/RelayError.h"
#include "VantleRelayProtocol/RelayWrap.h"
#include "support/StoredEnvelopes.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace vantle {
namespace {

// Seals a payload from one device to another with RelayWrap, then opens copies with one part
// changed and compares the exact error sentence. Opening works in layers, from the sender's key id
// and the outer signature to the base64, the wrapped envelope inside it and finally its
// authenticated decryption. To reach an inner layer a case must get the outer ones right, which is
// why signedBy signs altered contents afresh. The remaining tests pin down the fields sealing
// fills in, the bound text and the envelope's JSON.
constexpr const char* wrapGroupId = "grp_family";
// Shared by seal and signedBy: the message id is part of the signed binding, so both must use the
// same one.
constexpr const char* messageId = "presence-hb-7f0c2a1e-5d7b-4c43-9a52-3f4b1e2d9c01";
const std::string payload = R"({"schema_version":"quillmark.presence.v1","status":"online"})";

// These three stand for different layers: the outer signature, the identity of the sender, and the
// decryption of the wrap.
const char* const signatureSentence = "The relay envelope signature did not verify";
const char* const senderSentence = "The relay envelope was not from the expected sender";
const char* const unwrapSentence = "The envelope could not be authenticated with this device key.";

using testing::stored;

// Replaces one base64 character with another, keeping the text base64.
std::string flipped(std::string text, std::size_t at) {
    // 'A' becomes 'B' and anything else becomes 'A', so the text always changes. The index must
    // lie inside the text and, for the result to stay base64, before any padding.
    text[at] = text[at] == 'A' ? 'B' : 'A';
    return text;
}

// Three roles are needed because a third device can be a wrong recipient, a wrong sender, or a
// member who signs someone else's message.
struct Devices {
    DeviceIdentity alice;  // the sender
    DeviceIdentity bob;    // the recipient
    DeviceIdentity carol;  // another device of the group
};

// One set for the whole file, created on first use. signedBy's default recipient reads it too, so
// the keys it uses are the same ones the tests open with, and pointers to its members stay valid
// throughout.
Devices& devices() {
    static Devices shared;
    return shared;
}

// An envelope from alice to bob whose parts the case chose, signed properly by `signer`.
StoredRelayEnvelope signedBy(const DeviceIdentity& signer, std::string ciphertext,
                             std::string recipientKeyId = devices().bob.publicKey().keyID()) {
    // Has to come before the return below, which moves the recipient id and the ciphertext away.
    const Bytes signature = signer.sign(RelayWrap::binding(wrapGroupId, messageId, recipientKeyId, ciphertext));
    // "tag" fills the nonce field, which the binding does not include, so its value has no
    // influence on the signature.
    return {"env-1",
            wrapGroupId,
            messageId,
            signer.publicKey().keyID(),
            std::move(recipientKeyId),
            "tag",
            std::move(ciphertext),
            Base64::encode(signature)};
}

// The leading cases change things opening does not depend on and must still give the payload;
// those after them each expect one particular sentence.
TEST(RelayWrap, OpeningChecksEveryPartInItsOrder) {
    Devices& d = devices();
    const RelayEnvelope sealed = RelayWrap::seal(viewOf(payload), d.alice, d.bob.publicKey(), wrapGroupId, messageId, 90);
    // Same sender, payload and message id as above, but encrypted for carol, for the cases in
    // which bob holds an envelope he cannot decrypt.
    const RelayEnvelope toCarol = RelayWrap::seal(viewOf(payload), d.alice, d.carol.publicKey(), wrapGroupId, messageId, 90);
    // Unpacked so that a later case can alter the AES-GCM tag inside the wrap and pack it again.
    const WrappedEnvelope wrapped = WrappedEnvelope::decode(BridgeJSON::decode(ByteView(*Base64::decode(sealed.ciphertext))));

    // The envelope is a function, so it is built only when its case runs. The opener and the
    // expected sender are pointers into the shared devices and are not owned here.
    struct Case {
        const char* situation;
        std::function<StoredRelayEnvelope()> envelope;
        const DeviceIdentity* opener;
        const DevicePublicKey* expectedSender;
        std::string groupId;
        const char* expected;  // nullptr: opens to the payload
    };
    // In the last case carol's signature over alice's ciphertext is valid and carol is the
    // expected sender, so the outer checks pass. The wrap carries its own senderPublicKey, which
    // is still alice's, and that gives the sender sentence.
    const std::vector<Case> cases = {
        {"round trip", [&] { return stored(sealed); }, &d.bob, &d.alice.publicKey(), wrapGroupId, nullptr},
        {"changed nonce field (not bound)",
         [&] {
             // The binding takes group, message id, recipient and ciphertext, so a different nonce
             // field leaves the signature valid.
             auto e = stored(sealed);
             e.nonce = "other";
             return e;
         },
         &d.bob, &d.alice.publicKey(), wrapGroupId, nullptr},
        {"changed stored group id (the caller's is bound)",
         [&] {
             // Opening binds the group id given by the caller, so the stored one has no effect;
             // the reverse case, opened for grp_other, fails on the signature.
             auto e = stored(sealed);
             e.groupId = "grp_other";
             return e;
         },
         &d.bob, &d.alice.publicKey(), wrapGroupId, nullptr},
        {"changed relay id", [&] { return stored(sealed, "env-99"); }, &d.bob, &d.alice.publicKey(), wrapGroupId, nullptr},
        {"a time to live long passed (the relay enforces it, not opening)",
         [&] { return stored(RelayWrap::seal(viewOf(payload), d.alice, d.bob.publicKey(), wrapGroupId, messageId, 1)); }, &d.bob,
         &d.alice.publicKey(), wrapGroupId, nullptr},
        {"changed message id",
         [&] {
             auto e = stored(sealed);
             e.messageId += "x";
             return e;
         },
         &d.bob, &d.alice.publicKey(), wrapGroupId, signatureSentence},
        {"changed recipient key id",
         [&] {
             auto e = stored(sealed);
             // Opened by bob as before; the recipient id is bound, so the signature fails before
             // any decryption could show that his key still fits.
             e.recipientKeyId = d.carol.publicKey().keyID();
             return e;
         },
         &d.bob, &d.alice.publicKey(), wrapGroupId, signatureSentence},
        {"changed ciphertext",
         [&] {
             auto e = stored(sealed);
             // Still base64, and therefore a signature failure rather than a malformed ciphertext.
             e.ciphertext = flipped(e.ciphertext, 10);
             return e;
         },
         &d.bob, &d.alice.publicKey(), wrapGroupId, signatureSentence},
        {"changed signature",
         [&] {
             auto e = stored(sealed);
             // Position 5 is well inside the 88 characters, so the text still decodes to 64 bytes
             // and only the verification fails.
             e.signature = flipped(e.signature, 5);
             return e;
         },
         &d.bob, &d.alice.publicKey(), wrapGroupId, signatureSentence},
        {"a 63-byte signature",
         [&] {
             auto e = stored(sealed);
             Bytes raw = *Base64::decode(e.signature);
             // Leaves valid base64 of the wrong length. That is reported as a signature that does
             // not verify, whereas "-", which does not decode at all, is reported as malformed.
             raw.pop_back();
             e.signature = Base64::encode(raw);
             return e;
         },
         &d.bob, &d.alice.publicKey(), wrapGroupId, signatureSentence},
        {"opened for another group", [&] { return stored(sealed); }, &d.bob, &d.alice.publicKey(), "grp_other", signatureSentence},
        {"changed sender key id",
         [&] {
             auto e = stored(sealed);
             // The signature itself is untouched: the key id is compared with the expected
             // sender's, and that mismatch is what gets reported.
             e.senderKeyId = d.carol.publicKey().keyID();
             return e;
         },
         &d.bob, &d.alice.publicKey(), wrapGroupId, senderSentence},
        {"another expected sender", [&] { return stored(sealed); }, &d.bob, &d.carol.publicKey(), wrapGroupId, senderSentence},
        {"a plain tagged envelope's \"-\" signature",
         [&] {
             auto e = stored(sealed);
             // A lone "-" is not base64, so there are no bytes to verify.
             e.signature = "-";
             return e;
         },
         &d.bob, &d.alice.publicKey(), wrapGroupId, "The relay envelope is malformed: signature"},
        {"a signed ciphertext that is not base64", [&] { return signedBy(d.alice, "not base64!"); }, &d.bob, &d.alice.publicKey(),
         wrapGroupId, "The relay envelope is malformed: ciphertext"},
        {"signed base64 of something other than a wrapped envelope", [&] { return signedBy(d.alice, Base64::encode(viewOf(payload))); },
         &d.bob, &d.alice.publicKey(), wrapGroupId, "The relay envelope is malformed: wrapped envelope"},
        {"sealed to another device of the group", [&] { return stored(toCarol); }, &d.bob, &d.alice.publicKey(), wrapGroupId,
         unwrapSentence},
        {"the recipient's key id over another device's wrap",
         [&] { return signedBy(d.alice, toCarol.ciphertext, d.bob.publicKey().keyID()); }, &d.bob, &d.alice.publicKey(), wrapGroupId,
         unwrapSentence},
        {"a changed AES-GCM tag, signed again by the sender",
         [&] {
             WrappedEnvelope changed = wrapped;
             // One flipped bit is enough for AES-GCM to reject the message. Alice signs the
             // changed ciphertext again, since otherwise the outer signature would fail first and
             // the tag would not be reached.
             changed.tag[0] ^= 0x01;
             return signedBy(d.alice, Base64::encode(RelayWrap::encode(changed)));
         },
         &d.bob, &d.alice.publicKey(), wrapGroupId, unwrapSentence},
        {"another device's sealed message signed again as carol's own", [&] { return signedBy(d.carol, sealed.ciphertext); }, &d.bob,
         &d.carol.publicKey(), wrapGroupId, senderSentence},
    };

    for (const auto& c : cases) {
        try {
            // The envelope is built inside the try as well, so a failure while preparing a case is
            // reported under that case's name.
            const SecretBytes opened = RelayWrap::open(c.envelope(), *c.opener, *c.expectedSender, c.groupId);
            if (c.expected != nullptr) {
                // ADD_FAILURE records the problem without leaving the test, so the remaining cases
                // still run.
                ADD_FAILURE() << c.situation << " opened";
            } else {
                EXPECT_EQ(stringOf(opened.exposedView()), payload) << c.situation;
            }
        } catch (const std::exception& error) {
            if (c.expected == nullptr) {
                ADD_FAILURE() << c.situation << ": " << error.what();
            } else {
                EXPECT_STREQ(error.what(), c.expected) << c.situation;
            }
        }
    }
}

// Two seals with identical arguments are compared, so whatever differs between them comes from
// sealing itself.
TEST(RelayWrap, SealingFillsTheEnvelopeAndIsFreshEachTime) {
    Devices& d = devices();
    const RelayEnvelope first = RelayWrap::seal(viewOf(payload), d.alice, d.bob.publicKey(), wrapGroupId, messageId, 90);
    const RelayEnvelope second = RelayWrap::seal(viewOf(payload), d.alice, d.bob.publicKey(), wrapGroupId, messageId, 90);
    EXPECT_EQ(first.schemaVersion, "quillmark.relay-envelope.v1");
    EXPECT_EQ(first.groupId, wrapGroupId);
    EXPECT_EQ(first.messageId, messageId);
    EXPECT_EQ(first.senderKeyId, d.alice.publicKey().keyID());
    EXPECT_EQ(first.recipientKeyId, d.bob.publicKey().keyID());
    EXPECT_EQ(first.ttlSeconds, 90);
    // A 64-byte signature in base64: 64 bytes take 22 groups of three, the last one padded, and 22
    // * 4 = 88.
    EXPECT_EQ(first.signature.size(), 88u);
    // Without a tag the nonce field is the wrap's nonce: 16 characters that decode to 12 bytes.
    ASSERT_EQ(first.nonce.size(), 16u);
    EXPECT_EQ(Base64::decode(first.nonce)->size(), 12u);
    // Equal payload, keys and message id must still give different ciphertexts, and the signature
    // differs with them because it covers the ciphertext.
    EXPECT_NE(first.ciphertext, second.ciphertext);
    EXPECT_NE(first.nonce, second.nonce);
    EXPECT_NE(first.signature, second.signature);

    // The ciphertext is the base64 of the wrapped envelope's JSON with its keys sorted.
    const std::string json = stringOf(*Base64::decode(first.ciphertext));
    const std::vector<std::string> keys = {"\"ciphertext\"", "\"nonce\"",           "\"recipientKeyID\"",
                                           "\"salt\"",       "\"senderPublicKey\"", "\"tag\""};
    std::size_t at = 0;
    for (const auto& key : keys) {
        // Each search starts where the previous key was found, so a key that is present but out of
        // order is missed and fails the assertion.
        const auto found = json.find(key, at);
        ASSERT_NE(found, std::string::npos) << key << " in " << json;
        at = found;
    }

    const RelayEnvelope tagged =
        RelayWrap::seal(viewOf(payload), d.alice, d.bob.publicKey(), wrapGroupId, messageId, 172800, "peer-secret-reply");
    // A tag takes the place of the wrap's nonce in this field. Opening still works because the
    // wrapped envelope carries its own copy of the nonce.
    EXPECT_EQ(tagged.nonce, "peer-secret-reply");
    const SecretBytes opened = RelayWrap::open(stored(tagged), d.bob, d.alice.publicKey(), wrapGroupId);
    EXPECT_EQ(stringOf(opened.exposedView()), payload);
}

TEST(RelayWrap, SealingToAKeyOffTheCurveFailsWhole) {
    // 65 bytes beginning with 0x04 have the shape of an uncompressed point, so neither length nor
    // prefix gives the key away; the coordinates, all 0x01 bytes, are what is wrong.
    Bytes offCurve(65, 0x01);
    offCurve[0] = 0x04;
    try {
        // The key is constructed inside the try too, so the test passes whether the constructor or
        // the sealing refuses it.
        RelayWrap::seal(viewOf(payload), devices().alice, DevicePublicKey(offCurve), wrapGroupId, messageId, 90);
        ADD_FAILURE() << "sealed to a key off the curve";
    } catch (const DeviceIdentityError& error) {
        EXPECT_STREQ(error.what(), "The device public key is malformed.");
    }
}

TEST(RelayWrap, TheBindingIsTheLabelAndTheBoundFields) {
    // The fields are short and distinct, so a swapped order or a missing separator would show at
    // once.
    EXPECT_EQ(stringOf(RelayWrap::binding("g", "m", "devkey_r", "Q2k=")), "quillmark.relay.v1|g|m|devkey_r|Q2k=");
}

TEST(RelayEnvelope, JSONKeysAndLenientReading) {
    const RelayEnvelope envelope = RelayEnvelope::make("g", "m", "s", "r", "n", "c/+=", "-", 86400);
    // Keys come out sorted and the slash is escaped: in the raw string, c\/+= is literally a
    // backslash and a slash, while + and = stay as they are.
    EXPECT_EQ(stringOf(envelope.encode()),
              R"({"ciphertext":"c\/+=","group_id":"g","message_id":"m","nonce":"n","recipient_key_id":"r",)"
              R"("schema_version":"quillmark.relay-envelope.v1","sender_key_id":"s","signature":"-","ttl_seconds":86400})");
    // Reading undoes the escape, so "c/+=" comes back unchanged.
    EXPECT_EQ(RelayEnvelope::decode(envelope.encode()), envelope);

    // Another schema label and unknown keys still read; a missing key does not.
    const auto other = RelayEnvelope::decode(
        viewOf(R"({"schema_version":"quillmark.relay-envelope.v9","group_id":"g","message_id":"m","sender_key_id":"s",)"
               R"("recipient_key_id":"r","nonce":"n","ciphertext":"c","signature":"-","ttl_seconds":5,"extra":true})"));
    // The label is kept as it was read, not replaced by the current one.
    EXPECT_EQ(other.schemaVersion, "quillmark.relay-envelope.v9");
    EXPECT_EQ(other.ttlSeconds, 5);
    // Only group_id is present here, so the other required keys are missing and reading throws
    // instead of filling in defaults.
    EXPECT_THROW(RelayEnvelope::decode(viewOf(R"({"group_id":"g"})")), DocumentError);
}

}  // namespace
}  // namespace vantle
