#pragma once

// A validated credential fingerprint: "hmac-sha256:" and 12 lower-case hexadecimal digits, the
// salted, cut HMAC by which two values are compared without either being kept or shown.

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
    friend bool operator==(const CredentialFingerprint&, const CredentialFingerprint&) = default;

private:
    std::string rawValue_;
};

}  // namespace vantle
