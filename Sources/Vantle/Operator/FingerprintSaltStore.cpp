#include "Vantle/Operator/FingerprintSaltStore.h"

#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Crypto/SecureRandom.h"

#include <string>

namespace vantle {

namespace {

// The item holds exactly 64 lower-case hex digits; anything else is a damaged salt, which is
// refused rather than replaced, since fingerprints recorded under it would stop matching.
std::optional<SecretBytes> decodeStoredSalt(const SecretBytes& stored) {
    const std::string_view hex = exposedText(stored);
    if (hex.size() != 2 * FingerprintSaltStore::saltBytes) return std::nullopt;
    return Hex::decodeSecret(hex);
}

}  // namespace

std::optional<SecretBytes> FingerprintSaltStore::read() {
    std::optional<SecretBytes> stored;
    try {
        stored = keychain_->value(account);
    } catch (const std::exception& error) {
        throw FingerprintSaltError::io(std::string("The register fingerprint salt could not be read: ") + error.what());
    }
    if (!stored) return std::nullopt;
    if (auto salt = decodeStoredSalt(*stored)) return salt;
    throw FingerprintSaltError::io("The register fingerprint salt could not be read: it is damaged");
}

SecretBytes FingerprintSaltStore::fingerprintSalt() {
    if (auto salt = read()) return std::move(*salt);
    SecretBytes drawn(saltBytes);
    try {
        SecureRandom::fill(drawn.data(), drawn.size());
    } catch (...) {
        throw FingerprintSaltError::io("Could not generate the register fingerprint salt");
    }
    std::string hex = Hex::encode(drawn.exposedView());
    try {
        keychain_->create(hex, account);
    } catch (const KeychainError& error) {
        // Another process added its salt first: the read-back below settles which one stands.
        if (error.kind() != KeychainError::Case::alreadyExists) {
            wipeBytes(hex);
            throw FingerprintSaltError::io(std::string("The register fingerprint salt could not be stored: ") + error.what());
        }
    } catch (const std::exception& error) {
        wipeBytes(hex);
        throw FingerprintSaltError::io(std::string("The register fingerprint salt could not be stored: ") + error.what());
    }
    wipeBytes(hex);
    std::optional<SecretBytes> back = read();
    if (!back || !back->equals(drawn)) throw FingerprintSaltError::io("The register fingerprint salt did not persist");
    return drawn;
}

}  // namespace vantle
