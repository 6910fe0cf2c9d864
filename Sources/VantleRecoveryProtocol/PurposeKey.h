#pragma once

// Purpose keys: 32-byte keys derived from a phrase root for one named use, pinned by the root's
// domain, a purpose name and an epoch, plus a short check code for comparing key ids by eye.

#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Base/Error.h"
#include "VantlePlatform/Crypto/SecretBytes.h"
#include "VantleRecoveryProtocol/PhraseRootDomain.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vantle {

enum class PurposeKeyErrorCase { invalidKeyMaterial, invalidPurpose, invalidEpoch, invalidDomainIdentifier };

class PurposeKeyError : public CaseError<PurposeKeyErrorCase> {
public:
    explicit PurposeKeyError(Case c);
    bool operator==(const PurposeKeyError& other) const noexcept { return equals(other); }
};

namespace PurposeKeyProfile {

inline constexpr std::string_view scheme = "vantle.purpose-key.v1";
inline constexpr std::string_view labelVersion = "v1";
inline constexpr std::string_view separator = "|";
inline constexpr std::string_view checkCodeSeparator = "vantle.purpose-key-check.v1|";
inline constexpr std::size_t keyBytes = 32;
inline constexpr std::int64_t minimumEpoch = 1;
inline constexpr std::size_t minimumPurposeLength = 3;
inline constexpr std::size_t maximumPurposeLength = 32;

// 3 to 32 characters, each an ASCII lower-case letter, digit or "-".
bool validatePurpose(std::string_view purpose) noexcept;
// At least 1.
bool validateEpoch(std::int64_t epoch) noexcept;
// Non-empty and without "|".
bool validateDomainIdentifier(std::string_view domainIdentifier) noexcept;

}  // namespace PurposeKeyProfile

class PurposeKeyLabel {
public:
    // Checks the purpose, then the epoch, then the identifier; throws PurposeKeyError.
    PurposeKeyLabel(PhraseRootDomain::Kind domainKind, std::string domainIdentifier, std::string purpose, std::int64_t epoch);

    // The kind's raw text, "personal" or "project".
    const std::string& domainKind() const noexcept { return domainKind_; }
    const std::string& domainIdentifier() const noexcept { return domainIdentifier_; }
    const std::string& purpose() const noexcept { return purpose_; }
    std::int64_t epoch() const noexcept { return epoch_; }

    // "<kind>|<identifier>|<purpose>|v1|epoch=<epoch>".
    std::string info() const;

    bool operator==(const PurposeKeyLabel& other) const = default;

private:
    std::string domainKind_;
    std::string domainIdentifier_;
    std::string purpose_;
    std::int64_t epoch_;
};

namespace PurposeKeyCrypto {

// HKDF-SHA256 of the 32-byte root, salt `scheme`, info the label's info; 32 bytes.
// Throws PurposeKeyError(invalidKeyMaterial) for a root of any other length.
SecretBytes derive(ByteView root, const PurposeKeyLabel& label);

// "XXXX-XXXX" (upper-case hex) from the digest of checkCodeSeparator + keyId, or nothing when
// the key id is not a valid "sha256:" digest text.
std::optional<std::string> checkCode(std::string_view keyId);

}  // namespace PurposeKeyCrypto

}  // namespace vantle

template <>
struct std::hash<vantle::PurposeKeyLabel> {
    std::size_t operator()(const vantle::PurposeKeyLabel& label) const noexcept;
};
