#include "Vantle/RelayInbox/PeerSecretReplyPoll.h"

#include <chrono>
#include <utility>
#include <variant>

namespace vantle {

namespace {

// The same file: a write replaces it whole, so a new inode, and its size and times, tell it apart.
bool sameOutboundFile(const FileStatus& a, const FileStatus& b) {
    return a.isSameFile(b) && a.type == b.type && a.size == b.size && a.modified == b.modified && a.changed == b.changed;
}

std::string replyRequestShortId(const std::string& requestId) { return requestId.substr(0, 12) + "\u2026)"; }

}  // namespace

std::map<std::string, DevicePublicKey> PeerSecretReplyPoll::retainedKeys(const std::vector<SecretGroup>& groups) {
    std::map<std::string, DevicePublicKey> keys;
    for (const SecretGroup& group : groups) {
        for (const Party& party : group.parties) {
            for (const DeviceKeyReference& device : party.devices) {
                if (device.publicKey && device.publicKey->keyID() == device.id) keys.insert_or_assign(device.id, *device.publicKey);
            }
        }
    }
    return keys;
}

std::optional<std::string> PeerSecretReplyPoll::line(const PeerSecretEntryCollectionEvent& event) {
    using Event = PeerSecretEntryCollectionEvent;
    if (const auto* placed = std::get_if<Event::Placed>(&event.value))
        return "Placed a peer-entered secret in production (request " + replyRequestShortId(placed->requestId);
    if (const auto* declined = std::get_if<Event::Declined>(&event.value))
        return "A peer declined a secret request (request " + replyRequestShortId(declined->requestId);
    if (const auto* failed = std::get_if<Event::Failed>(&event.value))
        return "A peer-entered secret could not be placed: " + failed->message;
    return std::nullopt;
}

std::vector<std::string> PeerSecretReplyPoll::collect(const Ports& ports, const std::string& operatorID, BridgeDate now,
                                                      std::optional<FileStatus>& quiet) {
    const OutboundPeerSecretEntryStore& store = *ports.store;
    // Taken before the read: a write after it shows as a change on the next run.
    const std::optional<FileStatus> seen = store.fileStatus();
    // A device that never asked a peer keeps no file and does no further work.
    if (!seen) {
        quiet.reset();
        return {};
    }
    // Nothing was open in this very file, and time only closes requests: it is not read again.
    if (quiet && sameOutboundFile(*quiet, *seen)) return {};
    quiet.reset();
    if (!ports.identity || !ports.groups || !ports.relay || !ports.placer) return {};
    std::shared_ptr<const DeviceIdentity> identity = ports.identity();
    bool worthIt = false;
    for (const PendingPeerSecretEntry& entry : store.entries())
        if (entry.isWorthCollecting(now)) worthIt = true;
    if (!worthIt) {
        quiet = seen;
        return {};
    }
    const auto keys = retainedKeys(ports.groups());
    const PeerSecretEntryCollector collector(store, ports.relay, identity, ports.placer(operatorID));
    const PeerSecretEntryCollector::KeyLookup lookup = [&keys](const std::string& keyId) -> std::optional<DevicePublicKey> {
        const auto found = keys.find(keyId);
        if (found == keys.end()) return std::nullopt;
        return found->second;
    };
    std::vector<std::string> lines;
    for (const PeerSecretEntryCollectionEvent& event : collector.collect(lookup, now)) {
        if (auto text = line(event)) lines.push_back(std::move(*text));
    }
    return lines;
}

void PeerSecretReplyPoll::poll(bool isAdmin, const std::string& operatorID, std::function<void()> done) {
    if (!isAdmin || polling_ || !ports_.store) return done();
    const BridgeDate now = host_.now();
    runOnce<Collected>(
        ports_.background, ports_.executor,
        [ports = ports_, operatorID, now, quiet = quietFile_]() mutable {
            Collected collected;
            try {
                collected.lines = collect(ports, operatorID, now, quiet);
            } catch (...) {
                // A failure before the collection; the next run tries again and the person need not act.
                quiet.reset();
            }
            collected.quiet = std::move(quiet);
            return collected;
        },
        [done = std::move(done)](PeerSecretReplyPoll& poll, Collected collected) {
            poll.quietFile_ = std::move(collected.quiet);
            for (const std::string& text : collected.lines) poll.host_.announce(text);
            done();
        });
}

}  // namespace vantle
