#include "Vantle/Assist/AssistRelayLoop.h"

#include "Vantle/Assist/AssistKeychain.h"
#include "Vantle/Assist/AssistTunnel.h"
#include "Vantle/Assist/AssistTunnelFaultReceipt.h"
#include "VantleAssistProtocol/AssistCut.h"
#include "VantleAssistProtocol/AssistTunnel.h"
#include "VantlePlatform/Crypto/Base64.h"
#include "VantlePlatform/Text/PlatformWords.h"
#include "VantlePlatform/Crypto/Uuid.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace vantle::AssistRelayLoop {

namespace {

bool holdsDevice(const Party& party, std::string_view keyId) {
    return std::any_of(party.devices.begin(), party.devices.end(), [&](const DeviceKeyReference& d) { return d.id == keyId; });
}

bool holdsDevice(const SecretGroup& group, std::string_view keyId) {
    return std::any_of(group.parties.begin(), group.parties.end(), [&](const Party& p) { return holdsDevice(p, keyId); });
}

}  // namespace

std::string defaultTunnelPublicKey() { return AssistTunnel::ensureTunnelKeypair(*AssistKeychain::defaultStore()); }

std::optional<Recipients> offerRecipients(const StoredAssistGrant& grant, const std::vector<SecretGroup>& groups,
                                          std::string_view localKeyId) {
    if (grant.groupId && grant.requesterKeyId) return Recipients{*grant.groupId, {*grant.requesterKeyId}};
    for (const SecretGroup& group : groups) {
        if (!holdsDevice(group, localKeyId)) continue;
        const auto party = std::find_if(group.parties.begin(), group.parties.end(), [&](const Party& p) {
            return p.displayName == grant.requesterName && !holdsDevice(p, localKeyId);
        });
        if (party == group.parties.end() || party->devices.empty()) continue;
        Recipients recipients{group.id, {}};
        for (const DeviceKeyReference& device : party->devices) recipients.deviceKeyIds.push_back(device.id);
        return recipients;
    }
    return std::nullopt;
}

std::vector<std::string> offerTunnelKeyIfBlocked(const DeviceIdentity& device, const std::vector<SecretGroup>& groups,
                                                 const RelayMailbox& pairing, const AssistGrantStore& grantStore, BridgeDate now,
                                                 const std::function<std::string()>& tunnelPublicKey) {
    try {
        const std::filesystem::path& folder = grantStore.companionDirectory();
        const std::optional<AssistTunnelFaultReceipt::Record> fault = AssistTunnelFaultReceipt::current(now, folder);
        if (!fault || fault->fault != AssistTunnelFault::keyNotInstalled) return {};

        const std::vector<StoredAssistGrant> grants = grantStore.load();
        std::set<std::string> keeping;
        for (const StoredAssistGrant& grant : grants)
            if (now < grant.expiresAt) keeping.insert(grant.requestId);
        const auto grant = std::find_if(grants.begin(), grants.end(),
                                        [&](const StoredAssistGrant& g) { return g.requestId == fault->grantId && now < g.expiresAt; });
        if (grant == grants.end()) return {};

        // A recent offer stands for 900 s; a ledger time ahead of the clock does not hold one back.
        const auto ledger = AssistTunnelKeyOfferLedger::entries(folder);
        if (const auto last = ledger.find(grant->requestId); last != ledger.end()) {
            const auto age = now - last->second;
            if (age >= std::chrono::seconds(0) && age < std::chrono::seconds(AssistTunnelKeyOffer::republishIntervalSeconds)) return {};
        }

        const std::string localKeyId = device.publicKey().keyID();
        const std::optional<Recipients> recipients = offerRecipients(*grant, groups, localKeyId);
        if (!recipients) return {};
        const std::string keyLine = tunnelPublicKey();
        const AssistTunnelKeyOffer offer =
            AssistTunnelKeyOfferCeremony::build(recipients->groupId, grant->requestId, keyLine, grant->host, grant->port, device, now);

        bool published = false;
        for (const std::string& recipient : recipients->deviceKeyIds) {
            try {
                const Bytes canonical = BridgeJSON::canonicalData(offer.toJSON());
                BridgeJSON::requireCanonical(canonical);
                pairing.post(RelayEnvelope::make(recipients->groupId, Uuid::random(), localKeyId, recipient,
                                                 std::string(RelayMessageKinds::assistTunnelKeyOffer.tag), Base64::encode(canonical), "-",
                                                 *RelayMessageKinds::assistTunnelKeyOffer.ttlSeconds));
                published = true;
            } catch (...) {
                // This device only; the others are still offered the key.
            }
        }
        if (!published) return {};
        AssistTunnelKeyOfferLedger::recordPublished(grant->requestId, now, keeping, folder);
        return {grant->requestId};
    } catch (...) {
        return {};
    }
}

