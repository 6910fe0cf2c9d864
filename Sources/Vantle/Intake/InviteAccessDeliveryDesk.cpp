/*
 * One delivery is a single background pass over the stored preauthorizations, followed by a report
 * on the main thread. The pass is static and works on a copy of the ports, so it can finish after
 * the desk is gone; only its lines then go untold. Trouble before the first row ends the pass
 * silently with the store untouched, while trouble with one row becomes an error line and the next
 * row still gets its turn. Removing a row is what marks it as settled, so it comes last.
 */
#include "Vantle/Intake/InviteAccessDeliveryDesk.h"

#include "Vantle/DeviceRequests/OutboundAccessRequestSender.h"
#include "Vantle/Assist/SSHKeys.h"
#include "Vantle/Intake/IntakeError.h"
#include "VantlePlatform/Base/Clock.h"
#include "VantlePlatform/Base/Error.h"

#include <chrono>
#include <exception>
#include <filesystem>
#include <utility>

namespace vantle {

namespace {

// Points into the vector of groups given to targetOf, so it is valid only while that vector lives
// unchanged; deliverAll keeps it for the whole loop.
struct Target {
    const SecretGroup* group = nullptr;
    const Party* party = nullptr;
    const DeviceKeyReference* device = nullptr;
};

// The row must already name a responder device, since the id is read without a test; deliverAll
// passes only such rows. Nothing means that the device is not in the group any more.
std::optional<Target> targetOf(const std::vector<SecretGroup>& groups, const InviteAccessPreauthorization& row) {
    for (const SecretGroup& group : groups) {
        if (group.id != row.groupId) continue;
        for (const Party& party : group.parties)
            for (const DeviceKeyReference& device : party.devices)
                if (device.id == *row.responderDeviceKeyId) return Target{&group, &party, &device};
        return std::nullopt;  // only the first group of the id counts
    }
    return std::nullopt;
}

}  // namespace

std::vector<InviteAccessDeliveryDesk::Line> InviteAccessDeliveryDesk::deliverAll(const Ports& ports) {
    std::vector<Line> lines;
    if (!ports.preauthorizations || !ports.requests || !ports.grants || !ports.relay || !ports.identity || !ports.groups) return lines;
    const InviteAccessPreauthorizationStore& preauthorizations = *ports.preauthorizations;
    try {
        // Asked first, so that a computer without recorded preauthorizations stops here, before
        // the identity and the groups are asked for.
        if (!preauthorizations.hasFile()) return lines;
    } catch (...) {
        return lines;  // no protected state (yet): nothing was recorded
    }

    std::vector<InviteAccessPreauthorization> bound;
    try {
        for (InviteAccessPreauthorization& row : preauthorizations.preauthorizations(Clock::system().now()))
            if (row.responderDeviceKeyId) bound.push_back(std::move(row));
    } catch (...) {
        return lines;  // tried again after the next poll
    }
    if (bound.empty()) return lines;

    std::shared_ptr<const DeviceIdentity> identity;
    std::vector<SecretGroup> groups;
    // Fetched once for all rows, and only when there is something to send. If either throws, every
    // bound row is still stored for a later pass.
    try {
        identity = ports.identity();
        groups = ports.groups();
    } catch (...) {
        return lines;
    }

    for (const InviteAccessPreauthorization& row : bound) {
        const std::optional<Target> target = targetOf(groups, row);
        if (!target) {
            // The invitee has left the group, or the group is gone: nothing is left to ask.
            try {
                // A failed removal is ignored: the row is still there, and the next pass finds no
                // target and tries again.
                preauthorizations.remove(row.ticketId);
            } catch (...) {
            }
            continue;
        }
        const std::string& name = target->party->displayName;
        try {
            // Looked up inside the row's own try, so a missing key gives an error line that names
            // the invitee and leaves the row in place.
            const std::optional<std::string> sshKey = ports.sshPublicKey ? ports.sshPublicKey() : SSHKeys::operatorPublicKey();
            if (!sshKey) throw IntakeError::io(std::string(noSSHKeyMessage));
            const OutboundAccessRequestSender::Prepared prepared =
                OutboundAccessRequestSender::prepare({.group = target->group,
                                                      .requester = identity.get(),
                                                      .responderDisplayName = name,
                                                      .responderDeviceKeyId = target->device->id,
                                                      .sshPublicKey = *sshKey,
                                                      .reason = row.accessRequest.reason,
                                                      .requestedDays = row.accessRequest.requestedDays,
                                                      .jumpUser = std::nullopt},
                                                     *ports.grants, *ports.requests, Clock::system().now());
            const PendingOutboundAccessRequest sent =
                OutboundAccessRequestSender::submitIfNeeded(prepared.pending, *ports.relay, *ports.requests);
            // Only after the submission has returned. A throw from preparing or submitting skips
            // this line, so the row is there for the next pass.
            preauthorizations.remove(row.ticketId);
            lines.push_back({false, prepared.reused
                                        ? name + " already has an access request waiting"
                                        : "Sent " + name + " a " + std::to_string(sent.request.requestedDays) + "-day access request"});
        } catch (...) {
            lines.push_back({true, "Could not send " + name +
                                       " the access request their invite pre-authorized: " + describe(std::current_exception())});
        }
    }
    return lines;
}

void InviteAccessDeliveryDesk::deliver(std::function<void()> done) {
    std::weak_ptr<InviteAccessDeliveryDesk> weak = weak_from_this();
    auto executor = ports_.executor;
    auto background = ports_.background ? ports_.background : defaultBackgroundRunner(executor);
    // The background job gets its own copy, whose shared pointers keep the stores and the relay
    // alive without the desk.
    Ports ports = ports_;
    background([weak, executor, ports = std::move(ports), done = std::move(done)]() mutable {
        std::vector<Line> lines = deliverAll(ports);
        auto resume = [weak, lines = std::move(lines), done = std::move(done)]() mutable {
            // The host is a plain reference held by the desk, so it is reached only while the desk
            // can be locked. `done` runs either way and is called without a test, so it must hold
            // a callable.
            if (auto desk = weak.lock())
                for (Line& line : lines) {
                    if (line.isError)
                        desk->host_.setErrorMessage(std::move(line.text));
                    else
                        desk->host_.announce(line.text);
                }
            done();
        };
        resumeOnMain(executor, std::move(resume));
    });
}

}  // namespace vantle
