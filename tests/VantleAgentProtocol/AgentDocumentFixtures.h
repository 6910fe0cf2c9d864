/*
 * Builds repeatable test inputs: requests take their times from one fixed instant and their ids
 * from small numbers, while placements come in a successful and a failed form, so a test spells
 * out just the values it checks.
 */
#pragma once

// Small builders of valid agent documents for the tests of this folder.

#include "VantleAgentProtocol/AgentSecretReceipt.h"
#include "VantleAgentProtocol/AgentSecretRequest.h"

#include <chrono>
#include <cstdio>
#include <string>

namespace vantle::testing {

inline BridgeDate at(long long seconds) { return BridgeDate{std::chrono::seconds(seconds)}; }
inline const BridgeDate kNow = at(1'780'000'000);

// Zero-pads n to twelve decimal digits, so requestId(10) ends in 000000000010 and non-negative
// numbers sort as their ids do.
inline std::string requestId(int n) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "00000000-0000-4000-8000-%012d", n);
    return buffer;
}

// Expiry counts from createdAt, not from kNow: created at kNow - 100 s with a 100 s lifetime, the
// request expires exactly at kNow.
inline AgentSecretRequest intakeRequest(std::string id = requestId(1), BridgeDate createdAt = kNow,
                                        std::chrono::seconds lifetime = std::chrono::seconds(3600)) {
    return AgentSecretRequest(std::move(id), createdAt, std::nullopt, createdAt + lifetime, AgentRequestKind::secretIntake, "web",
                              {"API_TOKEN"}, "Deploy the billing worker", "Claude");
}

inline const std::string kFingerprint = "hmac-sha256:0123456789ab";

inline GeneratedSecretPlacement placed(GeneratedSecretDestination destination, std::string namespaceName,
                                       std::optional<std::string> transactionId = std::nullopt, std::string fingerprint = kFingerprint) {
    // Values are matched by position, and several neighbours are optional texts, so a swapped pair
    // could still compile.
    return GeneratedSecretPlacement{std::move(destination),
                                    GeneratedSecretPlacement::Outcome::placed,
                                    std::move(fingerprint),
                                    "read-back",
                                    std::nullopt,
                                    std::move(namespaceName),
                                    std::move(transactionId),
                                    std::nullopt};
}

inline GeneratedSecretPlacement failedPlacement(GeneratedSecretDestination destination, std::string namespaceName) {
    // Same order as in placed(): a failure carries no fingerprint or transaction id, and the last
    // value holds the reason.
    return GeneratedSecretPlacement{std::move(destination), GeneratedSecretPlacement::Outcome::failed,
                                    std::nullopt,           std::nullopt,
                                    std::nullopt,           std::move(namespaceName),
                                    std::nullopt,           "The destination refused the write"};
}

}  // namespace vantle::testing
