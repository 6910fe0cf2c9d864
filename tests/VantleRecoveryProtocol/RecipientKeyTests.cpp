/*
 * Pins the scheme that wraps a 32-byte data key for the holder of a root. A P-256 key pair is
 * derived from the root, and wrap uses a second, seed-derived ephemeral pair to agree on a
 * wrapping key that seals the data key with AES-GCM. Unwrap takes either one entry or a list and
 * must tell a foreign root from an altered entry. The tests rebuild the derivations by hand, then
 * cover lengths, curve points, tampering, list selection and the strict JSON form. Inputs are
 * fixed bytes throughout, so each result is repeatable.
 */
#include "VantleRecoveryProtocol/RecipientKey.h"

#include "VantlePlatform/Crypto/Hkdf.h"
#include "VantlePlatform/Crypto/P256.h"
#include "VantleRecoveryProtocol/RecoveryVaultCrypto.h"
#include "support/HexBytes.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace vantle {
namespace {

using KeyCase = RecipientKeyError::Case;

Bytes filled(std::size_t count, std::uint8_t value) { return Bytes(count, value); }

using testing::fromHex;

// Runs the call and checks that it fails with the case and its fixed sentence.
void expectRecipientError(const std::function<void()>& call, KeyCase expected, const char* sentence) {
    // A call that returns normally reaches ADD_FAILURE, which records the failure without
    // throwing, so the handler below is not entered. Errors of another type pass through to the
    // test runner.
    try {
        call();
        ADD_FAILURE() << "expected the refusal \"" << sentence << "\"";
    } catch (const RecipientKeyError& error) {
        EXPECT_EQ(error.kind(), expected);
        EXPECT_STREQ(error.what(), sentence);
    }
}

// These sentences are repeated here as literals on purpose of comparison: a change to the wording
// of an error must be matched in this list or every test that expects it fails.
constexpr const char* invalidKeyMaterial = "A recipient key requires exactly 32 bytes of key material";
constexpr const char* invalidPublicKey = "The recipient public key is not a valid P-256 point";
constexpr const char* invalidEntry = "The recipient entry is invalid";
constexpr const char* notARecipient = "This Recovery Phrase is not one of this archive's recipients";
constexpr const char* authenticationFailed = "The recipient entry failed authentication";

// Members are initialised in the order they are declared. The recipient reads root, and wrap reads
// the data key, recipient, seed, nonce and additional data, so both must stay below the fields
// they use. Each buffer has its own fill byte, which makes a mixed-up argument change the outcome.
struct KeyFixture {
    Bytes root = filled(32, 0x11);
    Bytes otherRoot = filled(32, 0x22);
    Bytes dataKey = filled(32, 0xd0);
    Bytes seed = filled(32, 0x5e);
    Bytes nonce = filled(12, 0x4e);
    Bytes additionalData = bytesOf("{\"purpose\":\"phrase-folder-dek-wrap\"}");
    RecipientPublicKey recipient = RecipientKeyCrypto::publicKey(root);
    RecipientWrap wrap = RecipientKeyCrypto::wrap(dataKey, recipient, seed, nonce, additionalData);
};

TEST(RecipientKey, PublicKeyOfARootIsDeterministicAndNamedByItsDigest) {
    const Bytes root = filled(32, 0x01);
    const RecipientPublicKey first = RecipientKeyCrypto::publicKey(root);
    const RecipientPublicKey second = RecipientKeyCrypto::publicKey(root);
    EXPECT_EQ(first, second);
    EXPECT_EQ(std::hash<RecipientPublicKey>{}(first), std::hash<RecipientPublicKey>{}(second));
    // Stops the test on a wrong size, because the next check indexes the bytes. The 65 bytes are
    // the 0x04 tag of the uncompressed form followed by 32 bytes each for X and Y.
    ASSERT_EQ(first.x963Representation().size(), 65u);
    EXPECT_EQ(first.x963Representation()[0], 0x04);
    // The key id is the digest of the encoded public key, so it can be recomputed from the public
    // bytes alone, without the root.
    EXPECT_EQ(first.keyId(), RecoveryVaultCrypto::digest(first.x963Representation()));
    EXPECT_TRUE(RecoveryVaultProfile::validateDigest(first.keyId()));
    EXPECT_NE(RecipientKeyCrypto::publicKey(filled(32, 0x02)), first);
    // A public key read back from its bytes is the same key.
    EXPECT_EQ(RecipientPublicKey(first.x963Representation()), first);
}

TEST(RecipientKey, DerivationFollowsTheFixedLabels) {
    // Another implementation must reach the same key from the same root: the recipient key is
    // the first HKDF candidate under "vantle.recipient-key.v1" with the info "p256|0".
    const Bytes root = filled(32, 0x33);
    const SecretBytes candidate =
        HkdfSha256::deriveKey(HkdfInputKey(SecretBytes(root)), viewOf("vantle.recipient-key.v1"), viewOf("p256|0"), 32);
    // The expected key below is built from the first candidate only, so the comparison has meaning
    // only if that candidate is a usable scalar. Fatal, because the next line builds a private key
    // from it.
    ASSERT_TRUE(P256KeyAgreementPrivateKey::isValidScalar(candidate.exposedView()));
    const P256KeyAgreementPrivateKey expected = P256KeyAgreementPrivateKey::fromRaw(candidate.exposedView());
    EXPECT_EQ(RecipientKeyCrypto::publicKey(root).x963Representation(), expected.publicKey().x963Representation());

    // The same 32 bytes used as an ephemeral seed give a different key.
    const KeyFixture f;
    // Passes the root in the seed position. Its ephemeral derivation uses another label, which
    // keeps the two private keys apart even when their input bytes are the same.
    const RecipientWrap wrap = RecipientKeyCrypto::wrap(f.dataKey, f.recipient, root, f.nonce, f.additionalData);
    EXPECT_NE(wrap.ephemeralPublicKey(), expected.publicKey().x963Representation());
    const SecretBytes ephemeralCandidate =
        HkdfSha256::deriveKey(HkdfInputKey(SecretBytes(root)), viewOf("vantle.recipient-wrap.ephemeral.v1"), viewOf("p256|0"), 32);
    EXPECT_EQ(wrap.ephemeralPublicKey(),
              P256KeyAgreementPrivateKey::fromRaw(ephemeralCandidate.exposedView()).publicKey().x963Representation());

    // The wrapping key's info is the canonical four-member document.
    const Bytes agreement = filled(32, 0x77);
    // Written out by hand with the members in alphabetical order and no spaces, since a single
    // different byte would give another key. Including the ephemeral key and the recipient's key
    // id ties the wrapping key to both.
    const std::string info = std::string("{\"algorithmProfile\":\"VTRW1-ECDH-P256-HKDF-SHA256-AES-256-GCM\",") +
                             "\"ephemeralPublicKey\":\"" + Base64URL::encode(wrap.ephemeralPublicKey()) + "\"," + "\"recipientKeyId\":\"" +
                             f.recipient.keyId() + "\"," + "\"schemaVersion\":\"vantle.recipient-wrap.v1\"}";
    const SecretBytes expectedKey =
        HkdfSha256::deriveKey(HkdfInputKey(SecretBytes(agreement)), viewOf("vantle.recipient-wrap.v1"), viewOf(info), 32);
    const SecretBytes key = RecipientKeyCrypto::detail::wrappingKey(agreement, f.recipient.keyId(), wrap.ephemeralPublicKey());
    EXPECT_TRUE(key.equals(expectedKey));
}

TEST(RecipientKey, ScalarCheckRefusesZeroAndEverythingFromTheGroupOrderUp) {
    // The order of the P-256 group; valid private scalars run from 1 to one less than this value.
    const Bytes order = fromHex("FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551");
    Bytes belowOrder = order;
    // The last byte is 0x51, so stepping to 0x50 or 0x52 needs no borrow or carry and changing
    // this one byte is enough.
    belowOrder.back() -= 1;
    Bytes aboveOrder = order;
    aboveOrder.back() += 1;
    Bytes one = filled(32, 0);
    one.back() = 1;
    struct Row {
        const char* situation;
        Bytes candidate;
        bool valid;
    };
    // Values are read as big-endian numbers, so "one" is 31 zero bytes and then 1. The 31-byte and
    // 33-byte rows fail on length alone.
    const std::vector<Row> rows = {
        {"zero", filled(32, 0), false},        {"the group order", order, false},         {"one above the order", aboveOrder, false},
        {"all ones", filled(32, 0xff), false}, {"one below the order", belowOrder, true}, {"one", one, true},
        {"31 bytes", filled(31, 0x01), false}, {"33 bytes", filled(33, 0x01), false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(RecipientKeyCrypto::detail::isValidScalar(row.candidate), row.valid) << row.situation;
    }
}

TEST(RecipientKey, KeyMaterialOfTheWrongLengthIsRefused) {
    const KeyFixture f;
    // The short and long roots use the fixture's own fill byte, yet the expected error is about
    // key material and not about a missing recipient. Length must therefore be checked before
    // entries are matched, in the single and the list form of unwrap alike.
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"public key of a 31-byte root", [&] { RecipientKeyCrypto::publicKey(filled(31, 1)); }},
        {"public key of a 33-byte root", [&] { RecipientKeyCrypto::publicKey(filled(33, 1)); }},
        {"unwrap one with a 31-byte root", [&] { RecipientKeyCrypto::unwrap(f.wrap, filled(31, 0x11), f.additionalData); }},
        {"unwrap a list with a 33-byte root",
         [&] { RecipientKeyCrypto::unwrap(std::vector<RecipientWrap>{f.wrap}, filled(33, 0x11), f.additionalData); }},
        {"wrap a 31-byte key", [&] { RecipientKeyCrypto::wrap(filled(31, 1), f.recipient, f.seed, f.nonce, f.additionalData); }},
        {"wrap with a 16-byte seed", [&] { RecipientKeyCrypto::wrap(f.dataKey, f.recipient, filled(16, 1), f.nonce, f.additionalData); }},
    };
    for (const auto& [situation, call] : calls) {
        SCOPED_TRACE(situation);
        expectRecipientError(call, KeyCase::invalidKeyMaterial, invalidKeyMaterial);
    }
}

