/*
 * Checks how one device seals a secret for another: who can open the envelope, how its key is
 * derived, and what a change to its fields does. The sender's private key and the recipient's
 * public key give a shared secret, HKDF turns it into an AES-256-GCM key with a fresh salt, and
 * unwrap repeats this from the recipient's side. Refusals arrive as DeviceIdentityError, which
 * sentenceOf turns into text so that the tests compare both kind and message. The last test sends
 * an envelope through JSON and opens it again.
 */
#include "VantleDeviceProtocol/DeviceIdentity.h"
#include "VantleDeviceProtocol/DeviceIdentityError.h"
#include "VantleDeviceProtocol/WrappedEnvelope.h"
#include "VantlePlatform/Crypto/Hkdf.h"
#include "VantlePlatform/Crypto/AesGcm.h"
#include "VantlePlatform/Crypto/P256.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace vantle {
namespace {

// Returns the message of the DeviceIdentityError that step throws, after checking its kind. If
// step returns normally, the kind check is not reached, and the caller's comparison fails on "no
// error" instead. An exception of another type passes through to the test framework.
std::string sentenceOf(const std::function<void()>& step, DeviceIdentityError::Case expected) {
    try {
        step();
    } catch (const DeviceIdentityError& error) {
        EXPECT_EQ(error.kind(), expected);
        return error.what();
    }
    return "no error";
}

// A wrong recipient, a changed field and a wrong length share this sentence, so the message does
// not reveal which check refused the envelope.
const char* const unwrapFailed = "The envelope could not be authenticated with this device key.";

TEST(WrappedEnvelope, OpensOnlyForItsRecipient) {
    const DeviceIdentity alice;
    const DeviceIdentity bob;
    const DeviceIdentity carol;
    const Bytes plaintext = bytesOf("custody root material");
    const WrappedEnvelope envelope = alice.wrap(plaintext, bob.publicKey());
    EXPECT_EQ(envelope.senderPublicKey, alice.publicKey());
    EXPECT_EQ(envelope.recipientKeyID, bob.publicKey().keyID());
    EXPECT_EQ(envelope.salt.size(), 32u);
    EXPECT_EQ(envelope.nonce.size(), 12u);
    EXPECT_EQ(envelope.tag.size(), 16u);
    // GCM adds no padding, so the ciphertext is as long as the plaintext and shows its length; the
    // tag is a field of its own.
    EXPECT_EQ(envelope.ciphertext.size(), plaintext.size());
    EXPECT_TRUE(bob.unwrap(envelope).equals(plaintext));

    // Alice is refused too, although she sealed the envelope: unwrap serves the recipient's side
    // only.
    for (const DeviceIdentity* stranger : {&alice, &carol}) {
        EXPECT_EQ(sentenceOf([&] { (void)stranger->unwrap(envelope); }, DeviceIdentityError::Case::unwrapFailed), unwrapFailed);
    }
    // Even when the stranger claims the recipient id, the binding and the agreement differ.
    WrappedEnvelope readdressed = envelope;
    readdressed.recipientKeyID = carol.publicKey().keyID();
    EXPECT_EQ(sentenceOf([&] { (void)carol.unwrap(readdressed); }, DeviceIdentityError::Case::unwrapFailed), unwrapFailed);

    // Sender and recipient may be the same device; the agreement then runs between its private key
    // and its own public key.
    const WrappedEnvelope toSelf = alice.wrap(plaintext, alice.publicKey());
    EXPECT_TRUE(alice.unwrap(toSelf).equals(plaintext));
    // An empty secret is allowed. There is nothing to encrypt, but the 16-byte tag still
    // authenticates the envelope, and opening it gives zero bytes, not an error.
    const WrappedEnvelope empty = alice.wrap(Bytes{}, bob.publicKey());
    EXPECT_TRUE(empty.ciphertext.empty());
    EXPECT_EQ(empty.tag.size(), 16u);
    EXPECT_EQ(bob.unwrap(empty).size(), 0u);

    // The agreement between the same two devices yields the same shared secret each time. The
    // fresh salt is what gives each envelope its own key, so sealing the same text twice shows no
    // repetition.
    const WrappedEnvelope again = alice.wrap(plaintext, bob.publicKey());
    EXPECT_NE(again.salt, envelope.salt);
    EXPECT_NE(again.nonce, envelope.nonce);
    EXPECT_NE(again.ciphertext, envelope.ciphertext);
}

// The key schedule written out from the platform's primitives: ECDH x-coordinate, HKDF-SHA256
// with the envelope's salt and the two key ids, AES-256-GCM without additional data.
TEST(WrappedEnvelope, KeyScheduleIsTheDocumentedOne) {
    const DeviceIdentity alice;
    const DeviceIdentity bob;
    const WrappedEnvelope envelope = alice.wrap(bytesOf("hello"), bob.publicKey());
    // Takes the recipient's side with Bob's private key and Alice's public key. Alice reached the
    // same secret from her private key and Bob's public one.
    const auto agreement = P256KeyAgreementPrivateKey::fromRaw(bob.rawPrivateKey().exposedView());
    const HkdfInputKey shared(agreement.sharedSecret(P256PublicKey::fromX963(alice.publicKey().x963())));
    // The sender's id comes first, then the recipient's. Swapping them would derive another key,
    // so an envelope from Alice to Bob is distinct from one in the opposite direction even under
    // the same salt.
    const std::string info = "quillmark.wrap.v1|" + alice.publicKey().keyID() + "|" + bob.publicKey().keyID();
    EXPECT_EQ(stringOf(WrappedEnvelope::binding(alice.publicKey().keyID(), bob.publicKey().keyID())), info);
    // 32 bytes of output select AES-256.
    const AesGcmKey key(HkdfSha256::deriveKey(shared, envelope.salt, viewOf(info), 32));
    // The empty view means no additional data. The two ids are bound through the key derivation
    // above, not through the GCM tag directly.
    EXPECT_TRUE(AesGcm::open(envelope.ciphertext, envelope.tag, key, envelope.nonce, ByteView()).equals(bytesOf("hello")));
}

TEST(WrappedEnvelope, EveryAlterationIsRefused) {
    const DeviceIdentity alice;
    const DeviceIdentity bob;
    const DeviceIdentity mallory;
    const WrappedEnvelope envelope = alice.wrap(bytesOf("a secret value"), bob.publicKey());
    // Flipping the lowest bit moves y by one. For a given x the curve has only y and p - y, so the
    // new point is practically certain to lie off it, while the length and the leading 0x04 stay
    // right.
    Bytes offCurve = alice.publicKey().x963();
    offCurve.back() ^= 0x01;
    std::string upperCaseID = envelope.recipientKeyID;
    // Turns the leading "devkey_" into "DEVKEY_" as well. The id must match exactly, so this
    // counts as another recipient.
    for (char& c : upperCaseID) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    const struct {
        const char* situation;
        std::function<void(WrappedEnvelope&)> alter;
        DeviceIdentityError::Case expected;
    } rows[] = {
        {"one bit of the salt", [](WrappedEnvelope& e) { e.salt[5] ^= 0x01; }, DeviceIdentityError::Case::unwrapFailed},
        {"one bit of the nonce", [](WrappedEnvelope& e) { e.nonce[0] ^= 0x80; }, DeviceIdentityError::Case::unwrapFailed},
        {"one bit of the ciphertext", [](WrappedEnvelope& e) { e.ciphertext[3] ^= 0x01; }, DeviceIdentityError::Case::unwrapFailed},
        {"one bit of the tag", [](WrappedEnvelope& e) { e.tag[15] ^= 0x01; }, DeviceIdentityError::Case::unwrapFailed},
        {"a shorter salt", [](WrappedEnvelope& e) { e.salt.pop_back(); }, DeviceIdentityError::Case::unwrapFailed},
        // HMAC pads its key with zeros, so this salt derives the envelope's own key: only its length
        // tells it apart (as a shorter salt that dropped a final zero byte, one envelope in 256).
        {"a zero byte after the salt", [](WrappedEnvelope& e) { e.salt.push_back(0x00); }, DeviceIdentityError::Case::unwrapFailed},
        {"an 11-byte nonce", [](WrappedEnvelope& e) { e.nonce.pop_back(); }, DeviceIdentityError::Case::unwrapFailed},
        {"a 15-byte tag", [](WrappedEnvelope& e) { e.tag.pop_back(); }, DeviceIdentityError::Case::unwrapFailed},
        {"another valid sender key", [&](WrappedEnvelope& e) { e.senderPublicKey = mallory.publicKey(); },
         DeviceIdentityError::Case::unwrapFailed},
        {"the recipient id in upper case", [&](WrappedEnvelope& e) { e.recipientKeyID = upperCaseID; },
         DeviceIdentityError::Case::unwrapFailed},
        {"a sender key off the curve", [&](WrappedEnvelope& e) { e.senderPublicKey = DevicePublicKey(offCurve); },
         DeviceIdentityError::Case::invalidPublicKey},
    };
    for (const auto& row : rows) {
        // Each row starts from the intact envelope, so a refusal can come only from that row's own
        // change.
        WrappedEnvelope altered = envelope;
        row.alter(altered);
        // A sender key off the curve is the one case with its own sentence. It is refused when the
        // envelope is opened: building the DevicePublicKey in the row does not throw.
        const char* sentence =
            row.expected == DeviceIdentityError::Case::unwrapFailed ? unwrapFailed : "The device public key is malformed.";
        EXPECT_EQ(sentenceOf([&] { (void)bob.unwrap(altered); }, row.expected), sentence) << row.situation;
    }

    // Sealing applies the same rule to the recipient's key. The three values fail in different
    // ways: right length but off the curve, one byte short of 65 despite the leading 0x04, and
    // empty.
    for (const Bytes& bad : {offCurve, Bytes(64, 0x04), Bytes{}}) {
        EXPECT_EQ(sentenceOf([&] { (void)alice.wrap(bytesOf("x"), DevicePublicKey(bad)); }, DeviceIdentityError::Case::invalidPublicKey),
                  "The device public key is malformed.");
    }
}

TEST(WrappedEnvelope, JSONRoundTripStillOpens) {
    const DeviceIdentity alice;
    const DeviceIdentity bob;
    const WrappedEnvelope envelope = alice.wrap(bytesOf("over the relay"), bob.publicKey());
    const std::string text = BridgeJSON::encodeString(envelope.toJSON());
    // Equal positions mean that the value follows its field name at once and starts with
    // "devkey_", so the text has no space after the colon.
    EXPECT_EQ(text.find("\"recipientKeyID\":\"devkey_"), text.find("\"recipientKeyID\""));
    EXPECT_LT(text.find("\"ciphertext\""), text.find("\"nonce\"")) << "keys are sorted";
    const WrappedEnvelope decoded = WrappedEnvelope::decode(BridgeJSON::decode(text));
    EXPECT_EQ(decoded, envelope);
    EXPECT_TRUE(bob.unwrap(decoded).equals(bytesOf("over the relay")));

    // Decoding is strict about absent fields and lenient about unknown ones: without the tag it
    // throws, while an added field is dropped and the result still equals the original envelope.
    nlohmann::json missing = nlohmann::json::parse(text);
    missing.erase("tag");
    EXPECT_THROW(WrappedEnvelope::decode(missing), DocumentError);
    nlohmann::json extra = nlohmann::json::parse(text);
    extra["relayHint"] = "ignored";
    EXPECT_EQ(WrappedEnvelope::decode(extra), envelope);
}

}  // namespace
}  // namespace vantle
