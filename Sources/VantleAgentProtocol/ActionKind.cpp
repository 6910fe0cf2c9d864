/*
 * Turns an action kind into its stored text and back, with the switch below as the one table both
 * directions read.
 */
#include "VantleAgentProtocol/ActionKind.h"

namespace vantle::ActionKinds {

std::string_view rawValue(ActionKind kind) noexcept {
    switch (kind) {
    case ActionKind::secretRequest: return "secretRequest";
    case ActionKind::operatorCredential: return "operatorCredential";
    case ActionKind::bulkSecretHandoff: return "bulkSecretHandoff";
    case ActionKind::verificationRequested: return "verificationRequested";
    case ActionKind::verificationFailed: return "verificationFailed";
    case ActionKind::accessRequested: return "accessRequested";
    case ActionKind::custodyPairing: return "custodyPairing";
    case ActionKind::peerSecretEntry: return "peerSecretEntry";
    }
    // Reached only by a value outside the enumerators, such as a cast integer.
    return {};
}

// Matches exactly and by case: "accessRequested" is found, "AccessRequested" or empty text gives
// nullopt.
std::optional<ActionKind> fromRawValue(std::string_view raw) noexcept {
    for (ActionKind kind : allCases)
        if (rawValue(kind) == raw) return kind;
    return std::nullopt;
}

}  // namespace vantle::ActionKinds
