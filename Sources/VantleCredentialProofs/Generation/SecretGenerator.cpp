#include "VantleCredentialProofs/Generation/SecretGenerator.h"

#include "VantleCredentialProofs/Coordinates/CredentialError.h"
#include "VantlePlatform/Crypto/SecureRandom.h"
#include "VantlePlatform/Text/Unicode.h"

#include <algorithm>
#include <string>

namespace vantle {

Bytes SystemSecretRandomSource::randomBytes(std::size_t count) {
    // One unsigned comparison refuses both 0 (which wraps) and anything above the cap.
    if (count - 1 >= maximumDrawByteCount) {
        throw CredentialError::invalid("A random draw must be between 1 and 4096 bytes");
    }
    return SecureRandom::bytes(count);
}

namespace SecretGenerator {

SecretBytes generate(const SecretGenerationPolicy& policy, SecretRandomSource& source) {
    policy.validate();
    const std::string_view alphabet = symbols(policy.alphabet);
    const std::size_t n = alphabet.size();
    const unsigned limit = static_cast<unsigned>(acceptanceLimit(policy.alphabet));
    const std::size_t length = static_cast<std::size_t>(policy.length);

    // The value is built in a fixed-size secret buffer, so it is never copied by a reallocation
    // and is wiped on every way out.
    SecretBytes value(length);
    std::size_t filled = 0;
    for (int draw = 0; draw < maximumDraws && filled < length; ++draw) {
        const std::size_t need = std::max<std::size_t>(length - filled, 1);
        Bytes bytes = source.randomBytes(std::min<std::size_t>(2 * need, SystemSecretRandomSource::maximumDrawByteCount));
        for (std::uint8_t b : bytes) {
            if (filled == length) break;
            // Bytes at or above the limit would favour the first symbols: skip them.
            if (b < limit) value[filled++] = static_cast<std::uint8_t>(alphabet[b % n]);
        }
        wipeBytes(bytes);
    }
    if (filled < length) {
        throw CredentialError::io("The random source did not yield enough uniform symbols");
    }
    assertMeetsPolicy(value.exposedView(), policy);
    return value;
}

void assertMeetsPolicy(ByteView value, const SecretGenerationPolicy& policy) {
    const std::string_view alphabet = symbols(policy.alphabet);
    // Characters, not bytes: a value of the right length that strays from the alphabet (an "é"
    // among ASCII symbols, say) is told so, not that it has the wrong length. Ill-formed bytes
    // count as the replacement characters they decode to.
    const std::string_view text(reinterpret_cast<const char*>(value.data()), value.size());
    if (static_cast<std::int64_t>(Unicode::graphemeCount(text)) != policy.length) {
        throw CredentialError::io("The generated value did not reach its declared length");
    }
    for (std::uint8_t b : value) {
        if (alphabet.find(static_cast<char>(b)) == std::string_view::npos) {
            throw CredentialError::io("The generated value left its declared alphabet");
        }
    }
    // Printable ASCII is its own NFKC form; the alphabet check above admits nothing else, so the
    // value is stable under compatibility normalization here.
    const auto b = static_cast<std::int64_t>(value.size());
    if (policy.maxByteCount && b > *policy.maxByteCount) {
        throw CredentialError::io("The generated value is " + std::to_string(b) + " bytes and its consumer truncates at " +
                                  std::to_string(*policy.maxByteCount));
    }
    if (policy.minByteCount && b < *policy.minByteCount) {
        throw CredentialError::io("The generated value is " + std::to_string(b) + " bytes and its consumer requires " +
                                  std::to_string(*policy.minByteCount));
    }
}

}  // namespace SecretGenerator

}  // namespace vantle
