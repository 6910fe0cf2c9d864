#pragma once

// The value-free report of a minted credential: the policy and entropy, and one placement per
// destination saying where the value went and how its presence was proven.

#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantleCredentialProofs/Generation/GeneratedSecretDestination.h"
#include "VantleDocuments/EnumNames.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantle {

struct GeneratedSecretPlacement {
    enum class Outcome { placed, removed, failed, skipped };
    friend constexpr auto enumNames(Outcome) {
        return std::to_array<EnumName<Outcome>>({
            {Outcome::placed, "placed"},
            {Outcome::removed, "removed"},
            {Outcome::failed, "failed"},
            {Outcome::skipped, "skipped"},
        });
    }

    GeneratedSecretDestination destination;
    Outcome outcome = Outcome::failed;
    std::optional<std::string> fingerprint;
    std::optional<std::string> fingerprintSource;
    std::optional<std::string> keyId;
    std::string namespaceName;  // "namespace" in JSON
    std::optional<std::string> transactionId;
    std::optional<std::string> message;

    // placed and removed count as landed; failed and skipped do not.
    static bool isPlaced(Outcome outcome) noexcept { return outcome == Outcome::placed || outcome == Outcome::removed; }

    // Throws CredentialError::invalid with the first broken rule, or the fingerprint's refusal.
    void validate() const;

    static constexpr auto fields() {
        using DocumentFields::field;
        using P = GeneratedSecretPlacement;
        return std::make_tuple(field("destination", &P::destination), field("outcome", &P::outcome), field("fingerprint", &P::fingerprint),
                               field("fingerprintSource", &P::fingerprintSource), field("keyId", &P::keyId),
                               field("namespace", &P::namespaceName), field("transactionId", &P::transactionId),
                               field("message", &P::message));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    // The declared members; read by hand because a destination has no empty value to start from.
    static GeneratedSecretPlacement decode(const nlohmann::json& json);
    friend bool operator==(const GeneratedSecretPlacement&, const GeneratedSecretPlacement&) = default;
};

struct GeneratedSecretOutcome {
    std::string policy;
    std::int64_t entropyBits = 0;
    std::string alphabet;
    std::vector<GeneratedSecretPlacement> placements;
    std::optional<std::string> supersededKeyId;

    void validate() const;
    std::vector<GeneratedSecretPlacement> placed() const;
    std::vector<GeneratedSecretPlacement> unplaced() const;
    // Fewer than two distinct fingerprints among the placed placements that report one.
    bool fingerprintsAgree() const;

    static constexpr auto fields() {
        using DocumentFields::field;
        using O = GeneratedSecretOutcome;
        return std::make_tuple(field("policy", &O::policy), field("entropyBits", &O::entropyBits), field("alphabet", &O::alphabet),
                               field("placements", &O::placements), field("supersededKeyId", &O::supersededKeyId));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    static GeneratedSecretOutcome decode(const nlohmann::json& json) { return DocumentFields::decode<GeneratedSecretOutcome>(json); }
    friend bool operator==(const GeneratedSecretOutcome&, const GeneratedSecretOutcome&) = default;
};

// The command-line options of a request for a minted value, resolved into a checked plan.
struct GenerationOptions {
    bool generate = false;
    bool rotate = false;
    std::optional<std::string> policy;
    std::vector<std::string> destinations;

    // "--generate" and "--rotate"; false for any other flag; throws on a repeat.
    bool apply(std::string_view flag);
    // "--policy" (once) and "--destination" (repeatable); false for any other flag.
    bool apply(std::string_view flag, std::string_view value);
    // The validated plan, or nothing when no generation was asked for.
    std::optional<GeneratedSecretPlan> resolve(std::string_view project, std::string_view field) const;

    friend bool operator==(const GenerationOptions&, const GenerationOptions&) = default;
};

}  // namespace vantle
