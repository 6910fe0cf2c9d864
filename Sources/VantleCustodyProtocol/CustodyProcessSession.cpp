/*
 * Turns a bootstrap and a hello into a two-way sealed channel, then seals and opens envelopes over
 * it. The constructor checks the two documents against each other and against this side's
 * endpoint, agrees a secret with the peer's public key and passes deriveKeys the canonical bytes
 * of both. The resulting keys go into sealed_ in swapped order for the two roles, so what one side
 * seals the other can open. seal stamps each envelope with the transaction id and handshake digest
 * fixed by the handshake, and open requires the same two values back.
 */
#include "VantleCustodyProtocol/CustodyProcessSession.h"

#include "VantleCustodyProtocol/CustodyDigest.h"
#include "VantleCustodyProtocol/CustodyProtocolError.h"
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
    // Ties the hello to the whole canonical bootstrap, including whatever the field comparisons
    // above do not look at.
    if (CustodyDigest::sha256(bootstrapBytes) != hello.bootstrapDigest) throw CustodyProtocolError(Case::wrongBinding);

    const Bytes& ownKey = role == CustodyProcessRole::main ? hello.mainPublicKey : hello.brokerPublicKey;
    const Bytes& peerKeyBytes = role == CustodyProcessRole::main ? hello.brokerPublicKey : hello.mainPublicKey;
    // A hello that names another key for this role would lead the peer to a different secret, so
    // the mismatch is reported here instead of as failed opens later.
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
    // Runs after key agreement, which fixes the error order: a hello that fails both here and in
    // the agreement reports authenticationFailed.
    if (!CustodyHello::valid(hello)) throw CustodyProtocolError(Case::invalidDocument);
    const Bytes helloBytes = hello.canonicalData();
    handshakeDigest_ = CustodyDigest::sha256(helloBytes);

    DirectionalKeys keys = deriveKeys(HkdfInputKey(std::move(shared)), bootstrapBytes, helloBytes);
    // Main seals with mainToBroker and opens with brokerToMain; the broker does the reverse. The
    // two conditions pick opposite members, so each key is moved out once.
    const bool isMain = role == CustodyProcessRole::main;
    // A seal that fails after its sequence was taken still uses it up; there is no last one.
    sealed_.emplace(std::move(isMain ? keys.mainToBroker : keys.brokerToMain), std::move(isMain ? keys.brokerToMain : keys.mainToBroker),
                    SealedPipeSession::Rules{.failedSealSpendsSequence = true});
}

CustodyProcessSession::DirectionalKeys CustodyProcessSession::deriveKeys(const HkdfInputKey& sharedSecret, ByteView bootstrapCanonical,
                                                                         ByteView helloCanonical) {
    // Both sides must join the bootstrap first and the hello second: another order gives another
    // salt, and so other keys.
    Bytes transcript(bootstrapCanonical.begin(), bootstrapCanonical.end());
    transcript.insert(transcript.end(), helloCanonical.begin(), helloCanonical.end());
    const Sha256Digest salt = Sha256::hash(transcript);
    return DirectionalKeys{SealedPipeSession::deriveKey(sharedSecret, salt, viewOf(mainToBrokerLabel)),
                           SealedPipeSession::deriveKey(sharedSecret, salt, viewOf(brokerToMainLabel))};
}

CustodyProcessDirection CustodyProcessSession::sendingDirection() const noexcept {
    return role_ == CustodyProcessRole::main ? CustodyProcessDirection::mainToBroker : CustodyProcessDirection::brokerToMain;
}

CustodyEnvelope CustodyProcessSession::seal(ByteView plaintext, CustodyMessageKind kind) {
    // Empty plaintext is reported as oversized too. A refused size never reaches sealInto and so
    // uses up no sequence.
    if (plaintext.empty() || plaintext.size() > CustodyEnvelope::maximumPlaintextBytes) throw CustodyProtocolError(Case::oversized);
    CustodyEnvelope envelope;
    envelope.transactionId = transactionId_;
    envelope.handshakeDigest = handshakeDigest_;
    envelope.direction = sendingDirection();
    envelope.kind = kind;
    sealed_->sealInto(envelope, plaintext);
    return envelope;
}

SecretBytes CustodyProcessSession::open(const CustodyEnvelope& envelope) {
    if (envelope.transactionId != transactionId_ || envelope.handshakeDigest != handshakeDigest_)
        throw CustodyProtocolError(Case::wrongBinding);
    // The opposite of sendingDirection. Main seals with mainToBroker but expects brokerToMain, so
    // an envelope sent back to its own sealer ends in wrongDirection before any decryption.
    const CustodyProcessDirection expected =
        role_ == CustodyProcessRole::main ? CustodyProcessDirection::brokerToMain : CustodyProcessDirection::mainToBroker;
    if (envelope.direction != expected) throw CustodyProtocolError(Case::wrongDirection);
    std::optional<SecretBytes> plaintext;
    try {
        plaintext = sealed_->openEnvelope(envelope, [&] {
            if (envelope.nonce.size() != AesGcm::nonceByteCount || envelope.tag.size() != AesGcm::tagByteCount) {
                throw CustodyProtocolError(Case::authenticationFailed);
            }
        });
    } catch (const SealedPipeSession::OutOfSequence&) {
        throw CustodyProtocolError(Case::wrongSequence);
    } catch (const CustodyProtocolError&) {
        // The length check in the callback lands here. Whatever case was raised inside, the caller
        // sees authenticationFailed, so a wrong nonce length and a failed decryption look alike.
        throw CustodyProtocolError(Case::authenticationFailed);
    } catch (const CryptoError&) {
        throw CustodyProtocolError(Case::authenticationFailed);
    }
    // A result without a value counts as a failure, which keeps the dereference below valid.
    if (!plaintext) throw CustodyProtocolError(Case::authenticationFailed);
    return std::move(*plaintext);
}

}  // namespace vantle
