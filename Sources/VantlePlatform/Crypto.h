#pragma once

// The cryptographic layer: SHA-256, HMAC-SHA256, HKDF-SHA256, AES-256-GCM and P-256 key
// agreement and signing, over OpenSSL 3. Keys are typed; key material is SecretBytes.

#include "VantlePlatform/Bytes.h"
#include "VantlePlatform/Error.h"
#include "VantlePlatform/SecretBytes.h"

#include <array>
#include <memory>
#include <optional>

namespace vantle {

class CryptoError : public Error {
public:
    enum class Case { invalidKeyLength, invalidNonceLength, invalidPrivateKey, invalidPublicKey, authenticationFailure, invalidSignature, internalFailure };
    explicit CryptoError(Case c);
    Case kind() const noexcept { return kind_; }

private:
    Case kind_;
};

using Sha256Digest = std::array<std::uint8_t, 32>;

namespace Sha256 {
Sha256Digest hash(ByteView data);
}

namespace HmacSha256 {
// The 32-byte authentication code of data under key (any key length, as RFC 2104 allows).
Sha256Digest authenticationCode(ByteView data, ByteView key);
// Constant-time check of a code; false for a code of the wrong length.
bool isValidAuthenticationCode(ByteView code, ByteView data, ByteView key);
}

namespace HkdfSha256 {
// RFC 5869 extract-and-expand; outputByteCount at most 255 * 32 (more throws
// CryptoError(invalidKeyLength)). An empty salt means HashLen zero bytes.
SecretBytes deriveKey(ByteView inputKeyMaterial, ByteView salt, ByteView info, std::size_t outputByteCount);
}

// Constant-time equality of two byte strings; false when the lengths differ.
bool constantTimeEquals(ByteView a, ByteView b) noexcept;

namespace AesGcm {
inline constexpr std::size_t keyByteCount = 32;
inline constexpr std::size_t nonceByteCount = 12;
inline constexpr std::size_t tagByteCount = 16;

struct Sealed {
    Bytes ciphertext;
    std::array<std::uint8_t, tagByteCount> tag{};
};

// AES-256-GCM with a caller-given 12-byte nonce. Throws CryptoError on a key that is not 32
// bytes or a nonce that is not 12 bytes.
Sealed seal(ByteView plaintext, ByteView key, ByteView nonce, ByteView additionalData);
// Seal into a caller buffer of plaintext.size() bytes (no allocation); returns the tag.
std::array<std::uint8_t, tagByteCount> sealInto(std::uint8_t* out, ByteView plaintext, ByteView key, ByteView nonce, ByteView additionalData);
// Throws CryptoError(authenticationFailure) on any mismatch; the plaintext is secret.
SecretBytes open(ByteView ciphertext, ByteView tag, ByteView key, ByteView nonce, ByteView additionalData);
// Open into a caller buffer of ciphertext.size() bytes; returns false (buffer wiped) on failure.
// A key or nonce of the wrong length still throws, as in seal.
bool openInto(std::uint8_t* out, ByteView ciphertext, ByteView tag, ByteView key, ByteView nonce, ByteView additionalData);
}

// A P-256 public key, always a validated point on the curve.
class P256PublicKey {
public:
    // Uncompressed X9.63 form: 0x04 || X || Y, 65 bytes. Throws CryptoError(invalidPublicKey).
    static P256PublicKey fromX963(ByteView x963);
    const Bytes& x963Representation() const noexcept { return x963_; }
    // Verifies an ECDSA-SHA256 signature given as raw r || s (64 bytes) or DER.
    bool isValidSignature(ByteView signature, ByteView data) const;
    bool operator==(const P256PublicKey& other) const { return x963_ == other.x963_; }

private:
    explicit P256PublicKey(Bytes x963) : x963_(std::move(x963)) {}
    Bytes x963_;
};

// A P-256 private scalar used for ECDH key agreement.
class P256KeyAgreementPrivateKey {
public:
    static P256KeyAgreementPrivateKey generate();
    // A 32-byte big-endian scalar in [1, n-1]; throws CryptoError(invalidPrivateKey) otherwise.
    static P256KeyAgreementPrivateKey fromRaw(ByteView raw);
    // True when raw is 32 bytes holding a scalar in [1, n-1].
    static bool isValidScalar(ByteView raw) noexcept;

    const SecretBytes& rawRepresentation() const noexcept { return raw_; }
    const P256PublicKey& publicKey() const noexcept { return *publicKey_; }
    // The 32-byte X coordinate of the shared point.
    SecretBytes sharedSecret(const P256PublicKey& peer) const;

    P256KeyAgreementPrivateKey(P256KeyAgreementPrivateKey&&) noexcept = default;
    P256KeyAgreementPrivateKey& operator=(P256KeyAgreementPrivateKey&&) noexcept = default;
    P256KeyAgreementPrivateKey clone() const;

private:
    P256KeyAgreementPrivateKey(SecretBytes raw, P256PublicKey publicKey);
    SecretBytes raw_;
    std::optional<P256PublicKey> publicKey_;
};

// A P-256 private scalar used for ECDSA-SHA256 signatures.
class P256SigningKey {
public:
    // compactRepresentable: the public point's Y is the one of the pair (Y, p - Y) that is
    // smaller, so the key can be named by its X coordinate alone.
    static P256SigningKey generate(bool compactRepresentable = false);
    static P256SigningKey fromRaw(ByteView raw);

    const SecretBytes& rawRepresentation() const noexcept { return raw_; }
    const P256PublicKey& publicKey() const noexcept { return *publicKey_; }
    // Raw r || s, 64 bytes.
    Bytes sign(ByteView data) const;
    // DER-encoded signature, as X.509 and CMS expect.
    Bytes signDER(ByteView data) const;

    P256SigningKey(P256SigningKey&&) noexcept = default;
    P256SigningKey& operator=(P256SigningKey&&) noexcept = default;
    P256SigningKey clone() const;

private:
    P256SigningKey(SecretBytes raw, P256PublicKey publicKey);
    SecretBytes raw_;
    std::optional<P256PublicKey> publicKey_;
};

}  // namespace vantle
