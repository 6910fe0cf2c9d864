#pragma once

// The desks the vault model hosts, in families, each built from its own ports by the app graph
// (AppGraph.h) once the model exists. A family wires what its own desks need of each other and
// hands the model the cancel action of each kind of prompt it shows; what one family needs of
// another (the same identity, registry and relay) the graph passes through their ports. Runners a
// family's ports leave empty are the model's.

#include "Vantle/HumanAccess/HumanAccessLocks.h"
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
#include "Vantle/VaultModel/VaultDeskRouter.h"

#include <memory>
#include <optional>

namespace vantle {

class VaultModel;

// The requests an agent files in the bridge: secrets for production, operator credentials,
// development keys and their plans, generated secrets and credential plans.
struct AgentRequestDesks : AgentRequestDeskSet {
    // The secret intake desk's sources, and what the key and minting desks store with.
    struct Ports : SecretIntakeDesk::Sources {
        std::shared_ptr<HumanAccessLocks> humanAccess;  // its locks hide revealed values
        std::shared_ptr<KeychainStore> operatorKeychain;
        // The Keychain store of the fingerprint salt ("brassfield.quillmark.register").
        std::shared_ptr<KeychainStore> registerKeychain;
        std::optional<ProjectKeyStore> projectKeyRecords;
        // Asks the device owner before a key or credential is stored; absent, every store fails.
        std::shared_ptr<DeviceAuthenticationEvaluating> deviceAuthenticator;
    };
    static AgentRequestDesks make(VaultModel& model, Ports ports);
};

// This person's groups and devices: confirmations of a device, pending joins and the invites'
// access requests, and secrets a peer device asks this one to enter, with their replies.
struct GroupDesks : GroupDeskSet {
    struct Ports {
        DeviceConfirmationDesk::Ports deviceConfirmation;
        PendingJoinsDesk::Ports pendingJoins;
        // Identity, groups, relay and preauthorizations default to the pending joins' own.
        InviteAccessDeliveryDesk::Ports inviteAccessDelivery;
        PeerSecretEntryDesk::Ports peerSecretEntry;
        PeerSecretReplyPoll::Ports peerSecretReplies;
        std::shared_ptr<DeviceAuthenticationEvaluating> deviceAuthenticator;
    };
    static GroupDesks make(VaultModel& model, Ports ports);
};

// Assist: the access peers ask of this computer, the grants it gave and their sweep, and this
// computer's own requests to reach peers with the connector that serves them.
struct AssistDesks : AssistDeskSet {
    struct Ports {
        std::shared_ptr<AssistSessionLogStore> assistSessionLogStore;
        // Its grantsChanged is the family's; its observations, when absent, an emitter of this run.
        AccessApprovalDesk::Ports accessApproval;
        // Background defaults to the access desk's; the observations are the access desk's.
        AccessRequestPoll::Ports accessRequests;
        AssistGrantSweep::Ports assistGrants;  // folder, daemon and background default to the access desk's
        AssistConnectorDesk::Ports assistConnector;
        OutboundAccessResponsePoll::Ports outboundAccessResponses;
        std::shared_ptr<DeviceAuthenticationEvaluating> deviceAuthenticator;
    };
    static AssistDesks make(VaultModel& model, Ports ports);
};

// Custody pairing: the ceremony two of the person's devices hold and the relay's offers of one.
struct CustodyDesks : CustodyDeskSet {
    struct Ports {
        CustodyPairingDesk::Factory factory;  // none presents nothing
        CustodyOfferPoll::Ports custodyOffers;
    };
    static CustodyDesks make(VaultModel& model, Ports ports);
};

// Every family; the model's prompts and runtime loop reach them through one router.
struct VaultDesks {
    AgentRequestDesks requests;
    GroupDesks groups;
    AssistDesks assist;
    CustodyDesks custody;

    std::shared_ptr<const VaultDeskRouter> router() &&;
};

}  // namespace vantle
