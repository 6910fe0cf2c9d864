#pragma once

// Recipient keys: a phrase root yields, deterministically, a P-256 key-agreement key pair whose
// public half others keep in order to make encrypted folders that the phrase can open. A 32-byte
// data key is wrapped to such a public key by an ephemeral-static ECDH exchange, HKDF-SHA256 and
// AES-256-GCM; the phrase root alone unwraps it. Nothing here draws randomness: the ephemeral key
// comes from a caller-given seed and the nonce is given, so every operation is a pure function.

#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Base/Error.h"
#include "VantlePlatform/Crypto/P256.h"
#include "VantlePlatform/Crypto/SecretBytes.h"
#include "VantleRecoveryProtocol/RecoveryVaultCrypto.h"
#include "VantleDocuments/StrictJSON.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

namespace RecipientKeyProfile {
// HKDF salt of a phrase root's own recipient key.
inline constexpr std::string_view keyScheme = "vantle.recipient-key.v1";
// HKDF salt of the ephemeral key of one wrap.
inline constexpr std::string_view ephemeralScheme = "vantle.recipient-wrap.ephemeral.v1";
// HKDF salt of the wrapping key and schemaVersion of its info document.
inline constexpr std::string_view wrapScheme = "vantle.recipient-wrap.v1";
inline constexpr std::string_view algorithm = "VTRW1-ECDH-P256-HKDF-SHA256-AES-256-GCM";
inline constexpr std::size_t publicKeyBytes = 65;
// Number of candidate scalars one derivation tries.
inline constexpr int maximumCounter = 64;
}  // namespace RecipientKeyProfile

enum class RecipientKeyErrorCase {
    invalidKeyMaterial,
    invalidPublicKey,
    invalidEntry,
    notARecipient,
    authenticationFailed,
    derivationExhausted
};

class RecipientKeyError : public CaseError<RecipientKeyErrorCase> {
public:
    explicit RecipientKeyError(Case c);
    bool operator==(const RecipientKeyError& other) const noexcept { return equals(other); }
};

// A recipient's P-256 public key in uncompressed X9.63 form, with its key id: the "sha256:"
// digest text of those 65 bytes.
class RecipientPublicKey {
public:
    // Throws RecipientKeyError(invalidPublicKey) unless the bytes are exactly 65 long and decode
    // to a valid P-256 point.
    explicit RecipientPublicKey(ByteView x963Representation);
    // The key whose X9.63 bytes the unpadded base64url text holds, or nothing for a text that is
    // not 65 bytes of base64url or not a valid point.
    static std::optional<RecipientPublicKey> fromBase64URL(std::string_view text);

    const Bytes& x963Representation() const noexcept { return x963Representation_; }
    const std::string& keyId() const noexcept { return keyId_; }

    bool operator==(const RecipientPublicKey& other) const = default;

private:
    Bytes x963Representation_;
    std::string keyId_;
};

// One recipient's entry: the data key sealed under a key agreed between an ephemeral key and the
// recipient's key. Its JSON form flattens the box into five string members.
class RecipientWrap {
public:
    // Throws RecipientKeyError(invalidEntry) unless the key id has the digest form, the ephemeral
    // public key is a valid 65-byte X9.63 point and the box's ciphertext is exactly 32 bytes.
    RecipientWrap(std::string recipientKeyId, Bytes ephemeralPublicKey, AeadBox wrappedKey);

    const std::string& recipientKeyId() const noexcept { return recipientKeyId_; }
    const Bytes& ephemeralPublicKey() const noexcept { return ephemeralPublicKey_; }
    const AeadBox& wrappedKey() const noexcept { return wrappedKey_; }

    // {"ciphertext","ephemeralPublicKey","nonce","recipientKeyId","tag"}, bytes in base64url.
    StrictJSONValue json() const;

    // The wrap of a JSON value (nullptr stands for a missing value). Every refusal, of the shape,
    // of a length, of the box or of the checking initialiser, is RecipientKeyError(invalidEntry).
    static RecipientWrap decode(const StrictJSONValue* value);

    bool operator==(const RecipientWrap& other) const = default;

private:
    std::string recipientKeyId_;
    Bytes ephemeralPublicKey_;
    AeadBox wrappedKey_;
};

namespace RecipientKeyCrypto {

// The recipient public key of a phrase root. Throws RecipientKeyError(invalidKeyMaterial) for a
// root that is not 32 bytes, RecipientKeyError(derivationExhausted) when no candidate is a scalar.
RecipientPublicKey publicKey(ByteView root);

// Wraps a 32-byte key to a recipient with an ephemeral key derived from a 32-byte seed, under a
// 12-byte nonce, authenticating the additional data. Throws RecipientKeyError (invalidKeyMaterial,
// derivationExhausted, invalidPublicKey) and passes the sealing and encoder errors on unchanged.
RecipientWrap wrap(ByteView key, const RecipientPublicKey& to, ByteView ephemeralSeed, ByteView nonce, ByteView authenticating);

// Picks this root's entry out of the list and unwraps it: notARecipient when there is none,
// invalidEntry when there is more than one.
SecretBytes unwrap(const std::vector<RecipientWrap>& from, ByteView root, ByteView authenticating);

// Unwraps one entry with a phrase root. Throws RecipientKeyError: invalidKeyMaterial,
// derivationExhausted, notARecipient (the entry names another key), invalidEntry,
// authenticationFailed.
SecretBytes unwrap(const RecipientWrap& entry, ByteView root, ByteView authenticating);

// Building blocks of the operations above, open to the tests of this format only.
namespace detail {

// The P-256 key of a 32-byte seed under a domain text: the first of up to 64 HKDF candidates
// that is a valid scalar.
P256KeyAgreementPrivateKey privateKey(ByteView seed, std::string_view domain);

// 32 bytes, not all zero, and below the order of the P-256 group.
bool isValidScalar(ByteView candidate) noexcept;

// HKDF-SHA256 of the ECDH shared secret with the wrap scheme as salt and the canonical info
// document (profile, ephemeral key, recipient key id, schema) as info; 32 bytes.
SecretBytes wrappingKey(ByteView agreement, std::string_view recipientKeyId, ByteView ephemeralPublicKey);

}  // namespace detail

}  // namespace RecipientKeyCrypto

}  // namespace vantle

template <>
struct std::hash<vantle::RecipientPublicKey> {
    std::size_t operator()(const vantle::RecipientPublicKey& key) const noexcept;
};
