/*
 * Implements P-256 keys, ECDSA signatures over SHA-256 and key agreement on top of OpenSSL. Keys
 * are held as plain bytes, checked when they are made: a private scalar by isValidScalar, a public
 * point by fromX963. The OpenSSL key object is built from those bytes on the first signature,
 * check or agreement and then kept in a P256KeyCache. Signatures exist in two forms, raw r || s of
 * 64 bytes and DER; OpenSSL works in DER, so raw ones are converted on the way in and out.
 */
#include "VantlePlatform/Crypto/P256.h"

#include "VantlePlatform/Crypto/OpenSSLSupport.h"
#include "VantlePlatform/Crypto/SecureRandom.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/params.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace vantle {

// Holds the OpenSSL key that cachedKey builds, owned by this struct once stored. Copying is
// deleted because two copies would free the same key; a cache never used holds null, which
// EVP_PKEY_free accepts.
struct P256KeyCache {
    std::once_flag built;
    EVP_PKEY* key = nullptr;
    P256KeyCache() = default;
    P256KeyCache(const P256KeyCache&) = delete;
    P256KeyCache& operator=(const P256KeyCache&) = delete;
    ~P256KeyCache() { EVP_PKEY_free(key); }
};

namespace {

using namespace OpenSSLSupport;

using KeyContext = Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using Key = Owned<EVP_PKEY, EVP_PKEY_free>;
using ParamBuilder = Owned<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>;
using Params = Owned<OSSL_PARAM, OSSL_PARAM_free>;
using Number = Owned<BIGNUM, BN_clear_free>;
using NumberContext = Owned<BN_CTX, BN_CTX_free>;
using Point = Owned<EC_POINT, EC_POINT_clear_free>;
using Group = Owned<EC_GROUP, EC_GROUP_free>;
using Signature = Owned<ECDSA_SIG, ECDSA_SIG_free>;

// The curve is only ever read after it is built, which OpenSSL allows from many threads.
const EC_GROUP* p256Group() {
    // The null check stands outside the initialiser, so a failed construction is kept and every
    // later call throws as well.
    static const Group group(EC_GROUP_new_by_curve_name_ex(nullptr, nullptr, NID_X9_62_prime256v1));
    if (!group) internalFailure();
    return group.get();
}

constexpr std::size_t scalarByteCount = 32;
// One format byte, then X and Y of 32 bytes each.
constexpr std::size_t x963ByteCount = 65;
constexpr std::size_t rawSignatureByteCount = 64;

// The order n of the P-256 base point and the field prime p, big-endian.
constexpr std::uint8_t p256Order[scalarByteCount] = {0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff,
                                                     0xff, 0xff, 0xff, 0xff, 0xff, 0xbc, 0xe6, 0xfa, 0xad, 0xa7, 0x17,
                                                     0x9e, 0x84, 0xf3, 0xb9, 0xca, 0xc2, 0xfc, 0x63, 0x25, 0x51};
constexpr std::uint8_t p256Prime[scalarByteCount] = {0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
                                                     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff,
                                                     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

// Loads a big-endian number into a BIGNUM from OpenSSL's secure heap, where one is set up; the
// owner clears it on release.
Number numberFrom(ByteView bigEndian) {
    Number number(BN_secure_new());
    if (!number || BN_bin2bn(bigEndian.data(), static_cast<int>(bigEndian.size()), number.get()) == nullptr) {
        internalFailure();
    }
    // Asks OpenSSL to take its constant-time paths with this number, since it is a private scalar.
    BN_set_flags(number.get(), BN_FLG_CONSTTIME);
    return number;
}

// The uncompressed public point of a valid private scalar.
Bytes publicX963Of(ByteView scalar) {
    const EC_GROUP* group = p256Group();
    Number privateNumber = numberFrom(scalar);
    NumberContext context(BN_CTX_secure_new());
    Point point(EC_POINT_new(group));
    if (!context || !point) internalFailure();
    // The scalar stands in the generator's place and the second point and factor are null, so the
    // result is scalar * G.
    if (EC_POINT_mul(group, point.get(), privateNumber.get(), nullptr, nullptr, context.get()) != 1) internalFailure();
    Bytes x963(x963ByteCount);
    if (EC_POINT_point2oct(group, point.get(), POINT_CONVERSION_UNCOMPRESSED, x963.data(), x963.size(), context.get()) != x963ByteCount) {
        internalFailure();
    }
    return x963;
}

// An EVP key for the public point, and also for the private scalar when one is given.
Key evpKeyOf(const Bytes& x963, const SecretBytes* scalar) {
    ParamBuilder builder(OSSL_PARAM_BLD_new());
    if (!builder) internalFailure();
    if (OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, SN_X9_62_prime256v1, 0) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, x963.data(), x963.size()) != 1) {
        internalFailure();
    }
    // Declared outside the branch because the builder keeps only a pointer to the number until
    // OSSL_PARAM_BLD_to_param copies it.
    Number privateNumber;
    if (scalar != nullptr) {
        privateNumber = numberFrom(scalar->exposedView());
        if (OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, privateNumber.get()) != 1) internalFailure();
    }
    // A secure BIGNUM lands in the parameters' secure block, which OSSL_PARAM_free wipes.
    Params params(OSSL_PARAM_BLD_to_param(builder.get()));
    KeyContext context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1) internalFailure();
    EVP_PKEY* raw = nullptr;
    // The selection tells OpenSSL which parts to take from the parameters; a key pair needs both
    // the scalar and the point.
    const int selection = scalar != nullptr ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY;
    if (EVP_PKEY_fromdata(context.get(), &raw, selection, params.get()) != 1) {
        EVP_PKEY_free(raw);
        internalFailure();
    }
    return Key(raw);
}

