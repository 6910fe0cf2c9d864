/*
 * Turns a phrase root into a 32-byte key for one named use. A label is validated on construction
 * and then rendered as one text, which derive feeds to HKDF as the info, so the key changes with
 * the kind, the identifier, the purpose or the epoch. Separately, checkCode shortens a key id to a
 * code that people can compare.
 */
#include "VantleRecoveryProtocol/PurposeKey.h"

#include "VantlePlatform/Crypto/Hkdf.h"
#include "VantleRecoveryProtocol/RecoveryVaultCrypto.h"

#include <algorithm>
#include <cctype>

namespace vantle {

namespace {

const char* sentenceFor(PurposeKeyError::Case c) {
    // Without a default branch, compilers can warn when a new case has no sentence. The limits are
    // written out in the texts and must be edited together with the profile constants.
    switch (c) {
    case PurposeKeyError::Case::invalidKeyMaterial: return "A purpose key requires exactly 32 bytes of root key material";
    case PurposeKeyError::Case::invalidPurpose:
        return "A purpose is 3–32 characters of lowercase letters, digits, and hyphens. It is a protocol identifier, not a description.";
    case PurposeKeyError::Case::invalidEpoch:
        return "An epoch is an integer of 1 or greater. There is no default: a key derived without one cannot be rotated without rotating "
               "the phrase.";
    case PurposeKeyError::Case::invalidDomainIdentifier: return "That domain identifier cannot appear in a derivation label";
    }
    return "";
}

}  // namespace

PurposeKeyError::PurposeKeyError(Case c) : CaseError(c, sentenceFor(c)) {}

namespace PurposeKeyProfile {

bool validatePurpose(std::string_view purpose) noexcept {
    // Counted in bytes: every accepted character is one ASCII byte, and any non-ASCII byte
    // fails the character rule anyway.
    if (purpose.size() < minimumPurposeLength || purpose.size() > maximumPurposeLength) return false;
    // The rule leaves out "|", so a purpose cannot run into the next field of the label. A hyphen
    // may stand in any position.
    return std::all_of(purpose.begin(), purpose.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

bool validateEpoch(std::int64_t epoch) noexcept { return epoch >= minimumEpoch; }

bool validateDomainIdentifier(std::string_view domainIdentifier) noexcept {
    // Looser than the project name rule: a space passes, for example. Only an empty field or the
    // separator would blur the label's layout.
    return !domainIdentifier.empty() && domainIdentifier.find(separator) == std::string_view::npos;
}

}  // namespace PurposeKeyProfile

PurposeKeyLabel::PurposeKeyLabel(PhraseRootDomain::Kind domainKind, std::string domainIdentifier, std::string purpose, std::int64_t epoch) {
    // The order of the checks decides which error is seen: purpose "ab" with epoch 0 reports
    // invalidPurpose. Members are filled only after all three have passed.
    if (!PurposeKeyProfile::validatePurpose(purpose)) throw PurposeKeyError(PurposeKeyError::Case::invalidPurpose);
    if (!PurposeKeyProfile::validateEpoch(epoch)) throw PurposeKeyError(PurposeKeyError::Case::invalidEpoch);
    if (!PurposeKeyProfile::validateDomainIdentifier(domainIdentifier)) {
        throw PurposeKeyError(PurposeKeyError::Case::invalidDomainIdentifier);
    }
    domainKind_ = std::string(rawValue(domainKind));
    domainIdentifier_ = std::move(domainIdentifier);
    purpose_ = std::move(purpose);
    epoch_ = epoch;
}

std::string PurposeKeyLabel::info() const {
    std::string text;
    const std::string_view sep = PurposeKeyProfile::separator;
    // Project "demo", purpose "backup" and epoch 2 give "project|demo|backup|v1|epoch=2". As no
    // field can hold the separator, different labels never share a text. Any change to this layout
    // changes the derived keys.
    text.append(domainKind_).append(sep).append(domainIdentifier_).append(sep).append(purpose_).append(sep);
    text.append(PurposeKeyProfile::labelVersion).append(sep).append("epoch=").append(std::to_string(epoch_));
    return text;
}

namespace PurposeKeyCrypto {

SecretBytes derive(ByteView root, const PurposeKeyLabel& label) {
    if (root.size() != PurposeKeyProfile::keyBytes) throw PurposeKeyError(PurposeKeyError::Case::invalidKeyMaterial);
    // The label text is a temporary that lives until the end of this full expression, so the view
    // of it outlasts the call.
    return HkdfSha256::deriveKey(HkdfInputKey(SecretBytes(root)), viewOf(PurposeKeyProfile::scheme), viewOf(label.info()),
                                 PurposeKeyProfile::keyBytes);
}

std::optional<std::string> checkCode(std::string_view keyId) {
    if (!RecoveryVaultProfile::validateDigest(keyId)) return std::nullopt;
    // The prefix makes the hashed input differ from the bare key id, so the code is not simply the
    // start of another digest of that id.
    std::string input(PurposeKeyProfile::checkCodeSeparator);
    input.append(keyId);
    const std::string digest = RecoveryVaultCrypto::digest(viewOf(input));
    // Skips the seven characters of "sha256:" and keeps eight hex digits: "sha256:0a1b2c3d..."
    // becomes "0A1B-2C3D". That is 32 bits, so equal codes do not prove equal key ids.
    std::string hex = digest.substr(std::string_view("sha256:").size(), 8);
    // The cast to unsigned char is needed because std::toupper is undefined for negative values
    // other than EOF.
    for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return hex.substr(0, 4) + "-" + hex.substr(4, 4);
}

}  // namespace PurposeKeyCrypto

}  // namespace vantle

std::size_t std::hash<vantle::PurposeKeyLabel>::operator()(const vantle::PurposeKeyLabel& label) const noexcept {
    std::size_t seed = std::hash<std::string>{}(label.domainKind());
    // Covers the same four fields as operator==, so equal labels hash alike. A field added to the
    // label should be combined here too.
    const auto combine = [&seed](std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
    combine(std::hash<std::string>{}(label.domainIdentifier()));
    combine(std::hash<std::string>{}(label.purpose()));
    combine(std::hash<std::int64_t>{}(label.epoch()));
    return seed;
}
