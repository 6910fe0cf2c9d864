#pragma once

// The keeper of this computer's fingerprint salt: 32 random bytes in one item of the app's own
// item store (service "brassfield.quillmark.register", account "fingerprint-salt"), kept as 64
// lower-case hexadecimal digits. It is made on first use, only ever added (never replaced,
// rotated or deleted), and handed to the fingerprinter alone: never printed, logged, exported or
// written anywhere else. A fingerprint therefore means something on this computer only.

#include "Vantle/Keychain/KeychainStore.h"
#include "VantleCredentialProofs/Coordinates/CredentialFingerprint.h"
#include "VantleDocuments/RuleError.h"
#include "VantlePlatform/Crypto/SecretBytes.h"

#include <memory>
#include <string_view>

namespace vantle {

// The salt keeper's own failures; what() is the sentence alone.
using FingerprintSaltError = RuleError<struct FingerprintSaltRules>;

class FingerprintSaltStore final : public FingerprintSaltProviding {
public:
    static constexpr std::string_view service = "brassfield.quillmark.register";
    static constexpr std::string_view account = "fingerprint-salt";
    static constexpr std::size_t saltBytes = 32;

    // `keychain`: the item store of `service`, in the backend of the running build's posture.
    explicit FingerprintSaltStore(std::shared_ptr<KeychainStore> keychain) : keychain_(std::move(keychain)) {}

    // The stored salt; on first use a new one is drawn, added (an item that appeared meanwhile is
    // kept, never overwritten) and read back. Throws FingerprintSaltError::io:
    //   "The register fingerprint salt could not be read: <reason>" (also for a damaged item),
    //   "Could not generate the register fingerprint salt",
    //   "The register fingerprint salt could not be stored: <reason>",
    //   "The register fingerprint salt did not persist" (the read-back is absent or another
    //   process's salt won the race; the next call returns the stored one).
    SecretBytes fingerprintSalt() override;

private:
    // The stored text, as it is.
    std::optional<SecretBytes> read();

    std::shared_ptr<KeychainStore> keychain_;
};

}  // namespace vantle