// True when Y is the smaller of Y and p - Y, i.e. Y <= (p - 1) / 2: such a key can be named by
// X alone and its public point recovered without ambiguity.
bool hasCompactY(const Bytes& x963) {
    // Y starts at 1 + 32 = 33, after the format byte and X.
    const std::uint8_t* y = x963.data() + 1 + scalarByteCount;
    std::uint8_t negated[scalarByteCount];
    unsigned borrow = 0;
    // Computes p - Y from the last byte to the first. Where p has 0x00 and Y has 0x01, 0 - 1 wraps
    // to 0xffffffff: 0xff is stored and the top bit becomes the borrow for the next byte.
    for (std::size_t i = scalarByteCount; i-- > 0;) {
        const unsigned difference = unsigned{p256Prime[i]} - unsigned{y[i]} - borrow;
        negated[i] = static_cast<std::uint8_t>(difference);
        borrow = (difference >> 31) & 1u;
    }
    // Both numbers are big-endian and of equal length, so byte order is numeric order.
    return std::memcmp(y, negated, scalarByteCount) <= 0;
}

// The key the cache holds, built from the point (and the scalar, for a private key) the first
// time it is asked for; a build that fails throws and is tried again by the next call.
EVP_PKEY* cachedKey(P256KeyCache& cache, const Bytes& x963, const SecretBytes* scalar) {
    // Once the key is built, the arguments are ignored. A cache must therefore always be asked
    // with the same point and the same choice of scalar or null; a private key keeps a cache of
    // its own, apart from its public key's.
    std::call_once(cache.built, [&] { cache.key = evpKeyOf(x963, scalar).release(); });
    return cache.key;
}

Bytes signDERWith(EVP_PKEY* key, ByteView data) {
    DigestContext context(EVP_MD_CTX_new());
    if (!context || EVP_DigestSignInit_ex(context.get(), nullptr, "SHA256", nullptr, nullptr, key, nullptr) != 1) {
        internalFailure();
    }
    for (std::size_t offset = 0; offset < data.size(); offset += maximumPiece) {
        const std::size_t piece = std::min(maximumPiece, data.size() - offset);
        if (EVP_DigestSignUpdate(context.get(), data.data() + offset, piece) != 1) internalFailure();
    }
    std::size_t length = 0;
    // With a null buffer this only reports the largest possible length. The real signature may be
    // shorter, as DER drops leading zero bytes of r and s, so the result is cut to size after the
    // second call.
    if (EVP_DigestSignFinal(context.get(), nullptr, &length) != 1) internalFailure();
    Bytes der(length);
    if (EVP_DigestSignFinal(context.get(), der.data(), &length) != 1) internalFailure();
    der.resize(length);
    return der;
}

