#include "Vantle/Intake/PendingJoinsDesk.h"

#include "VantleDeviceProtocol/PairingCeremony.h"
#include "VantlePlatform/Base/Error.h"

#include <exception>
#include <utility>

namespace vantle {

namespace {

// The pairing nonce the answered ticket committed to; empty for a ticket recorded without one.
Bytes joinPairingNonce(const IssuedInviteStore& store, const JoinRequest& join) {
    for (const IssuedInvite& invite : store.invites())
        if (invite.ticketId == join.ticketId && invite.groupId == join.groupId) return invite.pairingNonce;
    return {};
}

std::string joinAnnouncement(const JoinRequest& join, const SecretGroup& group, const std::vector<std::string>& words) {
    std::string line = join.inviteeDisplayName + " joined " + group.displayName;
    if (words.empty()) return line;
    line += ". Compare these six words with " + join.inviteeDisplayName + ": ";
    for (std::size_t index = 0; index < words.size(); ++index) line += (index == 0 ? "" : " \u00b7 ") + words[index];
    return line;
}

bool groupListsJoinKey(const SecretGroup& group, const std::string& keyId) {
    for (const Party& party : group.parties)
        for (const DeviceKeyReference& device : party.devices)
            if (device.id == keyId) return true;
    return false;
}

}  // namespace

PendingJoinsDesk::Outcome PendingJoinsDesk::collect(const Ports& ports, BridgeDate now) {
    Outcome outcome;
    std::string myKeyId;
    std::shared_ptr<const DeviceIdentity> me;
    std::vector<SecretGroup> groups;
    try {
        if (!ports.identity || !ports.groups) return outcome;
        me = ports.identity();
        myKeyId = me->publicKey().keyID();
        groups = ports.groups();
    } catch (...) {
        return outcome;  // tried again in ten passes; nothing is delivered on this one
    }
    outcome.readGroups = true;
    if (!ports.relay) return outcome;
    const RelayMailbox& relay = *ports.relay;
    for (const SecretGroup& group : groups) {
        if (!groupListsJoinKey(group, myKeyId)) continue;
        SecretGroup working = group;
        std::vector<TaggedMessage<JoinRequest>> joins;
        try {
            joins = relay.fetch<JoinRequest>(RelayMessageKinds::join, GroupId(group.id), DeviceKeyId(myKeyId));
        } catch (...) {
            continue;
        }
        for (const auto& [envelopeId, join, data] : joins) {
            SecretGroup accepted;
            try {
                accepted = PairingCeremony::accept(join, working, now);
            } catch (...) {
                relay.ack(envelopeId);
                continue;
            }
            // Only a join that answers a ticket this machine issued gets in.
            bool issued = false;
            try {
                issued = ports.issuedInvites && ports.issuedInvites->claim(join, now);
            } catch (...) {
                continue;  // the record could not be read: the join waits for a later poll
            }
            if (!issued) {
                relay.ack(envelopeId);
                continue;
            }
            Bytes pairingNonce;
            try {
                pairingNonce = joinPairingNonce(*ports.issuedInvites, join);
            } catch (...) {
                continue;
            }
            if (accepted != working) {
                try {
                    ports.storeGroup(accepted);
                } catch (...) {
                    continue;
                }
                working = accepted;
                // The words come from the join that brought the device in, once: a later join from
                // the same key, made after the nonce was out, changes nothing on this screen.
                std::vector<std::string> words;
                if (!pairingNonce.empty()) words = PairingCeremony::inviterJoinWords(join, pairingNonce, me->publicKey());
                outcome.announcements.push_back(joinAnnouncement(join, group, words));
            }
            // Revealed only now that the device's key and nonce are in; sent again with a repeat
            // of the join while the first reveal did not reach the relay.
            if (!pairingNonce.empty()) {
                try {
                    relay.postJoinReveal(PairingCeremony::revealPairingNonce(join, pairingNonce, *me), DeviceKeyId(myKeyId));
                } catch (...) {
                    continue;  // the join stays on the relay, and the reveal goes with its next reading
                }
            }
            try {
                if (ports.preauthorizations) (void)ports.preauthorizations->bind(join, now);
            } catch (...) {
                outcome.errorMessage = "Could not record the access request pre-authorized for " + join.inviteeDisplayName +
                                       "'s invite: " + describe(std::current_exception());
                continue;
            }
            relay.ack(envelopeId);
        }
    }
    return outcome;
}

void PendingJoinsDesk::poll(std::function<void()> done) {
    // Without a registry there is no group to collect joins for, and nothing was pre-authorized
    // for a join that could not be collected.
    if (polling_ || !ports_.identity || !ports_.groups || (ports_.mayHaveGroups && !ports_.mayHaveGroups())) return done();
    polling_ = true;
    const BridgeDate now = host_.now();
    std::weak_ptr<PendingJoinsDesk> weak = weak_from_this();
    auto executor = ports_.executor;
    auto background = ports_.background ? ports_.background : defaultBackgroundRunner(executor);
    Ports ports = ports_;
    background([weak, executor, ports = std::move(ports), now, done = std::move(done)]() mutable {
        Outcome outcome = collect(ports, now);
        auto resume = [weak, outcome = std::move(outcome), done = std::move(done)]() mutable {
            auto desk = weak.lock();
            if (!desk) return done();
            desk->polling_ = false;
            for (const std::string& line : outcome.announcements) desk->host_.announce(line);
            if (outcome.errorMessage) desk->host_.setErrorMessage(outcome.errorMessage);
            if (!outcome.readGroups || !desk->ports_.deliverInviteAccessRequests) return done();
            desk->ports_.deliverInviteAccessRequests(std::move(done));
        };
        resumeOnMain(executor, std::move(resume));
    });
}

}  // namespace vantle
