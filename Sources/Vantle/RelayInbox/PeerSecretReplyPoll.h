#pragma once

// The running app's collection of the answers to the peer secret-entry requests this device sent
// (in the relay rotation of the runtime loop, after the outbound access responses). The collector does the
// work: it fetches the sealed replies, verifies each against the answering device's retained key,
// places an entered value in production and records the decision. This poll decides whether a
// run is worth it and tells the person what came of it.
//
// A run goes on only for an admin, only when the outbound store's file exists and holds an entry
// still awaiting or being placed within 96 h of its request. A file that a run found with nothing
// open is not read again until a write has replaced it. Any failure before the collection ends
// the run silently; a reply that could not be placed comes back as a failed event and is
// announced. No line ever holds a value.
//
// The key source. The retained key of a device is the public key its group entry stores, and only
// when that key hashes to the entry's own id: an entry whose stored key belongs to another id
// answers nothing, so a reply cannot be verified with a key the group never gave that device.

#include "Vantle/DeviceRequests/OutboundPeerSecretEntryStore.h"
#include "Vantle/DeviceRequests/PeerSecretEntryCollector.h"
#include "Vantle/Intake/DeskHost.h"
#include "Vantle/RelayInbox/RelayInboxPoll.h"
#include "VantleDeviceProtocol/DeviceIdentity.h"
#include "VantleDeviceProtocol/DevicePublicKey.h"
#include "VantleDeviceProtocol/SecretGroup.h"
#include "VantleRelayProtocol/RelayMailbox.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantle {

class PeerSecretReplyPoll : public RelayInboxPoll<PeerSecretReplyPoll> {
public:
    struct Ports {
        // This device's outgoing requests; none: nothing is collected.
        std::optional<OutboundPeerSecretEntryStore> store;
        std::shared_ptr<const RelayMailbox> relay;
        // This device's identity; throws when it cannot be had.
        std::function<std::shared_ptr<const DeviceIdentity>()> identity;
        // The groups of the registry; throws when it cannot be read.
        std::function<std::vector<SecretGroup>()> groups;
        // The production placer for the operator identity of the run.
        std::function<std::shared_ptr<const PeerSecretEntryPlacing>(const std::string& operatorID)> placer;
        BackgroundRunner background;
        std::shared_ptr<MainExecutor> executor;
    };

    PeerSecretReplyPoll(DeskHost& host, Ports ports) : host_(host), ports_(std::move(ports)) {}

    // One run for the model's role and operator identity; `done` runs on the main thread. Never fails.
    void poll(bool isAdmin, const std::string& operatorID, std::function<void()> done);

    // Device key id to retained public key, over every device of every party of every group in
    // order; a later device with the same id replaces an earlier one.
    static std::map<std::string, DevicePublicKey> retainedKeys(const std::vector<SecretGroup>& groups);
    // The activity line of an event; none for an ignored reply.
    static std::optional<std::string> line(const PeerSecretEntryCollectionEvent& event);

private:
    // What a run hands back to the main thread: the activity lines, and the quiet file as it left it.
    struct Collected {
        std::vector<std::string> lines;
        std::optional<FileStatus> quiet;
    };

    // The run off the main thread: the activity lines of what the collector did; throws before it.
    // `quiet` is the file as a run last found it with nothing open; it is updated here.
    static std::vector<std::string> collect(const Ports& ports, const std::string& operatorID, BridgeDate now,
                                            std::optional<FileStatus>& quiet);

    DeskHost& host_;
    Ports ports_;
    std::optional<FileStatus> quietFile_;
};

}  // namespace vantle
