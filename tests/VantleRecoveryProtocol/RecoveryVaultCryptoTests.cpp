/*
 * Fixes the behaviour of the primitives beneath the recovery vault: digests, salt and box checks,
 * AES-256-GCM sealing, HMAC, HKDF and the error type they throw. Known answers hold the results in
 * place, and tables of near misses show where each refusal begins. The refusal tests go through
 * vaultErrorOf, which turns a thrown error into a value whose kind and sentence can be compared.
 * Input of the wrong shape gives an "invalid" error with its own sentence, while a box that fails
 * to open gives one and the same authentication error whichever part was changed.
 */
#include "VantleRecoveryProtocol/RecoveryVaultCrypto.h"

#include "VantlePlatform/Crypto/Hex.h"
#include "support/HexBytes.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace vantle;

namespace {

using vantle::testing::fromHex;

// Runs the operation and returns the RecoveryVaultError it throws. An exception of another type is
// not caught here and reaches the test framework.
template <typename F>
RecoveryVaultError vaultErrorOf(F&& operation) {
    try {
        operation();
    } catch (const RecoveryVaultError& error) {
        return error;
    }
    // ADD_FAILURE records the failure and carries on, which is needed in a function that returns a
    // value; FAIL works only in functions returning void. The error returned next matches none of
    // the expected sentences.
    ADD_FAILURE() << "expected a RecoveryVaultError";
    return RecoveryVaultError::invalid("<none>");
}

}  // namespace

// ---- digests ----

TEST(RecoveryVaultCryptoDigest, EmptyBytesGiveTheKnownDigest) {
    const std::string digest = RecoveryVaultCrypto::digest({});
    EXPECT_EQ(digest, "sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // Seven characters of prefix and 64 hex digits make 71.
    EXPECT_EQ(digest.size(), 71u);
    EXPECT_TRUE(RecoveryVaultProfile::validateDigest(digest));
    EXPECT_EQ(RecoveryVaultCrypto::digest(bytesOf("abc")), "sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Only the form is checked, not whether the digits belong to some content, so the cases may change
// digits freely.
TEST(RecoveryVaultCryptoDigest, ValidateDigestAcceptsOnlyTheLowerCaseForm) {
    const std::string good = "sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    std::string upperHex = good;
    // Starts after the seven-character prefix, so that the case of the hex digits is the only
    // thing wrong.
    for (std::size_t i = 7; i < upperHex.size(); ++i)
        upperHex[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upperHex[i])));
    std::string oneUpper = good;
    // Index 70 is the last of the 71 characters, which a loop ending one step early would miss.
    oneUpper[70] = 'F';
    std::string nonASCII = good.substr(0, 70) + "\xc3\xa9";  // 71 characters, 72 bytes

    // The cases stay close to the valid form: 63 and 65 digits lie on either side of 64, and the
    // text ending in "g" has the right prefix and length with one character out of range.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {upperHex, "upper-case hex"},
        {oneUpper, "one upper-case digit"},
        {"SHA256:" + good.substr(7), "upper-case prefix"},
        {good.substr(7), "no prefix"},
        {good.substr(0, 70), "63 digits"},
        {good + "0", "65 digits"},
        {"sha256:" + std::string(63, '0') + "g", "a letter beyond f"},
        {"sha512:" + good.substr(7), "another prefix"},
        {nonASCII, "non-ASCII last character"},
        {"", "empty"},
    };
    EXPECT_TRUE(RecoveryVaultProfile::validateDigest(good));
    for (const auto& [text, situation] : refused) EXPECT_FALSE(RecoveryVaultProfile::validateDigest(text)) << situation;
}

// ---- salts and boxes ----

