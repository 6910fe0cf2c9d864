#pragma once

// Generation policies: the alphabet and length of a value the system mints itself, and the byte
// bounds of the consumer that will read it. Policies are value-free: they describe a value,
// never hold one.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantleDocuments/EnumNames.h"

namespace vantle {

enum class SecretAlphabet { base64url, hex, alphanumeric };

constexpr auto enumNames(SecretAlphabet) {
    return std::to_array<EnumName<SecretAlphabet>>({
        {SecretAlphabet::base64url, "base64url"},
        {SecretAlphabet::hex, "hex"},
        {SecretAlphabet::alphanumeric, "alphanumeric"},
    });
}

// Every alphabet, in declaration order.
inline constexpr auto allSecretAlphabets = allValues<SecretAlphabet>();

// The alphabet's symbols in index order; symbol i is the i-th byte.
std::string_view symbols(SecretAlphabet alphabet) noexcept;
// log2 of the alphabet size.
double bitsPerSymbol(SecretAlphabet alphabet) noexcept;
// The largest multiple of the alphabet size that is not above 256: a random byte below it maps
// uniformly onto the alphabet by taking it modulo the size.
int acceptanceLimit(SecretAlphabet alphabet) noexcept;

struct SecretGenerationPolicy {
    std::string name;
    SecretAlphabet alphabet = SecretAlphabet::base64url;
    std::int64_t length = 0;
    std::optional<std::int64_t> maxByteCount;
    std::optional<std::int64_t> minByteCount;
    std::string note;

    // Memberwise; the minimum comes before the maximum here, as the design orders it.
    SecretGenerationPolicy(std::string name, SecretAlphabet alphabet, std::int64_t length, std::optional<std::int64_t> minByteCount,
                           std::optional<std::int64_t> maxByteCount, std::string note);

    static constexpr double entropyFloorBits = 128.0;
    static constexpr std::int64_t bcryptByteCeiling = 72;

    static const SecretGenerationPolicy& machineCredential();
    static const SecretGenerationPolicy& corbelPersona();
    static const SecretGenerationPolicy& apiToken();
    static const SecretGenerationPolicy& hexKey();
    static const SecretGenerationPolicy& legacyConstrained();
    // `default` in the design: a copy of the machine-credential policy.
    static SecretGenerationPolicy defaultPolicy();
    // The built-in policies, in the order error messages list them.
    static const std::vector<SecretGenerationPolicy>& catalog();

    // A built-in policy by exact name, else a production-declared generator; throws
    // CredentialError::invalid("Unknown generation policy '<name>'. Declared policies: ...").
    static SecretGenerationPolicy named(std::string_view name);
    // The policy behind a generator that the production field schema declares, or nothing.
    static std::optional<SecretGenerationPolicy> tollhouseDeclared(std::string_view generator);
    // True when the declared generator's policy has this policy's alphabet and length.
    bool satisfies(std::string_view tollhouseDeclaredGenerator) const;

    double entropyBits() const noexcept;
    std::int64_t declaredEntropyBits() const noexcept;

    // Throws CredentialError::invalid with the first fault.
    void validate() const;

    static constexpr auto fields() {
        using DocumentFields::field;
        using P = SecretGenerationPolicy;
        return std::make_tuple(field("alphabet", &P::alphabet), field("name", &P::name), field("length", &P::length),
                               field("minByteCount", &P::minByteCount), field("maxByteCount", &P::maxByteCount), field("note", &P::note));
    }
    // {"alphabet","length","maxByteCount"?,"minByteCount"?,"name","note"}; decoding checks nothing.
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    // Read by hand, in the order of fields(): a policy has no empty value to start from.
    static SecretGenerationPolicy decode(const nlohmann::json& json);

    friend bool operator==(const SecretGenerationPolicy&, const SecretGenerationPolicy&) = default;
};

}  // namespace vantle