TEST(RecipientKey, PublicKeyBytesMustBeAPointOfTheCurve) {
    const Bytes valid = RecipientKeyCrypto::publicKey(filled(32, 0x44)).x963Representation();
    Bytes offCurve = valid;
    // Changes the last byte of Y and leaves X alone, so the length and tag stay right and only a
    // check of the curve equation can catch it.
    offCurve[64] ^= 0x01;
    Bytes compressedTag = valid;
    // The tag 0x02 announces a compressed point, which has 33 bytes, so it contradicts the 65
    // bytes given here.
    compressedTag[0] = 0x02;
    // X and Y are both zero. That pair does not satisfy the P-256 equation, whose constant term is
    // not zero.
    Bytes origin = filled(65, 0);
    origin[0] = 0x04;
    const std::vector<std::pair<const char*, Bytes>> rows = {
        {"64 bytes", Bytes(valid.begin(), valid.end() - 1)},
        {"66 bytes",
         [&] {
             // Built in a lambda called on the spot, so the copy can be extended inside the
             // initialiser list while valid stays unchanged for the other rows.
             Bytes b = valid;
             b.push_back(0);
             return b;
         }()},
        {"65 bytes off the curve", offCurve},
        {"65 bytes with a compressed-form tag", compressedTag},
        {"the origin", origin},
    };
    for (const auto& [situation, bytes] : rows) {
        SCOPED_TRACE(situation);
        // The variable needs its name: without it, the statement would declare a new object called
        // bytes instead of passing the row's bytes to the constructor.
        expectRecipientError([&] { RecipientPublicKey key(bytes); }, KeyCase::invalidPublicKey, invalidPublicKey);
    }
}

