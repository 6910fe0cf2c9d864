/*
 * Checks AES-256-GCM sealing and opening, from fixed vectors to the refusal of changed input.
 * Sealing under a fixed nonce is repeatable, so the forms that write into a buffer or draw their
 * own nonce are compared with its result for the same key, nonce and AAD. A failed authentication
 * shows in two ways: open throws authenticationFailure, while openInto returns false and leaves
 * zeros in the buffer. A nonce of the wrong length throws from both.
 */
#include "VantlePlatform/Crypto/AesGcm.h"

#include "VantlePlatform/CryptoTestSupport.h"
#include "VantlePlatform/Crypto/Hex.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>

namespace vantle {
namespace {

using namespace CryptoTestSupport;

// The AesGcmKey constructor checks the length, so material of any size but 32 bytes throws
// invalidKeyLength here, before there is a key to use.
AesGcmKey keyOf(const Bytes& material) { return AesGcmKey(SecretBytes(ByteView(material))); }

TEST(AesGcm, NistVectors) {
    // Test case 16 of the GCM submission (AES-256, 60-byte plaintext, 20-byte AAD).
    const AesGcmKey key = keyOf(hex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308"));
    // 60 bytes of plaintext are three blocks of 16 and 12 bytes more, and 20 bytes of AAD are one
    // block and 4, so both end in a partial block.
    const Bytes nonce = hex("cafebabefacedbaddecaf888");
    const Bytes plaintext =
        hex("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39");
    const Bytes aad = hex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
    const AesGcm::Sealed sealed = AesGcm::sealWithFixedNonce(plaintext, key, nonce, aad);
    EXPECT_EQ(Hex::encode(sealed.nonce), "cafebabefacedbaddecaf888");
    EXPECT_EQ(Hex::encode(sealed.ciphertext),
              "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662");
    EXPECT_EQ(Hex::encode(sealed.tag), "76fc6ece0f4e1768cddf8853bb2d551b");
    EXPECT_TRUE(AesGcm::open(sealed.ciphertext, sealed.tag, key, nonce, aad).equals(plaintext));

    // Test case 13: empty plaintext and empty AAD still give an authenticating tag.
    const AesGcmKey zeroKey = keyOf(Bytes(32, 0));
    const Bytes zeroNonce(12, 0);
    const AesGcm::Sealed empty = AesGcm::sealWithFixedNonce({}, zeroKey, zeroNonce, {});
    EXPECT_TRUE(empty.ciphertext.empty());
    EXPECT_EQ(Hex::encode(empty.tag), "530f8afbc74536b9a963b4f1c4cb738b");
    EXPECT_TRUE(AesGcm::open({}, empty.tag, zeroKey, zeroNonce, {}).empty());
    // A copy, because the sealed result is const.
    Bytes badTag(empty.tag.begin(), empty.tag.end());
    // Turns the first tag byte from 53 to d3. With no ciphertext and no AAD, the tag is all that
    // can give the change away.
    badTag[0] ^= 0x80;
    expectCryptoError(CryptoError::Case::authenticationFailure, [&] { AesGcm::open({}, badTag, zeroKey, zeroNonce, {}); });
}

TEST(AesGcm, AnyTamperingIsRefusedAndTheBufferWiped) {
    const Bytes key = hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    const Bytes nonce = hex("0a0b0c0d0e0f101112131415");
    const Bytes plaintext = bytesOf("a production database password");
    const Bytes aad = bytesOf("item-id:42");
    const AesGcm::Sealed sealed = AesGcm::sealWithFixedNonce(plaintext, keyOf(key), nonce, aad);

    // The tag is held as Bytes, not as a fixed-size array, so that a case can shorten or empty it.
    struct Inputs {
        Bytes ciphertext, tag, key, nonce, aad;
    };
    // The five members share one type, so the compiler would not notice two of them swapped: keep
    // the order of the declaration.
    const Inputs good{sealed.ciphertext, Bytes(sealed.tag.begin(), sealed.tag.end()), key, nonce, aad};
    // One change to one input. A change to the key or nonce must keep its length, or a length
    // error would come in place of authenticationFailure; a tag cut short counts as an
    // authentication failure.
    struct Case {
        const char* name;
        std::function<void(Inputs&)> tamper;
    };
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
        // A new copy for each case, so that changes do not add up and each refusal has a single
        // cause.
        Inputs in = good;
        c.tamper(in);
        const AesGcmKey tamperedKey = keyOf(in.key);
        expectCryptoError(CryptoError::Case::authenticationFailure,
                          [&] { AesGcm::open(in.ciphertext, in.tag, tamperedKey, in.nonce, in.aad); });
        // Filled with AA so that the zeros expected below must have been written by openInto. The
        // size follows the changed ciphertext: 29 bytes in the truncated case, 30 otherwise.
        Bytes buffer(in.ciphertext.size(), 0xAA);
        EXPECT_FALSE(AesGcm::openInto(buffer.data(), in.ciphertext, in.tag, tamperedKey, in.nonce, in.aad));
        EXPECT_EQ(buffer, Bytes(in.ciphertext.size(), 0x00));
    }

    // The unchanged inputs still open, which shows that the refusals above came from the changes
    // alone.
    Bytes buffer(plaintext.size());
    ASSERT_TRUE(AesGcm::openInto(buffer.data(), good.ciphertext, good.tag, keyOf(key), nonce, aad));
    EXPECT_EQ(buffer, plaintext);
}

TEST(AesGcm, SealIntoWorksInPlace) {
    const AesGcmKey key = keyOf(Bytes(32, 0x42));
    const Bytes nonce(12, 0x24);
    const Bytes plaintext = bytesOf("sealed where it lies");
    const AesGcm::Sealed expected = AesGcm::sealWithFixedNonce(plaintext, key, nonce, {});
    // Starts as the plaintext and is both input and output below. GCM ciphertext is as long as its
    // plaintext, so it fits exactly.
    Bytes buffer = plaintext;
    const AesGcm::Tag tag = AesGcm::sealIntoWithFixedNonce(buffer.data(), buffer, key, nonce, {});
    EXPECT_EQ(buffer, expected.ciphertext);
    EXPECT_EQ(tag, expected.tag);
    // Opens in place as well: the ciphertext is overwritten by the plaintext it came from.
    ASSERT_TRUE(AesGcm::openInto(buffer.data(), buffer, tag, key, nonce, {}));
    EXPECT_EQ(buffer, plaintext);
}

TEST(AesGcm, SealingDrawsAFreshNonceForEveryMessage) {
    const AesGcmKey key = AesGcmKey::generate();
    const Bytes plaintext = bytesOf("the same value sealed twice");
    const Bytes aad = bytesOf("item-id:7");

    const AesGcm::Sealed first = AesGcm::seal(plaintext, key, aad);
    const AesGcm::Sealed second = AesGcm::seal(plaintext, key, aad);
    EXPECT_NE(first.nonce, second.nonce);
    // Another nonce gives another key stream, so equal plaintexts must not give equal ciphertexts.
    EXPECT_NE(first.ciphertext, second.ciphertext);
    EXPECT_TRUE(AesGcm::open(first, key, aad).equals(plaintext));
    EXPECT_TRUE(AesGcm::open(second, key, aad).equals(plaintext));
    // Each message opens only under its own nonce.
    expectCryptoError(CryptoError::Case::authenticationFailure, [&] { AesGcm::open(first.ciphertext, first.tag, key, second.nonce, aad); });

    // Sealing into a buffer (in place) draws its nonce too, and gives what the fixed-nonce form
    // gives under that nonce.
    Bytes buffer = plaintext;
    // The ciphertext replaces the plaintext in the buffer, so only the nonce and tag are returned;
    // without both of them the buffer cannot be opened again.
    const AesGcm::NonceAndTag inPlace = AesGcm::sealInto(buffer.data(), buffer, key, aad);
    EXPECT_NE(inPlace.nonce, first.nonce);
    // Seals from the separate plaintext, since the buffer holds ciphertext by now.
    const AesGcm::Sealed again = AesGcm::sealWithFixedNonce(plaintext, key, inPlace.nonce, aad);
    EXPECT_EQ(buffer, again.ciphertext);
    EXPECT_EQ(inPlace.tag, again.tag);
    ASSERT_TRUE(AesGcm::openInto(buffer.data(), buffer, inPlace.tag, key, inPlace.nonce, aad));
    EXPECT_EQ(buffer, plaintext);
}

// Lengths just beside the right one, such as 31 and 33 or 11 and 13, catch a check that only sets
// a lower or an upper bound. Keys of 16 and 24 bytes are valid for AES in general but refused
// here.
TEST(AesGcm, WrongKeyOrNonceLengthIsRefused) {
    // A key of any length but 32 bytes never becomes an AesGcmKey, so no operation can take one.
    for (std::size_t length : {0u, 16u, 24u, 31u, 33u}) {
        SCOPED_TRACE("key of " + std::to_string(length));
        expectCryptoError(CryptoError::Case::invalidKeyLength, [&] { keyOf(Bytes(length, 1)); });
    }
    const AesGcmKey generated = AesGcmKey::generate();
    EXPECT_EQ(generated.rawRepresentation().size(), AesGcmKey::byteCount);
    // Two generated keys must differ, which a generator returning a constant would fail.
    EXPECT_FALSE(generated.rawRepresentation().equals(AesGcmKey::generate().rawRepresentation()));
    EXPECT_TRUE(generated.clone().rawRepresentation().equals(generated.rawRepresentation()));

    const AesGcmKey key = keyOf(Bytes(32, 1));
    const Bytes text = bytesOf("x");
    // This tag belongs to no message, yet the error expected is the nonce's: the length is checked
    // before authentication is judged, and openInto throws for it instead of returning false.
    std::array<std::uint8_t, 16> tag{};
    std::uint8_t out[1];
    for (std::size_t length : {0u, 8u, 11u, 13u, 16u}) {
        SCOPED_TRACE("nonce of " + std::to_string(length));
        const Bytes badNonce(length, 2);
        expectCryptoError(CryptoError::Case::invalidNonceLength, [&] { AesGcm::sealWithFixedNonce(text, key, badNonce, {}); });
        expectCryptoError(CryptoError::Case::invalidNonceLength, [&] { AesGcm::open(text, tag, key, badNonce, {}); });
        expectCryptoError(CryptoError::Case::invalidNonceLength, [&] { AesGcm::sealIntoWithFixedNonce(out, text, key, badNonce, {}); });
        expectCryptoError(CryptoError::Case::invalidNonceLength, [&] { AesGcm::openInto(out, text, tag, key, badNonce, {}); });
    }
}

}  // namespace
}  // namespace vantle
