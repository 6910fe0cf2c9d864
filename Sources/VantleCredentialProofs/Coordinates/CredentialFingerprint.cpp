/*
 * Makes fingerprints from secret values and reads them back from text. A value and a salt go
 * through HMAC-SHA256, the start of the digest is written as hex, and that text passes the same
 * validating constructor that the Codec readers use. The format rule therefore stands in one
 * place, and a malformed text throws instead of giving an object.
 */
#include "VantleCredentialProofs/Coordinates/CredentialFingerprint.h"

#include "VantleCredentialProofs/Coordinates/CredentialError.h"
#include "VantleDocuments/AgentGrammar.h"
#include "VantlePlatform/Crypto/ConstantTime.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Crypto/Hmac.h"

namespace vantle {

CredentialFingerprint::CredentialFingerprint(std::string_view validating) {
    const auto colon = validating.find(':');
    // The npos test must come first: npos + 1 wraps to 0, so without it a text with no colon would
    // have its whole length tested as hex.
    const bool valid = colon != std::string_view::npos && validating.substr(0, colon) == algorithm &&
                       AgentGrammar::isHex(validating.substr(colon + 1), hexLength);
    if (!valid) {
        throw CredentialError::invalid("A credential fingerprint is hmac-sha256:<12 hexadecimal characters>");
    }
    rawValue_ = std::string(validating);
}

CredentialFingerprint CredentialFingerprint::Codec::read(const nlohmann::json& object, std::string_view key) {
    return CredentialFingerprint(BridgeJSON::requiredString(object, key));
}

std::optional<CredentialFingerprint> CredentialFingerprint::Codec::readOptional(const nlohmann::json& object, std::string_view key) {
    if (const std::optional<std::string> text = BridgeJSON::optionalString(object, key)) return CredentialFingerprint(*text);
    return std::nullopt;
}

CredentialFingerprint CredentialFingerprint::Codec::fromText(std::string text, std::string_view) { return CredentialFingerprint(text); }

CredentialFingerprint CredentialFingerprint::Codec::readElement(const nlohmann::json& value) {
    return CredentialFingerprint(BridgeJSON::stringValue(value));
}

namespace CredentialFingerprinter {

CredentialFingerprint fingerprint(ByteView value, const SecretBytes& salt) {
    // The key gets its own copy, so the caller's salt stays usable for the next value.
    const Sha256Digest code = HmacSha256::authenticationCode(value, HmacKey(salt.clone()));
    // 12 / 2 = 6 digest bytes give 12 digits. An odd hexLength such as 13 would still give 12 and
    // fail the constructor's check.
    return CredentialFingerprint(std::string(CredentialFingerprint::algorithm) + ":" +
                                 Hex::encode(ByteView(code.data(), CredentialFingerprint::hexLength / 2)));
}

bool matches(const CredentialFingerprint& a, const CredentialFingerprint& b) noexcept {
    // A validated text has 11 + 1 + 12 = 24 characters, so the length tells two fingerprints
    // nothing apart.
    return constantTimeEquals(viewOf(a.rawValue()), viewOf(b.rawValue()));
}

}  // namespace CredentialFingerprinter

}  // namespace vantle
