#include "Vantle/Intake/PendingJoinsDesk.h"

#include "VantleDeviceProtocol/PairingCeremony.h"
#include "VantlePlatform/Error.h"

#include <exception>
#include <utility>

namespace vantle {

namespace {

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
    std::vector<SecretGroup> groups;
    try {
        if (!ports.identity || !ports.groups) return outcome;
        myKeyId = ports.identity()->publicKey().keyID();
        groups = ports.groups();
    } catch (...) {
        return outcome;  // tried again in ten passes; nothing is delivered on this one
    }
    outcome.readGroups = true;
    if (!ports.relay) return outcome;
    const PairingRuntime& relay = *ports.relay;
    for (const SecretGroup& group : groups) {
        if (!groupListsJoinKey(group, myKeyId)) continue;
        SecretGroup working = group;
        std::vector<std::pair<std::string, JoinRequest>> joins;
        try {
            joins = relay.fetchJoins(group.id, myKeyId);
        } catch (...) {
            continue;
        }
        for (const auto& [envelopeId, join] : joins) {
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
            if (accepted != working) {
                try {
                    ports.storeGroup(accepted);
                } catch (...) {
                    continue;
                }
                working = accepted;
                outcome.announcements.push_back(join.inviteeDisplayName + " joined " + group.displayName);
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
        if (executor) executor->post(std::move(resume)); else resume();
    });
}

}  // namespace vantle
