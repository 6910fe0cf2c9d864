#pragma once

// P-256 keys over OpenSSL 3: validated public points, ECDH key agreement and ECDSA-SHA256
// signing. Private scalars are kept in SecretBytes. Each key builds its OpenSSL key once, on its
// first use, and every later signature, check or agreement of the key and of its copies uses that
// one (OpenSSL allows one key in many threads once built); a private key's OpenSSL key is freed,
// and its scalar wiped, with the last copy.

#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Crypto/SecretBytes.h"

#include <memory>
#include <optional>
#include <utility>

namespace vantle {

// The OpenSSL key a key object builds on first use; shared by its copies.
struct P256KeyCache;

// A P-256 public key, always a validated point on the curve.
class P256PublicKey {
public:
    // Uncompressed X9.63 form: 0x04 || X || Y, 65 bytes. Throws CryptoError(invalidPublicKey).
    static P256PublicKey fromX963(ByteView x963);
    const Bytes& x963Representation() const noexcept { return x963_; }
    // Verifies an ECDSA-SHA256 signature given as raw r || s (64 bytes) or DER.
    bool isValidSignature(ByteView signature, ByteView data) const;
    // Verifies an ECDSA-SHA256 signature in the raw r || s form only: any other length, a DER
    // signature among them, is not valid. Never throws.
    bool isValidRawSignature(ByteView signature, ByteView data) const noexcept;
    bool operator==(const P256PublicKey& other) const { return x963_ == other.x963_; }

private:
    explicit P256PublicKey(Bytes x963);
    Bytes x963_;
    std::shared_ptr<P256KeyCache> key_;
    friend class P256PrivateScalar;
};

// What both kinds of P-256 private key hold: a scalar in [1, n-1], its public point and the
// OpenSSL key built from the two.
class P256PrivateScalar {
public:
    const SecretBytes& rawRepresentation() const noexcept { return raw_; }
    const P256PublicKey& publicKey() const noexcept { return *publicKey_; }
    // The 32-byte X coordinate of the point shared with the peer (the same for a scalar whether
    // it is used to sign or to agree keys).
    SecretBytes sharedSecret(const P256PublicKey& peer) const;

    P256PrivateScalar(P256PrivateScalar&&) noexcept = default;
    P256PrivateScalar& operator=(P256PrivateScalar&&) noexcept = default;

protected:
    // The scalar and its public point; throws CryptoError(invalidPrivateKey) for a raw that is not
    // 32 bytes holding a scalar in [1, n-1].
    static P256PrivateScalar fromRawScalar(ByteView raw);
    P256PrivateScalar cloneScalar() const;

    SecretBytes raw_;
    std::optional<P256PublicKey> publicKey_;
    std::shared_ptr<P256KeyCache> key_;

private:
    P256PrivateScalar(SecretBytes raw, P256PublicKey publicKey);
};

// A P-256 private scalar used for ECDH key agreement.
class P256KeyAgreementPrivateKey : public P256PrivateScalar {
public:
    static P256KeyAgreementPrivateKey generate();
    // A 32-byte big-endian scalar in [1, n-1]; throws CryptoError(invalidPrivateKey) otherwise.
    static P256KeyAgreementPrivateKey fromRaw(ByteView raw);
    // True when raw is 32 bytes holding a scalar in [1, n-1].
    static bool isValidScalar(ByteView raw) noexcept;

    P256KeyAgreementPrivateKey clone() const;

private:
    explicit P256KeyAgreementPrivateKey(P256PrivateScalar scalar) : P256PrivateScalar(std::move(scalar)) {}
};

// A P-256 private scalar used for ECDSA-SHA256 signatures.
class P256SigningKey : public P256PrivateScalar {
public:
    // compactRepresentable: the public point's Y is the one of the pair (Y, p - Y) that is
    // smaller, so the key can be named by its X coordinate alone.
    static P256SigningKey generate(bool compactRepresentable = false);
    static P256SigningKey fromRaw(ByteView raw);

    // Raw r || s, 64 bytes.
    Bytes sign(ByteView data) const;
    // DER-encoded signature, as X.509 and CMS expect.
    Bytes signDER(ByteView data) const;

    P256SigningKey clone() const;

private:
    explicit P256SigningKey(P256PrivateScalar scalar) : P256PrivateScalar(std::move(scalar)) {}
};

// The two byte forms of an ECDSA P-256 signature: raw r || s (64 bytes, IEEE P1363) and the
// DER SEQUENCE of two INTEGERs that X.509, CMS and the openssl tool use.
namespace P256SignatureForm {
// The raw form of a strict DER signature whose r and s fit 32 bytes each; nothing otherwise
// (trailing bytes, non-minimal integers, negative or oversized values).
std::optional<Bytes> rawFromDER(ByteView der) noexcept;
// The DER form of a 64-byte raw signature; nothing for another length.
std::optional<Bytes> derFromRaw(ByteView raw) noexcept;
}  // namespace P256SignatureForm

}  // namespace vantle
