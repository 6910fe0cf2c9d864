#pragma once

// The access requests that invites pre-authorized, sent by the inviting computer's running app
// once the invitee's device has joined: after every pending-joins poll, each preauthorization
// bound to a joined device becomes a signed access request from this device to that one (or the
// request still open to it is taken again), is recorded, posted through the outbound sender, and
// the preauthorization is removed. A preauthorization whose group, member or device is gone is
// removed without a word; one that fails stays for the next poll, and the person reads why.
//
// All of it, store locks and the relay post alike, runs through the background runner; each lock
// is taken for one read-modify-write and never held across the post. The announcements and the
// error line are applied on the main thread, while the desk lives.

#include "Vantle/Assist/OutboundAccessRequestStore.h"
#include "Vantle/Assist/OutboundAssistStore.h"
#include "Vantle/Groups/InviteAccessPreauthorizationStore.h"
#include "Vantle/Intake/DeskHost.h"
#include "VantleRelayProtocol/RelayMailbox.h"
#include "VantleDeviceProtocol/DeviceIdentity.h"
#include "VantleDeviceProtocol/SecretGroup.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

class InviteAccessDeliveryDesk : public std::enable_shared_from_this<InviteAccessDeliveryDesk> {
public:
    // Without "first", unlike the request-access lane's sentence: here it ends a longer one.
    static constexpr std::string_view noSSHKeyMessage = "No SSH public key found. Create one with `ssh-keygen -t ed25519`.";

    struct Ports {
        // This device's identity and the registry's groups; each throws when it cannot be had.
        std::function<std::shared_ptr<const DeviceIdentity>()> identity;
        std::function<std::vector<SecretGroup>()> groups;
        // The person's SSH public key line; absent: SSHKeys::operatorPublicKey.
        std::function<std::optional<std::string>()> sshPublicKey;
        // Any of these absent: nothing is delivered.
        std::shared_ptr<const InviteAccessPreauthorizationStore> preauthorizations;
        std::shared_ptr<const OutboundAccessRequestStore> requests;
        std::shared_ptr<const OutboundAssistStore> grants;
        std::shared_ptr<const RelayMailbox> relay;
        BackgroundRunner background;
        std::shared_ptr<MainExecutor> executor;
    };

    InviteAccessDeliveryDesk(DeskHost& host, Ports ports) : host_(host), ports_(std::move(ports)) {}

    // One delivery; `done` runs on the main thread when it is over. Never fails.
    void deliver(std::function<void()> done);

private:
    // What the person is told, in the order it happened: an announcement or an error line.
    struct Line {
        bool isError = false;
        std::string text;
    };
    static std::vector<Line> deliverAll(const Ports& ports);

    DeskHost& host_;
    Ports ports_;
};

}  // namespace vantle