TEST(RecoveryVaultCryptoSalt, SaltRule) {
    // A salt must have exactly 32 bytes, at least one of them not zero. Here only the last byte is
    // set, so a check that looked at just the first bytes would wrongly refuse it.
    Bytes lastOne(32, 0);
    lastOne[31] = 0x01;
    const std::vector<std::tuple<Bytes, bool, std::string>> cases = {
        {Bytes(32, 0), false, "32 zero bytes"},     {Bytes(31, 1), false, "31 bytes"},
        {Bytes(33, 1), false, "33 bytes"},          {Bytes{}, false, "empty"},
        {lastOne, true, "31 zero bytes then 0x01"}, {Bytes(32, 0xff), true, "32 x 0xFF"},
    };
    // The box itself is valid, so a refusal in the loop can only come from the salt.
    const AeadBox box = RecoveryVaultCrypto::box({}, Bytes(12, 0), Bytes(16, 0));
    // The predicate and the constructor are tried on the same salts, so the two cannot drift
    // apart.
    for (const auto& [salt, valid, situation] : cases) {
        EXPECT_EQ(RecoveryVaultCrypto::detail::validSalt(salt), valid) << situation;
        if (valid) {
            EXPECT_NO_THROW(RecoverySaltedAEADBox(box, salt)) << situation;
        } else {
            const RecoveryVaultError error = vaultErrorOf([&] { RecoverySaltedAEADBox(box, salt); });
            EXPECT_EQ(error, RecoveryVaultError::invalid("Recovery KDF salt is invalid")) << situation;
            EXPECT_STREQ(error.what(), "Recovery KDF salt is invalid");
        }
    }
}

// A box needs a 12-byte nonce and a 16-byte tag, while the ciphertext may have any length, zero
// included. Nothing is decrypted at this point, so made-up contents are accepted.
TEST(AeadBox, ChecksNonceAndTagLengthsOnly) {
    EXPECT_NO_THROW(RecoveryVaultCrypto::box({}, Bytes(12, 0), Bytes(16, 0)));
    EXPECT_NO_THROW(RecoveryVaultCrypto::box(Bytes(1000, 1), Bytes(12, 0), Bytes(16, 0)));
    // The first four pairs are off by one in a single length; the last has both empty.
    const std::vector<std::pair<std::size_t, std::size_t>> bad = {{11, 16}, {13, 16}, {12, 15}, {12, 17}, {0, 0}};
    for (const auto& [nonce, tag] : bad) {
        const RecoveryVaultError error = vaultErrorOf([&] { RecoveryVaultCrypto::box({}, Bytes(nonce, 0), Bytes(tag, 0)); });
        EXPECT_EQ(error.kind(), RecoveryVaultError::Case::invalid);
        EXPECT_STREQ(error.what(), "Recovery AEAD nonce or tag length is invalid") << nonce << "/" << tag;
    }
}

TEST(AeadBox, JSONFormsAreFlatObjectsOfBase64URLTexts) {
    // 0xff and 0xfb are chosen because their encodings contain "_" and "-", where standard base64
    // would have "/" and "+". The texts have no padding: 1 byte gives 2 characters, 12 give 16,
    // and 16 give 22.
    const AeadBox box = RecoveryVaultCrypto::box(Bytes{0xff}, Bytes(12, 0), Bytes(16, 0xfb));
    EXPECT_EQ(stringOf(RecoveryVaultCrypto::boxJSON(box).canonicalData()),
              R"({"ciphertext":"_w","nonce":"AAAAAAAAAAAAAAAA","tag":"-_v7-_v7-_v7-_v7-_v7-w"})");

    Bytes salt(32, 0);
    // An all-zero salt would be refused, so one bit is set; it shows up as the final "E" of the 43
    // characters.
    salt[31] = 1;
    const RecoverySaltedAEADBox salted(box, salt);
    EXPECT_EQ(
        stringOf(salted.json().canonicalData()),
        R"({"ciphertext":"_w","nonce":"AAAAAAAAAAAAAAAA","salt":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAE","tag":"-_v7-_v7-_v7-_v7-_v7-w"})");

    // An empty ciphertext is written as the empty text.
    EXPECT_EQ(stringOf(RecoveryVaultCrypto::boxJSON(RecoveryVaultCrypto::box({}, Bytes(12, 0), Bytes(16, 0))).canonicalData()),
              R"({"ciphertext":"","nonce":"AAAAAAAAAAAAAAAA","tag":"AAAAAAAAAAAAAAAAAAAAAA"})");
}

