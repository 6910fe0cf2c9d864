/*
 * Creates, restores and copies a P-256 signing identity and derives an id from its public key. A
 * key given as raw bytes passes a length and range check first, and a refusal there or by the key
 * constructor surfaces as the same authenticationFailed error. Copying clones the key, so two
 * identities never share one key object.
 */
#include "VantleRecoveryProtocol/RecoveryDeviceIdentity.h"

#include "VantlePlatform/Crypto/CryptoError.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Crypto/Sha256.h"
#include "VantleRecoveryProtocol/RecoveryVaultCrypto.h"

namespace vantle {

namespace {

constexpr std::size_t rawPrivateKeyByteCount = 32;
constexpr std::size_t keyIdDigestByteCount = 16;

// Both refusals carry the same sentence: a caller learns nothing about why the key was refused.
P256SigningKey signingKeyFromRaw(ByteView raw) {
    if (raw.size() != rawPrivateKeyByteCount || !P256KeyAgreementPrivateKey::isValidScalar(raw)) {
        throw RecoveryVaultError::authenticationFailed();
    }
    try {
        return P256SigningKey::fromRaw(raw);
    } catch (const CryptoError&) {
        throw RecoveryVaultError::authenticationFailed();
    }
}

}  // namespace

RecoveryDeviceIdentity::RecoveryDeviceIdentity() : signingKey_(P256SigningKey::generate(true)) {}

RecoveryDeviceIdentity::RecoveryDeviceIdentity(ByteView rawPrivateKey) : signingKey_(signingKeyFromRaw(rawPrivateKey)) {}

RecoveryDeviceIdentity::RecoveryDeviceIdentity(const RecoveryDeviceIdentity& other) : signingKey_(other.signingKey_.clone()) {}

RecoveryDeviceIdentity& RecoveryDeviceIdentity::operator=(const RecoveryDeviceIdentity& other) {
    if (this != &other) signingKey_ = other.signingKey_.clone();
    return *this;
}

std::string RecoveryDeviceIdentity::publicKeyId() const {
    // Only the first 16 of the 32 digest bytes are used, so an id is 7 + 32 = 39 characters long.
    const Sha256Digest hash = Sha256::hash(publicKeyX963());
    return "devkey_" + Hex::encode(ByteView(hash.data(), keyIdDigestByteCount));
}

}  // namespace vantle
