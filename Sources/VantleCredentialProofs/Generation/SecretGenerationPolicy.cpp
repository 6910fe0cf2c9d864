/*
 * Holds the built-in generation policies and the arithmetic that turns an alphabet and a length
 * into an entropy figure and a sampling limit. A lookup goes from a name through the catalog to
 * the generators the production field schema declares, and hands back a copy. Construction and
 * decoding check no ranges, so a policy has to pass validate() before its numbers are relied on,
 * as SecretGenerator::generate does first. The only shared state is a set of const function-local
 * statics, built on first use.
 */
#include "VantleCredentialProofs/Generation/SecretGenerationPolicy.h"

#include "VantleCredentialProofs/Coordinates/CredentialError.h"
#include "VantleDocuments/AgentGrammar.h"

#include <cmath>

namespace vantle {

namespace {

// The sizes are 64, 16 and 62 symbols, and both entropy and the acceptance limit are derived from
// them. Every symbol is one ASCII byte, which is what lets validate() compare a length in symbols
// with bounds in bytes.
constexpr std::string_view base64urlSymbols = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::string_view hexSymbols = "0123456789abcdef";
constexpr std::string_view alphanumericSymbols = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

}  // namespace

std::string_view symbols(SecretAlphabet alphabet) noexcept {
    switch (alphabet) {
    case SecretAlphabet::base64url: return base64urlSymbols;
    case SecretAlphabet::hex: return hexSymbols;
    case SecretAlphabet::alphanumeric: return alphanumericSymbols;
    }
    // Reached only for a number cast to the enum that matches no enumerator. Returning a non-empty
    // set keeps acceptanceLimit() from dividing by zero.
    return base64urlSymbols;
}

double bitsPerSymbol(SecretAlphabet alphabet) noexcept { return std::log2(static_cast<double>(symbols(alphabet).size())); }

int acceptanceLimit(SecretAlphabet alphabet) noexcept {
    const int n = static_cast<int>(symbols(alphabet).size());
    // Integer division drops the remainder. For 62 symbols, 256 / 62 is 4 and the limit is 248, so
    // bytes 248 to 255 are rejected; 64 and 16 divide 256 exactly, so their limit is 256 and no
    // byte is lost.
    return (256 / n) * n;
}

// Both bounds have the same type, so a call that swaps them still compiles.
SecretGenerationPolicy::SecretGenerationPolicy(std::string name, SecretAlphabet alphabet, std::int64_t length,
                                               std::optional<std::int64_t> minByteCount, std::optional<std::int64_t> maxByteCount,
                                               std::string note)
    : name(std::move(name)), alphabet(alphabet), length(length), maxByteCount(maxByteCount), minByteCount(minByteCount),
      note(std::move(note)) {}

const SecretGenerationPolicy& SecretGenerationPolicy::machineCredential() {
    // 43 symbols of 6 bits give 258 bits; 42 would give 252 and miss the 256 in the note.
    static const SecretGenerationPolicy policy("machine-credential", SecretAlphabet::base64url, 43, 8, bcryptByteCeiling,
                                               "256-bit machine-only credential; no human types it");
    return policy;
}

const SecretGenerationPolicy& SecretGenerationPolicy::corbelPersona() {
    static const SecretGenerationPolicy policy("corbel-persona", SecretAlphabet::base64url, 43, 8, 128,
                                               "256-bit Better Auth persona password; scrypt-hashed, NFKC-stable ASCII");
    return policy;
}

const SecretGenerationPolicy& SecretGenerationPolicy::apiToken() {
    static const SecretGenerationPolicy policy("api-token", SecretAlphabet::base64url, 64, 16, std::nullopt,
                                               "384-bit bearer token; URL- and header-safe symbols only");
    return policy;
}

const SecretGenerationPolicy& SecretGenerationPolicy::hexKey() {
    // A hex symbol carries 4 bits, so 64 of them give exactly 256.
    static const SecretGenerationPolicy policy("hex-key", SecretAlphabet::hex, 64, 32, std::nullopt,
                                               "256-bit key rendered as 64 hexadecimal characters");
    return policy;
}

const SecretGenerationPolicy& SecretGenerationPolicy::legacyConstrained() {
    // Length equals the byte ceiling here, so one more symbol would make validate() refuse the
    // policy. 32 symbols of about 5.95 bits give 190.5, reported as 190.
    static const SecretGenerationPolicy policy("legacy-constrained", SecretAlphabet::alphanumeric, 32, 8, 32,
                                               "190-bit alphanumeric value for a charset- or length-constrained consumer");
    return policy;
}

SecretGenerationPolicy SecretGenerationPolicy::defaultPolicy() { return machineCredential(); }

const std::vector<SecretGenerationPolicy>& SecretGenerationPolicy::catalog() {
    static const std::vector<SecretGenerationPolicy> policies{machineCredential(), corbelPersona(), apiToken(), hexKey(),
                                                              legacyConstrained()};
    return policies;
}

// The result keeps the name of the policy behind it: "hex-32" comes back named "hex-key". Only
// "base64url-48" carries the generator's own name.
std::optional<SecretGenerationPolicy> SecretGenerationPolicy::tollhouseDeclared(std::string_view generator) {
    if (generator == "base64url-32") return machineCredential();
    if (generator == "base64url-48") {
        return SecretGenerationPolicy("base64url-48", SecretAlphabet::base64url, 64, 16, std::nullopt,
                                      "384-bit value declared by the production field schema");
    }
    if (generator == "hex-32") return hexKey();
    return std::nullopt;
}

SecretGenerationPolicy SecretGenerationPolicy::named(std::string_view name) {
    // The catalog is searched first, so a built-in name takes precedence over a declared generator
    // of the same name.
    for (const auto& policy : catalog()) {
        if (policy.name == name) return policy;
    }
    if (auto declared = tollhouseDeclared(name)) return *declared;
    std::string message = "Unknown generation policy '" + std::string(name) + "'. Declared policies: ";
    bool first = true;
    for (const auto& policy : catalog()) {
        if (!first) message += ", ";
        message += policy.name;
        first = false;
    }
    throw CredentialError::invalid(message);
}

bool SecretGenerationPolicy::satisfies(std::string_view tollhouseDeclaredGenerator) const {
    auto declared = tollhouseDeclared(tollhouseDeclaredGenerator);
    // Name, note and byte bounds are left out of the comparison. The persona policy therefore
    // satisfies "base64url-32" although its ceiling is 128 and the machine credential's is 72.
    return declared && declared->alphabet == alphabet && declared->length == length;
}

double SecretGenerationPolicy::entropyBits() const noexcept { return bitsPerSymbol(alphabet) * static_cast<double>(length); }

// Rounds down, so the reported figure never exceeds the computed entropy.
std::int64_t SecretGenerationPolicy::declaredEntropyBits() const noexcept { return static_cast<std::int64_t>(std::floor(entropyBits())); }

void SecretGenerationPolicy::validate() const {
    if (!AgentGrammar::isIdentifier(name, 64)) {
        throw CredentialError::invalid("A generation policy name is an identifier");
    }
    if (length < 1 || length > 512) {
        throw CredentialError::invalid("The " + name + " policy length must be between 1 and 512 symbols");
    }
    // The comparison is strict: 32 hex symbols give exactly 128 bits and pass, while base64url
    // needs 22 symbols (132 bits), as 21 give 126.
    if (entropyBits() < entropyFloorBits) {
        throw CredentialError::invalid("The " + name + " policy yields " + std::to_string(declaredEntropyBits()) +
                                       " bits, below the 128-bit floor for a generated credential");
    }
    if (maxByteCount) {
        if (*maxByteCount < 1) {
            throw CredentialError::invalid("The " + name + " policy byte ceiling must be positive");
        }
        if (*maxByteCount < length) {
            throw CredentialError::invalid("The " + name + " policy would generate " + std::to_string(length) +
                                           " bytes into a consumer that accepts " + std::to_string(*maxByteCount) +
                                           "; the excess would be truncated without an error");
        }
    }
    // The ceiling, when present, is already known to be at least the length, so a minimum that
    // passes here cannot exceed it.
    if (minByteCount && (*minByteCount < 1 || *minByteCount > length)) {
        throw CredentialError::invalid("The " + name + " policy generates " + std::to_string(length) + " bytes, below the " +
                                       std::to_string(*minByteCount) + " its consumer requires");
    }
    if (!AgentGrammar::isDisplayText(note, 200)) {
        throw CredentialError::invalid("The " + name + " policy note is invalid display text");
    }
}

SecretGenerationPolicy SecretGenerationPolicy::decode(const nlohmann::json& json) {
    using namespace BridgeJSON;
    // Separate locals fix the order of reading, and so which bad member is reported first; inside
    // one argument list that order would be unspecified.
    const SecretAlphabet alphabet = requiredEnum<SecretAlphabet>(json, "alphabet");
    std::string name = requiredString(json, "name");
    const std::int64_t length = requiredInteger(json, "length");
    const std::optional<std::int64_t> minByteCount = optionalInteger(json, "minByteCount");
    const std::optional<std::int64_t> maxByteCount = optionalInteger(json, "maxByteCount");
    return SecretGenerationPolicy(std::move(name), alphabet, length, minByteCount, maxByteCount, requiredString(json, "note"));
}

}  // namespace vantle
