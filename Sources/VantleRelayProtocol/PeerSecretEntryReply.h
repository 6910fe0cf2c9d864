#pragma once

// The entrant's answer to a peer secret-entry request: the sealed payload, which may carry the
// typed value and travels only encrypted to the requesting device, and the value-free decision
// that the requester keeps of it.
//
// The value lives in SecretBytes from the normalised text to the production tool's input: the
// payload is move-only, its JSON is written straight into wiped storage, and reading one wipes
// the parsed tree's strings before it is freed.

#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/EnumNames.h"
#include "VantlePlatform/Crypto/SecretBytes.h"
#include "VantleRelayProtocol/PeerSecretEntryRequest.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace vantle {

enum class PeerSecretEntryOutcome { entered, declined };

constexpr auto enumNames(PeerSecretEntryOutcome) {
    return std::to_array<EnumName<PeerSecretEntryOutcome>>({
        {PeerSecretEntryOutcome::entered, "entered"},
        {PeerSecretEntryOutcome::declined, "declined"},
    });
}

// What the requester records of an answer. It never holds the value.
struct PeerSecretEntryDecision {
    std::string requestId;
    PeerSecretEntryOutcome outcome = PeerSecretEntryOutcome::declined;
    std::string entrantDisplayName;
    std::string entrantKeyId;
    BridgeDate completedAt{};

    friend bool operator==(const PeerSecretEntryDecision&, const PeerSecretEntryDecision&) = default;
};

struct PeerSecretEntrySealedPayload {
    static constexpr std::string_view schemaVersionLabel = "vantle.peer-secret-entry-reply.v1";

    std::string schemaVersion{schemaVersionLabel};
    std::string requestId;
    std::string groupId;
    std::string project;
    std::string fieldId;
    PeerSecretEntryOutcome outcome = PeerSecretEntryOutcome::declined;
    std::optional<SecretBytes> value;
    std::string entrantDisplayName;
    std::string entrantKeyId;
    BridgeDate completedAt{};

    PeerSecretEntrySealedPayload() = default;
    PeerSecretEntrySealedPayload(PeerSecretEntrySealedPayload&&) noexcept = default;
    PeerSecretEntrySealedPayload& operator=(PeerSecretEntrySealedPayload&&) noexcept = default;

    PeerSecretEntryDecision decision() const;

    // Checks against the request it answers, in order, the first failure thrown as
    // RelayProtocolError::invalid: the schema, the four coordinates, the attribution, an entered
    // value that normalises to itself, a declined answer without a value. Time is not looked at.
    void validate(const PeerSecretEntryRequest& request) const;

    // The JSON with keys sorted, completedAt whole-second ISO 8601 and value left out when absent,
    // written straight into wiped storage.
    SecretBytes encode() const;
    // Lenient reading (unknown keys ignored, ISO 8601 dates); the value goes straight into wiped
    // storage and every string of the parsed tree is wiped. Throws DocumentError.
    static PeerSecretEntrySealedPayload decode(ByteView bytes);

    // All ten fields; the values compared in constant time.
    friend bool operator==(const PeerSecretEntrySealedPayload& a, const PeerSecretEntrySealedPayload& b);
};

}  // namespace vantle
