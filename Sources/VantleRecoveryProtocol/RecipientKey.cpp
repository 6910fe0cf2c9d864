/*
 * Wraps a 32-byte key to a P-256 public key and unwraps it with the root behind that public key.
 * Both directions derive a private key from a seed, agree on a secret with the other side's public
 * key, stretch it into a wrapping key and use that to seal or open the box. The digest of the
 * public key serves as the key id, which ties an entry to its recipient. Seeds and nonces come
 * from the caller, and failures of the curve and of opening a box are translated into
 * RecipientKeyError.
 */
#include "VantleRecoveryProtocol/RecipientKey.h"
#include "VantlePlatform/Crypto/Base64.h"

#include "VantleRecoveryProtocol/RecoveryJSON.h"
#include "VantlePlatform/Crypto/CryptoError.h"
#include "VantlePlatform/Crypto/Hkdf.h"

#include <optional>
#include <utility>

namespace vantle {

namespace {

// One constant covers the wrapped key, the private scalar and the wrapping key, so a change to it
// touches all three.
constexpr std::size_t recipientKeyByteCount = 32;
constexpr std::size_t seedByteCount = 32;

const char* sentenceFor(RecipientKeyError::Case c) {
    switch (c) {
    case RecipientKeyError::Case::invalidKeyMaterial: return "A recipient key requires exactly 32 bytes of key material";
    case RecipientKeyError::Case::invalidPublicKey: return "The recipient public key is not a valid P-256 point";
    case RecipientKeyError::Case::invalidEntry: return "The recipient entry is invalid";
    case RecipientKeyError::Case::notARecipient: return "This Recovery Phrase is not one of this archive's recipients";
    case RecipientKeyError::Case::authenticationFailed: return "The recipient entry failed authentication";
    case RecipientKeyError::Case::derivationExhausted: return "A recipient key could not be derived from this root";
    }
    return "The recipient entry is invalid";
}

// The noreturn mark lets value-returning functions end in a call to fail, and tells the compiler
// that code after a failed check is not reached.
[[noreturn]] void fail(RecipientKeyError::Case c) { throw RecipientKeyError(c); }

// Turns the parser's exception into a yes or no, so that each caller can report its own error:
// invalidPublicKey for a key, invalidEntry for a wrap, or an empty optional.
bool isValidPoint(ByteView x963) {
    if (x963.size() != RecipientKeyProfile::publicKeyBytes) return false;
    try {
        (void)P256PublicKey::fromX963(x963);
        return true;
    } catch (const CryptoError&) {
        return false;
    }
}

// Unwraps one entry with an already derived recipient key, so that picking an entry out of a
// list derives the key once.
SecretBytes unwrapWith(const P256KeyAgreementPrivateKey& recipient, const std::string& recipientKeyId, const RecipientWrap& entry,
                       ByteView authenticating) {
    // Refuses a foreign entry before any curve work. The list form of unwrap has already matched
    // the id, but the single-entry form relies on this test.
    if (entry.recipientKeyId() != recipientKeyId) fail(RecipientKeyError::Case::notARecipient);

    SecretBytes agreement;
    try {
        const P256PublicKey ephemeral = P256PublicKey::fromX963(entry.ephemeralPublicKey());
        agreement = recipient.sharedSecret(ephemeral);
    } catch (const CryptoError&) {
        // The recipient key was derived successfully before, so a curve failure at this point is
        // reported as a fault of the entry.
        fail(RecipientKeyError::Case::invalidEntry);
    }

    // The wrapping key and the agreement are SecretBytes: both are wiped on every way out.
    const SecretBytes wrapping =
        RecipientKeyCrypto::detail::wrappingKey(agreement.exposedView(), entry.recipientKeyId(), entry.ephemeralPublicKey());
    // The secret has no use once the wrapping key exists, so it is cleared now and not only when
    // the function ends.
    agreement.wipe();

    SecretBytes key;
    try {
        // The caller must pass the same additional data as for wrap. Other data, a changed box or
        // a wrong wrapping key all end as authenticationFailed.
        key = RecoveryVaultCrypto::open(entry.wrappedKey(), wrapping.exposedView(), authenticating);
    } catch (const Error&) {
        fail(RecipientKeyError::Case::authenticationFailed);
    }
    if (key.size() != recipientKeyByteCount) fail(RecipientKeyError::Case::invalidEntry);
    return key;
}

}  // namespace

RecipientKeyError::RecipientKeyError(Case c) : CaseError(c, sentenceFor(c)) {}

// RecipientPublicKey

RecipientPublicKey::RecipientPublicKey(ByteView x963Representation) {
    if (!isValidPoint(x963Representation)) fail(RecipientKeyError::Case::invalidPublicKey);
    // Reached only for a valid point. The bytes and the id are set together, so the id is always
    // the digest of exactly these bytes.
    x963Representation_.assign(x963Representation.begin(), x963Representation.end());
    keyId_ = RecoveryVaultCrypto::digest(x963Representation_);
}

std::optional<RecipientPublicKey> RecipientPublicKey::fromBase64URL(std::string_view text) {
    // An uncompressed P-256 point takes 1 + 32 + 32 = 65 bytes: a lead byte and two coordinates.
    const std::optional<Bytes> bytes = Base64URL::decode(text, 65);
    // Testing the point here lets bad text yield an empty result; the constructor would throw for
    // it.
    if (!bytes || !isValidPoint(*bytes)) return std::nullopt;
    return RecipientPublicKey(*bytes);
}

// RecipientWrap

RecipientWrap::RecipientWrap(std::string recipientKeyId, Bytes ephemeralPublicKey, AeadBox wrappedKey)
    : recipientKeyId_(std::move(recipientKeyId)), ephemeralPublicKey_(std::move(ephemeralPublicKey)), wrappedKey_(std::move(wrappedKey)) {
    // The checks read the members because the parameters have been moved from. They apply to wraps
    // made here and to decoded ones alike, so no entry exists with a malformed id, point or
    // ciphertext length.
    if (!RecoveryVaultProfile::validateDigest(recipientKeyId_)) fail(RecipientKeyError::Case::invalidEntry);
    if (!isValidPoint(ephemeralPublicKey_)) fail(RecipientKeyError::Case::invalidEntry);
    if (wrappedKey_.ciphertext().size() != recipientKeyByteCount) fail(RecipientKeyError::Case::invalidEntry);
}

StrictJSONValue RecipientWrap::json() const {
    StrictJSONValue::Object object;
    // The names must match those in decode, which insists on exactly five members. A sixth one
    // added only here would make each written entry unreadable.
    object.emplace("ciphertext", Base64URL::encode(wrappedKey_.ciphertext()));
    object.emplace("ephemeralPublicKey", Base64URL::encode(ephemeralPublicKey_));
    object.emplace("nonce", Base64URL::encode(wrappedKey_.nonce()));
    object.emplace("recipientKeyId", recipientKeyId_);
    object.emplace("tag", Base64URL::encode(wrappedKey_.tag()));
    return StrictJSONValue(std::move(object));
}

RecipientWrap RecipientWrap::decode(const StrictJSONValue* value) {
    // A null pointer stands for an absent value and is refused like any other malformed entry.
    if (value == nullptr) fail(RecipientKeyError::Case::invalidEntry);
    const StrictJSONValue::Object* object = value->object();
    if (object == nullptr || object->size() != 5) fail(RecipientKeyError::Case::invalidEntry);

    // Returns a reference into the parsed document, valid as long as that value lives. A missing
    // member and one that is not text give the same error.
    auto text = [&](std::string_view key) -> const StrictJSONText& {
        const auto found = object->find(key);
        if (found == object->end() || found->second.string() == nullptr) fail(RecipientKeyError::Case::invalidEntry);
        return *found->second.string();
    };
    auto bytes = [&](std::string_view key, std::size_t count) -> Bytes {
        std::optional<Bytes> decoded = Base64URL::decode(text(key), count);
        if (!decoded) fail(RecipientKeyError::Case::invalidEntry);
        return std::move(*decoded);
    };

    // Five members of which these five are present means exactly these five.
    std::string recipientKeyId = text("recipientKeyId");
    Bytes ephemeralPublicKey = bytes("ephemeralPublicKey", RecipientKeyProfile::publicKeyBytes);
    Bytes ciphertext = bytes("ciphertext", recipientKeyByteCount);
    Bytes nonce = bytes("nonce", AeadBox::nonceByteCount);
    Bytes tag = bytes("tag", AeadBox::tagByteCount);

    // The optional lets the box be built inside the try block and used after it.
    std::optional<AeadBox> box;
    try {
        box.emplace(RecoveryVaultCrypto::box(std::move(ciphertext), std::move(nonce), std::move(tag)));
    } catch (const RecoveryVaultError&) {
        fail(RecipientKeyError::Case::invalidEntry);
    }
    // The constructor still checks the id's form and the point, so those refusals also surface as
    // invalidEntry.
    return RecipientWrap(std::move(recipientKeyId), std::move(ephemeralPublicKey), std::move(*box));
}

// RecipientKeyCrypto

namespace RecipientKeyCrypto {

namespace detail {

bool isValidScalar(ByteView candidate) noexcept { return P256KeyAgreementPrivateKey::isValidScalar(candidate); }

// Derives the same key each time for the same seed and domain, which is why a recipient needs to
// keep only the root. The domain is the HKDF salt, so one seed gives unrelated keys for the
// recipient scheme and the ephemeral scheme.
P256KeyAgreementPrivateKey privateKey(ByteView seed, std::string_view domain) {
    if (seed.size() != seedByteCount) fail(RecipientKeyError::Case::invalidKeyMaterial);
    const HkdfInputKey seedKey{SecretBytes(seed)};
    // Tries "p256|0", then "p256|1" and so on, and takes the first candidate that is a valid
    // scalar. Not every 32-byte value is one: zero and values from the curve order upwards are
    // out. Starting elsewhere or changing the info text would yield other keys, and existing
    // entries would no longer match their roots.
    for (int counter = 0; counter < RecipientKeyProfile::maximumCounter; ++counter) {
        const std::string info = "p256|" + std::to_string(counter);
        // The candidate is SecretBytes: it is wiped when refused and once the key is built.
        const SecretBytes candidate = HkdfSha256::deriveKey(seedKey, viewOf(domain), viewOf(info), recipientKeyByteCount);
        if (!isValidScalar(candidate.exposedView())) continue;
        try {
            return P256KeyAgreementPrivateKey::fromRaw(candidate.exposedView());
        } catch (const CryptoError&) {
            continue;
        }
    }
    fail(RecipientKeyError::Case::derivationExhausted);
}

// Ties the wrapping key to the agreement, the recipient's id and the ephemeral public key. Both
// sides must pass identical values, otherwise opening the box fails.
SecretBytes wrappingKey(ByteView agreement, std::string_view recipientKeyId, ByteView ephemeralPublicKey) {
    StrictJSONValue::Object info;
    info.emplace("algorithmProfile", RecipientKeyProfile::algorithm);
    info.emplace("ephemeralPublicKey", Base64URL::encode(ephemeralPublicKey));
    info.emplace("recipientKeyId", recipientKeyId);
    info.emplace("schemaVersion", RecipientKeyProfile::wrapScheme);
    // The canonical form gives wrapper and unwrapper the same bytes for the same members, and HKDF
    // needs that to reach the same key.
    const Bytes infoBytes = RecoveryJSON::canonicalData(StrictJSONValue(std::move(info)));
    return HkdfSha256::deriveKey(HkdfInputKey(SecretBytes(agreement)), viewOf(RecipientKeyProfile::wrapScheme), infoBytes,
                                 recipientKeyByteCount);
}

}  // namespace detail

RecipientPublicKey publicKey(ByteView root) {
    // Uses the same scheme as unwrap, so the id of the key published here is the one unwrap later
    // looks for.
    const P256KeyAgreementPrivateKey key = detail::privateKey(root, RecipientKeyProfile::keyScheme);
    return RecipientPublicKey(key.publicKey().x963Representation());
}

RecipientWrap wrap(ByteView key, const RecipientPublicKey& to, ByteView ephemeralSeed, ByteView nonce, ByteView authenticating) {
    if (key.size() != recipientKeyByteCount) fail(RecipientKeyError::Case::invalidKeyMaterial);
    const P256KeyAgreementPrivateKey ephemeral = detail::privateKey(ephemeralSeed, RecipientKeyProfile::ephemeralScheme);
    const Bytes& ephemeralPublicKey = ephemeral.publicKey().x963Representation();

    SecretBytes agreement;
    try {
        const P256PublicKey recipient = P256PublicKey::fromX963(to.x963Representation());
        // Pairs the ephemeral private key with the recipient's public key. The unwrapping side
        // pairs the opposite halves and reaches the same secret.
        agreement = ephemeral.sharedSecret(recipient);
    } catch (const CryptoError&) {
        fail(RecipientKeyError::Case::invalidPublicKey);
    }

    const SecretBytes wrapping = detail::wrappingKey(agreement.exposedView(), to.keyId(), ephemeralPublicKey);
    agreement.wipe();
    // The same seed and recipient always lead to the same wrapping key, so a caller must not
    // repeat a nonce with that pair for different content. Errors from seal are not translated.
    AeadBox box = RecoveryVaultCrypto::seal(key, wrapping.exposedView(), nonce, authenticating);
    return RecipientWrap(to.keyId(), ephemeralPublicKey, std::move(box));
}

SecretBytes unwrap(const RecipientWrap& entry, ByteView root, ByteView authenticating) {
    const P256KeyAgreementPrivateKey recipient = detail::privateKey(root, RecipientKeyProfile::keyScheme);
    const std::string keyId = RecoveryVaultCrypto::digest(recipient.publicKey().x963Representation());
    return unwrapWith(recipient, keyId, entry, authenticating);
}

SecretBytes unwrap(const std::vector<RecipientWrap>& from, ByteView root, ByteView authenticating) {
    // The root must be 32 bytes, otherwise this throws invalidKeyMaterial before the list is
    // looked at.
    const P256KeyAgreementPrivateKey recipient = detail::privateKey(root, RecipientKeyProfile::keyScheme);
    const std::string keyId = RecoveryVaultCrypto::digest(recipient.publicKey().x963Representation());

    const RecipientWrap* match = nullptr;
    for (const RecipientWrap& entry : from) {
        // The scan continues past the first match in order to find duplicates. With ids A, B, C a
        // root for B picks the second entry; with A, B, B it ends in invalidEntry.
        if (entry.recipientKeyId() != keyId) continue;
        // Two entries for one key leave it open which one the writer meant: refuse both.
        if (match != nullptr) fail(RecipientKeyError::Case::invalidEntry);
        match = &entry;
    }
    // An empty list ends here as well.
    if (match == nullptr) fail(RecipientKeyError::Case::notARecipient);
    return unwrapWith(recipient, keyId, *match, authenticating);
}

}  // namespace RecipientKeyCrypto

}  // namespace vantle

std::size_t std::hash<vantle::RecipientPublicKey>::operator()(const vantle::RecipientPublicKey& key) const noexcept {
    // Viewing the key bytes as char is allowed by the aliasing rules and avoids building a string.
    // The result suits containers in memory, not storage.
    const std::size_t bytes = std::hash<std::string_view>{}(
        std::string_view(reinterpret_cast<const char*>(key.x963Representation().data()), key.x963Representation().size()));
    const std::size_t id = std::hash<std::string>{}(key.keyId());
    return bytes ^ (id + 0x9e3779b97f4a7c15ULL + (bytes << 6) + (bytes >> 2));
}
