/*
 * Derives a short code for comparison from the SHA-256 of a labelled text, and for a root key id
 * puts a fixed label in front after validating the id.
 */
#include "Vantle/Recovery/Window/RecoveryCheckCode.h"

#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Crypto/Sha256.h"
#include "VantleRecoveryProtocol/RecoveryVaultCrypto.h"

#include <cstdint>

namespace vantle::RecoveryCheckCode {

namespace {

constexpr std::string_view custodyCheckLabel = "vantle.custody-check.v1|";

}  // namespace

std::string ofLabelledText(std::string_view labelledText) {
    const Sha256Digest digest = Sha256::hash(ByteView(reinterpret_cast<const std::uint8_t*>(labelledText.data()), labelledText.size()));
    // Four bytes give eight digits, so both substr calls stay in range: bytes 0A B1 C2 D3 become
    // "0AB1-C2D3".
    const std::string hex = Hex::encodeUpper(ByteView(digest.data(), 4));
    return hex.substr(0, 4) + "-" + hex.substr(4, 4);
}

std::optional<std::string> code(std::string_view rootKeyId) {
    if (!RecoveryVaultProfile::validateDigest(rootKeyId)) return std::nullopt;
    return ofLabelledText(std::string(custodyCheckLabel) + std::string(rootKeyId));
}

}  // namespace vantle::RecoveryCheckCode