TEST(RecipientKey, AWrappedKeyUnwrapsOnlyWithItsRoot) {
    const KeyFixture f;
    const SecretBytes unwrapped = RecipientKeyCrypto::unwrap(f.wrap, f.root, f.additionalData);
    EXPECT_TRUE(unwrapped.equals(f.dataKey));
    EXPECT_EQ(f.wrap.recipientKeyId(), f.recipient.keyId());
    EXPECT_NE(Bytes(f.wrap.wrappedKey().ciphertext()), f.dataKey);

    // A wrong root must be reported as not being a recipient and not as failed authentication, so
    // a caller can tell a different phrase from a damaged entry.
    expectRecipientError([&] { RecipientKeyCrypto::unwrap(f.wrap, f.otherRoot, f.additionalData); }, KeyCase::notARecipient, notARecipient);

    // Wrapping is a function of its inputs; the ephemeral key depends on the seed alone.
    EXPECT_EQ(RecipientKeyCrypto::wrap(f.dataKey, f.recipient, f.seed, f.nonce, f.additionalData), f.wrap);
    // Everything but the seed changes here, and the ephemeral key must still match. It follows
    // that a caller needs a fresh seed for each wrap: the same seed and recipient give the same
    // wrapping key, and with a repeated nonce AES-GCM would run twice under one key and nonce.
    const RecipientWrap otherInputs =
        RecipientKeyCrypto::wrap(filled(32, 0x01), RecipientKeyCrypto::publicKey(f.otherRoot), f.seed, filled(12, 0x02), bytesOf("other"));
    EXPECT_EQ(otherInputs.ephemeralPublicKey(), f.wrap.ephemeralPublicKey());
    const RecipientWrap otherSeed = RecipientKeyCrypto::wrap(f.dataKey, f.recipient, filled(32, 0x5f), f.nonce, f.additionalData);
    EXPECT_NE(otherSeed.ephemeralPublicKey(), f.wrap.ephemeralPublicKey());
}

