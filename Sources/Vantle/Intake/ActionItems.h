#pragma once

// The action item of each kind of request that waits for the person: the row the menu and the
// main window list, in the words the person reads. Pure functions of the request.

#include "Vantle/Intake/PendingRequests.h"
#include "VantleAgentProtocol/ActionItem.h"
#include "VantleAgentProtocol/AgentSecretRequest.h"
#include "VantleOperatorProtocol/OperatorCredentialCatalog.h"
#include "VantleDeviceProtocol/SecretGroup.h"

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
// Its subtitle names the field as peerDisplayKey shows it.
ActionItem peerSecretEntryItem(const PeerSecretEntryRequest& request);
// The field name shown for a peer's request: the key without the project's own prefix (the
// project upper-cased, every character that is no letter or number made "_", then "_"), when the
// key is longer than that prefix and starts with it; otherwise the key whole.
std::string peerDisplayKey(const PeerSecretEntryRequest& request);
// Whether a value typed for a peer may be sent: trimmed of surrounding white space and newlines,
// at least 8 characters and at most 65536 UTF-8 bytes, with no DEL and no control character other
// than tab, line feed and carriage return.
bool acceptsPeerSecretValue(std::string_view value);
// Whether the device that signed a peer's request is one whose key this computer confirmed in
// person (the six words of custody pairing) in the group the request came through: a row of the
// group whose id is the requester's key id, custody-verified, retaining exactly the request's key.
// Joining by invite alone does not count: its ticket travels through the relay unauthenticated.
bool peerRequesterConfirmedInPerson(const SecretGroup& group, const PeerSecretEntryRequest& request);
// A ceremony still under way, listed from now for an hour.
ActionItem custodyPairingItem(const CustodyPairingCeremonyModelling& ceremony, BridgeDate now);

}  // namespace vantle::ActionItems
