#pragma once

// A validated credential fingerprint: "hmac-sha256:" and 12 lower-case hexadecimal digits, the
// salted, cut HMAC by which two values are compared without either being kept or shown. The salt
// exists only on this computer, so a fingerprint means something only here and cannot be tested
// offline.
//
// New callers: CredentialFingerprinter::fingerprint to make one from a value and the salt a
// FingerprintSaltProviding gives, CredentialFingerprint(text) to read one, matches to compare.

#include "VantleDocuments/BridgeJSON.h"
#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Crypto/SecretBytes.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vantle {

class CredentialFingerprint {
public:
    static constexpr std::string_view algorithm = "hmac-sha256";
    static constexpr int hexLength = 12;

    // Throws CredentialError::invalid("A credential fingerprint is hmac-sha256:<12 hexadecimal characters>").
    explicit CredentialFingerprint(std::string_view validating);

    const std::string& rawValue() const noexcept { return rawValue_; }
    const std::string& description() const noexcept { return rawValue_; }
    friend bool operator==(const CredentialFingerprint&, const CredentialFingerprint&) = default;

    // A document member that holds a fingerprint: one JSON string, validated when read.
    struct Codec {
        static BridgeJSONValue write(const CredentialFingerprint& fingerprint) { return BridgeJSONValue(fingerprint.rawValue()); }
        static CredentialFingerprint read(const nlohmann::json& object, std::string_view key);
        static std::optional<CredentialFingerprint> readOptional(const nlohmann::json& object, std::string_view key);
        static CredentialFingerprint readElement(const nlohmann::json& value);
        static CredentialFingerprint fromText(std::string text, std::string_view key);
    };

private:
    std::string rawValue_;
};

// Whatever supplies this computer's fingerprint salt. It gives the same salt on every call:
// fingerprints made under another salt never match. The salt is a secret, never printed, logged
// or sent. Errors are the provider's own, passed on unchanged by callers.
class FingerprintSaltProviding {
public:
    virtual ~FingerprintSaltProviding() = default;
    virtual SecretBytes fingerprintSalt() = 0;
};

namespace CredentialFingerprinter {

// The size of a salt as providers make it; the fingerprinter takes any salt it is given.
inline constexpr std::size_t saltByteCount = 32;

// "hmac-sha256:" and the first 6 bytes, in lower-case hex, of the HMAC-SHA256 of the value's
// bytes (neither trimmed nor normalised) under the salt. Nothing of the value is kept.
CredentialFingerprint fingerprint(ByteView value, const SecretBytes& salt);
inline CredentialFingerprint fingerprint(const SecretBytes& value, const SecretBytes& salt) {
    return fingerprint(value.exposedView(), salt);
}

// Equal texts, compared in time that depends only on their length.
bool matches(const CredentialFingerprint& a, const CredentialFingerprint& b) noexcept;

}  // namespace CredentialFingerprinter

}  // namespace vantle
