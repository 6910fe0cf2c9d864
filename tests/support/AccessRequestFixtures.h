#pragma once

// A two-member group for the access-request tests: this computer's party ("Ana", device A) and the
// peer's ("Bob", device B, plus a second device B2 of his that is not asked), the peer's answers
// posted to the stand-in relay the way the peer's app posts them, and a connector that records
// what it is asked to install.

#include "Vantle/Assist/AssistConnectorClient.h"
#include "Vantle/Assist/OutboundAccessRequestStore.h"
#include "Vantle/Relay/HTTPRelayMailbox.h"
#include "VantleAssistProtocol/AccessCeremony.h"
#include "VantleDeviceProtocol/DeviceIdentity.h"
#include "VantleDeviceProtocol/SecretGroup.h"
#include "VantlePlatform/Crypto/Base64.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantlePlatform/Crypto/Uuid.h"
#include "VantleRelayProtocol/AccessObservation.h"
#include "VantleRelayProtocol/RelayEnvelope.h"
#include "support/RelayDocumentPost.h"

#include <chrono>
#include <cstdint>
#include <optional>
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
inline void postGrant(const HTTPRelayMailbox& relay, const AccessGrant& grant, const std::string& groupId,
                      const std::string& requesterKeyId) {
    postDocument(relay, groupId, grant.granterKeyId(), requesterKeyId, "access-grant", grant);
}

inline AccessGrantConnection rendezvousConnection() {
    return {.sshHost = "rendezvous.example",
            .sshPort = 49341,
            .sshUser = "vt-tunnel",
            .tunnelPublicKey = std::nullopt,
            .localUser = "bob",
            .hostPublicKey = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIHostKeyOfBobsComputer"};
}

// Ana's pending request to Bob's device B, made at `createdAt` (whole seconds, as the documents keep them).
inline PendingOutboundAccessRequest pendingRequest(const AccessDevices& devices, const SecretGroup& group, BridgeDate createdAt) {
    PendingOutboundAccessRequest pending;
    pending.request =
        AccessCeremony::buildRequest(group.id, devices.a, "Ana", "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIAnasKey ana@laptop", "deploy help",
                                     1, Uuid::random(), std::nullopt, std::chrono::floor<std::chrono::seconds>(createdAt), 49341);
    pending.groupDisplayName = group.displayName;
    pending.project = group.project;
    pending.responderDisplayName = "Bob";
    pending.responderDeviceKeyId = devices.b.publicKey().keyID();
    return pending;
}

// The peer's app telling the requester, signed by `signer` (Bob's device B, or a device that
// claims to be the one observing), that an event happened to the request.
inline void postObservation(const HTTPRelayMailbox& relay, const AccessDevices& devices, const AccessRequest& request,
                            AccessObservationEvent event, const DeviceIdentity& signer, std::string appVersion = "1.4.0",
                            BridgeDate observedAt = std::chrono::system_clock::now()) {
    const std::int64_t stamp = std::chrono::duration_cast<std::chrono::seconds>(observedAt.time_since_epoch()).count();
    const AccessObservation document = AccessObservation::build(
        event, request.groupId, request.id, AccessObservation::requestDigest(BridgeJSON::canonicalData(request.toJSON())),
        devices.a.publicKey().keyID(), signer.publicKey().keyID(), signer, "appinst_0123456789abcdef0123456789abcdef",
        std::move(appVersion), stamp, Bytes(32, 9));
    relay.post(RelayEnvelope::make(request.groupId, Uuid::random(), devices.b.publicKey().keyID(), devices.a.publicKey().keyID(),
                                   "access-observation-v1", Base64::encode(document.canonicalData()), "-", 600));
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
