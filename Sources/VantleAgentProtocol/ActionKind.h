#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace vantle {

// What waits for the person in the app's action list. Stored and encoded as its raw text.
enum class ActionKind {
    secretRequest,
    operatorCredential,
    bulkSecretHandoff,
    verificationRequested,
    verificationFailed,
    accessRequested,
    custodyPairing,
    peerSecretEntry,
};

namespace ActionKinds {
inline constexpr std::array<ActionKind, 8> allCases = {
    ActionKind::secretRequest,   ActionKind::operatorCredential, ActionKind::bulkSecretHandoff, ActionKind::verificationRequested,
    ActionKind::verificationFailed, ActionKind::accessRequested, ActionKind::custodyPairing,    ActionKind::peerSecretEntry,
};
std::string_view rawValue(ActionKind kind) noexcept;
// Exact match only: another letter case is no kind.
std::optional<ActionKind> fromRawValue(std::string_view raw) noexcept;
}  // namespace ActionKinds

}  // namespace vantle