// Takes DER that signDERWith has just produced, so a parse failure is an internal failure and not
// a refusal; P256SignatureForm::rawFromDER is the one for outside input.
Bytes rawFromDER(const Bytes& der) {
    const unsigned char* cursor = der.data();
    Signature signature(d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(der.size())));
    if (!signature) internalFailure();
    const BIGNUM* r = ECDSA_SIG_get0_r(signature.get());
    const BIGNUM* s = ECDSA_SIG_get0_s(signature.get());
    Bytes raw(rawSignatureByteCount);
    // Pads on the left with zeros: a 31-byte r gets one 0x00 in front, so s always starts at byte
    // 32.
    if (BN_bn2binpad(r, raw.data(), scalarByteCount) != static_cast<int>(scalarByteCount) ||
        BN_bn2binpad(s, raw.data() + scalarByteCount, scalarByteCount) != static_cast<int>(scalarByteCount)) {
        internalFailure();
    }
    return raw;
}

// The DER form of a raw r || s signature, or nothing.
std::optional<Bytes> derFromRaw(ByteView raw) {
    // Reads 64 bytes without checking; each caller tests the length first.
    Signature signature(ECDSA_SIG_new());
    BIGNUM* r = BN_bin2bn(raw.data(), scalarByteCount, nullptr);
    BIGNUM* s = BN_bin2bn(raw.data() + scalarByteCount, scalarByteCount, nullptr);
    // ECDSA_SIG_set0 takes ownership of r and s only when it succeeds, so on this path they are
    // still ours to free.
    if (!signature || r == nullptr || s == nullptr || ECDSA_SIG_set0(signature.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        return std::nullopt;
    }
    unsigned char* encoded = nullptr;
    // Given a null target, OpenSSL allocates the encoding itself, which is why it is released with
    // OPENSSL_free after the copy.
    const int length = i2d_ECDSA_SIG(signature.get(), &encoded);
    if (length <= 0 || encoded == nullptr) return std::nullopt;
    Bytes der(encoded, encoded + length);
    OPENSSL_free(encoded);
    return der;
}

// A failed set-up also gives false, so a check that could not be run counts as a refusal.
bool verifyDER(EVP_PKEY* key, ByteView der, ByteView data) {
    DigestContext context(EVP_MD_CTX_new());
    if (!context || EVP_DigestVerifyInit_ex(context.get(), nullptr, "SHA256", nullptr, nullptr, key, nullptr) != 1) {
        return false;
    }
    for (std::size_t offset = 0; offset < data.size(); offset += maximumPiece) {
        const std::size_t piece = std::min(maximumPiece, data.size() - offset);
        if (EVP_DigestVerifyUpdate(context.get(), data.data() + offset, piece) != 1) return false;
    }
    // OpenSSL re-encodes the parsed signature and refuses any form that is not strict DER.
    return EVP_DigestVerifyFinal(context.get(), der.data(), der.size()) == 1;
}

SecretBytes sharedSecretOf(EVP_PKEY* mine, EVP_PKEY* theirs) {
    KeyContext context(EVP_PKEY_CTX_new_from_pkey(nullptr, mine, nullptr));
    if (!context || EVP_PKEY_derive_init(context.get()) != 1 || EVP_PKEY_derive_set_peer(context.get(), theirs) != 1) {
        internalFailure();
    }
    // The secret is the X coordinate of the shared point, 32 bytes, with no key derivation
    // applied.
    SecretBytes secret(scalarByteCount);
    std::size_t length = secret.size();
    if (EVP_PKEY_derive(context.get(), secret.data(), &length) != 1 || length != scalarByteCount) internalFailure();
    return secret;
}

}  // namespace

// Starts with an empty cache, so a key that is only stored or passed on never costs an OpenSSL key
// object.
P256PublicKey::P256PublicKey(Bytes x963) : x963_(std::move(x963)), key_(std::make_shared<P256KeyCache>()) {}