TEST(RecipientKey, AnyChangeToAWrapOrItsAdditionalDataFailsAuthentication) {
    const KeyFixture f;
    const AeadBox& box = f.wrap.wrappedKey();
    // Swaps only the sealed box and keeps the key id and ephemeral key. The entry still names this
    // root's key, so the refusal has to come from authentication.
    auto withBox = [&](Bytes ciphertext, Bytes nonce, Bytes tag) {
        return RecipientWrap(f.wrap.recipientKeyId(), f.wrap.ephemeralPublicKey(),
                             RecoveryVaultCrypto::box(std::move(ciphertext), std::move(nonce), std::move(tag)));
    };
    std::vector<std::pair<std::string, RecipientWrap>> tampered;
    // Every byte gets its own case, here and in the two loops below, so a byte left out of
    // authentication would show up by its position.
    for (std::size_t i = 0; i < box.ciphertext().size(); ++i) {
        Bytes c = box.ciphertext();
        c[i] ^= 0x80;
        tampered.emplace_back("ciphertext byte " + std::to_string(i), withBox(c, box.nonce(), box.tag()));
    }
    for (std::size_t i = 0; i < box.nonce().size(); ++i) {
        Bytes n = box.nonce();
        n[i] ^= 0x01;
        tampered.emplace_back("nonce byte " + std::to_string(i), withBox(box.ciphertext(), n, box.tag()));
    }
    for (std::size_t i = 0; i < box.tag().size(); ++i) {
        Bytes t = box.tag();
        t[i] ^= 0x01;
        tampered.emplace_back("tag byte " + std::to_string(i), withBox(box.ciphertext(), box.nonce(), t));
    }
    // The replacement is a genuine curve point, so it cannot be refused as malformed. It changes
    // both the agreed secret and the info text, which yields another wrapping key, and the tag no
    // longer verifies.
    tampered.emplace_back(
        "another valid ephemeral point",
        RecipientWrap(f.wrap.recipientKeyId(), RecipientKeyCrypto::publicKey(filled(32, 0x99)).x963Representation(), box));
    for (const auto& [situation, wrap] : tampered) {
        SCOPED_TRACE(situation);
        expectRecipientError([&] { RecipientKeyCrypto::unwrap(wrap, f.root, f.additionalData); }, KeyCase::authenticationFailed,
                             authenticationFailed);
    }

    // The additional data is not stored in the entry; the caller supplies it again when
    // unwrapping. One flipped bit, or leaving it empty, must fail just as a damaged box does.
    Bytes otherData = f.additionalData;
    otherData.back() ^= 0x01;
    expectRecipientError([&] { RecipientKeyCrypto::unwrap(f.wrap, f.root, otherData); }, KeyCase::authenticationFailed,
                         authenticationFailed);
    expectRecipientError([&] { RecipientKeyCrypto::unwrap(f.wrap, f.root, Bytes{}); }, KeyCase::authenticationFailed, authenticationFailed);
}

TEST(RecipientKey, UnwrapFromAListPicksExactlyThisRootsEntry) {
    const KeyFixture f;
    // Carries the same data key as the fixture's entry, while the third entry carries a different
    // one, so opening the third by mistake would be noticed.
    const RecipientWrap forOther =
        RecipientKeyCrypto::wrap(f.dataKey, RecipientKeyCrypto::publicKey(f.otherRoot), filled(32, 0x61), f.nonce, f.additionalData);
    const RecipientWrap forThird = RecipientKeyCrypto::wrap(filled(32, 0x03), RecipientKeyCrypto::publicKey(filled(32, 0x33)),
                                                            filled(32, 0x62), f.nonce, f.additionalData);

    // This root's entry stands in the middle, so code that simply took the first or the last entry
    // would fail.
    const SecretBytes key = RecipientKeyCrypto::unwrap(std::vector<RecipientWrap>{forThird, f.wrap, forOther}, f.root, f.additionalData);
    EXPECT_TRUE(key.equals(f.dataKey));

    expectRecipientError(
        [&] {
            RecipientKeyCrypto::unwrap(std::vector<RecipientWrap>{forOther, forThird}, f.root, f.additionalData);
        },
        KeyCase::notARecipient, notARecipient);
    // An empty list gives the same answer as a list without a match; it is not treated as
    // malformed.
    expectRecipientError([&] { RecipientKeyCrypto::unwrap(std::vector<RecipientWrap>{}, f.root, f.additionalData); },
                         KeyCase::notARecipient, notARecipient);
    // Two entries for this root are refused even though each would open.
    const RecipientWrap second = RecipientKeyCrypto::wrap(f.dataKey, f.recipient, filled(32, 0x63), f.nonce, f.additionalData);
    expectRecipientError(
        [&] {
            RecipientKeyCrypto::unwrap(std::vector<RecipientWrap>{f.wrap, second}, f.root, f.additionalData);
        },
        KeyCase::invalidEntry, invalidEntry);
}

