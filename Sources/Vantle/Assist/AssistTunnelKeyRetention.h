#pragma once

// Which retained peer tunnel keys this computer may reinstall at the rendezvous connector: only
// those of live grants the connector does not list. Pure: no file, no network.

#include "Vantle/Assist/OutboundAssistStore.h"

#include <set>
#include <string>
#include <vector>

namespace vantle::AssistTunnelKeyRetention {

struct Installable {
    std::string grantId;
    std::string tunnelPublicKey;  // exactly as stored
    friend bool operator==(const Installable&, const Installable&) = default;
};

struct Plan {
    std::vector<Installable> installable;       // live, not listed, key retained
    std::vector<std::string> alreadyInstalled;  // live, listed by the connector
    std::vector<std::string> unrecoverable;     // live, not listed, no key
    std::vector<std::string> refusedExpired;    // expired, still holding a key
    friend bool operator==(const Plan&, const Plan&) = default;
};

// A grant is expired when now is not earlier than its expiresAt. Each list keeps input order; an
// expired grant without a key is in none.
Plan plan(const std::vector<OutboundAssistGrant>& grants, const std::set<std::string>& connectorGrantIds, BridgeDate now);

}  // namespace vantle::AssistTunnelKeyRetention
