#pragma once

// The tunnel daemon's one conversation with the relay in each pass: publish this computer's
// presence, read its groups, offer its tunnel key to a grant holder whose tunnel the rendezvous
// connector refuses, and fetch, apply and delete the assist cuts peers sent here. The call never
// fails: whatever goes wrong inside is absorbed into its outcome. It keeps no state between
// passes; the presence exchange and the group registry come in as ports because the presence
// runtime sits above this module.

#include "Vantle/Assist/AssistGrantStore.h"
#include "VantleRelayProtocol/RelayMailbox.h"
#include "VantleDeviceProtocol/DeviceIdentity.h"
#include "VantleDeviceProtocol/SecretGroup.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::AssistRelayLoop {

struct Outcome {
    bool presencePublished = false;
    std::vector<std::string> cutsApplied;  // once per cut the handler answered yes for, in order
    bool relayReachable = false;
    std::vector<std::string> keysOffered;  // empty or one grant id
    friend bool operator==(const Outcome&, const Outcome&) = default;
};

// Applies an accepted cut here: the grant id, and the group the cut came through (the handler
// must refuse a grant that records another group). Yes when the grant was found and cut.
using CutHandler = std::function<bool(const std::string& grantId, const std::string& groupId)>;

struct Ports {
    // Publishes the heartbeat and key cards and merges what came back; true when the exchange
    // completed. May throw; a throw counts as a failed exchange.
    std::function<bool(const DeviceIdentity& device)> presenceExchange;
    // This computer's groups in registry order; throws when they cannot be read.
    std::function<std::vector<SecretGroup>()> groups;
    // This computer's tunnel public key line, made when missing; throws when it cannot be made.
    std::function<std::string()> tunnelPublicKey;
};

// The tunnel key of the assist item store and store folder.
std::string defaultTunnelPublicKey();

struct Recipients {
    std::string groupId;
    std::vector<std::string> deviceKeyIds;
    friend bool operator==(const Recipients&, const Recipients&) = default;
};

// The four steps in order: presence, groups (an unreadable registry ends the pass there: no offer
// and no cut fetch), key offer, cuts group by group. A cut is applied only when it names the group
// it was fetched from and is authorized by a device registered there; every fetched cut is then
// deleted from the relay whatever came of it. `grantStore` is the inbound grant store whose folder
// also holds the fault receipt and the key-offer ledger.
Outcome runOnce(const DeviceIdentity& device, const Ports& ports, const RelayMailbox& pairing, const AssistGrantStore& grantStore,
                BridgeDate now, const CutHandler& cutHandler);

// Offers this computer's tunnel key, at most once in 900 s per grant, when the current fault
// receipt says the connector refuses it for a live grant; answers the grant id when at least one
// of the holder's devices took the offer. Never throws.
std::vector<std::string> offerTunnelKeyIfBlocked(const DeviceIdentity& device, const std::vector<SecretGroup>& groups,
                                                 const RelayMailbox& pairing, const AssistGrantStore& grantStore, BridgeDate now,
                                                 const std::function<std::string()>& tunnelPublicKey);

// The recorded requester device of the grant, else every device of the first party named as the
// requester, not holding this computer's key, in a group this computer belongs to.
std::optional<Recipients> offerRecipients(const StoredAssistGrant& grant, const std::vector<SecretGroup>& groups,
                                          std::string_view localKeyId);

// The daemon's wait: runs `work` on a thread of its own and waits at most `bound` for it. The
// worker is never cancelled; a late one finishes on its own (each relay call has its time limit)
// and its outcome is dropped. While an earlier worker of this process still runs, no other is
// started: the call answers nothing at once and `work` does not run.
std::optional<Outcome> awaitBounded(std::function<Outcome()> work, std::chrono::milliseconds bound);
inline constexpr std::chrono::milliseconds passBound{20'000};

// The daemon's stderr lines for an outcome, cuts first.
std::vector<std::string> outcomeLines(const Outcome& outcome);

}  // namespace vantle::AssistRelayLoop
