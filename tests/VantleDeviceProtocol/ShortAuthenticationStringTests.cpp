/*
 * Pins the words two devices show to one fixed recipe: order the two public keys by their bytes,
 * append the nonce, hash with SHA-256 and turn digest bytes into words. The openssl tool supplies
 * the digest and the list below supplies the words, so the expectation does not lean on the code
 * under test. Keys with fixed bytes serve the exact comparison, while freshly generated identities
 * serve the test that looks only for differences.
 */
#include "VantleDeviceProtocol/DeviceIdentity.h"
#include "VantleDeviceProtocol/OpenSSLCommand.h"
#include "VantleDeviceProtocol/ShortAuthenticationString.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace vantle {
namespace {

using testing::runOpenSSL;

// The list every device shows, kept here on its own so that a change to the shipped list (which
// would make two builds show different words) fails this test.
const std::vector<std::string> expectedWordlist = {
    "acorn",  "amber",  "anchor", "apple",   "arrow",  "badge",  "bamboo", "basket", "beacon", "canyon", "cedar",   "cherry", "cobalt",
    "comet",  "copper", "desert", "dolphin", "dragon", "eagle",  "ember",  "falcon", "fern",   "forest", "garden",  "ginger", "glacier",
    "hammer", "harbor", "helmet", "island",  "ivory",  "jacket", "jungle", "kettle", "kitten", "ladder", "lantern", "lemon",  "magnet",
    "marble", "meadow", "nectar", "oyster",  "panda",  "pepper", "pillow", "planet", "quartz", "rabbit", "raven",   "ribbon", "rocket",
    "saddle", "salmon", "silver", "spider",  "tiger",  "tomato", "tunnel", "velvet", "violin", "walnut", "window",  "zebra",
};

// Gives the bytes the shape of an uncompressed P-256 point, 0x04 and then 64 coordinate bytes,
// without satisfying the curve equation. That is enough here, since the words depend on the key
// bytes and no key agreement takes place.
Bytes keyBytesOf(std::uint8_t fill) {
    Bytes key(65, fill);
    key[0] = 0x04;
    return key;
}

TEST(ShortAuthenticationString, WordlistIsSixtyFourDistinctLowercaseWords) {
    // Fatal on a mismatch, so the loop never indexes past the end of the shipped list.
    ASSERT_EQ(ShortAuthenticationString::wordlist.size(), expectedWordlist.size());
    std::set<std::string> distinct;
    for (std::size_t i = 0; i < expectedWordlist.size(); ++i) {
        // Position counts as much as spelling, because a digest byte selects by index: two swapped
        // words would keep the set equal and still make two builds disagree.
        EXPECT_EQ(ShortAuthenticationString::wordlist[i], expectedWordlist[i]) << i;
        EXPECT_EQ(expectedWordlist[i].find_first_not_of("abcdefghijklmnopqrstuvwxyz"), std::string::npos);
        distinct.insert(expectedWordlist[i]);
    }
    // A duplicate would collapse in the set and lower this count. Sixty-four entries use up the
    // six bits taken from a digest byte.
    EXPECT_EQ(distinct.size(), 64u);
}

TEST(ShortAuthenticationString, SixWordsMatchTheToolsDigest) {
    const DevicePublicKey first(keyBytesOf(0x01));
    const DevicePublicKey second(keyBytesOf(0x02));
    const Bytes nonce(16, 0x00);
    // The first key goes in front because its bytes are smaller: both start with 0x04, then 0x01
    // is below 0x02.
    Bytes message = first.x963();
    message.insert(message.end(), second.x963().begin(), second.x963().end());
    message.insert(message.end(), nonce.begin(), nonce.end());
    const Bytes digest = runOpenSSL({"dgst", "-sha256", "-binary"}, message);
    ASSERT_EQ(digest.size(), 32u);
    std::vector<std::string> expected;
    // The low six bits pick the word, so the index stays within 0 to 63: 0xc5 & 0x3f is 5, which
    // is "badge".
    for (int i = 0; i < 6; ++i) expected.push_back(expectedWordlist[digest[i] & 0x3f]);

    EXPECT_EQ(ShortAuthenticationString::words(first, second, nonce, 6), expected);
    EXPECT_EQ(ShortAuthenticationString::words(second, first, nonce, 6), expected) << "the keys are ordered by their bytes";

    std::vector<std::string> all;
    // One word per digest byte makes 32 the largest count. Asking for 33 throws and does not start
    // over at the first byte, while 0 gives an empty list.
    for (int i = 0; i < 32; ++i) all.push_back(expectedWordlist[digest[i] & 0x3f]);
    EXPECT_EQ(ShortAuthenticationString::words(first, second, nonce, 32), all);
    EXPECT_TRUE(ShortAuthenticationString::words(first, second, nonce, 0).empty());
    EXPECT_THROW((void)ShortAuthenticationString::words(first, second, nonce, 33), std::invalid_argument);
}

TEST(ShortAuthenticationString, EveryInputChangesTheWords) {
    const DeviceIdentity owner;
    const DeviceIdentity invitee;
    const Bytes nonce(16, 0x5a);
    // All 32 words carry 192 digest bits, so different inputs cannot realistically agree by
    // chance; six words carry only 36.
    const auto words = ShortAuthenticationString::words(owner.publicKey(), invitee.publicKey(), nonce, 32);
    Bytes otherNonce = nonce;
    // Changes 0x5a to 0x5b in the last byte, which also shows that the nonce is hashed to its end.
    otherNonce[15] ^= 0x01;
    const DeviceIdentity impostor;
    EXPECT_NE(ShortAuthenticationString::words(owner.publicKey(), invitee.publicKey(), otherNonce, 32), words);
    EXPECT_NE(ShortAuthenticationString::words(owner.publicKey(), impostor.publicKey(), nonce, 32), words);
    EXPECT_NE(ShortAuthenticationString::words(impostor.publicKey(), invitee.publicKey(), nonce, 32), words);
    // A proper prefix orders first, so these two orders agree as well.
    const DevicePublicKey shortKey(Bytes{0x04, 0x01});
    // Both calls hash the keys as 04 01 04 01 00; without the ordering, one of them would hash 04
    // 01 00 04 01.
    const DevicePublicKey longKey(Bytes{0x04, 0x01, 0x00});
    EXPECT_EQ(ShortAuthenticationString::words(shortKey, longKey, nonce, 6), ShortAuthenticationString::words(longKey, shortKey, nonce, 6));
}

}  // namespace
}  // namespace vantle