P256PublicKey P256PublicKey::fromX963(ByteView x963) {
    // The length is tested first, so the format byte can be read even for empty input. Compressed
    // and hybrid encodings are refused.
    if (x963.size() != x963ByteCount || x963[0] != POINT_CONVERSION_UNCOMPRESSED) fail(CryptoError::Case::invalidPublicKey);
    const EC_GROUP* group = p256Group();
    NumberContext context(BN_CTX_new());
    Point point(EC_POINT_new(group));
    if (!context || !point) internalFailure();
    // Decoding refuses coordinates not below p and points off the curve; the checks after it
    // say so again rather than rely on that.
    if (EC_POINT_oct2point(group, point.get(), x963.data(), x963.size(), context.get()) != 1 ||
        EC_POINT_is_at_infinity(group, point.get()) == 1 || EC_POINT_is_on_curve(group, point.get(), context.get()) != 1) {
        fail(CryptoError::Case::invalidPublicKey);
    }
    return P256PublicKey(Bytes(x963.begin(), x963.end()));
}

bool P256PublicKey::isValidSignature(ByteView signature, ByteView data) const {
    try {
        // The length alone does not settle the form at 64 bytes, so the raw reading is tried first
        // and DER second.
        if (signature.size() == rawSignatureByteCount) {
            std::optional<Bytes> der = derFromRaw(signature);
            if (der && verifyDER(cachedKey(*key_, x963_, nullptr), *der, data)) return true;
            // A DER signature with short r and s can also be 64 bytes long.
            return signature[0] == 0x30 && verifyDER(cachedKey(*key_, x963_, nullptr), signature, data);
        }
        if (signature.empty()) return false;
        return verifyDER(cachedKey(*key_, x963_, nullptr), signature, data);
    } catch (...) {
        // A signature that cannot be checked is not a valid signature.
        return false;
    }
}

// Takes the raw form alone, with no second reading as DER. Building the cached key can throw, and
// the catch keeps that from ending the process in a noexcept function.
bool P256PublicKey::isValidRawSignature(ByteView signature, ByteView data) const noexcept {
    if (signature.size() != rawSignatureByteCount) return false;
    try {
        std::optional<Bytes> der = derFromRaw(signature);
        return der && verifyDER(cachedKey(*key_, x963_, nullptr), *der, data);
    } catch (...) {
        return false;
    }
}

