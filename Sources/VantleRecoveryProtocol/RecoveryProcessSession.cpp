/*
 * Holds one side of an encrypted two-way channel between a main and a helper process. The
 * constructor checks the hello against the bootstrap and the local endpoint, agrees on a shared
 * secret with the peer and derives one AES-GCM key for each direction. After that, seal uses the
 * direction of its own role and open expects the opposite one. Each has its own sequence counter,
 * both under one lock, so envelopes must be opened in the order in which the peer sealed them.
 */
#include "VantleRecoveryProtocol/RecoveryProcessSession.h"

#include "VantlePlatform/Crypto/CryptoError.h"
#include "VantlePlatform/Crypto/Hkdf.h"
#include "VantlePlatform/Crypto/P256.h"
#include "VantlePlatform/Crypto/SecureRandom.h"
#include "VantleRecoveryProtocol/RecoveryProcessChannelError.h"
#include "VantleRecoveryProtocol/RecoveryVaultCrypto.h"

namespace vantle {

namespace {

using SessionCase = RecoveryProcessChannelError::Case;

AesGcmKey directionKey(const HkdfInputKey& sharedSecret, ByteView salt, const std::string& handshakeDigest,
                       RecoveryProcessDirection direction) {
    // The info text ties a key to this handshake and to one direction. The two keys of a session
    // differ only through its last part.
    const std::string info = "vantle.recovery-process.v1|" + handshakeDigest + "|" + std::string(rawValue(direction));
    return AesGcmKey(HkdfSha256::deriveKey(sharedSecret, salt, viewOf(info), AesGcmKey::byteCount));
}

}  // namespace

RecoveryProcessSession::RecoveryProcessSession(RecoveryProcessRole role, const RecoveryProcessEndpoint& localEndpoint,
                                               const RecoveryProcessBootstrap& bootstrap, const RecoveryProcessHello& hello)
    : role_(role), bootstrap_(bootstrap), hello_(hello) {
    // The hello must repeat the bootstrap's values, and the digest ties it to the bootstrap's
    // whole canonical form, not just to the fields compared here.
    if (hello.transactionId != bootstrap.transactionId || hello.purpose != bootstrap.purpose ||
        hello.mainPublicKey != bootstrap.mainPublicKey || hello.mainNonce != bootstrap.mainNonce ||
        hello.bootstrapDigest != RecoveryVaultCrypto::digest(bootstrap.canonicalData())) {
        throw RecoveryProcessChannelError(SessionCase::wrongBinding);
    }
    const bool isMain = role == RecoveryProcessRole::main;
    const Bytes& ownKey = isMain ? hello.mainPublicKey : hello.helperPublicKey;
    const Bytes& ownNonce = isMain ? hello.mainNonce : hello.helperNonce;
    // The local endpoint must be the one the hello names for this role. An endpoint made for main
    // but used with the helper role is compared with the helper's key and nonce and refused.
    if (localEndpoint.publicKey() != ownKey || localEndpoint.nonce() != ownNonce)
        throw RecoveryProcessChannelError(SessionCase::wrongBinding);

    std::optional<P256PublicKey> peerKey;
    try {
        peerKey = P256PublicKey::fromX963(isMain ? hello.helperPublicKey : hello.mainPublicKey);
    } catch (const CryptoError&) {
        throw RecoveryProcessChannelError(SessionCase::invalidDocument);
    }
    const HkdfInputKey sharedSecret(localEndpoint.privateKey().sharedSecret(*peerKey));
    handshakeDigest_ = RecoveryVaultCrypto::digest(hello.canonicalData());
    // The main nonce comes first on both sides, whatever the role. Ordering them as own and peer
    // would give the two processes different salts and so different keys.
    Bytes salt = bootstrap.mainNonce;
    salt.insert(salt.end(), hello.helperNonce.begin(), hello.helperNonce.end());
    mainToHelperKey_.emplace(directionKey(sharedSecret, salt, handshakeDigest_, RecoveryProcessDirection::mainToHelper));
    helperToMainKey_.emplace(directionKey(sharedSecret, salt, handshakeDigest_, RecoveryProcessDirection::helperToMain));
}

const SecretBytes& RecoveryProcessSession::keyOf(RecoveryProcessDirection direction) const noexcept {
    return direction == RecoveryProcessDirection::mainToHelper ? mainToHelperKey_->rawRepresentation()
                                                               : helperToMainKey_->rawRepresentation();
}

RecoveryProcessEnvelope RecoveryProcessSession::seal(ByteView plaintext, RecoveryProcessMessageKind kind) {
    if (plaintext.size() > RecoveryProcessEnvelope::maximumPlaintextBytes) throw RecoveryProcessChannelError(SessionCase::oversized);
    std::lock_guard guard(lock_);
    // The sequence number maximumSequence itself can still be sent; after it, seal refuses and a
    // new session is needed.
    if (nextSendSequence_ > RecoveryProcessEnvelope::maximumSequence) throw RecoveryProcessChannelError(SessionCase::wrongSequence);
    const RecoveryProcessDirection direction =
        role_ == RecoveryProcessRole::main ? RecoveryProcessDirection::mainToHelper : RecoveryProcessDirection::helperToMain;
    RecoveryProcessEnvelope envelope;
    envelope.transactionId = bootstrap_.transactionId;
    envelope.purpose = bootstrap_.purpose;
    envelope.handshakeDigest = handshakeDigest_;
    envelope.direction = direction;
    envelope.sequence = nextSendSequence_;
    envelope.kind = kind;
    // The nonce is a member of the authenticated header, so it is drawn before sealing.
    envelope.nonce = SecureRandom::bytes(AesGcm::nonceByteCount);
    // Taken only once the header fields above are set, because open recomputes it from the
    // received envelope and a later change would make the tag fail.
    const Bytes additionalData = envelope.authenticatedData();
    envelope.ciphertext.resize(plaintext.size());
    const AesGcmKey& key = direction == RecoveryProcessDirection::mainToHelper ? *mainToHelperKey_ : *helperToMainKey_;
    const AesGcm::Tag tag = AesGcm::sealIntoWithFixedNonce(envelope.ciphertext.data(), plaintext, key, envelope.nonce, additionalData);
    envelope.tag.assign(tag.begin(), tag.end());
    // Advanced only after sealing has succeeded, so a call that throws leaves no gap in the
    // numbers the peer expects.
    ++nextSendSequence_;
    return envelope;
}

SecretBytes RecoveryProcessSession::open(const RecoveryProcessEnvelope& envelope) {
    std::lock_guard guard(lock_);
    // Sizes and ranges are checked before the envelope is compared with the session or decrypted,
    // so the steps below can rely on them.
    if (envelope.nonce.size() != AesGcm::nonceByteCount || envelope.tag.size() != AesGcm::tagByteCount ||
        envelope.ciphertext.size() > RecoveryProcessEnvelope::maximumPlaintextBytes || envelope.sequence < 0 ||
        envelope.sequence > RecoveryProcessEnvelope::maximumSequence) {
        throw RecoveryProcessChannelError(SessionCase::invalidDocument);
    }
    if (envelope.transactionId != bootstrap_.transactionId || envelope.purpose != bootstrap_.purpose ||
        envelope.handshakeDigest != handshakeDigest_) {
        throw RecoveryProcessChannelError(SessionCase::wrongBinding);
    }
    const RecoveryProcessDirection expected =
        role_ == RecoveryProcessRole::main ? RecoveryProcessDirection::helperToMain : RecoveryProcessDirection::mainToHelper;
    if (envelope.direction != expected) throw RecoveryProcessChannelError(SessionCase::wrongDirection);
    // Only the exact next number is accepted: when 5 is due, a repeated 4 and an early 6 are both
    // refused.
    if (envelope.sequence != nextReceiveSequence_) throw RecoveryProcessChannelError(SessionCase::wrongSequence);
    const AesGcmKey& key = expected == RecoveryProcessDirection::mainToHelper ? *mainToHelperKey_ : *helperToMainKey_;
    SecretBytes plaintext(envelope.ciphertext.size());
    try {
        const Bytes additionalData = envelope.authenticatedData();
        if (!AesGcm::openInto(plaintext.data(), envelope.ciphertext, envelope.tag, key, envelope.nonce, additionalData)) {
            throw RecoveryProcessChannelError(SessionCase::authenticationFailed);
        }
    } catch (const RecoveryProcessChannelError&) {
        throw;
    } catch (const std::exception&) {
        throw RecoveryProcessChannelError(SessionCase::authenticationFailed);
    }
    // Reached only when the tag has verified. A damaged envelope therefore does not use up its
    // number, and the intact one can still be opened afterwards.
    ++nextReceiveSequence_;
    return plaintext;
}

}  // namespace vantle
