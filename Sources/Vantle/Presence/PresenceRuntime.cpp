#include "Vantle/Presence/PresenceRuntime.h"

#include "Vantle/Recovery/RecoveryIsolation.h"
#include "VantlePlatform/Base/Clock.h"
#include "VantleRecoveryChannel/RecoveryIsolationLeaseError.h"
#include "VantleRelayProtocol/PresenceCrypto.h"
#include "VantleRelayProtocol/PresenceRegistry.h"

#include <stdexcept>
#include <algorithm>
#include <chrono>
#include <iterator>
#include <optional>
#include <utility>

namespace vantle {

namespace {

// Thrown inside the registry's hold when the stored group needs no change: the file is left
// as it is, unwritten.
struct NothingToWrite {};

std::int64_t currentUnixSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(Clock::system().now().time_since_epoch()).count();
}

bool isKeyCard(const StoredRelayEnvelope& envelope) {
    return envelope.messageId.starts_with(PresenceKeyCard::messagePrefix) || envelope.kind() == RelayMessageKinds::presenceKeyCard;
}

const DeviceKeyReference* deviceOf(const SecretGroup& group, std::string_view keyId) {
    for (const auto& party : group.parties)
        for (const auto& device : party.devices)
            if (device.id == keyId) return &device;
    return nullptr;
}

template <class Call>
void ignoringFailure(Call&& call) {
    try {
        call();
    } catch (...) {
    }
}

}  // namespace

PresenceRuntime::PresenceRuntime(std::shared_ptr<const RelayMailbox> relay, GroupRegistry registry)
    : relay_(std::move(relay)), registry_(std::move(registry)) {
    if (!relay_) throw std::invalid_argument("PresenceRuntime needs a relay mailbox");
}

void PresenceRuntime::trimSeenNonces(std::set<std::string>& seenNonces) {
    if (seenNonces.size() < trimThreshold) return;
    std::set<std::string> kept;
    auto end = seenNonces.begin();
    std::advance(end, static_cast<std::ptrdiff_t>(trimmedSize));
    kept.insert(seenNonces.begin(), end);
    seenNonces = std::move(kept);
}

std::vector<SecretGroup> PresenceRuntime::retainLocalPublicKey(const DeviceIdentity& device) const {
    const DevicePublicKey& own = device.publicKey();
    const std::string localKeyId = own.keyID();
    const auto needsRetaining = [&](const SecretGroup& group) {
        return PresenceRegistry::party(localKeyId, group) && PresenceRegistry::retaining(own, std::nullopt, group) != group;
    };
    const std::vector<SecretGroup> read = registry_.groups();
    if (std::any_of(read.begin(), read.end(), needsRetaining)) {
        // The retention is applied to the groups as stored, under the registry's lock, so a
        // change another process made since the read above is kept.
        try {
            // The registry holds nothing but its folder; writing through a copy keeps the tick const.
            GroupRegistry(registry_).modify([&](std::vector<SecretGroup>& stored) {
                bool changed = false;
                for (auto& group : stored) {
                    if (!PresenceRegistry::party(localKeyId, group)) continue;
                    SecretGroup retained = PresenceRegistry::retaining(own, std::nullopt, group);
                    if (retained == group) continue;
                    group = std::move(retained);
                    changed = true;
                }
                if (!changed) throw NothingToWrite{};
            });
        } catch (const NothingToWrite&) {
        }
    }
    return registry_.groups();
}

void PresenceRuntime::acceptKeyCard(const StoredRelayEnvelope& envelope, SecretGroup& working) const {
    PresenceKeyCard card;
    try {
        card = PresenceCrypto::decodeKeyCard(envelope);
    } catch (...) {
        return;
    }
    if (card.groupId != working.id) return;
    if (!PresenceRegistry::party(card.publicKey.keyID(), working)) return;
    // The card's label is not covered by its signature: anyone on the way could have set it.
    // Only the signed key is retained; the device row keeps the label its group gave it.
    SecretGroup retained;
    try {
        retained = PresenceRegistry::retaining(card.publicKey, std::nullopt, working);
    } catch (...) {
        return;
    }
    if (retained == working) return;
    // Stored as one locked step on the group as it stands in the file: read, retain, validate,
    // write. The tick goes on with that result, which holds whatever others wrote meanwhile.
    std::optional<SecretGroup> stored;
    try {
        GroupRegistry(registry_).modify([&](std::vector<SecretGroup>& groups) {
            auto found = std::find_if(groups.begin(), groups.end(), [&](const SecretGroup& group) { return group.id == working.id; });
            if (found == groups.end()) throw NothingToWrite{};
            SecretGroup updated = PresenceRegistry::retaining(card.publicKey, std::nullopt, *found);
            stored = updated;
            if (updated == *found) throw NothingToWrite{};
            *found = std::move(updated);
        });
    } catch (...) {
        // Not stored (the group is gone, the stored row refuses the key, the write failed): the
        // updated copy still serves the rest of this group's work in this tick.
    }
    working = stored ? std::move(*stored) : std::move(retained);
}