// Each unequal pair differs in one field only, so a comparison that skipped a field would be
// noticed.
TEST(AeadBox, EqualityIsFieldByField) {
    const AeadBox box = RecoveryVaultCrypto::box(Bytes{1, 2}, Bytes(12, 3), Bytes(16, 4));
    EXPECT_EQ(box, RecoveryVaultCrypto::box(Bytes{1, 2}, Bytes(12, 3), Bytes(16, 4)));
    EXPECT_NE(box, RecoveryVaultCrypto::box(Bytes{1, 3}, Bytes(12, 3), Bytes(16, 4)));
    EXPECT_NE(box, RecoveryVaultCrypto::box(Bytes{1, 2}, Bytes(12, 5), Bytes(16, 4)));
    EXPECT_NE(box, RecoveryVaultCrypto::box(Bytes{1, 2}, Bytes(12, 3), Bytes(16, 5)));
    EXPECT_EQ(RecoverySaltedAEADBox(box, Bytes(32, 1)), RecoverySaltedAEADBox(box, Bytes(32, 1)));
    EXPECT_NE(RecoverySaltedAEADBox(box, Bytes(32, 1)), RecoverySaltedAEADBox(box, Bytes(32, 2)));
}

// ---- seal and open ----

TEST(RecoveryVaultCryptoSeal, MatchesTheAESGCMReferenceVector) {
    // AES-256-GCM reference case with additional data (test case 16 of the GCM paper).
    const Bytes key = fromHex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
    // At 60 bytes the plaintext ends in a partial block of 12 bytes, so the vector also covers
    // input that is not a multiple of the 16-byte block.
    const Bytes plaintext =
        fromHex("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39");
    const Bytes aad = fromHex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
    const Bytes nonce = fromHex("cafebabefacedbaddecaf888");
    const AeadBox box = RecoveryVaultCrypto::seal(plaintext, key, nonce, aad);
    EXPECT_EQ(
        box.ciphertext(),
        fromHex(
            "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662"));
    EXPECT_EQ(box.nonce(), nonce);
    EXPECT_EQ(box.tag(), fromHex("76fc6ece0f4e1768cddf8853bb2d551b"));

    // Opening needs the same additional data as sealing. It is not stored in the box, so the
    // caller has to supply it again.
    const SecretBytes opened = RecoveryVaultCrypto::open(box, key, aad);
    EXPECT_TRUE(opened.equals(plaintext));
}

// With nothing to encrypt there is still a tag, and it covers the additional data; the ciphertext
// is empty, but the box still authenticates.
TEST(RecoveryVaultCryptoSeal, EmptyPlaintextRoundTrips) {
    const Bytes key(32, 7);
    const AeadBox box = RecoveryVaultCrypto::seal({}, key, Bytes(12, 1), bytesOf("ad"));
    EXPECT_TRUE(box.ciphertext().empty());
    EXPECT_EQ(RecoveryVaultCrypto::open(box, key, bytesOf("ad")).size(), 0u);
}

TEST(RecoveryVaultCryptoSeal, RefusesWrongKeyAndNonceLengths) {
    // A 16-byte key would do for AES-128, but only 32-byte keys are accepted here.
    const std::vector<std::pair<std::size_t, std::size_t>> cases = {{31, 12}, {33, 12}, {16, 12}, {32, 11}, {32, 13}, {0, 0}};
    for (const auto& [key, nonce] : cases) {
        const RecoveryVaultError error = vaultErrorOf([&] { RecoveryVaultCrypto::seal(bytesOf("x"), Bytes(key, 1), Bytes(nonce, 1), {}); });
        EXPECT_EQ(error, RecoveryVaultError::invalid("Recovery AEAD key or nonce length is invalid")) << key << "/" << nonce;
    }
    // Sealed with valid lengths, so the key passed to open is the only thing wrong. The sentence
    // there speaks of the key alone, since a box cannot exist with a nonce of the wrong length.
    const AeadBox box = RecoveryVaultCrypto::seal(bytesOf("x"), Bytes(32, 1), Bytes(12, 1), {});
    for (std::size_t key : {31u, 33u, 16u, 0u}) {
        const RecoveryVaultError error = vaultErrorOf([&] { RecoveryVaultCrypto::open(box, Bytes(key, 1), {}); });
        EXPECT_EQ(error, RecoveryVaultError::invalid("Recovery AEAD key length is invalid")) << key;
    }
}

