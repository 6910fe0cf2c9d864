#include "VantleCustodyProtocol/CustodyProcessSession.h"

#include "VantleCustodyProtocol/CustodyDigest.h"
#include "VantleCustodyProtocol/CustodyProtocolError.h"
#include "VantleCustodyProtocol/CustodyRandom.h"
#include "VantlePlatform/Crypto/AesGcm.h"
#include "VantlePlatform/Crypto/CryptoError.h"
#include "VantlePlatform/Crypto/Hkdf.h"
#include "VantlePlatform/Crypto/P256.h"
#include "VantlePlatform/Crypto/Sha256.h"

#include <optional>

namespace vantle {

namespace {

using Case = CustodyProtocolError::Case;

// Fixed labels shared by the app and the broker: one per direction, so the two keys differ.
constexpr std::string_view mainToBrokerLabel = "vantle custody process channel v1 main-to-broker";
constexpr std::string_view brokerToMainLabel = "vantle custody process channel v1 broker-to-main";

}  // namespace

CustodyProcessSession::CustodyProcessSession(CustodyProcessRole role, const CustodyProcessEndpoint& localEndpoint,
                                             const CustodyBootstrap& bootstrap, const CustodyHello& hello)
    : role_(role) {
    if (hello.transactionId != bootstrap.transactionId) throw CustodyProtocolError(Case::wrongBinding);
    if (hello.mainPublicKey != bootstrap.mainPublicKey || hello.mainNonce != bootstrap.mainNonce)
        throw CustodyProtocolError(Case::wrongBinding);
    const Bytes bootstrapBytes = bootstrap.canonicalData();
    if (CustodyDigest::sha256(bootstrapBytes) != hello.bootstrapDigest) throw CustodyProtocolError(Case::wrongBinding);

    const Bytes& ownKey = role == CustodyProcessRole::main ? hello.mainPublicKey : hello.brokerPublicKey;
    const Bytes& peerKeyBytes = role == CustodyProcessRole::main ? hello.brokerPublicKey : hello.mainPublicKey;
    if (ownKey != localEndpoint.publicKey()) throw CustodyProtocolError(Case::wrongBinding);

    std::optional<P256PublicKey> peerKey;
    try {
        peerKey = P256PublicKey::fromX963(peerKeyBytes);
    } catch (const CryptoError&) {
        throw CustodyProtocolError(Case::invalidDocument);
    }
    SecretBytes shared;
    try {
        shared = localEndpoint.privateKey().sharedSecret(*peerKey);
    } catch (const CryptoError&) {
        throw CustodyProtocolError(Case::authenticationFailed);
    }

    transactionId_ = bootstrap.transactionId;
    if (!CustodyHello::valid(hello)) throw CustodyProtocolError(Case::invalidDocument);
    const Bytes helloBytes = hello.canonicalData();
    handshakeDigest_ = CustodyDigest::sha256(helloBytes);

    DirectionalKeys keys = deriveKeys(HkdfInputKey(std::move(shared)), bootstrapBytes, helloBytes);
    mainToBrokerKey_.emplace(std::move(keys.mainToBroker));
    brokerToMainKey_.emplace(std::move(keys.brokerToMain));
}

CustodyProcessSession::DirectionalKeys CustodyProcessSession::deriveKeys(const HkdfInputKey& sharedSecret, ByteView bootstrapCanonical,
                                                                         ByteView helloCanonical) {
    Bytes transcript(bootstrapCanonical.begin(), bootstrapCanonical.end());
    transcript.insert(transcript.end(), helloCanonical.begin(), helloCanonical.end());
    const Sha256Digest salt = Sha256::hash(transcript);
    return DirectionalKeys{AesGcmKey(HkdfSha256::deriveKey(sharedSecret, salt, viewOf(mainToBrokerLabel), AesGcmKey::byteCount)),
                           AesGcmKey(HkdfSha256::deriveKey(sharedSecret, salt, viewOf(brokerToMainLabel), AesGcmKey::byteCount))};
}

CustodyProcessDirection CustodyProcessSession::sendingDirection() const noexcept {
    return role_ == CustodyProcessRole::main ? CustodyProcessDirection::mainToBroker : CustodyProcessDirection::brokerToMain;
}

const AesGcmKey& CustodyProcessSession::sendingKey() const noexcept {
    return role_ == CustodyProcessRole::main ? *mainToBrokerKey_ : *brokerToMainKey_;
}

const AesGcmKey& CustodyProcessSession::receivingKey() const noexcept {
    return role_ == CustodyProcessRole::main ? *brokerToMainKey_ : *mainToBrokerKey_;
}

CustodyEnvelope CustodyProcessSession::seal(ByteView plaintext, CustodyMessageKind kind) {
    if (plaintext.empty() || plaintext.size() > CustodyEnvelope::maximumPlaintextBytes) throw CustodyProtocolError(Case::oversized);
    std::lock_guard guard(lock_);
    const std::uint64_t sequence = nextSendSequence_++;
    CustodyEnvelope envelope;
    envelope.transactionId = transactionId_;
    envelope.handshakeDigest = handshakeDigest_;
    envelope.direction = sendingDirection();
    envelope.sequence = static_cast<std::int64_t>(sequence);
    envelope.kind = kind;
    // The nonce is part of the authenticated header, so it is drawn before sealing.
    envelope.nonce = CustodyRandom::bytes(AesGcm::nonceByteCount);
    const Bytes additionalData = envelope.authenticatedData();
    envelope.ciphertext.resize(plaintext.size());
    const auto tag = AesGcm::sealIntoWithFixedNonce(envelope.ciphertext.data(), plaintext, sendingKey(), envelope.nonce, additionalData);
    envelope.tag.assign(tag.begin(), tag.end());
    return envelope;
}

SecretBytes CustodyProcessSession::open(const CustodyEnvelope& envelope) {
    std::lock_guard guard(lock_);
    if (envelope.transactionId != transactionId_ || envelope.handshakeDigest != handshakeDigest_)
        throw CustodyProtocolError(Case::wrongBinding);
    const CustodyProcessDirection expected =
        role_ == CustodyProcessRole::main ? CustodyProcessDirection::brokerToMain : CustodyProcessDirection::mainToBroker;
    if (envelope.direction != expected) throw CustodyProtocolError(Case::wrongDirection);
    if (envelope.sequence < 0 || static_cast<std::uint64_t>(envelope.sequence) != nextReceiveSequence_) {
        throw CustodyProtocolError(Case::wrongSequence);
    }
    SecretBytes plaintext(envelope.ciphertext.size());
    try {
        if (envelope.nonce.size() != AesGcm::nonceByteCount || envelope.tag.size() != AesGcm::tagByteCount) {
            throw CustodyProtocolError(Case::authenticationFailed);
        }
        const Bytes additionalData = envelope.authenticatedData();
        if (!AesGcm::openInto(plaintext.data(), envelope.ciphertext, envelope.tag, receivingKey(), envelope.nonce, additionalData)) {
            throw CustodyProtocolError(Case::authenticationFailed);
        }
    } catch (const CustodyProtocolError&) {
        throw CustodyProtocolError(Case::authenticationFailed);
    } catch (const CryptoError&) {
        throw CustodyProtocolError(Case::authenticationFailed);
    }
    ++nextReceiveSequence_;
    return plaintext;
}

}  // namespace vantle
