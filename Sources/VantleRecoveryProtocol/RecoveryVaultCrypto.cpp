/*
 * Seals and opens the AES-GCM boxes of the recovery vault, turns them into JSON, and supplies the
 * hash, HMAC and HKDF steps around them. seal passes its result through box, which makes the last
 * length check, and open reverses seal when given the same key and additional data. Wrong key
 * lengths raise an invalid error, except in isValidAuthentication, which answers false, and
 * derive, which checks nothing. The salt rule in detail::validSalt guards the construction of a
 * salted box.
 */
#include "VantleRecoveryProtocol/RecoveryVaultCrypto.h"

#include "VantlePlatform/Crypto/Base64.h"
#include "VantlePlatform/Crypto/AesGcm.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Crypto/Hkdf.h"
#include "VantlePlatform/Crypto/Hmac.h"
#include "VantlePlatform/Crypto/Sha256.h"

#include <algorithm>
#include <array>
#include <map>
#include <utility>

namespace vantle {

namespace {

constexpr const char* authenticationFailedSentence = "The recovery vault artifact failed authentication";

}  // namespace

RecoveryVaultError::RecoveryVaultError(Case c, const std::string& sentence) : CaseError(c, sentence) {}

RecoveryVaultError RecoveryVaultError::invalid(std::string message) { return RecoveryVaultError(Case::invalid, message); }

RecoveryVaultError RecoveryVaultError::authenticationFailed() {
    return RecoveryVaultError(Case::authenticationFailed, authenticationFailedSentence);
}

bool RecoveryVaultError::operator==(const RecoveryVaultError& other) const {
    if (kind() != other.kind()) return false;
    // Two authentication failures are equal by case alone, since both carry the one fixed
    // sentence. The views make this a comparison of characters; comparing the what() pointers
    // would only compare addresses.
    return kind() != Case::invalid || std::string_view(what()) == std::string_view(other.what());
}

RecoverySaltedAEADBox::RecoverySaltedAEADBox(AeadBox box, Bytes salt) : box_(std::move(box)), salt_(std::move(salt)) {
    // Reads the member, not the parameter, which was moved from in the initializer list and no
    // longer reliably holds the salt.
    if (!RecoveryVaultCrypto::detail::validSalt(salt_)) throw RecoveryVaultError::invalid("Recovery KDF salt is invalid");
}

StrictJSONValue RecoverySaltedAEADBox::json() const {
    StrictJSONValue::Object object;
    object.emplace("ciphertext", StrictJSONValue(Base64URL::encode(box_.ciphertext())));
    object.emplace("nonce", StrictJSONValue(Base64URL::encode(box_.nonce())));
    object.emplace("salt", StrictJSONValue(Base64URL::encode(salt_)));
    object.emplace("tag", StrictJSONValue(Base64URL::encode(box_.tag())));
    return StrictJSONValue(std::move(object));
}

namespace RecoveryVaultCrypto {

AeadBox box(Bytes ciphertext, Bytes nonce, Bytes tag) {
    // A refused length comes back as an empty optional and becomes the vault's own error type
    // here.
    std::optional<AeadBox> made = AeadBox::make(std::move(ciphertext), std::move(nonce), std::move(tag));
    if (!made) throw RecoveryVaultError::invalid("Recovery AEAD nonce or tag length is invalid");
    return std::move(*made);
}

StrictJSONValue boxJSON(const AeadBox& box) {
    StrictJSONValue::Object object;
    object.emplace("ciphertext", StrictJSONValue(Base64URL::encode(box.ciphertext())));
    object.emplace("nonce", StrictJSONValue(Base64URL::encode(box.nonce())));
    object.emplace("tag", StrictJSONValue(Base64URL::encode(box.tag())));
    return StrictJSONValue(std::move(object));
}

std::string digest(ByteView bytes) {
    const Sha256Digest hash = Sha256::hash(bytes);
    return "sha256:" + Hex::encode(hash);
}

AeadBox seal(ByteView plaintext, ByteView key, ByteView nonce, ByteView additionalData) {
    // Both lengths are settled before any encryption starts. The caller must not use one nonce
    // twice under the same key, because GCM loses both secrecy and integrity when that happens.
    if (key.size() != keyByteCount || nonce.size() != AeadBox::nonceByteCount) {
        throw RecoveryVaultError::invalid("Recovery AEAD key or nonce length is invalid");
    }
    // The nonce is the document's own: the caller draws it and the box stores it.
    AesGcm::Sealed sealed = AesGcm::sealWithFixedNonce(plaintext, AesGcmKey(SecretBytes(key)), nonce, additionalData);
    return box(std::move(sealed.ciphertext), Bytes(nonce.begin(), nonce.end()), Bytes(sealed.tag.begin(), sealed.tag.end()));
}

SecretBytes open(const AeadBox& box, ByteView key, ByteView additionalData) {
    if (key.size() != keyByteCount) throw RecoveryVaultError::invalid("Recovery AEAD key length is invalid");
    // GCM ciphertext is as long as its plaintext, so this buffer fits exactly. An empty ciphertext
    // gives an empty buffer, and openInto is still called for it.
    SecretBytes plaintext(box.ciphertext().size());
    // Any failure, whatever its cause, is reported the same way; the buffer comes back wiped.
    bool opened = false;
    try {
        opened = AesGcm::openInto(plaintext.data(), box.ciphertext(), box.tag(), AesGcmKey(SecretBytes(key)), box.nonce(), additionalData);
    } catch (const std::exception&) {
        opened = false;
    }
    // A false result and a caught exception meet here. Wiping comes before the throw so that no
    // unverified plaintext stays in the buffer.
    if (!opened) {
        plaintext.wipe();
        throw RecoveryVaultError::authenticationFailed();
    }
    return plaintext;
}

Bytes authenticate(ByteView bytes, ByteView key) {
    if (key.size() != keyByteCount) throw RecoveryVaultError::invalid("Recovery HMAC key length is invalid");
    const Sha256Digest code = HmacSha256::authenticationCode(bytes, HmacKey(SecretBytes(key)));
    return Bytes(code.begin(), code.end());
}

bool isValidAuthentication(ByteView code, ByteView bytes, ByteView key) noexcept {
    if (key.size() != keyByteCount || code.size() != authenticationCodeByteCount) return false;
    // The function is noexcept, so an exception leaving it would end the process. Catching
    // everything turns a failure while copying the key or computing the code into a plain false.
    try {
        return HmacSha256::isValidAuthenticationCode(code, bytes, HmacKey(SecretBytes(key)));
    } catch (...) {
        return false;
    }
}

namespace detail {

// The output length is keyByteCount, so the result meets the key length check of seal, open and
// authenticate.
SecretBytes derive(ByteView ikm, ByteView salt, std::string_view info) {
    return HkdfSha256::deriveKey(HkdfInputKey(SecretBytes(ikm)), salt, viewOf(info), keyByteCount);
}

bool validSalt(ByteView salt) noexcept {
    if (salt.size() != RecoverySaltedAEADBox::saltByteCount) return false;
    return std::any_of(salt.begin(), salt.end(), [](std::uint8_t b) { return b != 0; });
}

}  // namespace detail

}  // namespace RecoveryVaultCrypto

namespace RecoveryVaultProfile {

bool validateDigest(std::string_view text) noexcept {
    constexpr std::string_view prefix = "sha256:";
    // The length test (7 + 64 = 71) runs first, which keeps the iterator arithmetic below inside
    // the text.
    if (text.size() != prefix.size() + 64 || text.substr(0, prefix.size()) != prefix) return false;
    // Upper-case digits are refused, so a hash has just one accepted spelling, the one digest
    // produces.
    return std::all_of(text.begin() + prefix.size(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace RecoveryVaultProfile

}  // namespace vantle
