#pragma once

// "sha256:" digest texts, AES-256-GCM sealed boxes (the platform's AeadBox) and their JSON forms,
// HMAC-SHA256 and the one HKDF-SHA256 derivation of the recovery vault. Every operation is a
// pure function of its arguments; nothing here draws randomness or keeps state.

#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Base/Error.h"
#include "VantlePlatform/Crypto/AeadBox.h"
#include "VantlePlatform/Crypto/Base64.h"
#include "VantlePlatform/Crypto/SecretBytes.h"
#include "VantleDocuments/StrictJSON.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vantle {

enum class RecoveryVaultErrorCase { invalid, authenticationFailed };

// The recovery vault's error type. `invalid` carries its own sentence (listed by the operation
// that raises it); `authenticationFailed` has one fixed sentence and never reports its cause.
class RecoveryVaultError : public CaseError<RecoveryVaultErrorCase> {
public:
    static RecoveryVaultError invalid(std::string message);
    static RecoveryVaultError authenticationFailed();

    // The sentence of the error: the carried message for `invalid`, the fixed one otherwise.
    std::string message() const { return what(); }

    // Same case and, for `invalid`, equal messages.
    bool operator==(const RecoveryVaultError& other) const;

private:
    RecoveryVaultError(Case c, const std::string& sentence);
};

// Throws RecoveryVaultError::invalid(message): how reading and building a vault refuse.
[[noreturn]] inline void refuseVault(const char* message) { throw RecoveryVaultError::invalid(message); }

// A box together with the 32-byte, not-all-zero HKDF salt of its key. Its JSON form is one flat
// object {"ciphertext","nonce","salt","tag"}; the box is not nested.
class RecoverySaltedAEADBox {
public:
    static constexpr std::size_t saltByteCount = 32;

    // Throws RecoveryVaultError.invalid("Recovery KDF salt is invalid").
    RecoverySaltedAEADBox(AeadBox box, Bytes salt);

    const AeadBox& box() const noexcept { return box_; }
    const Bytes& salt() const noexcept { return salt_; }

    StrictJSONValue json() const;

    bool operator==(const RecoverySaltedAEADBox& other) const = default;

private:
    AeadBox box_;
    Bytes salt_;
};

namespace RecoveryVaultCrypto {

inline constexpr std::size_t keyByteCount = 32;
inline constexpr std::size_t authenticationCodeByteCount = 32;

// The box of the three parts. Throws RecoveryVaultError.invalid("Recovery AEAD nonce or tag
// length is invalid") for a nonce that is not 12 bytes or a tag that is not 16.
AeadBox box(Bytes ciphertext, Bytes nonce, Bytes tag);

// A box's JSON form: the object {"ciphertext","nonce","tag"} of base64url texts.
StrictJSONValue boxJSON(const AeadBox& box);

// "sha256:" followed by the SHA-256 of the bytes in 64 lower-case hex digits (71 characters).
std::string digest(ByteView bytes);

// AES-256-GCM under a 32-byte key and a caller-given 12-byte nonce. Throws
// RecoveryVaultError.invalid("Recovery AEAD key or nonce length is invalid").
AeadBox seal(ByteView plaintext, ByteView key, ByteView nonce, ByteView additionalData);

// Decrypts and verifies a box. Throws RecoveryVaultError.invalid("Recovery AEAD key length is
// invalid") for a key that is not 32 bytes, and RecoveryVaultError.authenticationFailed for any
// failure of decryption or verification. The plaintext is returned as secret bytes.
SecretBytes open(const AeadBox& box, ByteView key, ByteView additionalData);

// HMAC-SHA256 of the bytes under a 32-byte key (32 bytes). Throws
// RecoveryVaultError.invalid("Recovery HMAC key length is invalid").
Bytes authenticate(ByteView bytes, ByteView key);

// True only when `code` is the HMAC-SHA256 of the bytes under the key, compared in constant
// time. False for a key or code that is not 32 bytes. Never throws.
bool isValidAuthentication(ByteView code, ByteView bytes, ByteView key) noexcept;

// Internal to the recovery vault's key hierarchy: callers check their own inputs first.
namespace detail {

// HKDF-SHA256 (RFC 5869) of the input key material with the salt and the UTF-8 bytes of the
// info text; 32 bytes out. Checks nothing itself.
SecretBytes derive(ByteView ikm, ByteView salt, std::string_view info);

// The salt rule: exactly 32 bytes with at least one byte that is not zero.
bool validSalt(ByteView salt) noexcept;

}  // namespace detail

}  // namespace RecoveryVaultCrypto

// Other members of this namespace (vault-id and key-id checks and the profile's constants) are
// declared in RecoveryVault.h, which reopens it.
namespace RecoveryVaultProfile {

// True when the text is "sha256:" followed by exactly 64 lower-case hex digits.
bool validateDigest(std::string_view text) noexcept;

}  // namespace RecoveryVaultProfile

}  // namespace vantle
