/*
 * Seals and opens AES-256-GCM messages through OpenSSL's EVP interface, with keys whose length was
 * checked when they were built. The sealing functions all end in sealIntoWithFixedNonce and the
 * opening ones in openInto, so each direction has a single cipher sequence. A cipher run that
 * fails wipes the output buffer before it is reported: sealing ends in internalFailure, while
 * openInto returns false and open turns that into authenticationFailure.
 */
#include "VantlePlatform/Crypto/AesGcm.h"

#include "VantlePlatform/Crypto/OpenSSLSupport.h"
#include "VantlePlatform/Crypto/SecureRandom.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

namespace vantle {

namespace {

using namespace OpenSSLSupport;

const EVP_CIPHER* aes256GcmCipher() {
    return fetchedOnce([] { return Owned<EVP_CIPHER, EVP_CIPHER_free>(EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr)); });
}

void requireNonce(ByteView nonce) {
    if (nonce.size() != AesGcm::nonceByteCount) fail(CryptoError::Case::invalidNonceLength);
}

AesGcm::Nonce freshNonce() {
    AesGcm::Nonce nonce{};
    SecureRandom::fill(nonce.data(), nonce.size());
    return nonce;
}

}  // namespace

AesGcmKey::AesGcmKey(SecretBytes material) : material_(std::move(material)) {
    // Tests the member, because the parameter has already been moved from.
    if (material_.size() != byteCount) {
        material_.wipe();
        fail(CryptoError::Case::invalidKeyLength);
    }
}

AesGcmKey AesGcmKey::generate() { return AesGcmKey(SecureRandom::secretBytes(byteCount)); }

AesGcm::Tag AesGcm::sealIntoWithFixedNonce(std::uint8_t* out, ByteView plaintext, const AesGcmKey& key, ByteView nonce,
                                           ByteView additionalData) {
    // OpenSSL is handed only a pointer and reads 12 bytes from it, so a shorter nonce would be
    // read past its end.
    requireNonce(nonce);
    Tag tag{};
    CipherContext context(EVP_CIPHER_CTX_new());
    // The chain stops at the first step that fails, so a null context is never used. The first
    // init names only the cipher, because the nonce length has to be set before the nonce is
    // given. The additional data goes in before the plaintext, with no output buffer.
    const bool sealed = context && EVP_EncryptInit_ex2(context.get(), aes256GcmCipher(), nullptr, nullptr, nullptr) == 1 &&
                        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonceByteCount), nullptr) == 1 &&
                        EVP_EncryptInit_ex2(context.get(), nullptr, key.rawRepresentation().data(), nonce.data(), nullptr) == 1 &&
                        feedAead(context.get(), nullptr, additionalData, true) && feedAead(context.get(), out, plaintext, true);
    std::uint8_t finalBlock[16];
    int finalLength = 0;
    // GCM adds no padding, so the final step must yield no bytes, and the tag can be read only
    // after it.
    if (!sealed || EVP_EncryptFinal_ex(context.get(), finalBlock, &finalLength) != 1 || finalLength != 0 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(tagByteCount), tag.data()) != 1) {
        // The buffer may have been the plaintext itself (sealing in place): leave nothing of it.
        if (!plaintext.empty()) OPENSSL_cleanse(out, plaintext.size());
        internalFailure();
    }
    return tag;
}

AesGcm::NonceAndTag AesGcm::sealInto(std::uint8_t* out, ByteView plaintext, const AesGcmKey& key, ByteView additionalData) {
    NonceAndTag result;
    result.nonce = freshNonce();
    result.tag = sealIntoWithFixedNonce(out, plaintext, key, result.nonce, additionalData);
    return result;
}

AesGcm::Sealed AesGcm::sealWithFixedNonce(ByteView plaintext, const AesGcmKey& key, ByteView nonce, ByteView additionalData) {
    // Checked here too, because the copy below writes nonce.size() bytes into a 12-byte array
    // before the inner function makes its own check.
    requireNonce(nonce);
    Sealed sealed;
    std::copy(nonce.begin(), nonce.end(), sealed.nonce.begin());
    sealed.ciphertext.resize(plaintext.size());
    sealed.tag = sealIntoWithFixedNonce(sealed.ciphertext.data(), plaintext, key, nonce, additionalData);
    return sealed;
}

AesGcm::Sealed AesGcm::seal(ByteView plaintext, const AesGcmKey& key, ByteView additionalData) {
    const Nonce nonce = freshNonce();
    return sealWithFixedNonce(plaintext, key, nonce, additionalData);
}

bool AesGcm::openInto(std::uint8_t* out, ByteView ciphertext, ByteView tag, const AesGcmKey& key, ByteView nonce, ByteView additionalData) {
    requireNonce(nonce);
    // A tag of the wrong length counts as a failed authentication, not as a caller error like the
    // nonce. Returning here also keeps the memcpy below from reading past a short tag.
    if (tag.size() != tagByteCount) {
        if (!ciphertext.empty()) OPENSSL_cleanse(out, ciphertext.size());
        return false;
    }
    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context) internalFailure();
    // The control call takes a pointer to non-const data, which the read-only view cannot give.
    std::uint8_t tagCopy[tagByteCount];
    std::memcpy(tagCopy, tag.data(), tagByteCount);
    std::uint8_t finalBlock[16];
    int finalLength = 0;
    // Plaintext is written to out before anything is authenticated. Only EVP_DecryptFinal_ex
    // compares the tag, so the tag must be set before it, and out means nothing until the whole
    // chain has succeeded.
    const bool opened = EVP_DecryptInit_ex2(context.get(), aes256GcmCipher(), nullptr, nullptr, nullptr) == 1 &&
                        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonceByteCount), nullptr) == 1 &&
                        EVP_DecryptInit_ex2(context.get(), nullptr, key.rawRepresentation().data(), nonce.data(), nullptr) == 1 &&
                        feedAead(context.get(), nullptr, additionalData, false) && feedAead(context.get(), out, ciphertext, false) &&
                        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tagByteCount), tagCopy) == 1 &&
                        EVP_DecryptFinal_ex(context.get(), finalBlock, &finalLength) == 1 && finalLength == 0;
    if (!opened) {
        // Unauthenticated plaintext must never reach the caller.
        if (!ciphertext.empty()) OPENSSL_cleanse(out, ciphertext.size());
        return false;
    }
    return true;
}

SecretBytes AesGcm::open(ByteView ciphertext, ByteView tag, const AesGcmKey& key, ByteView nonce, ByteView additionalData) {
    // The plaintext is exactly as long as the ciphertext.
    SecretBytes plaintext(ciphertext.size());
    if (!openInto(plaintext.data(), ciphertext, tag, key, nonce, additionalData)) fail(CryptoError::Case::authenticationFailure);
    return plaintext;
}

SecretBytes AesGcm::open(const Sealed& sealed, const AesGcmKey& key, ByteView additionalData) {
    return open(sealed.ciphertext, sealed.tag, key, sealed.nonce, additionalData);
}

}  // namespace vantle
