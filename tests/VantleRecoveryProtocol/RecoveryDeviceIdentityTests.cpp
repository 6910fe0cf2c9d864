/*
 * Pins how a device identity is derived from its raw P-256 private key, and when a confirmation
 * word may be shown. The key leads to the X9.63 public key, whose hash gives the key id, so
 * rebuilding from the raw key must give the same identity. Raw keys that are not valid scalars are
 * refused with one common error. The visibility tests are independent of this and cover a pure
 * function of word and focus.
 */
#include "VantleRecoveryProtocol/RecoveryConfirmationVisibility.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantleRecoveryProtocol/RecoveryDeviceIdentity.h"
#include "VantleRecoveryProtocol/RecoveryVaultCrypto.h"

#include "VantlePlatform/Crypto/P256.h"
#include "VantlePlatform/Crypto/Sha256.h"
#include "support/HexBytes.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace vantle;

namespace {

using vantle::testing::fromHex;

// The public key is an uncompressed point: the byte 04 and two coordinates of 32 bytes, 65 in all.
// The id is the 7-character prefix and 32 hex digits, 39 in all. The size assertions come first
// because the indexing after them relies on the lengths; they leave this helper, not the calling
// test.
void expectWellFormed(const RecoveryDeviceIdentity& identity) {
    EXPECT_EQ(identity.rawPrivateKey().size(), 32u);
    ASSERT_EQ(identity.publicKeyX963().size(), 65u);
    EXPECT_EQ(identity.publicKeyX963()[0], 0x04);
    const std::string id = identity.publicKeyId();
    ASSERT_EQ(id.size(), 39u);
    EXPECT_EQ(id.substr(0, 7), "devkey_");
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 7), std::string::npos) << id;
}

}  // namespace

TEST(RecoveryDeviceIdentity, FreshIdentitiesAreWellFormedAndDistinct) {
    const RecoveryDeviceIdentity a;
    const RecoveryDeviceIdentity b;
    expectWellFormed(a);
    expectWellFormed(b);
    EXPECT_NE(a.publicKeyId(), b.publicKeyId());

    // The key id is the first 16 bytes of SHA-256 over the X9.63 key.
    const Sha256Digest hash = Sha256::hash(a.publicKeyX963());
    EXPECT_EQ(a.publicKeyId(), "devkey_" + Hex::encode(ByteView(hash.data(), 16)));

    // Signatures made with the identity verify under its public key.
    const Bytes signature = a.signingKey().sign(bytesOf("enrollment"));
    EXPECT_TRUE(P256PublicKey::fromX963(a.publicKeyX963()).isValidSignature(signature, bytesOf("enrollment")));
}

TEST(RecoveryDeviceIdentity, RebuildingFromTheRawKeyKeepsTheIdentity) {
    const RecoveryDeviceIdentity original;
    const RecoveryDeviceIdentity rebuilt(original.rawPrivateKey().exposedView());
    EXPECT_EQ(rebuilt.publicKeyId(), original.publicKeyId());
    EXPECT_EQ(rebuilt.publicKeyX963(), original.publicKeyX963());
    EXPECT_TRUE(rebuilt.rawPrivateKey().equals(original.rawPrivateKey()));

    const RecoveryDeviceIdentity copy = original;
    EXPECT_EQ(copy.publicKeyId(), original.publicKeyId());

    // A known scalar (1) gives the curve's generator as its public key.
    Bytes one(32, 0);
    // The scalar is big-endian, so the value 1 sits in the last byte.
    one[31] = 1;
    const RecoveryDeviceIdentity generator(one);
    EXPECT_EQ(Hex::encode(generator.publicKeyX963()),
              "046b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296"
              "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5");
}

TEST(RecoveryDeviceIdentity, RefusesInvalidRawKeysWithOneSentence) {
    // A valid scalar lies between 1 and the group order minus 1. The order ends in 51, so changing
    // the last byte to 52 or 50 gives its direct neighbours without a carry.
    const Bytes order = fromHex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551");
    Bytes aboveOrder = order;
    aboveOrder[31] = 0x52;
    const std::vector<std::pair<Bytes, std::string>> cases = {
        {Bytes(31, 1), "31 bytes"},    {Bytes(33, 1), "33 bytes"}, {Bytes{}, "empty"},
        {Bytes(32, 0), "zero"},        {order, "the group order"}, {aboveOrder, "above the group order"},
        {Bytes(32, 0xff), "all ones"},
    };
    // Wrong length and wrong value give the same kind and sentence, so the error does not reveal
    // which check failed.
    for (const auto& [raw, situation] : cases) {
        try {
            RecoveryDeviceIdentity identity(raw);
            ADD_FAILURE() << situation;
        } catch (const RecoveryVaultError& error) {
            EXPECT_EQ(error.kind(), RecoveryVaultError::Case::authenticationFailed) << situation;
            EXPECT_STREQ(error.what(), "The recovery vault artifact failed authentication") << situation;
        }
    }
    // The largest valid scalar must still be accepted, which pins the upper bound from both sides.
    Bytes belowOrder = order;
    belowOrder[31] = 0x50;
    EXPECT_NO_THROW(RecoveryDeviceIdentity{belowOrder});
}

TEST(RecoveryConfirmationVisibility, OnlyTheFocusedFieldIsInClear) {
    struct Row {
        std::int64_t word;
        std::optional<std::int64_t> focused;
        bool masked;
    };
    // Equality with the focus is not enough: the word must also lie between 0 and 23. So 23 with
    // focus 23 is clear, while 24 with 24 and -1 with -1 stay masked, as does every word without a
    // focus.
    const std::vector<Row> rows = {
        {5, 5, false},
        {0, 0, false},
        {23, 23, false},
        {5, 6, true},
        {5, std::nullopt, true},
        {24, 24, true},
        {-1, -1, true},
        {0, std::nullopt, true},
        {23, 24, true},
        {INT64_MIN, INT64_MIN, true},
        {INT64_MAX, INT64_MAX, true},
        {-24, -24, true},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(RecoveryConfirmationVisibility::isMasked(row.word, row.focused), row.masked)
            << row.word << "/" << (row.focused ? std::to_string(*row.focused) : "none");
    }
    // For each valid focus exactly one of the 24 words is clear.
    for (std::int64_t focus = 0; focus < 24; ++focus) {
        int clear = 0;
        for (std::int64_t word = 0; word < 24; ++word) clear += RecoveryConfirmationVisibility::isMasked(word, focus) ? 0 : 1;
        EXPECT_EQ(clear, 1);
    }
}
