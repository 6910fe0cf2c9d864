#include "Vantle/Operator/Credentials/FingerprintSaltStore.h"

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

// The item store's own sentence for a failure; a result code it has no sentence for is named
// "status <code>".
std::string failureText(const std::exception& error) {
    if (const auto* keychain = dynamic_cast<const KeychainError*>(&error);
        keychain && keychain->kind() == KeychainError::Case::status && !KeychainError::storeMessage(keychain->code())) {
        return "status " + std::to_string(keychain->code());
    }
    return error.what();
}

}  // namespace

std::optional<SecretBytes> FingerprintSaltStore::read() {
    try {
        return keychain_->value(account);
    } catch (const std::exception& error) {
        throw FingerprintSaltError::io("The register fingerprint salt could not be read: " + failureText(error));
    }
}

SecretBytes FingerprintSaltStore::fingerprintSalt() {
    if (const std::optional<SecretBytes> stored = read()) {
        if (auto salt = decodeStoredSalt(*stored)) return std::move(*salt);
        throw FingerprintSaltError::io("The register fingerprint salt could not be read: it is damaged");
    }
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
            throw FingerprintSaltError::io("The register fingerprint salt could not be stored: " + failureText(error));
        }
    } catch (const std::exception& error) {
        wipeBytes(hex);
        throw FingerprintSaltError::io("The register fingerprint salt could not be stored: " + failureText(error));
    }
    wipeBytes(hex);
    const std::optional<SecretBytes> back = read();
    const std::optional<SecretBytes> kept = back ? decodeStoredSalt(*back) : std::nullopt;
    if (!kept || !kept->equals(drawn)) throw FingerprintSaltError::io("The register fingerprint salt did not persist");
    return drawn;
}

}  // namespace vantle