std::optional<Bytes> P256SignatureForm::rawFromDER(ByteView der) noexcept {
    try {
        const unsigned char* cursor = der.data();
        Signature signature(d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(der.size())));
        // The parser moves the cursor past what it consumed, so a cursor short of the end means
        // trailing bytes.
        if (!signature || cursor != der.data() + der.size()) return std::nullopt;
        const BIGNUM* r = ECDSA_SIG_get0_r(signature.get());
        const BIGNUM* s = ECDSA_SIG_get0_s(signature.get());
        // Padding below writes only the magnitude, so a negative number would otherwise pass as
        // its positive counterpart.
        if (BN_is_negative(r) || BN_is_negative(s) || BN_num_bytes(r) > static_cast<int>(scalarByteCount) ||
            BN_num_bytes(s) > static_cast<int>(scalarByteCount)) {
            return std::nullopt;
        }
        // A form that re-encodes to other bytes (long lengths, padded integers) is not strict DER.
        unsigned char* encoded = nullptr;
        const int length = i2d_ECDSA_SIG(signature.get(), &encoded);
        if (length <= 0 || encoded == nullptr) return std::nullopt;
        // Comparing sizes first keeps memcmp inside both buffers. An integer 1 written as 00 01
        // re-encodes as 01, one byte shorter, and is refused.
        const bool strict = static_cast<std::size_t>(length) == der.size() && std::memcmp(encoded, der.data(), der.size()) == 0;
        OPENSSL_free(encoded);
        if (!strict) return std::nullopt;
        Bytes raw(rawSignatureByteCount);
        if (BN_bn2binpad(r, raw.data(), scalarByteCount) != static_cast<int>(scalarByteCount) ||
            BN_bn2binpad(s, raw.data() + scalarByteCount, scalarByteCount) != static_cast<int>(scalarByteCount)) {
            return std::nullopt;
        }
        return raw;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<Bytes> P256SignatureForm::derFromRaw(ByteView raw) noexcept {
    if (raw.size() != rawSignatureByteCount) return std::nullopt;
    try {
        // The qualified name reaches the file's own helper; unqualified, it would find this member
        // and recurse.
        return vantle::derFromRaw(raw);
    } catch (...) {
        return std::nullopt;
    }
}

// Accepts 32 bytes whose value lies in [1, n - 1]. Only the length, which is no secret, ends the
// check early.
bool P256KeyAgreementPrivateKey::isValidScalar(ByteView raw) noexcept {
    if (raw.size() != scalarByteCount) return false;
    // raw - n borrows exactly when raw < n; both checks run over every byte so that the time
    // taken says nothing about the scalar.
    unsigned borrow = 0;
    unsigned anyBit = 0;
    for (std::size_t i = scalarByteCount; i-- > 0;) {
        // For raw = n each difference is 0 and no borrow remains, so it is refused. For n - 1 the
        // last byte gives 0x50 - 0x51, and that borrow runs through all the equal bytes to the
        // end, so it is accepted.
        const unsigned difference = unsigned{raw[i]} - unsigned{p256Order[i]} - borrow;
        borrow = (difference >> 31) & 1u;
        anyBit |= raw[i];
    }
    // A single & evaluates both sides, where && would branch on the first.
    return (borrow == 1u) & (anyBit != 0u);
}

P256PrivateScalar::P256PrivateScalar(SecretBytes raw, P256PublicKey publicKey)
    : raw_(std::move(raw)), publicKey_(std::move(publicKey)), key_(std::make_shared<P256KeyCache>()) {}

P256PrivateScalar P256PrivateScalar::fromRawScalar(ByteView raw) {
    // Checked before the multiplication: a zero scalar would give the point at infinity, which
    // publicX963Of reports as an internal failure rather than an invalid key.
    if (!P256KeyAgreementPrivateKey::isValidScalar(raw)) fail(CryptoError::Case::invalidPrivateKey);
    P256PublicKey publicKey = P256PublicKey::fromX963(publicX963Of(raw));
    return P256PrivateScalar(SecretBytes(raw), std::move(publicKey));
}

// The constructor gives the clone a fresh cache, so its first use builds an OpenSSL key again.
P256PrivateScalar P256PrivateScalar::cloneScalar() const { return P256PrivateScalar(raw_.clone(), *publicKey_); }

SecretBytes P256PrivateScalar::sharedSecret(const P256PublicKey& peer) const {
    // Our side needs the key with its scalar, the peer's only the point; the peer's cache is the
    // one its signature checks use.
    return sharedSecretOf(cachedKey(*key_, publicKey_->x963Representation(), &raw_), cachedKey(*peer.key_, peer.x963_, nullptr));
}

P256KeyAgreementPrivateKey P256KeyAgreementPrivateKey::generate() {
    // Rejection sampling keeps the scalar uniform in [1, n-1]; a redraw is needed about once
    // in 2^32 draws.
    for (;;) {
        SecretBytes candidate = SecureRandom::secretBytes(scalarByteCount);
        if (isValidScalar(candidate.exposedView())) return fromRaw(candidate.exposedView());
    }
}

P256KeyAgreementPrivateKey P256KeyAgreementPrivateKey::fromRaw(ByteView raw) { return P256KeyAgreementPrivateKey(fromRawScalar(raw)); }

P256KeyAgreementPrivateKey P256KeyAgreementPrivateKey::clone() const { return P256KeyAgreementPrivateKey(cloneScalar()); }

P256SigningKey P256SigningKey::generate(bool compactRepresentable) {
    for (;;) {
        SecretBytes candidate = SecureRandom::secretBytes(scalarByteCount);
        // Tested here because fromRaw would throw on an unusable candidate instead of drawing
        // again.
        if (!P256KeyAgreementPrivateKey::isValidScalar(candidate.exposedView())) continue;
        P256SigningKey key = fromRaw(candidate.exposedView());
        // About half of all keys have the smaller Y, so a compact key takes two draws on average.
        if (!compactRepresentable || hasCompactY(key.publicKey().x963Representation())) return key;
    }
}

P256SigningKey P256SigningKey::fromRaw(ByteView raw) { return P256SigningKey(fromRawScalar(raw)); }

// OpenSSL signs in DER, and the fixed 64-byte form is made from that.
Bytes P256SigningKey::sign(ByteView data) const { return rawFromDER(signDER(data)); }

// Takes the message itself, not its digest: the SHA-256 hashing happens inside signDERWith.
Bytes P256SigningKey::signDER(ByteView data) const { return signDERWith(cachedKey(*key_, publicKey_->x963Representation(), &raw_), data); }

P256SigningKey P256SigningKey::clone() const { return P256SigningKey(cloneScalar()); }

}  // namespace vantle
