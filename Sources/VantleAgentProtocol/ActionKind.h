#pragma once

#include "VantleDocuments/EnumNames.h"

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

constexpr auto enumNames(ActionKind) {
    return std::to_array<EnumName<ActionKind>>({
        {ActionKind::secretRequest, "secretRequest"},
        {ActionKind::operatorCredential, "operatorCredential"},
        {ActionKind::bulkSecretHandoff, "bulkSecretHandoff"},
        {ActionKind::verificationRequested, "verificationRequested"},
        {ActionKind::verificationFailed, "verificationFailed"},
        {ActionKind::accessRequested, "accessRequested"},
        {ActionKind::custodyPairing, "custodyPairing"},
        {ActionKind::peerSecretEntry, "peerSecretEntry"},
    });
}

namespace ActionKinds {
inline constexpr auto allCases = allValues<ActionKind>();
}  // namespace ActionKinds

}  // namespace vantle
