// ChaCha20-Poly1305 boxes: RFC 8439's AEAD example opens to its plaintext, a sealed box opens
// again, and any change of the box, its key or its additional data is refused.

#include "VantlePlatform/Crypto/ChaCha20Poly1305.h"
#include "VantlePlatform/Crypto/CryptoError.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Crypto/SecureRandom.h"

#include <gtest/gtest.h>

#include <string>

namespace vantle {
namespace {

// Feeds the published vector through open, then breaks one input at a time through a local helper,
// and last seals fresh boxes and opens them again. A box is laid out as a 12-byte nonce, the
// ciphertext and a 16-byte tag in one run of bytes, which is why the test joins nonce and body by
// hand before opening. The key, additional data and good box are shared by all the steps and stay
// unchanged; the altered boxes are copies.
Bytes hexBytes(std::string_view text) { return *Hex::decode(text); }

TEST(ChaCha20Poly1305, OpensTheRfc8439ExampleAndRefusesEveryChange) {
    const SecretBytes key(ByteView(hexBytes("80843d7cfac1582c4b10a3d91a15ca33626c820eb794b6c91c3c1e49eaad21a3")));
    const Bytes aad = hexBytes("50515253c0c1c2c3c4c5c6c7");
    const std::string plaintext =
        "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would be it.";
    Bytes box = hexBytes("070000004041424344454647");
    const Bytes body = hexBytes(
        "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b1a71de0a9e060b2905d6a5b67e"
        "cd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc3ff4def08e4b7a9de576d26586cec64b6116"
        "1ae10b594f09e26a7e902ecbd0600691");
    box.insert(box.end(), body.begin(), body.end());
    EXPECT_EQ(exposedText(ChaCha20Poly1305::open(box, key, aad)), plaintext);

    const auto refused = [&](const Bytes& changedBox, const SecretBytes& changedKey, const Bytes& changedAad) {
        // Only a CryptoError counts as a refusal; an exception of another type escapes and fails
        // the test.
        try {
            (void)ChaCha20Poly1305::open(changedBox, changedKey, changedAad);
            return false;
        } catch (const CryptoError&) {
            return true;
        }
    };
    // One byte from each part: 0 lies in the nonce, 12 is the first ciphertext byte, and the last
    // (141 of 12 + 114 + 16 = 142 bytes) lies in the tag.
    for (const std::size_t at : {std::size_t{0}, std::size_t{12}, box.size() - 1}) {
        Bytes flipped = box;
        flipped[at] ^= 0x80;
        EXPECT_TRUE(refused(flipped, key, aad)) << "byte " << at;
    }
    EXPECT_TRUE(refused(Bytes(box.begin(), box.end() - 1), key, aad)) << "truncated";
    // 20 bytes are fewer than the 28 that nonce and tag need together.
    EXPECT_TRUE(refused(Bytes(box.begin(), box.begin() + 20), key, aad)) << "shorter than a nonce and a tag";
    EXPECT_TRUE(refused(box, SecureRandom::secretBytes(32), aad)) << "another key";
    EXPECT_TRUE(refused(box, key, Bytes{})) << "other additional data";
    EXPECT_TRUE(refused(box, SecureRandom::secretBytes(31), aad)) << "a short key";

    // Sealing draws a fresh nonce each time, and the box opens again.
    const Bytes first = ChaCha20Poly1305::seal(viewOf(plaintext), key, aad);
    const Bytes second = ChaCha20Poly1305::seal(viewOf(plaintext), key, aad);
    // Text, key and additional data are equal, so nothing but the nonce can make the boxes differ.
    EXPECT_NE(first, second);
    EXPECT_EQ(exposedText(ChaCha20Poly1305::open(first, key, aad)), plaintext);
    EXPECT_EQ(ChaCha20Poly1305::open(ChaCha20Poly1305::seal({}, key, aad), key, aad).size(), 0u);
}

}  // namespace
}  // namespace vantle
