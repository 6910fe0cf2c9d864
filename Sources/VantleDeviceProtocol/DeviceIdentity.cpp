/*
 * Signs with one P-256 scalar and uses the same scalar to seal and open envelopes between devices.
 * wrap and unwrap each reach the same AES key through wrapKey, from their own private scalar, the
 * other side's public point, the envelope's salt and a binding of both key ids. Library errors
 * about keys or authentication are turned into DeviceIdentityError on the way out, while those
 * from signing and sealing pass through.
 */
#include "VantleDeviceProtocol/DeviceIdentity.h"

#include "VantleDeviceProtocol/DeviceIdentityError.h"
#include "VantlePlatform/Crypto/AesGcm.h"
#include "VantlePlatform/Crypto/CryptoError.h"
#include "VantlePlatform/Crypto/Hkdf.h"
#include "VantlePlatform/Crypto/SecureRandom.h"

#include <optional>

namespace vantle {

namespace {

constexpr std::size_t saltByteCount = 32;
constexpr std::size_t wrapKeyByteCount = 32;

P256SigningKey restored(ByteView raw) {
    try {
        return P256SigningKey::fromRaw(raw);
    } catch (const CryptoError&) {
        throw DeviceIdentityError(DeviceIdentityError::Case::invalidPublicKey);
    }
}

// The reference points into state the key object holds, so the key must outlive its use; both
// callers pass one that lasts for the whole call.
const P256PublicKey& peerKey(const DevicePublicKey& key) {
    try {
        return key.point();
    } catch (const CryptoError&) {
        throw DeviceIdentityError(DeviceIdentityError::Case::invalidPublicKey);
    }
}

// Agreement is symmetric: the sender's scalar with the recipient's point gives the same secret as
// the reverse, so both sides derive one key as long as salt and binding match byte for byte.
AesGcmKey wrapKey(const P256SigningKey& mine, const P256PublicKey& peer, ByteView salt, ByteView binding) {
    // The agreement key is the signing scalar itself: one scalar, one public point.
    const HkdfInputKey shared(mine.sharedSecret(peer));
    return AesGcmKey(HkdfSha256::deriveKey(shared, salt, binding, wrapKeyByteCount));
}

}  // namespace

DeviceIdentity::DeviceIdentity() : DeviceIdentity(P256SigningKey::generate(true)) {}

DeviceIdentity::DeviceIdentity(ByteView rawPrivateKey) : DeviceIdentity(restored(rawPrivateKey)) {}

// publicKey_ is computed from signingKey_, not from the parameter, which has already been moved
// from. This relies on signingKey_ being declared first in the class.
DeviceIdentity::DeviceIdentity(P256SigningKey key)
    : signingKey_(std::move(key)), publicKey_(signingKey_.publicKey().x963Representation()) {}

DeviceIdentity DeviceIdentity::clone() const { return DeviceIdentity(signingKey_.clone()); }

Bytes DeviceIdentity::sign(ByteView data) const { return signingKey_.sign(data); }

WrappedEnvelope DeviceIdentity::wrap(ByteView plaintext, const DevicePublicKey& recipient) const {
    // Resolved before anything random is drawn, so a recipient off the curve fails with no
    // envelope begun.
    const P256PublicKey& peer = peerKey(recipient);
    WrappedEnvelope envelope;
    envelope.salt = SecureRandom::bytes(saltByteCount);
    envelope.recipientKeyID = recipient.keyID();
    // The binding takes the sender's id first and the recipient's second; unwrap must keep that
    // order or no envelope would open.
    const AesGcmKey key = wrapKey(signingKey_, peer, envelope.salt, WrappedEnvelope::binding(publicKey_.keyID(), envelope.recipientKeyID));
    AesGcm::Sealed sealed = AesGcm::seal(plaintext, key, ByteView());
    envelope.senderPublicKey = publicKey_;
    envelope.nonce.assign(sealed.nonce.begin(), sealed.nonce.end());
    envelope.ciphertext = std::move(sealed.ciphertext);
    envelope.tag.assign(sealed.tag.begin(), sealed.tag.end());
    return envelope;
}

SecretBytes DeviceIdentity::unwrap(const WrappedEnvelope& envelope) const {
    const std::string myKeyID = publicKey_.keyID();
    // An envelope for another device is refused here, before any curve work, with the same error
    // as a failed authentication.
    if (envelope.recipientKeyID != myKeyID) throw DeviceIdentityError(DeviceIdentityError::Case::unwrapFailed);
    const P256PublicKey& sender = peerKey(envelope.senderPublicKey);
    // The sender's id is recomputed from the key in the envelope, so swapping that key changes
    // both the shared secret and the binding, and the tag no longer fits.
    const AesGcmKey key = wrapKey(signingKey_, sender, envelope.salt, WrappedEnvelope::binding(envelope.senderPublicKey.keyID(), myKeyID));
    // Every envelope carries a salt of one length: HMAC pads a short key with zeros, so a salt that
    // gained or lost a final zero byte would derive the same key and the altered envelope would open.
    if (envelope.salt.size() != saltByteCount || envelope.nonce.size() != AesGcm::nonceByteCount ||
        envelope.tag.size() != AesGcm::tagByteCount) {
        throw DeviceIdentityError(DeviceIdentityError::Case::unwrapFailed);
    }
    try {
        return AesGcm::open(envelope.ciphertext, envelope.tag, key, envelope.nonce, ByteView());
    } catch (const CryptoError&) {
        throw DeviceIdentityError(DeviceIdentityError::Case::unwrapFailed);
    }
}

}  // namespace vantle
