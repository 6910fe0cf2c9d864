/*
 * Seals and opens boxes by driving one OpenSSL AEAD cipher through the same steps both ways: start
 * with key and nonce, feed the additional data, feed the text, finish. Sealing reads the tag out
 * after the finish, while opening must set it before, since the finish does the comparison. The
 * additional data is authenticated but not stored in the box, so a caller must give open the bytes
 * it gave seal.
 */
#include "VantlePlatform/Crypto/ChaCha20Poly1305.h"

#include "VantlePlatform/Crypto/OpenSSLSupport.h"
#include "VantlePlatform/Crypto/SecureRandom.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>

namespace vantle::ChaCha20Poly1305 {

namespace {

using namespace OpenSSLSupport;

const EVP_CIPHER* cipher() {
    return fetchedOnce([] { return Owned<EVP_CIPHER, EVP_CIPHER_free>(EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr)); });
}

}  // namespace

Bytes seal(ByteView plaintext, const SecretBytes& key, ByteView additionalData) {
    if (key.size() != keyByteCount) fail(CryptoError::Case::invalidKeyLength);
    // Five bytes of plaintext make a box of 12 + 5 + 16 = 33 bytes, with the ciphertext at 12 and
    // the tag at 17.
    Bytes box(nonceByteCount + plaintext.size() + tagByteCount);
    SecureRandom::fill(box.data(), nonceByteCount);
    std::uint8_t* ciphertext = box.data() + nonceByteCount;
    CipherContext context(EVP_CIPHER_CTX_new());
    int finalLength = 0;
    // A stream mode holds nothing back for the finish, so any byte counted in finalLength is
    // treated as a failure.
    std::uint8_t finalBlock[16];
    const bool sealed =
        context && EVP_EncryptInit_ex2(context.get(), cipher(), key.data(), box.data(), nullptr) == 1 &&
        feedAead(context.get(), nullptr, additionalData, true) && feedAead(context.get(), ciphertext, plaintext, true) &&
        EVP_EncryptFinal_ex(context.get(), finalBlock, &finalLength) == 1 && finalLength == 0 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_GET_TAG, static_cast<int>(tagByteCount), ciphertext + plaintext.size()) == 1;
    if (!sealed) internalFailure();
    return box;
}

SecretBytes open(ByteView box, const SecretBytes& key, ByteView additionalData) {
    if (key.size() != keyByteCount) fail(CryptoError::Case::invalidKeyLength);
    if (box.size() < nonceByteCount + tagByteCount) fail(CryptoError::Case::authenticationFailure);
    const ByteView nonce = box.first(nonceByteCount);
    // The size check above keeps this subtraction from wrapping; a box of exactly 28 bytes holds
    // an empty ciphertext.
    const ByteView ciphertext = box.subspan(nonceByteCount, box.size() - nonceByteCount - tagByteCount);
    std::uint8_t tag[tagByteCount];
    std::copy(box.end() - tagByteCount, box.end(), tag);
    SecretBytes plaintext(ciphertext.size());
    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context) internalFailure();
    int finalLength = 0;
    std::uint8_t finalBlock[16];
    // Until the final call returns 1, the plaintext buffer holds unverified bytes.
    const bool opened = EVP_DecryptInit_ex2(context.get(), cipher(), key.data(), nonce.data(), nullptr) == 1 &&
                        feedAead(context.get(), nullptr, additionalData, false) &&
                        feedAead(context.get(), plaintext.data(), ciphertext, false) &&
                        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(tagByteCount), tag) == 1 &&
                        EVP_DecryptFinal_ex(context.get(), finalBlock, &finalLength) == 1 && finalLength == 0;
    if (!opened) {
        // Unauthenticated plaintext never reaches the caller.
        plaintext.wipe();
        fail(CryptoError::Case::authenticationFailure);
    }
    return plaintext;
}

}  // namespace vantle::ChaCha20Poly1305
