/*
 * Runs hashing, HMAC, HKDF, AES-256-GCM and P-256 code against fixed answers, round trips and
 * inputs that must be refused. The fixed answers catch an error that two matching halves, such as
 * seal and open, would hide from a round trip. Inputs are mostly written as hex text and decoded
 * by a local helper, and refusals reported by exception go through one checker that compares the
 * error kind. The file-scope values are constants, so the tests share no changing state and can
 * run in any order. Table-driven tests name each row in a trace, which a failure message then
 * shows.
 */
#include "VantlePlatform/Crypto.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

namespace vantle {
namespace {

// Takes the text two digits at a time, so "04ff" gives the bytes 0x04 and 0xff. A last unpaired
// digit is ignored, and a pair that does not start with a hex digit makes std::stoul throw.
Bytes hex(std::string_view text) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoul(std::string(text.substr(i, 2)), nullptr, 16)));
    return out;
}

Bytes repeated(std::uint8_t byte, std::size_t count) { return Bytes(count, byte); }

// Passes when the callable throws a CryptoError of the expected kind. A normal return is recorded
// as a failure, and an exception of another type is not caught here, so it reaches the test
// framework.
template <typename Function>
void expectCryptoError(CryptoError::Case expected, Function function) {
    try {
        function();
        ADD_FAILURE() << "no CryptoError thrown";
    } catch (const CryptoError& error) {
        EXPECT_EQ(error.kind(), expected) << error.what();
    }
}

// The generator G of P-256, the order n and the field prime p.
const std::string generatorX963 =
    "046b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296"
    "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5";
// The same X as the generator with Y replaced by p - Y, which is the point -G. In the last byte,
// 0xff - 0xf5 = 0x0a.
const std::string negatedGeneratorX963 =
    "046b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296"
    "b01cbd1c01e58065711814b583f061e9d431cca994cea1313449bf97c840ae0a";
const std::string orderHex = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551";
// The largest valid private scalar; it differs from the order in the last byte, 0x50 against 0x51.
const std::string orderMinusOneHex = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632550";
const std::string primeHex = "ffffffff00000001000000000000000000000000ffffffffffffffffffffffff";

// Fixed keys whose public points, shared secret and signature come from an independent
// implementation.
const std::string scalarA = "1111111111111111111111111111111111111111111111111111111111111111";
const std::string scalarB = "2222222222222222222222222222222222222222222222222222222222222222";
const std::string publicA =
    "040217e617f0b6443928278f96999e69a23a4f2c152bdf6d6cdf66e5b80282d4ed"
    "194a7debcb97712d2dda3ca85aa8765a56f45fc758599652f2897c65306e5794";
const std::string publicB =
    "04d65a93977caa3d1b081852ff57a79e465f1660577304baead505dd3a48589cf3"
    "50185e895372df6221ea3a137557e473fddb6755f05bd507c3c533fce9c91285";
const std::string sharedAB = "ccfc261f58193c98ca4ad4a53bbac6f0ee29bc4d48438090446908622ca79af6";
const std::string signedByA = "signed by python";
// DER layout: 0x30, length 0x46 (70), then two INTEGERs of 0x21 (33) bytes each. Both r and s
// start with a byte of 0x80 or more, so each needs a leading 0x00 to stay positive; 2 + 33 + 2 +
// 33 = 70.
const std::string signatureDERByA =
    "3046022100fc24c11821a045ead92b0bec0da10c1856d772ec8c190a6c1ee9902537a03608"
    "022100a665c336a3105bc8a4d37ee4b1186b1118952ab49773f318bd3db2709791eab6";
// The same r and s as in the DER value, without tags, lengths or the sign bytes: 32 + 32 bytes.
const std::string signatureRawByA =
    "fc24c11821a045ead92b0bec0da10c1856d772ec8c190a6c1ee9902537a03608"
    "a665c336a3105bc8a4d37ee4b1186b1118952ab49773f318bd3db2709791eab6";

// MARK: - Hashes, MACs, KDF