Outcome runOnce(const DeviceIdentity& device, const Ports& ports, const RelayMailbox& pairing, const AssistGrantStore& grantStore,
                BridgeDate now, const CutHandler& cutHandler) {
    Outcome outcome;
    bool presenceOK = false;
    try {
        presenceOK = ports.presenceExchange && ports.presenceExchange(device);
    } catch (...) {
        presenceOK = false;
    }
    outcome.presencePublished = presenceOK;

    std::vector<SecretGroup> groups;
    try {
        groups = ports.groups();
    } catch (...) {
        outcome.relayReachable = presenceOK;
        return outcome;
    }

    outcome.keysOffered = offerTunnelKeyIfBlocked(device, groups, pairing, grantStore, now,
                                                  ports.tunnelPublicKey ? ports.tunnelPublicKey : defaultTunnelPublicKey);

    bool reachable = presenceOK;
    const std::string localKeyId = device.publicKey().keyID();
    for (const SecretGroup& group : groups) {
        std::set<std::string> registered;
        for (const Party& party : group.parties)
            for (const DeviceKeyReference& reference : party.devices) registered.insert(reference.id);
        // A payload that is not a cut is left out, and left on the relay.
        std::vector<TaggedMessage<AssistCut>> cuts;
        try {
            cuts = pairing.fetch<AssistCut>(RelayMessageKinds::assistCut, GroupId(group.id), DeviceKeyId(localKeyId));
        } catch (...) {
            reachable = false;
            continue;
        }
        for (const auto& [envelopeId, cut, data] : cuts) {
            // The group test first: a cut is only ever weighed against the devices of the group
            // it names, and that group must be the one it was fetched from.
            const bool accepted = cut.groupId == group.id && AssistCutCeremony::isAuthorized(cut, registered, now);
            if (accepted) {
                bool applied = false;
                try {
                    applied = cutHandler(cut.requestId, group.id);
                } catch (...) {
                    applied = false;
                }
                if (applied) outcome.cutsApplied.push_back(cut.requestId);
            }
            pairing.ack(envelopeId);
        }
    }
    outcome.relayReachable = reachable;
    return outcome;
}

namespace {

// Whether a pass's worker is still at work, in this process: one that outlived its wait keeps its
// relay calls going, and a second beside it would post and delete the same things twice.
std::atomic<bool> relayWorkerRunning{false};

}  // namespace

std::optional<Outcome> awaitBounded(std::function<Outcome()> work, std::chrono::milliseconds bound) {
    if (relayWorkerRunning.exchange(true)) return std::nullopt;
    struct Holder {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<Outcome> outcome;
        bool finished = false;
    };
    auto holder = std::make_shared<Holder>();
    std::thread([holder, work = std::move(work)] {
        std::optional<Outcome> result;
        try {
            result = work();
        } catch (...) {
        }
        {
            const std::lock_guard lock(holder->mutex);
            holder->outcome = std::move(result);
            holder->finished = true;
            holder->done.notify_all();
        }
        relayWorkerRunning.store(false);
    }).detach();
    std::unique_lock lock(holder->mutex);
    holder->done.wait_for(lock, bound, [&] { return holder->finished; });
    return holder->outcome;
}

std::vector<std::string> outcomeLines(const Outcome& outcome) {
    std::vector<std::string> lines;
    if (!outcome.cutsApplied.empty())
        lines.push_back("assist-tunnel-daemon: cut " + std::to_string(outcome.cutsApplied.size()) + " grant(s) from the relay");
    if (!outcome.keysOffered.empty())
        lines.push_back("assist-tunnel-daemon: the connector is refusing " + std::string(PlatformWords::thisComputers) +
                        " tunnel key; offered it to the grant holder for " + std::to_string(outcome.keysOffered.size()) + " grant(s)");
    return lines;
}

}  // namespace vantle::AssistRelayLoop