TEST(RecoveryVaultCryptoOpen, AnyTamperingFailsAuthentication) {
    const Bytes key(32, 0x42);
    const Bytes aad = bytesOf("vantle.test.v1|aad");
    const AeadBox box = RecoveryVaultCrypto::seal(bytesOf("production secret"), key, Bytes(12, 9), aad);

    // Takes the bytes by value, so the original box and additional data stay as they were for the
    // other cases.
    const auto flipped = [](Bytes bytes, std::size_t index) {
        bytes[index] ^= 0x01;
        return bytes;
    };
    Bytes otherKey = key;
    otherKey[0] ^= 0x80;
    Bytes longerAAD = aad;
    // A trailing zero byte must count as well: additional data that differs only in length is
    // different data.
    longerAAD.push_back(0);

    struct Case {
        std::string situation;
        AeadBox box;
        Bytes key;
        Bytes aad;
    };
    // The altered boxes are made through box(), whose length checks they pass, even with the
    // truncated ciphertext. The refusal therefore comes from open and its tag check.
    const std::vector<Case> cases = {
        {"first ciphertext bit", RecoveryVaultCrypto::box(flipped(box.ciphertext(), 0), box.nonce(), box.tag()), key, aad},
        {"last ciphertext bit", RecoveryVaultCrypto::box(flipped(box.ciphertext(), box.ciphertext().size() - 1), box.nonce(), box.tag()),
         key, aad},
        {"truncated ciphertext",
         RecoveryVaultCrypto::box(Bytes(box.ciphertext().begin(), box.ciphertext().end() - 1), box.nonce(), box.tag()), key, aad},
        {"tag bit", RecoveryVaultCrypto::box(box.ciphertext(), box.nonce(), flipped(box.tag(), 15)), key, aad},
        {"nonce bit", RecoveryVaultCrypto::box(box.ciphertext(), flipped(box.nonce(), 3), box.tag()), key, aad},
        {"additional data bit", box, key, flipped(aad, 0)},
        {"additional data extended", box, key, longerAAD},
        {"additional data missing", box, key, {}},
        {"another key", box, otherKey, aad},
    };
    for (const Case& c : cases) {
        const RecoveryVaultError error = vaultErrorOf([&] { RecoveryVaultCrypto::open(c.box, c.key, c.aad); });
        EXPECT_EQ(error.kind(), RecoveryVaultError::Case::authenticationFailed) << c.situation;
        EXPECT_STREQ(error.what(), "The recovery vault artifact failed authentication") << c.situation;
    }
    // The untouched box still opens, which shows that the failures above were due to the changes
    // and not to the box.
    EXPECT_TRUE(RecoveryVaultCrypto::open(box, key, aad).equals(bytesOf("production secret")));
}

// ---- HMAC ----

