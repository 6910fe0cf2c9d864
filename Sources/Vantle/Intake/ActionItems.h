#pragma once

// The action item of each kind of request that waits for the person: the row the menu and the
// main window list, in the words the person reads. Pure functions of the request.

#include "Vantle/Intake/PendingRequests.h"
#include "VantleAgentProtocol/ActionItem.h"
#include "VantleAgentProtocol/AgentSecretRequest.h"
#include "VantleCredentialProtocol/OperatorCredentialCatalog.h"

#include <string>
#include <vector>

namespace vantle::ActionItems {

// An agent's secret request (or replacement), with the requested keys after the project name.
ActionItem secretRequestItem(const AgentSecretRequest& request, const std::vector<std::string>& keys);
ActionItem operatorCredentialItem(const AgentSecretRequest& request, const OperatorCredential& credential);
// A bulk handoff: its row count and the first three distinct projects.
ActionItem bulkHandoffItem(const BulkHandoffSummary& bulk);
ActionItem authRequestItem(const AuthRequest& request);
ActionItem accessRequestItem(const AccessRequest& request);
ActionItem peerSecretEntryItem(const PeerSecretEntryRequest& request);
// A ceremony still under way, listed from now for an hour.
ActionItem custodyPairingItem(const CustodyPairingCeremonyModelling& ceremony, BridgeDate now);

}  // namespace vantle::ActionItems
