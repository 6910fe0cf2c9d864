#pragma once

// The inviting side of joining a group, in the running app: every tenth pass of the runtime loop
// it collects the join requests posted to this device in each group that lists it, admits each
// one that answers a ticket this machine issued, announces the new member with the six words of
// the join, reveals the ticket's pairing nonce to the joined device (so that its screen shows the
// same words), binds the access request the invite asked for to the joined device, and
// acknowledges the envelope.
//
// Admission needs two things: the group's own rules (PairingCeremony::accept: same group, a valid
// signature, an allowed role, a consistent key) and a ticket this machine issued for that group,
// invitee name and role, within its join deadline and not claimed by another device key
// (IssuedInviteStore). The relay has no sign-in, so the second check is what keeps a stranger who
// knows the group's id and this device's key id out of the group. A join refused either way is
// acknowledged and dropped without a word; one the app could not act on because of a local
// failure (the ticket record unreadable, the registry not written, the binding not recorded)
// stays on the relay and comes back in a later poll, where a repeat from the admitted key is
// harmless and is not announced twice.
//
// Everything that waits (identity, registry, relay, the store locks) runs through the background
// runner; announcements and the error line are applied on the main thread, while the desk lives.

#include "Vantle/Groups/InviteAccessPreauthorizationStore.h"
#include "Vantle/Groups/IssuedInviteStore.h"
#include "Vantle/Intake/DeskHost.h"
#include "VantleRelayProtocol/RelayMailbox.h"
#include "VantleDeviceProtocol/DeviceIdentity.h"
#include "VantleDeviceProtocol/SecretGroup.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantle {

class PendingJoinsDesk : public std::enable_shared_from_this<PendingJoinsDesk> {
public:
    struct Ports {
        // This device's identity; throws when it cannot be had.
        std::function<std::shared_ptr<const DeviceIdentity>()> identity;
        // The registry's groups in order; throws when it cannot be read.
        std::function<std::vector<SecretGroup>()> groups;
        // A cheap look whether the registry holds anything; absent: always look.
        std::function<bool()> mayHaveGroups;
        // Stores one group (the registry's upsert, under its lock); throws when it cannot.
        std::function<void(const SecretGroup&)> storeGroup;
        // The relay; none makes every relay call fail.
        std::shared_ptr<const RelayMailbox> relay;
        // The tickets this machine issued; none admits nothing.
        std::shared_ptr<const IssuedInviteStore> issuedInvites;
        // The invites' access requests; none binds nothing.
        std::shared_ptr<const InviteAccessPreauthorizationStore> preauthorizations;
        // The delivery of the bound access requests, after every poll that read the groups;
        // `done` on the main thread. Absent: nothing to deliver.
        std::function<void(std::function<void()> done)> deliverInviteAccessRequests;
        BackgroundRunner background;
        std::shared_ptr<MainExecutor> executor;
    };

    PendingJoinsDesk(DeskHost& host, Ports ports) : host_(host), ports_(std::move(ports)) {}

    // One poll; `done` runs on the main thread when it (and the delivery) is over. Never fails.
    void poll(std::function<void()> done);

private:
    struct Outcome {
        bool readGroups = false;
        std::vector<std::string> announcements;
        std::optional<std::string> errorMessage;
    };
    static Outcome collect(const Ports& ports, BridgeDate now);

    DeskHost& host_;
    Ports ports_;
    bool polling_ = false;
};

}  // namespace vantle
