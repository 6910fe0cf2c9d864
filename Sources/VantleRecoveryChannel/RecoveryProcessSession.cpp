/*
 * Turns a finished handshake into a pair of keys and moves messages through them as envelopes. The
 * constructor compares the hello with the bootstrap and with this side's endpoint, runs the key
 * agreement and gives SealedPipeSession a sending and a receiving key, swapped according to the
 * role. seal and open then write or compare the binding fields themselves and leave encryption and
 * sequence counting to that object, turning its exceptions into the channel's own cases.
 */
#include "VantleRecoveryChannel/RecoveryProcessSession.h"

#include "VantlePlatform/Crypto/CryptoError.h"
#include "VantlePlatform/Crypto/Hkdf.h"
#include "VantlePlatform/Crypto/P256.h"
#include "VantleRecoveryChannel/RecoveryProcessChannelError.h"
#include "VantleRecoveryProtocol/RecoveryVaultCrypto.h"

namespace vantle {

namespace {

using SessionCase = RecoveryProcessChannelError::Case;

// The direction's name closes the HKDF info, so one secret and one salt give two different keys.
// Both sides must build this text byte for byte alike, or nothing sealed by one opens at the
// other.
AesGcmKey directionKey(const HkdfInputKey& sharedSecret, ByteView salt, const std::string& handshakeDigest,
                       RecoveryProcessDirection direction) {
    const std::string info = "vantle.recovery-process.v1|" + handshakeDigest + "|" + std::string(rawValue(direction));
    return SealedPipeSession::deriveKey(sharedSecret, salt, viewOf(info));
}

}  // namespace

RecoveryProcessSession::RecoveryProcessSession(RecoveryProcessRole role, const RecoveryProcessEndpoint& localEndpoint,
                                               const RecoveryProcessBootstrap& bootstrap, const RecoveryProcessHello& hello)
    : role_(role), bootstrap_(bootstrap), hello_(hello) {
    // The digest covers the bootstrap's whole canonical form, beyond the four fields compared one
    // by one.
    if (hello.transactionId != bootstrap.transactionId || hello.purpose != bootstrap.purpose ||
        hello.mainPublicKey != bootstrap.mainPublicKey || hello.mainNonce != bootstrap.mainNonce ||
        hello.bootstrapDigest != RecoveryVaultCrypto::digest(bootstrap.canonicalData())) {
        throw RecoveryProcessChannelError(SessionCase::wrongBinding);
    }
    const bool isMain = role == RecoveryProcessRole::main;
    const Bytes& ownKey = isMain ? hello.mainPublicKey : hello.helperPublicKey;
    const Bytes& ownNonce = isMain ? hello.mainNonce : hello.helperNonce;
    // A key other than the one the hello names would agree a different secret from the peer's. The
    // nonce has to be compared too, because the salt below is not taken from the endpoint.
    if (localEndpoint.publicKey() != ownKey || localEndpoint.nonce() != ownNonce)
        throw RecoveryProcessChannelError(SessionCase::wrongBinding);

    // Declared outside the try so that just a failed import becomes invalidDocument; an exception
    // from the agreement further down leaves unchanged.
    std::optional<P256PublicKey> peerKey;
    try {
        peerKey = P256PublicKey::fromX963(isMain ? hello.helperPublicKey : hello.mainPublicKey);
    } catch (const CryptoError&) {
        throw RecoveryProcessChannelError(SessionCase::invalidDocument);
    }
    const HkdfInputKey sharedSecret(localEndpoint.privateKey().sharedSecret(*peerKey));
    handshakeDigest_ = RecoveryVaultCrypto::digest(hello.canonicalData());
    // Main nonce first, helper nonce second, whatever the role: the order is part of the salt, and
    // both sides must use the same.
    Bytes salt = bootstrap.mainNonce;
    salt.insert(salt.end(), hello.helperNonce.begin(), hello.helperNonce.end());
    // Both sides derive both keys. Main then sends with the first and receives with the second,
    // the helper the other way round.
    AesGcmKey mainToHelper = directionKey(sharedSecret, salt, handshakeDigest_, RecoveryProcessDirection::mainToHelper);
    AesGcmKey helperToMain = directionKey(sharedSecret, salt, handshakeDigest_, RecoveryProcessDirection::helperToMain);
    // Each direction seals at most sequences 0 to 1000000; a failed seal uses none up.
    sealed_.emplace(std::move(isMain ? mainToHelper : helperToMain), std::move(isMain ? helperToMain : mainToHelper),
                    SealedPipeSession::Rules{.lastSendSequence = RecoveryProcessEnvelope::maximumSequence});
}

const SecretBytes& RecoveryProcessSession::keyOf(RecoveryProcessDirection direction) const noexcept {
    // True when the asked direction is the one this role sends in. For the helper asking for
    // helperToMain both comparisons are false, false equals false, and the sending key is
    // returned.
    const bool sending = (direction == RecoveryProcessDirection::mainToHelper) == (role_ == RecoveryProcessRole::main);
    return sending ? sealed_->sendingKey().rawRepresentation() : sealed_->receivingKey().rawRepresentation();
}

RecoveryProcessEnvelope RecoveryProcessSession::seal(ByteView plaintext, RecoveryProcessMessageKind kind) {
    if (plaintext.size() > RecoveryProcessEnvelope::maximumPlaintextBytes) throw RecoveryProcessChannelError(SessionCase::oversized);
    RecoveryProcessEnvelope envelope;
    envelope.transactionId = bootstrap_.transactionId;
    envelope.purpose = bootstrap_.purpose;
    envelope.handshakeDigest = handshakeDigest_;
    envelope.direction =
        role_ == RecoveryProcessRole::main ? RecoveryProcessDirection::mainToHelper : RecoveryProcessDirection::helperToMain;
    envelope.kind = kind;
    try {
        // A refused sequence number is the one failure renamed here; other exceptions from sealing
        // reach the caller as they are.
        sealed_->sealInto(envelope, plaintext);
    } catch (const SealedPipeSession::OutOfSequence&) {
        throw RecoveryProcessChannelError(SessionCase::wrongSequence);
    }
    return envelope;
}

SecretBytes RecoveryProcessSession::open(const RecoveryProcessEnvelope& envelope) {
    // Sequence 0 and the maximum itself pass. 1000001 is refused here as invalidDocument, before
    // the pipe could call it out of sequence.
    if (envelope.nonce.size() != AesGcm::nonceByteCount || envelope.tag.size() != AesGcm::tagByteCount ||
        envelope.ciphertext.size() > RecoveryProcessEnvelope::maximumPlaintextBytes || envelope.sequence < 0 ||
        envelope.sequence > RecoveryProcessEnvelope::maximumSequence) {
        throw RecoveryProcessChannelError(SessionCase::invalidDocument);
    }
    if (envelope.transactionId != bootstrap_.transactionId || envelope.purpose != bootstrap_.purpose ||
        envelope.handshakeDigest != handshakeDigest_) {
        throw RecoveryProcessChannelError(SessionCase::wrongBinding);
    }
    // The opposite of the direction seal writes for the same role.
    const RecoveryProcessDirection expected =
        role_ == RecoveryProcessRole::main ? RecoveryProcessDirection::helperToMain : RecoveryProcessDirection::mainToHelper;
    if (envelope.direction != expected) throw RecoveryProcessChannelError(SessionCase::wrongDirection);
    std::optional<SecretBytes> plaintext;
    try {
        // Handlers are tried from top to bottom, so the sequence case must stand before the
        // general one, which reports other standard exceptions as authenticationFailed.
        plaintext = sealed_->openEnvelope(envelope);
    } catch (const SealedPipeSession::OutOfSequence&) {
        throw RecoveryProcessChannelError(SessionCase::wrongSequence);
    } catch (const RecoveryProcessChannelError&) {
        throw;
    } catch (const std::exception&) {
        throw RecoveryProcessChannelError(SessionCase::authenticationFailed);
    }
    // Reading an empty optional below would be undefined, so a missing plaintext ends like a
    // failed tag.
    if (!plaintext) throw RecoveryProcessChannelError(SessionCase::authenticationFailed);
    return std::move(*plaintext);
}

}  // namespace vantle