TEST(Sha256, KnownAnswers) {
    EXPECT_EQ(hexLower(Sha256::hash({})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hexLower(Sha256::hash(bytesOf("abc"))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(HmacSha256, KnownAnswersAndConstantTimeCheck) {
    struct Case {
        const char* name;
        Bytes key;
        Bytes data;
        std::string code;
    };
    // SHA-256 works on 64-byte blocks, so the 131-byte key takes the path where HMAC hashes the
    // key first, while the shorter and empty keys are padded with zeros.
    const Case cases[] = {
        {"RFC 4231 case 1", repeated(0x0b, 20), bytesOf("Hi There"), "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"RFC 4231 case 2", bytesOf("Jefe"), bytesOf("what do ya want for nothing?"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"RFC 4231 case 6 (key longer than a block)", repeated(0xaa, 131), bytesOf("Test Using Larger Than Block-Size Key - Hash Key First"),
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {"empty key and data", {}, {}, "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Sha256Digest code = HmacSha256::authenticationCode(c.data, c.key);
        EXPECT_EQ(hexLower(code), c.code);
        EXPECT_TRUE(HmacSha256::isValidAuthenticationCode(code, c.data, c.key));
        Bytes flipped(code.begin(), code.end());
        // The three refusals cover a code of the right length with one bit changed in its last
        // byte, a correct prefix that is one byte short, and no code at all. A check that compared
        // just the bytes it was given would accept the last two.
        flipped[31] ^= 0x01;
        EXPECT_FALSE(HmacSha256::isValidAuthenticationCode(flipped, c.data, c.key));
        EXPECT_FALSE(HmacSha256::isValidAuthenticationCode(ByteView(code).first(31), c.data, c.key));
        EXPECT_FALSE(HmacSha256::isValidAuthenticationCode({}, c.data, c.key));
    }
}

TEST(HkdfSha256, KnownAnswers) {
    struct Case {
        const char* name;
        Bytes ikm;
        Bytes salt;
        Bytes info;
        std::size_t length;
        std::string okm;
    };
    // Twelve runs of 0 to 255 make 3072 bytes of info.
    Bytes longInfo;
    for (int i = 0; i < 12; ++i)
        for (int b = 0; b < 256; ++b) longInfo.push_back(static_cast<std::uint8_t>(b));
    const Case cases[] = {
        {"RFC 5869 case 1", repeated(0x0b, 22), hex("000102030405060708090a0b0c"), hex("f0f1f2f3f4f5f6f7f8f9"), 42,
         "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        {"RFC 5869 case 3 (no salt, no info)", repeated(0x0b, 22), {}, {}, 42,
         "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
        {"empty input key material", {}, bytesOf("salt"), bytesOf("info"), 32,
         "7aac7b8120501c2c8e1ee50e6cde135361e99ceb9d8d406ac528b9e9175614c0"},
        {"info longer than OpenSSL's internal buffer", bytesOf("ikm"), bytesOf("salt"), longInfo, 32,
         "9263442662eabb7e282f7d05a3edf16d11c06baa25b36e23a3765252e2a8fa59"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SecretBytes okm = HkdfSha256::deriveKey(c.ikm, c.salt, c.info, c.length);
        EXPECT_EQ(hexLower(okm), c.okm);
    }
    // HKDF numbers its output blocks with one byte, starting at 1, so SHA-256 can give at most 255
    // * 32 = 8160 bytes. That length must work in full, and 8161 must be refused.
    EXPECT_EQ(HkdfSha256::deriveKey(bytesOf("k"), {}, {}, 255 * 32).size(), 255u * 32u);
    expectCryptoError(CryptoError::Case::invalidKeyLength, [] { HkdfSha256::deriveKey(bytesOf("k"), {}, {}, 255 * 32 + 1); });
}

// In the "abcd" row the first three bytes agree, so nothing but the length tells the inputs apart.
TEST(ConstantTimeEquals, ComparesContentsAndLengths) {
    EXPECT_TRUE(constantTimeEquals({}, {}));
    EXPECT_TRUE(constantTimeEquals(bytesOf("abc"), bytesOf("abc")));
    EXPECT_FALSE(constantTimeEquals(bytesOf("abc"), bytesOf("abd")));
    EXPECT_FALSE(constantTimeEquals(bytesOf("abc"), bytesOf("abcd")));
    EXPECT_FALSE(constantTimeEquals(bytesOf("abc"), {}));
}

// MARK: - AES-256-GCM

TEST(AesGcm, NistVectors) {
    // Test case 16 of the GCM submission (AES-256, 60-byte plaintext, 20-byte AAD).
    const Bytes key = hex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
    const Bytes nonce = hex("cafebabefacedbaddecaf888");
    const Bytes plaintext = hex(
        "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39");
    const Bytes aad = hex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
    const AesGcm::Sealed sealed = AesGcm::seal(plaintext, key, nonce, aad);
    EXPECT_EQ(hexLower(sealed.ciphertext),
              "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662");
    EXPECT_EQ(hexLower(sealed.tag), "76fc6ece0f4e1768cddf8853bb2d551b");
    // Opening takes the tag, key, nonce and additional data that sealing used; all of them must
    // match for the plaintext to come back.
    EXPECT_TRUE(AesGcm::open(sealed.ciphertext, sealed.tag, key, nonce, aad).equals(plaintext));

    // Test case 13: empty plaintext and empty AAD still give an authenticating tag.
    const Bytes zeroKey(32, 0), zeroNonce(12, 0);
    const AesGcm::Sealed empty = AesGcm::seal({}, zeroKey, zeroNonce, {});
    EXPECT_TRUE(empty.ciphertext.empty());
    EXPECT_EQ(hexLower(empty.tag), "530f8afbc74536b9a963b4f1c4cb738b");
    EXPECT_TRUE(AesGcm::open({}, empty.tag, zeroKey, zeroNonce, {}).empty());
    Bytes badTag(empty.tag.begin(), empty.tag.end());
    // Turns the first tag byte from 0x53 into 0xd3. With no ciphertext and no additional data, the
    // tag is all that can reveal the change, so an empty message must not skip the check.
    badTag[0] ^= 0x80;
    expectCryptoError(CryptoError::Case::authenticationFailure, [&] { AesGcm::open({}, badTag, zeroKey, zeroNonce, {}); });
}

// Changes one input at a time and expects the same outcome from both ways of opening: open throws
// authenticationFailure, while openInto returns false and leaves zeros in the output.
TEST(AesGcm, AnyTamperingIsRefusedAndTheBufferWiped) {
    const Bytes key = hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    const Bytes nonce = hex("0a0b0c0d0e0f101112131415");
    const Bytes plaintext = bytesOf("a production database password");
    const Bytes aad = bytesOf("item-id:42");
    const AesGcm::Sealed sealed = AesGcm::seal(plaintext, key, nonce, aad);

    struct Inputs {
        Bytes ciphertext, tag, key, nonce, aad;
    };
    // The tag is copied into a resizable Bytes so that rows can shorten or clear it.
    const Inputs good{sealed.ciphertext, Bytes(sealed.tag.begin(), sealed.tag.end()), key, nonce, aad};
    struct Case {
        const char* name;
        std::function<void(Inputs&)> tamper;
    };
    // A short or empty tag counts as a failed authentication here, not as a length error. The key
    // and nonce rows keep the right lengths, so they too must fail at the tag and not at the
    // length checks.
    const Case cases[] = {
        {"ciphertext first bit", [](Inputs& in) { in.ciphertext[0] ^= 0x01; }},
        {"ciphertext last bit", [](Inputs& in) { in.ciphertext.back() ^= 0x80; }},
        {"ciphertext truncated", [](Inputs& in) { in.ciphertext.pop_back(); }},
        {"tag bit", [](Inputs& in) { in.tag[7] ^= 0x10; }},
        {"tag truncated to 15 bytes", [](Inputs& in) { in.tag.pop_back(); }},
        {"tag empty", [](Inputs& in) { in.tag.clear(); }},
        {"aad bit", [](Inputs& in) { in.aad[3] ^= 0x02; }},
        {"aad dropped", [](Inputs& in) { in.aad.clear(); }},
        {"nonce bit", [](Inputs& in) { in.nonce[11] ^= 0x01; }},
        {"key bit", [](Inputs& in) { in.key[31] ^= 0x01; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each row keeps one row's damage out of the next.
        Inputs in = good;
        c.tamper(in);
        expectCryptoError(CryptoError::Case::authenticationFailure, [&] { AesGcm::open(in.ciphertext, in.tag, in.key, in.nonce, in.aad); });
        // The 0xAA fill makes the wipe visible: a buffer that started as zeros would pass even if
        // openInto never wrote to it. The size follows the row's ciphertext, which is one byte
        // shorter in the truncated row.
        Bytes buffer(in.ciphertext.size(), 0xAA);
        EXPECT_FALSE(AesGcm::openInto(buffer.data(), in.ciphertext, in.tag, in.key, in.nonce, in.aad));
        EXPECT_EQ(buffer, Bytes(in.ciphertext.size(), 0x00));
    }

    // The unchanged inputs must still open; otherwise the refusals above could come from inputs
    // that never worked.
    Bytes buffer(plaintext.size());
    ASSERT_TRUE(AesGcm::openInto(buffer.data(), good.ciphertext, good.tag, key, nonce, aad));
    EXPECT_EQ(buffer, plaintext);
}

TEST(AesGcm, SealIntoWorksInPlace) {
    const Bytes key(32, 0x42), nonce(12, 0x24);
    const Bytes plaintext = bytesOf("sealed where it lies");
    const AesGcm::Sealed expected = AesGcm::seal(plaintext, key, nonce, {});
    Bytes buffer = plaintext;
    // Input and output are the same memory. GCM ciphertext is as long as its plaintext, so the
    // buffer needs no extra room, and the tag is returned separately. The result must equal that
    // of the call with separate buffers.
    const auto tag = AesGcm::sealInto(buffer.data(), buffer, key, nonce, {});
    EXPECT_EQ(buffer, expected.ciphertext);
    EXPECT_EQ(tag, expected.tag);
    ASSERT_TRUE(AesGcm::openInto(buffer.data(), buffer, tag, key, nonce, {}));
    EXPECT_EQ(buffer, plaintext);
}

// Lengths are judged before authentication: the tag here belongs to no sealed message, yet the
// error must name the length.
TEST(AesGcm, WrongKeyOrNonceLengthIsRefused) {
    const Bytes key(32, 1), nonce(12, 2), text = bytesOf("x");
    std::array<std::uint8_t, 16> tag{};
    std::uint8_t out[1];
    // 16 and 24 bytes are valid AES key sizes in general, but this interface takes 32 bytes alone;
    // 31 and 33 test both sides of that limit.
    for (std::size_t length : {0u, 16u, 24u, 31u, 33u}) {
        SCOPED_TRACE("key of " + std::to_string(length));
        const Bytes badKey(length, 1);
        expectCryptoError(CryptoError::Case::invalidKeyLength, [&] { AesGcm::seal(text, badKey, nonce, {}); });
        expectCryptoError(CryptoError::Case::invalidKeyLength, [&] { AesGcm::open(text, tag, badKey, nonce, {}); });
        // A wrong key length makes openInto throw, unlike a failed tag, for which it returns
        // false.
        expectCryptoError(CryptoError::Case::invalidKeyLength, [&] { AesGcm::openInto(out, text, tag, badKey, nonce, {}); });
    }
    // GCM itself allows other nonce lengths, but 12 bytes are required here, with 11 and 13 as the
    // nearest refused values.
    for (std::size_t length : {0u, 8u, 11u, 13u, 16u}) {
        SCOPED_TRACE("nonce of " + std::to_string(length));
        const Bytes badNonce(length, 2);
        expectCryptoError(CryptoError::Case::invalidNonceLength, [&] { AesGcm::seal(text, key, badNonce, {}); });
        expectCryptoError(CryptoError::Case::invalidNonceLength, [&] { AesGcm::open(text, tag, key, badNonce, {}); });
        expectCryptoError(CryptoError::Case::invalidNonceLength, [&] { AesGcm::sealInto(out, text, key, badNonce, {}); });
    }
}

TEST(CryptoError, SentencesAreFixed) {
    EXPECT_STREQ(CryptoError(CryptoError::Case::invalidKeyLength).what(), "The key has the wrong length.");
    EXPECT_STREQ(CryptoError(CryptoError::Case::invalidPublicKey).what(), "The public key is not a valid P-256 point.");
    EXPECT_STREQ(CryptoError(CryptoError::Case::authenticationFailure).what(), "Authentication failed.");
}

// MARK: - P-256

TEST(P256PrivateScalar, RangeAndLengthAreChecked) {
    struct Case {
        const char* name;
        Bytes raw;
        bool valid;
    };
    Bytes one(32, 0);
    one[31] = 1;
    // A scalar must be exactly 32 big-endian bytes with a value from 1 to n - 1. The 31-byte row
    // would be in range as a number, so its length alone rules it out.
    const Case cases[] = {
        {"zero", Bytes(32, 0), false},
        {"one", one, true},
        {"n - 1", hex(orderMinusOneHex), true},
        {"n", hex(orderHex), false},
        {"all ones", Bytes(32, 0xff), false},
        {"31 bytes", Bytes(31, 0x11), false},
        {"33 bytes", Bytes(33, 0x11), false},
        {"empty", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(P256KeyAgreementPrivateKey::isValidScalar(c.raw), c.valid);
        if (c.valid) {
            // The key agreement and signing types must agree with isValidScalar on every row, so a
            // change to the range in one place shows up here.
            EXPECT_NO_THROW(P256KeyAgreementPrivateKey::fromRaw(c.raw));
            EXPECT_NO_THROW(P256SigningKey::fromRaw(c.raw));
        } else {
            expectCryptoError(CryptoError::Case::invalidPrivateKey, [&] { P256KeyAgreementPrivateKey::fromRaw(c.raw); });
            expectCryptoError(CryptoError::Case::invalidPrivateKey, [&] { P256SigningKey::fromRaw(c.raw); });
        }
    }
    // 1·G = G and (n-1)·G = -G: the public point is derived from the scalar.
    EXPECT_EQ(hexLower(P256SigningKey::fromRaw(one).publicKey().x963Representation()), generatorX963);
    EXPECT_EQ(hexLower(P256SigningKey::fromRaw(hex(orderMinusOneHex)).publicKey().x963Representation()), negatedGeneratorX963);
    EXPECT_EQ(hexLower(P256KeyAgreementPrivateKey::fromRaw(hex(scalarA)).publicKey().x963Representation()), publicA);
}

TEST(P256PublicKey, OnlyUncompressedPointsOnTheCurveAreAccepted) {
    EXPECT_NO_THROW(P256PublicKey::fromX963(hex(generatorX963)));
    EXPECT_NO_THROW(P256PublicKey::fromX963(hex(publicB)));

    Bytes offCurve = hex(generatorX963);
    // Changes the last byte of Y from 0xf5 to 0xf4. X and the prefix stay valid, so the refusal
    // depends on checking the curve equation.
    offCurve[64] ^= 0x01;
    Bytes withoutPrefix = hex(generatorX963);
    withoutPrefix.erase(withoutPrefix.begin());
    Bytes compressedPrefix = hex(generatorX963);
    compressedPrefix[0] = 0x02;
    // One prefix byte and the 32 bytes of X. With 0x03 this is a correct compressed encoding of G,
    // refused for its form and not for its point.
    Bytes compressed(compressedPrefix.begin(), compressedPrefix.begin() + 33);
    compressed[0] = 0x03;  // G's Y is odd
    Bytes hybrid = hex(generatorX963);
    // 0x07 is the hybrid prefix that matches an odd Y, so this too encodes G correctly in a form
    // that is not accepted.
    hybrid[0] = 0x07;
    // The first 66 hex digits are the prefix and X, so substr(66) is Y. A coordinate must be below
    // p; X equal to p must be refused and not reduced to 0.
    Bytes xEqualsPrime = hex("04" + primeHex + generatorX963.substr(66));
    Bytes longer = hex(generatorX963);
    longer.push_back(0x00);
    const struct {
        const char* name;
        Bytes x963;
    } cases[] = {
        {"a Y bit flipped (off the curve)", offCurve},
        {"64 bytes without the 0x04 prefix", withoutPrefix},
        {"65 bytes with a 0x02 prefix", compressedPrefix},
        {"33-byte compressed form", compressed},
        {"hybrid 0x07 prefix", hybrid},
        {"all-zero coordinates", hex("04" + std::string(128, '0'))},
        {"X equal to p", xEqualsPrime},
        {"66 bytes", longer},
        {"empty", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectCryptoError(CryptoError::Case::invalidPublicKey, [&] { P256PublicKey::fromX963(c.x963); });
    }
}

TEST(P256KeyAgreement, SharedSecretIsSymmetricAndMatchesAnIndependentImplementation) {
    const auto a = P256KeyAgreementPrivateKey::fromRaw(hex(scalarA));
    const auto b = P256KeyAgreementPrivateKey::fromRaw(hex(scalarB));
    EXPECT_EQ(hexLower(b.publicKey().x963Representation()), publicB);
    // Both directions are compared with the fixed value, because two sides sharing the same
    // mistake would still agree with each other.
    EXPECT_EQ(hexLower(a.sharedSecret(b.publicKey())), sharedAB);
    EXPECT_EQ(hexLower(b.sharedSecret(a.publicKey())), sharedAB);

    const auto x = P256KeyAgreementPrivateKey::generate();
    const auto y = P256KeyAgreementPrivateKey::generate();
    EXPECT_FALSE(x.rawRepresentation().equals(y.rawRepresentation()));
    const SecretBytes xy = x.sharedSecret(y.publicKey());
    EXPECT_EQ(xy.size(), 32u);
    EXPECT_TRUE(xy.equals(y.sharedSecret(x.publicKey())));
    // The same private key with another peer must give another secret.
    EXPECT_FALSE(xy.equals(x.sharedSecret(a.publicKey())));

    // A clone must hold the same scalar and public point, and must also work in a new agreement.
    const auto copy = x.clone();
    EXPECT_TRUE(copy.rawRepresentation().equals(x.rawRepresentation()));
    EXPECT_EQ(copy.publicKey(), x.publicKey());
    EXPECT_TRUE(copy.sharedSecret(y.publicKey()).equals(xy));
}

TEST(P256Signing, SignaturesVerifyInBothFormsAndNothingElseDoes) {
    const auto key = P256SigningKey::generate();
    const Bytes data = bytesOf("release manifest");
    const Bytes raw = key.sign(data);
    // The two forms come from separate signing calls, so the test verifies each one and does not
    // expect them to hold the same r and s.
    const Bytes der = key.signDER(data);
    ASSERT_EQ(raw.size(), 64u);
    // 0x30 is the tag of a DER SEQUENCE.
    ASSERT_EQ(der[0], 0x30);
    EXPECT_TRUE(key.publicKey().isValidSignature(raw, data));
    EXPECT_TRUE(key.publicKey().isValidSignature(der, data));
    EXPECT_TRUE(key.publicKey().isValidSignature(key.sign({}), {}));
    EXPECT_TRUE(key.clone().publicKey().isValidSignature(key.clone().sign(data), data));

    const auto otherKey = P256SigningKey::generate();
    Bytes rawRFlipped = raw, rawSFlipped = raw, derFlipped = der, derTrailing = der;
    // In the raw form r fills bytes 0 to 31 and s bytes 32 to 63, so index 5 changes r and index
    // 63 changes s.
    rawRFlipped[5] ^= 0x01;
    rawSFlipped[63] ^= 0x01;
    derFlipped[der.size() - 1] ^= 0x01;
    derTrailing.push_back(0x00);
    Bytes rZero = raw;
    // ECDSA requires r and s to lie between 1 and n - 1; r = 0 and s = n sit just outside the two
    // ends.
    std::fill(rZero.begin(), rZero.begin() + 32, 0);
    Bytes sIsOrder = raw;
    const Bytes order = hex(orderHex);
    std::copy(order.begin(), order.end(), sIsOrder.begin() + 32);
    const struct {
        const char* name;
        Bytes signature;
        Bytes data;
        // The rows point at the public keys held by key and otherKey, which must outlive the
        // table.
        const P256PublicKey* by;
    } refused[] = {
        {"raw, a bit of r flipped", rawRFlipped, data, &key.publicKey()},
        {"raw, a bit of s flipped", rawSFlipped, data, &key.publicKey()},
        {"DER, a bit flipped", derFlipped, data, &key.publicKey()},
        {"DER with a trailing byte", derTrailing, data, &key.publicKey()},
        {"raw with r = 0", rZero, data, &key.publicKey()},
        {"raw with s = n", sIsOrder, data, &key.publicKey()},
        {"other data", raw, bytesOf("release manifesT"), &key.publicKey()},
        {"other key", raw, data, &otherKey.publicKey()},
        {"empty", {}, data, &key.publicKey()},
        {"63 bytes", Bytes(raw.begin(), raw.end() - 1), data, &key.publicKey()},
        {"65 bytes", [&] { Bytes b = raw; b.push_back(0); return b; }(), data, &key.publicKey()},
        {"garbage", Bytes(72, 0x30), data, &key.publicKey()},
    };
    // The garbage row starts like DER, but its second byte, 0x30, announces 48 bytes of content
    // while 70 follow. Bad encodings must give false here, as a wrong signature does; an exception
    // would fail the test.
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(c.by->isValidSignature(c.signature, c.data));
    }
}

TEST(P256Signing, VerifiesSignaturesOfAnIndependentImplementationAndRefusesLaxDER) {
    const auto publicKey = P256PublicKey::fromX963(hex(publicA));
    EXPECT_TRUE(publicKey.isValidSignature(hex(signatureDERByA), bytesOf(signedByA)));
    EXPECT_TRUE(publicKey.isValidSignature(hex(signatureRawByA), bytesOf(signedByA)));
    // The same INTEGERs with a redundant leading zero on r: BER, not DER.
    Bytes lax = hex(signatureDERByA);
    // Both lengths grow with the inserted byte, 0x46 to 0x47 for the sequence and 0x21 to 0x22 for
    // r, so the encoding stays consistent and the extra zero is the sole reason to refuse it.
    lax[1] += 1;
    lax[3] += 1;
    lax.insert(lax.begin() + 4, 0x00);
    EXPECT_FALSE(publicKey.isValidSignature(lax, bytesOf(signedByA)));
}

TEST(P256Signing, RawSignaturesArePaddedToThirtyTwoBytesEach) {
    // Over many signatures some r or s has a leading zero byte; the raw form keeps 64 bytes.
    const auto key = P256SigningKey::fromRaw(hex(scalarB));
    // About one value in 256 starts with a zero byte, so the 600 values of r and s here should
    // include two or so. Without padding, such a signature would be shorter than 64 bytes.
    for (int i = 0; i < 300; ++i) {
        const Bytes data = bytesOf("message " + std::to_string(i));
        const Bytes raw = key.sign(data);
        ASSERT_EQ(raw.size(), 64u);
        ASSERT_TRUE(key.publicKey().isValidSignature(raw, data)) << i;
    }
}

// Expects the 65-byte form, where Y starts at offset 33, after the prefix and X.
bool yIsTheSmallerOfTheTwo(const Bytes& x963) {
    // Compare Y with p - Y, both 32-byte big-endian.
    const Bytes prime = hex(primeHex);
    Bytes negated(32);
    int borrow = 0;
    for (int i = 31; i >= 0; --i) {
        // Subtracts byte by byte from the right and carries the borrow. For G, index 19 gives 0 -
        // 0x57 = -87, stored as 256 - 87 = 0xa9 with a borrow of 1; index 18 then gives 0 - 0x33 -
        // 1 = -52, stored as 0xcc.
        int difference = prime[i] - x963[33 + i] - borrow;
        borrow = difference < 0;
        negated[i] = static_cast<std::uint8_t>(difference + (borrow ? 256 : 0));
    }
    // In big-endian order memcmp ranks the bytes as it would the numbers. Equality cannot occur
    // for a valid Y, since p is odd and so Y is never p - Y.
    return std::memcmp(x963.data() + 33, negated.data(), 32) <= 0;
}

TEST(P256Signing, CompactRepresentableKeysHaveTheSmallerY) {
    // Tests the helper itself in both directions first: G's Y starts with 0x4f and that of -G with
    // 0xb0.
    EXPECT_TRUE(yIsTheSmallerOfTheTwo(hex(generatorX963)));
    EXPECT_FALSE(yIsTheSmallerOfTheTwo(hex(negatedGeneratorX963)));
    // An unconstrained key has the smaller Y about half the time, so sixteen in a row would pass
    // by luck about once in 65536 runs.
    for (int i = 0; i < 16; ++i) {
        const auto key = P256SigningKey::generate(true);
        EXPECT_TRUE(yIsTheSmallerOfTheTwo(key.publicKey().x963Representation()));
        EXPECT_TRUE(key.publicKey().isValidSignature(key.sign(bytesOf("c")), bytesOf("c")));
    }
}

}  // namespace
}  // namespace vantle
