#pragma once

// A two-member group for the access-request tests: this computer's party ("Ana", device A) and the
// peer's ("Bob", device B, plus a second device B2 of his that is not asked), the peer's answers
// posted to the stand-in relay the way the peer's app posts them, and a connector that records
// what it is asked to install.

#include "Vantle/Assist/AssistConnectorClient.h"
#include "Vantle/Relay/PairingRuntime.h"
#include "VantleAssistProtocol/AccessCeremony.h"
#include "VantleDeviceProtocol/DeviceIdentity.h"
#include "VantleDeviceProtocol/SecretGroup.h"
#include "VantleDocuments/Base64.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantlePlatform/Uuid.h"
#include "VantleRelayProtocol/RelayEnvelope.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace vantle::testing {

struct AccessDevices {
    DeviceIdentity a;
    DeviceIdentity b;
    DeviceIdentity b2;
};

inline DeviceKeyReference deviceRow(const DeviceIdentity& identity, BridgeDate addedAt) {
    DeviceKeyReference row;
    row.id = identity.publicKey().keyID();
    row.publicKey = identity.publicKey();
    row.addedAt = addedAt;
    return row;
}

inline SecretGroup accessGroup(const AccessDevices& devices) {
    const BridgeDate made = std::chrono::system_clock::now() - std::chrono::hours(24);
    SecretGroup group;
    group.id = "grp_payments";
    group.project = "payments";
    group.displayName = "Payments";
    group.createdAt = made;
    group.updatedAt = made;
    Party ana{.id = "party-ana", .displayName = "Ana", .role = PartyRole::owner, .devices = {deviceRow(devices.a, made)}, .addedAt = made};
    // B2 is Bob's older device: requests go to the newest keyed device, B.
    Party bob{.id = "party-bob",
              .displayName = "Bob",
              .role = PartyRole::equal,
              .devices = {deviceRow(devices.b2, made - std::chrono::hours(1)), deviceRow(devices.b, made)},
              .addedAt = made};
    group.parties = {ana, bob};
    return group;
}

// The peer's app answering: its grant as an "access-grant" tagged payload to the requester.
inline void postGrant(const PairingRuntime& relay, const AccessGrant& grant, const std::string& groupId,
                      const std::string& requesterKeyId) {
    const Bytes payload = AgentBridgeJSON::canonicalData(grant.toJSON());
    relay.post(RelayEnvelope::make(groupId, Uuid::random(), grant.granterKeyId(), requesterKeyId, "access-grant",
                                   Base64::encode(payload), "-", 172800));
}

inline AccessGrantConnection rendezvousConnection() {
    return {.sshHost = "rendezvous.example", .sshPort = 49341, .sshUser = "vt-tunnel", .tunnelPublicKey = std::nullopt,
            .localUser = "bob", .hostPublicKey = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIHostKeyOfBobsComputer"};
}

class RecordingConnector final : public AssistConnectorClient {
public:
    std::vector<AssistConnectorKey> assistTunnelKeys() override { return {}; }
    Bytes addAssistTunnelKey(const std::string& grantId, const std::string&) override {
        added.push_back(grantId);
        return {};
    }
    Bytes removeAssistTunnelKey(const std::string&) override { return {}; }
    std::vector<std::string> added;
};

}  // namespace vantle::testing