TEST(RecipientKey, JSONFormRoundTripsAndDecodingIsStrict) {
    const KeyFixture f;
    // Kept in a variable because decode takes a pointer, and because the members reference below
    // points into it.
    const StrictJSONValue json = f.wrap.json();
    EXPECT_EQ(RecipientWrap::decode(&json), f.wrap);
    // Fixes the exact five members in sorted order, with the binary values as base64url text.
    EXPECT_EQ(stringOf(json.canonicalData()), "{\"ciphertext\":\"" + Base64URL::encode(f.wrap.wrappedKey().ciphertext()) +
                                                  "\",\"ephemeralPublicKey\":\"" + Base64URL::encode(f.wrap.ephemeralPublicKey()) +
                                                  "\",\"nonce\":\"" + Base64URL::encode(f.wrap.wrappedKey().nonce()) +
                                                  "\",\"recipientKeyId\":\"" + f.wrap.recipientKeyId() + "\",\"tag\":\"" +
                                                  Base64URL::encode(f.wrap.wrappedKey().tag()) + "\"}");

    const StrictJSONValue::Object& members = *json.object();
    // Works on a copy, so each row below holds one fault and starts from the valid entry.
    auto changed = [&](const std::function<void(StrictJSONValue::Object&)>& change) {
        StrictJSONValue::Object copy = members;
        change(copy);
        return StrictJSONValue(std::move(copy));
    };
    std::string upperKeyId = f.wrap.recipientKeyId();
    // Leaves the seven characters of "sha256:" alone, so only the case of the hexadecimal digits
    // is wrong.
    for (std::size_t i = 7; i < upperKeyId.size(); ++i) upperKeyId[i] = static_cast<char>(std::toupper(upperKeyId[i]));
    // The set of members, their types and their decoded lengths are all exact: 32 bytes of
    // ciphertext are accepted, while 31 and 33 are not. Padding is refused even though the padded
    // tag holds the right bytes, so a value has just one accepted spelling.
    const std::vector<std::pair<const char*, StrictJSONValue>> rows = {
        {"a sixth member", changed([](auto& o) { o.emplace("extra", "x"); })},
        {"a missing member", changed([](auto& o) { o.erase("tag"); })},
        {"a non-string value", changed([](auto& o) { o.insert_or_assign("nonce", StrictJSONValue(12)); })},
        {"a 31-byte ciphertext", changed([](auto& o) { o.insert_or_assign("ciphertext", Base64URL::encode(Bytes(31, 1))); })},
        {"a 33-byte ciphertext", changed([](auto& o) { o.insert_or_assign("ciphertext", Base64URL::encode(Bytes(33, 1))); })},
        {"an 11-byte nonce", changed([](auto& o) { o.insert_or_assign("nonce", Base64URL::encode(Bytes(11, 1))); })},
        {"a padded tag", changed([&](auto& o) { o.insert_or_assign("tag", Base64URL::encode(f.wrap.wrappedKey().tag()) + "=="); })},
        {"an ephemeral key off the curve", changed([&](auto& o) {
             // Decoding reports this as an invalid entry, whereas the RecipientPublicKey
             // constructor reports such bytes as an invalid public key.
             Bytes e = f.wrap.ephemeralPublicKey();
             e[64] ^= 1;
             o.insert_or_assign("ephemeralPublicKey", Base64URL::encode(e));
         })},
        {"an upper-case key id", changed([&](auto& o) { o.insert_or_assign("recipientKeyId", upperKeyId); })},
        {"an array", StrictJSONValue(StrictJSONValue::Array{})},
    };
    for (const auto& [situation, value] : rows) {
        SCOPED_TRACE(situation);
        expectRecipientError([&] { RecipientWrap::decode(&value); }, KeyCase::invalidEntry, invalidEntry);
    }
    // A null pointer is an accepted argument and is refused like any malformed entry, so a caller
    // can pass on the result of a failed member lookup.
    expectRecipientError([&] { RecipientWrap::decode(nullptr); }, KeyCase::invalidEntry, invalidEntry);
}

}  // namespace
}  // namespace vantle
