#pragma once

// The desks the vault model routes each kind of request, prompt and runtime duty to, as the app
// graph built them (Vantle/App/AppGraph.h). The graph hands the model one router, which the model
// keeps for its life: each desk holds the model as its host, so no desk may outlive it.

#include "Vantle/Intake/AccessApprovalDesk.h"
#include "Vantle/Intake/AssistConnectorDesk.h"
#include "Vantle/Intake/AssistDesk.h"
#include "Vantle/Intake/AssistGrantSweep.h"
#include "Vantle/Intake/CredentialPlanDesk.h"
#include "Vantle/Intake/CustodyPairingDesk.h"
#include "Vantle/Intake/DeviceConfirmationDesk.h"
#include "Vantle/Intake/GeneratedSecretDesk.h"
#include "Vantle/Intake/InviteAccessDeliveryDesk.h"
#include "Vantle/Intake/OperatorCredentialDesk.h"
#include "Vantle/Intake/PeerSecretEntryDesk.h"
#include "Vantle/Intake/PendingJoinsDesk.h"
#include "Vantle/Intake/PlanSittingDesk.h"
#include "Vantle/Intake/ProjectKeyDesk.h"
#include "Vantle/Intake/SecretIntakeDesk.h"
#include "Vantle/RelayInbox/AccessRequestPoll.h"
#include "Vantle/RelayInbox/CustodyOfferPoll.h"
#include "Vantle/RelayInbox/OutboundAccessResponsePoll.h"
#include "Vantle/RelayInbox/PeerSecretReplyPoll.h"

#include <memory>

namespace vantle {

// The desks of each family, as the app graph builds them (Vantle/App/VaultDesks.h) and the router
// holds them all. The requests an agent files in the bridge:
struct AgentRequestDeskSet {
    std::shared_ptr<SecretIntakeDesk> secretIntake;
    std::shared_ptr<OperatorCredentialDesk> operatorCredential;
    std::shared_ptr<ProjectKeyDesk> projectKey;
    std::shared_ptr<PlanSittingDesk> planSitting;
    std::shared_ptr<GeneratedSecretDesk> generatedSecret;
    std::shared_ptr<CredentialPlanDesk> credentialPlan;
};

// This person's groups and devices:
struct GroupDeskSet {
    std::shared_ptr<DeviceConfirmationDesk> deviceConfirmation;
    std::shared_ptr<PendingJoinsDesk> pendingJoins;
    std::shared_ptr<InviteAccessDeliveryDesk> inviteAccessDelivery;
    std::shared_ptr<PeerSecretEntryDesk> peerSecretEntry;
    std::shared_ptr<PeerSecretReplyPoll> peerSecretReplies;
};

// Assist:
struct AssistDeskSet {
    std::shared_ptr<AssistDesk> assist;
    std::shared_ptr<AccessApprovalDesk> accessApproval;
    std::shared_ptr<AccessRequestPoll> accessRequests;
    std::shared_ptr<AssistGrantSweep> assistGrants;
    std::shared_ptr<AssistConnectorDesk> assistConnector;
    std::shared_ptr<OutboundAccessResponsePoll> outboundAccessResponses;
};

// Custody pairing:
struct CustodyDeskSet {
    std::shared_ptr<CustodyPairingDesk> custodyPairing;
    std::shared_ptr<CustodyOfferPoll> custodyOffers;
};

struct VaultDeskRouter : AgentRequestDeskSet, GroupDeskSet, AssistDeskSet, CustodyDeskSet {};

}  // namespace vantle
