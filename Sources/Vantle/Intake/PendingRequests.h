#pragma once

// What the vault model reads of the requests that other subsystems hand it: peer requests
// from the relay, the bulk handoff sitting, the operator audit and the custody pairing ceremony.
// Those subsystems are built later; each type here holds only the fields the model reads, and
// each owner replaces it with its full document when it lands.

#include "Vantle/Assist/AssistGrantStore.h"
#include "VantleOperatorProtocol/OperatorAuditStore.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantleAgentProtocol/AgentSecretRequest.h"
#include "VantleAssistProtocol/AccessCeremony.h"
#include "VantleAssistProtocol/AuthCeremony.h"
#include "VantleRelayProtocol/PeerSecretEntryRequest.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantle {

// A peer device's presence-confirmation request (AuthRequest) and its request for assist access
// to this machine (AccessRequest) are the assist protocol's signed documents.

// A peer's request that this machine's owner type a secret for it is the relay protocol's signed
// PeerSecretEntryRequest.

// The bulk handoff sitting, as its action item shows it.
struct BulkHandoffSummary {
    std::string requestId;
    bool dryRun = false;
    std::vector<std::string> rowProjects;  // one per plan row
    std::string requester;
    std::string reason;
    BridgeDate createdAt;
    std::optional<BridgeDate> expiresAt;
};

// OperatorAuditEntry, with its lanes and outcomes, is the operator audit's own (OperatorAuditStore.h).

// StoredAssistGrant and AssistGrantSummary are the assist store's own (Vantle/Assist/AssistGrantStore.h).

// The custody pairing ceremony model of one project, as the vault model drives it (the model
// implements this; the protocol's own CustodyPairingCeremony is the signed steps).
class CustodyPairingCeremonyModelling {
public:
    virtual ~CustodyPairingCeremonyModelling() = default;
    virtual const std::string& project() const = 0;
    // The display name of the ceremony's group, once it is known.
    virtual std::optional<std::string> groupDisplayName() const = 0;
    virtual bool completed() const = 0;
    // The id of the offer the ceremony answers or made, once there is one.
    virtual std::optional<std::string> ceremonyId() const { return std::nullopt; }
    // Load the ceremony's state, or start it as an agent asked; `done` runs on the main thread.
    virtual void bootstrap(std::function<void()> done) = 0;
    virtual void beginFromAgent(std::function<void()> done) = 0;
};

}  // namespace vantle