TEST(RecoveryVaultCryptoHMAC, AuthenticatesAndChecksInConstantTime) {
    Bytes key;
    for (int i = 0; i < 32; ++i) key.push_back(static_cast<std::uint8_t>(i));
    const Bytes code = RecoveryVaultCrypto::authenticate(bytesOf("vantle"), key);
    EXPECT_EQ(Hex::encode(code), "1838318dbc23a3d7d13920f68e1801d7737f9bc53e9ce1d1ea2ca430660149da");

    EXPECT_TRUE(RecoveryVaultCrypto::isValidAuthentication(code, bytesOf("vantle"), key));
    Bytes wrongCode = code;
    wrongCode[31] ^= 1;
    Bytes wrongKey = key;
    wrongKey[0] ^= 1;
    EXPECT_FALSE(RecoveryVaultCrypto::isValidAuthentication(wrongCode, bytesOf("vantle"), key));
    EXPECT_FALSE(RecoveryVaultCrypto::isValidAuthentication(code, bytesOf("vantlE"), key));
    EXPECT_FALSE(RecoveryVaultCrypto::isValidAuthentication(code, bytesOf("vantle"), wrongKey));
    // A code or key of the wrong length counts as a failed check and gives false. This differs
    // from authenticate, which throws for a 31-byte key.
    EXPECT_FALSE(RecoveryVaultCrypto::isValidAuthentication(Bytes(code.begin(), code.begin() + 31), bytesOf("vantle"), key));
    EXPECT_FALSE(RecoveryVaultCrypto::isValidAuthentication(code, bytesOf("vantle"), Bytes(key.begin(), key.begin() + 31)));
    EXPECT_FALSE(RecoveryVaultCrypto::isValidAuthentication({}, bytesOf("vantle"), key));
}

TEST(RecoveryVaultCryptoHMAC, RefusesKeysThatAreNot32Bytes) {
    // HMAC as such takes keys of any length, so the 32-byte rule is this interface's own and has
    // to be tested separately.
    for (std::size_t length : {0u, 16u, 31u, 33u, 64u}) {
        const RecoveryVaultError error = vaultErrorOf([&] { RecoveryVaultCrypto::authenticate(bytesOf("x"), Bytes(length, 1)); });
        EXPECT_EQ(error, RecoveryVaultError::invalid("Recovery HMAC key length is invalid")) << length;
    }
}

// ---- HKDF ----

TEST(RecoveryVaultCryptoDerive, IsHKDFSHA256WithThirtyTwoBytesOut) {
    // RFC 5869 test case 1; the first 32 bytes of its output.
    const Bytes info = fromHex("f0f1f2f3f4f5f6f7f8f9");
    // The info bytes are not text, so the view is built from a pointer and a length. The 22-byte
    // input key and 13-byte salt are accepted, so the 32-byte salt rule is not enforced at this
    // level.
    const SecretBytes key = RecoveryVaultCrypto::detail::derive(Bytes(22, 0x0b), fromHex("000102030405060708090a0b0c"),
                                                                std::string_view(reinterpret_cast<const char*>(info.data()), info.size()));
    EXPECT_EQ(Hex::encode(key.exposedView()), "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf");

    // The same function with a readable label and 32-byte inputs, held to a fixed result so that a
    // change in how the label enters the derivation shows.
    const SecretBytes labelled = RecoveryVaultCrypto::detail::derive(Bytes(32, 7), Bytes(32, 1), "vantle.test.v1|x");
    EXPECT_EQ(Hex::encode(labelled.exposedView()), "e75b0c62c4a6a140869987748520303054f74ebe32fbc28f08ad4e6ab7cb0c78");
}

// ---- errors ----

TEST(RecoveryVaultError, EqualityAndSentences) {
    EXPECT_EQ(RecoveryVaultError::invalid("a"), RecoveryVaultError::invalid("a"));
    EXPECT_NE(RecoveryVaultError::invalid("a"), RecoveryVaultError::invalid("b"));
    // The sentences are the same but the kinds are not, so equality has to compare the kind as
    // well as the text.
    EXPECT_NE(RecoveryVaultError::invalid("The recovery vault artifact failed authentication"), RecoveryVaultError::authenticationFailed());
    EXPECT_EQ(RecoveryVaultError::authenticationFailed(), RecoveryVaultError::authenticationFailed());
    EXPECT_STREQ(RecoveryVaultError::invalid("").what(), "");
    EXPECT_STREQ(RecoveryVaultError::authenticationFailed().what(), "The recovery vault artifact failed authentication");
}
