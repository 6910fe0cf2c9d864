#pragma once

// Right after a granted answer is recorded, the peer's tunnel key is installed at the rendezvous
// connector, and the outcome becomes at most one sentence for the operator. Nothing is stored and
// nothing is retried here: the remedy the sentences name is the reprovision lane.

#include "Vantle/Assist/AssistConnectorClient.h"
#include "Vantle/Assist/OutboundAssistStore.h"

#include <optional>
#include <string>
#include <variant>

namespace vantle::ApprovedGrantConnectorInstall {

struct Failed {
    std::string detail;  // at most the first 200 characters of the failure's description
    friend bool operator==(const Failed&, const Failed&) = default;
};
struct Installed {
    friend bool operator==(const Installed&, const Installed&) = default;
};
struct NoRetainedKey {
    friend bool operator==(const NoRetainedKey&, const NoRetainedKey&) = default;
};
using Outcome = std::variant<Failed, Installed, NoRetainedKey>;

inline constexpr std::size_t maximumDetailCharacters = 200;

// Calls the client only for a grant live at now that holds a tunnel key, with the key exactly as
// retained. Never throws: every failure becomes Failed.
Outcome install(const OutboundAssistGrant& grant, AssistConnectorClient& client, BridgeDate now);

// Nothing for Installed.
std::optional<std::string> problem(const Outcome& outcome, const std::string& peer);

}  // namespace vantle::ApprovedGrantConnectorInstall