std::vector<PresenceDeviceObservation> PresenceRuntime::tick(const DeviceIdentity& device, bool appearOnline, bool voiceReceiveEnabled,
                                                             bool shouldSendKeyCards, std::set<std::string>& seenNonces,
                                                             const std::vector<std::string>& healthTokens, BridgeDate now) const {
    if (recoveryIsolationIsActive()) throw RecoveryIsolationLeaseError::alreadyActive();
    const std::vector<SecretGroup> groups = retainLocalPublicKey(device);
    const std::string localKeyId = device.publicKey().keyID();
    std::vector<PresenceDeviceObservation> observations;

    for (const SecretGroup& group : groups) {
        const std::optional<Party> local = PresenceRegistry::party(localKeyId, group);
        if (!local) continue;
        const std::vector<DeviceKeyReference> peers = PresenceRegistry::peerDevices(group, localKeyId);

        if (appearOnline && shouldSendKeyCards && !peers.empty()) {
            const PresenceKeyCard card = PresenceCrypto::makeKeyCard(group, local->id, device, std::nullopt, currentUnixSeconds());
            for (const auto& peer : peers) {
                const RelayEnvelope envelope = PresenceCrypto::keyCardEnvelope(card, peer.id, PresenceHeartbeat::relayTTLSeconds);
                ignoringFailure([&] { relay_->post(envelope); });
            }
        }
        if (const auto heartbeat =
                PresenceCrypto::makeHeartbeat(group, local->id, device, appearOnline, voiceReceiveEnabled, healthTokens, now)) {
            for (const auto& peer : peers) {
                if (!peer.publicKey) continue;
                std::optional<RelayEnvelope> sealed;
                try {
                    sealed = PresenceCrypto::sealHeartbeat(*heartbeat, device, *peer.publicKey);
                } catch (...) {
                    continue;
                }
                ignoringFailure([&] { relay_->post(*sealed); });
            }
        }

        std::vector<StoredRelayEnvelope> fetched;
        try {
            fetched = relay_->list(GroupId(group.id), DeviceKeyId(localKeyId));
        } catch (...) {
            continue;
        }

        SecretGroup working = group;
        for (const auto& envelope : fetched) {
            if (!isKeyCard(envelope)) continue;
            acceptKeyCard(envelope, working);
            relay_->ack(EnvelopeId(envelope.id));
        }

        for (const auto& envelope : fetched) {
            if (!envelope.messageId.starts_with(PresenceHeartbeat::messagePrefix)) continue;
            // A sender this group does not list, or lists without a retained key, may be heard
            // once its key is retained: its heartbeat stays on the relay until it expires.
            const DeviceKeyReference* sender = deviceOf(working, envelope.senderKeyId);
            if (sender == nullptr || !sender->publicKey) continue;
            const std::optional<Party> senderParty = PresenceRegistry::party(envelope.senderKeyId, working);
            if (!senderParty) continue;
            std::optional<PresenceHeartbeat> heartbeat;
            try {
                heartbeat = PresenceCrypto::openHeartbeat(envelope, device, *sender->publicKey, group.id, now);
            } catch (...) {
            }
            if (heartbeat && !seenNonces.contains(heartbeat->nonce)) {
                seenNonces.insert(heartbeat->nonce);
                trimSeenNonces(seenNonces);
                observations.push_back(PresenceDeviceObservation{group.id, senderParty->id, heartbeat->deviceKeyId,
                                                                 normalizedPublishedStatus(heartbeat->status), heartbeat->capabilities,
                                                                 heartbeat->timestamp()});
            }
            relay_->ack(EnvelopeId(envelope.id));
        }
    }
    return observations;
}

}  // namespace vantle
