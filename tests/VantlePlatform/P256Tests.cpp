/*
 * Checks P-256 keys, key agreement, signatures and the two signature forms against fixed hex
 * values, and checks random keys by properties that must hold for any key. The public points,
 * shared secret and signature belong to the fixed scalars, so changing a scalar means replacing
 * all that was derived from it. The refusal tables mostly start from a valid value and alter one
 * thing, so that a refusal can be traced to that one change.
 */
#include "VantlePlatform/Crypto/P256.h"

#include "VantlePlatform/CryptoTestSupport.h"
#include "VantlePlatform/Crypto/Hex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace vantle {
namespace {

using namespace CryptoTestSupport;

// The generator G of P-256, the order n and the field prime p.
const std::string generatorX963 =
    "046b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296"
    "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5";
// The same X as G with Y replaced by p - Y. The last bytes show it: f5 and 0a add up to ff, the
// last byte of p.
const std::string negatedGeneratorX963 =
    "046b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296"
    "b01cbd1c01e58065711814b583f061e9d431cca994cea1313449bf97c840ae0a";
// Valid private scalars, and valid r and s of a signature, run from 1 to n - 1, so n itself is the
// first value refused.
const std::string orderHex = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551";
const std::string orderMinusOneHex = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632550";
// Coordinates must be below p, which makes p the smallest X that is out of range.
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
// A SEQUENCE of 0x46 = 70 bytes holding two INTEGERs of 0x21 = 33 bytes. Both r (fc...) and s
// (a6...) have their top bit set, so DER puts a 00 before each to keep it positive.
const std::string signatureDERByA =
    "3046022100fc24c11821a045ead92b0bec0da10c1856d772ec8c190a6c1ee9902537a03608"
    "022100a665c336a3105bc8a4d37ee4b1186b1118952ab49773f318bd3db2709791eab6";
// The same r and s as 32 bytes each, without tags, lengths or the 00 bytes in front.
const std::string signatureRawByA =
    "fc24c11821a045ead92b0bec0da10c1856d772ec8c190a6c1ee9902537a03608"
    "a665c336a3105bc8a4d37ee4b1186b1118952ab49773f318bd3db2709791eab6";

TEST(P256PrivateScalar, RangeAndLengthAreChecked) {
    struct Case {
        const char* name;
        Bytes raw;
        bool valid;
    };
    Bytes one(32, 0);
    // Scalars are big-endian, so the number one has its set bit in the last byte.
    one[31] = 1;
    const Case cases[] = {
        {"zero", Bytes(32, 0), false},          {"one", one, true},
        {"n - 1", hex(orderMinusOneHex), true}, {"n", hex(orderHex), false},
        {"all ones", Bytes(32, 0xff), false},   {"31 bytes", Bytes(31, 0x11), false},
        {"33 bytes", Bytes(33, 0x11), false},   {"empty", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The check and both fromRaw functions must agree on every row, so the range rule cannot
        // drift apart between the two key types.
        EXPECT_EQ(P256KeyAgreementPrivateKey::isValidScalar(c.raw), c.valid);
        if (c.valid) {
            EXPECT_NO_THROW(P256KeyAgreementPrivateKey::fromRaw(c.raw));
            EXPECT_NO_THROW(P256SigningKey::fromRaw(c.raw));
        } else {
            expectCryptoError(CryptoError::Case::invalidPrivateKey, [&] { P256KeyAgreementPrivateKey::fromRaw(c.raw); });
            expectCryptoError(CryptoError::Case::invalidPrivateKey, [&] { P256SigningKey::fromRaw(c.raw); });
        }
    }
    // 1·G = G and (n-1)·G = -G: the public point is derived from the scalar.
    EXPECT_EQ(Hex::encode(P256SigningKey::fromRaw(one).publicKey().x963Representation()), generatorX963);
    EXPECT_EQ(Hex::encode(P256SigningKey::fromRaw(hex(orderMinusOneHex)).publicKey().x963Representation()), negatedGeneratorX963);
    EXPECT_EQ(Hex::encode(P256KeyAgreementPrivateKey::fromRaw(hex(scalarA)).publicKey().x963Representation()), publicA);
}

TEST(P256PublicKey, OnlyUncompressedPointsOnTheCurveAreAccepted) {
    EXPECT_NO_THROW(P256PublicKey::fromX963(hex(generatorX963)));
    EXPECT_NO_THROW(P256PublicKey::fromX963(hex(publicB)));

    Bytes offCurve = hex(generatorX963);
    // Byte 0 is the prefix, 1 to 32 are X and 33 to 64 are Y, so this turns the last byte of Y
    // from f5 into f4. For one X only Y and p - Y lie on the curve, and this is neither.
    offCurve[64] ^= 0x01;
    Bytes withoutPrefix = hex(generatorX963);
    withoutPrefix.erase(withoutPrefix.begin());
    Bytes compressedPrefix = hex(generatorX963);
    compressedPrefix[0] = 0x02;
    Bytes compressed(compressedPrefix.begin(), compressedPrefix.begin() + 33);
    // This makes it a correct compressed encoding of G, so it is refused for its form and not for
    // a bad point.
    compressed[0] = 0x03;  // G's Y is odd
    Bytes hybrid = hex(generatorX963);
    // In the hybrid form 07 marks an odd Y, so this too names G correctly and only the form is
    // wrong.
    hybrid[0] = 0x07;
    // Skips 66 hex digits, two of prefix and 64 of X, which leaves the Y of G behind an X equal to
    // p.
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
    EXPECT_EQ(Hex::encode(b.publicKey().x963Representation()), publicB);
    // Each side uses its own scalar and the other's point, and both must reach the same fixed
    // value. Checking only that they agree would miss an error made on both sides.
    EXPECT_EQ(Hex::encode(a.sharedSecret(b.publicKey()).exposedView()), sharedAB);
    EXPECT_EQ(Hex::encode(b.sharedSecret(a.publicKey()).exposedView()), sharedAB);

    const auto x = P256KeyAgreementPrivateKey::generate();
    const auto y = P256KeyAgreementPrivateKey::generate();
    EXPECT_FALSE(x.rawRepresentation().equals(y.rawRepresentation()));
    const SecretBytes xy = x.sharedSecret(y.publicKey());
    EXPECT_EQ(xy.size(), 32u);
    EXPECT_TRUE(xy.equals(y.sharedSecret(x.publicKey())));
    // The same private key with another peer must give another secret, which a result that ignored
    // the peer would fail.
    EXPECT_FALSE(xy.equals(x.sharedSecret(a.publicKey())));

    // The clone must carry the same scalar, and so the same public point and the same shared
    // secrets.
    const auto copy = x.clone();
    EXPECT_TRUE(copy.rawRepresentation().equals(x.rawRepresentation()));
    EXPECT_EQ(copy.publicKey(), x.publicKey());
    EXPECT_TRUE(copy.sharedSecret(y.publicKey()).equals(xy));
}

TEST(P256Signing, SignaturesVerifyInBothFormsAndNothingElseDoes) {
    const auto key = P256SigningKey::generate();
    const Bytes data = bytesOf("release manifest");
    const Bytes raw = key.sign(data);
    const Bytes der = key.signDER(data);
    ASSERT_EQ(raw.size(), 64u);
    ASSERT_EQ(der[0], 0x30);
    EXPECT_TRUE(key.publicKey().isValidSignature(raw, data));
    EXPECT_TRUE(key.publicKey().isValidSignature(der, data));
    // An empty message is valid input to signing and verifying.
    EXPECT_TRUE(key.publicKey().isValidSignature(key.sign({}), {}));
    EXPECT_TRUE(key.clone().publicKey().isValidSignature(key.clone().sign(data), data));

    const auto otherKey = P256SigningKey::generate();
    Bytes rawRFlipped = raw, rawSFlipped = raw, derFlipped = der, derTrailing = der;
    // In the raw form r fills bytes 0 to 31 and s bytes 32 to 63, so these two flips hit one
    // number each.
    rawRFlipped[5] ^= 0x01;
    rawSFlipped[63] ^= 0x01;
    // The last byte of the DER form is the lowest byte of s, so the structure stays well formed
    // and only the number is wrong.
    derFlipped[der.size() - 1] ^= 0x01;
    derTrailing.push_back(0x00);
    Bytes rZero = raw;
    // Zero is outside the range 1 to n - 1, so the signature must fail whatever the data.
    std::fill(rZero.begin(), rZero.begin() + 32, 0);
    Bytes sIsOrder = raw;
    const Bytes order = hex(orderHex);
    // Overwrites s with n, the first value above the range, which is equal to 0 modulo n.
    std::copy(order.begin(), order.end(), sIsOrder.begin() + 32);
    const struct {
        const char* name;
        Bytes signature;
        Bytes data;
        // Points at the key object's own public key, so both keys must outlive the table.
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
        {"65 bytes",
         [&] {
             Bytes b = raw;
             b.push_back(0);
             return b;
         }(),
         data, &key.publicKey()},
        {"garbage", Bytes(72, 0x30), data, &key.publicKey()},
    };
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
    // The outer length goes from 46 to 47 and that of r from 21 to 22, then r starts 00 00 fc. The
    // lengths fit and the values are unchanged, so only the rule of the shortest encoding can
    // refuse it.
    lax[1] += 1;
    lax[3] += 1;
    lax.insert(lax.begin() + 4, 0x00);
    EXPECT_FALSE(publicKey.isValidSignature(lax, bytesOf(signedByA)));
}

TEST(P256SignatureForm, ConvertsOnlyStrictForms) {
    const auto publicKey = P256PublicKey::fromX963(hex(publicA));
    // This r and s need the 00 in front in DER but not in the raw form, so the conversions must
    // drop it one way and add it the other.
    EXPECT_EQ(P256SignatureForm::rawFromDER(hex(signatureDERByA)), hex(signatureRawByA));
    EXPECT_EQ(P256SignatureForm::derFromRaw(hex(signatureRawByA)), hex(signatureDERByA));
    EXPECT_TRUE(publicKey.isValidRawSignature(hex(signatureRawByA), bytesOf(signedByA)));
    EXPECT_FALSE(publicKey.isValidRawSignature(hex(signatureDERByA), bytesOf(signedByA))) << "DER is not raw";

    Bytes lax = hex(signatureDERByA);
    lax[1] += 1;
    lax[3] += 1;
    lax.insert(lax.begin() + 4, 0x00);
    Bytes trailing = hex(signatureDERByA);
    trailing.push_back(0x00);
    Bytes oversized = hex(signatureDERByA);  // r of 33 significant bytes
    // The length is 0x21 already. Turning the 00 after it into 01 makes r start 01 fc, a
    // well-formed INTEGER that does not fit the 32 bytes of the raw form.
    oversized[3] = 0x21;
    oversized[4] = 0x01;
    for (const Bytes& refused : {lax, trailing, oversized, Bytes{}, Bytes(70, 0x30)}) {
        // Bad input is reported by a result that tests false and not by an exception, so callers
        // must check before using it.
        EXPECT_FALSE(P256SignatureForm::rawFromDER(refused));
    }
    EXPECT_FALSE(P256SignatureForm::derFromRaw(Bytes(63, 0x01)));
    // Small r and s stay 32 bytes each in the raw form and minimal in DER.
    const Bytes small = hex("3006020101020102");
    // The DER above reads r = 1 and s = 2 in one byte each. Padded on the left to 32 bytes, they
    // end up at index 31 and index 63.
    Bytes expected(64, 0);
    expected[31] = 1;
    expected[63] = 2;
    EXPECT_EQ(P256SignatureForm::rawFromDER(small), expected);
    EXPECT_EQ(P256SignatureForm::derFromRaw(expected), small);
}

TEST(P256Signing, RawSignaturesArePaddedToThirtyTwoBytesEach) {
    // Over many signatures some r or s has a leading zero byte; the raw form keeps 64 bytes.
    const auto key = P256SigningKey::fromRaw(hex(scalarB));
    // A leading zero byte turns up in about 1 of 256 values, so 300 signatures with two values
    // each give about two such cases on average.
    for (int i = 0; i < 300; ++i) {
        const Bytes data = bytesOf("message " + std::to_string(i));
        const Bytes raw = key.sign(data);
        ASSERT_EQ(raw.size(), 64u);
        ASSERT_TRUE(key.publicKey().isValidSignature(raw, data)) << i;
    }
}

// Works out p - Y by subtracting byte by byte from the last one, then compares. It expects a
// 65-byte uncompressed point, as Y is read from index 33, and a Y below p, so that no borrow is
// left at the end.
bool yIsTheSmallerOfTheTwo(const Bytes& x963) {
    // Compare Y with p - Y, both 32-byte big-endian.
    const Bytes prime = hex(primeHex);
    Bytes negated(32);
    int borrow = 0;
    for (int i = 31; i >= 0; --i) {
        // For G at i = 19, p has 00 and Y has 57 hex: the difference is -87, so 256 is added to
        // give 169 (a9 hex) and 1 is borrowed from the next byte.
        int difference = prime[i] - x963[33 + i] - borrow;
        borrow = difference < 0;
        negated[i] = static_cast<std::uint8_t>(difference + (borrow ? 256 : 0));
    }
    // For big-endian numbers of equal length, byte order is numeric order. Y and p - Y are never
    // equal, because p is odd.
    return std::memcmp(x963.data() + 33, negated.data(), 32) <= 0;
}

TEST(P256Signing, CompactRepresentableKeysHaveTheSmallerY) {
    // Tests the helper itself first: the Y of G starts 4f and its negation b0, so exactly one of
    // the two may pass.
    EXPECT_TRUE(yIsTheSmallerOfTheTwo(hex(generatorX963)));
    EXPECT_FALSE(yIsTheSmallerOfTheTwo(hex(negatedGeneratorX963)));
    for (int i = 0; i < 16; ++i) {
        // About half of all ordinary keys have the smaller Y, so 16 in a row would pass by luck
        // only about once in 65536 runs.
        const auto key = P256SigningKey::generate(true);
        EXPECT_TRUE(yIsTheSmallerOfTheTwo(key.publicKey().x963Representation()));
        // The scalar must still belong to the chosen public point: a point negated without its
        // scalar would pass the check above and fail here.
        EXPECT_TRUE(key.publicKey().isValidSignature(key.sign(bytesOf("c")), bytesOf("c")));
    }
}

}  // namespace
}  // namespace vantle
