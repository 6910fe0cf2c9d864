#pragma once

// What the desks that answer a peer through the relay share: the ports a poll of peers' requests
// is given, the relay they were given, the groups in which this device takes part, and whether the
// device owner's check ended with the person's own cancel.

#include "Vantle/Intake/AnsweredRequestStore.h"
#include "Vantle/Intake/DeskHost.h"
#include "VantleRelayProtocol/RelayMailbox.h"
#include "VantleDeviceProtocol/DeviceIdentity.h"
#include "VantleDeviceProtocol/SecretGroup.h"
#include "VantleDocuments/StrongId.h"

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantle::RelayDeskSupport {

// The ports of a poll that reads peers' requests from the relay; a desk's own Ports add to them.
struct PollPorts {
    // This device's identity (the device identity store's loadOrCreate); throws when it
    // cannot be had.
    std::function<std::shared_ptr<const DeviceIdentity>()> identity;
    // The groups of the registry, in registry order; throws when it cannot be read.
    std::function<std::vector<SecretGroup>()> groups;
    // A cheap look (no lock, no read) whether the registry holds anything; false lets an idle
    // poll end on the main thread without waking the background. Absent: always look.
    std::function<bool()> mayHaveGroups;
    // The relay; none makes every relay call fail.
    std::shared_ptr<const RelayMailbox> relay;
    // The requests answered here in earlier runs; none remembers answers for this run only.
    std::shared_ptr<const AnsweredRequestStore> answered;
    BackgroundRunner background;
    std::shared_ptr<MainExecutor> executor;
};

// The relay; throws RelayNotSetError (this computer has no relay server set, and how to set it)
// without one.
const RelayMailbox& requireRelay(const std::shared_ptr<const RelayMailbox>& relay);

// This device's identity, or none when the port is missing or the identity cannot be had: the
// desk then sends nothing and its prompt stays. Blocks: call it off the main thread.
std::shared_ptr<const DeviceIdentity> identityOrNone(const std::function<std::shared_ptr<const DeviceIdentity>()>& identity);

// True when the owner's check failed only because the person cancelled it, which needs no message.
bool cancelledByPerson(const std::exception_ptr& failure);

// This device as a poll of peer requests sees it: its identity, its key id and the groups of the
// registry whose parties list that key, in registry order.
struct OwnGroups {
    std::shared_ptr<const DeviceIdentity> identity;
    std::string keyId;
    std::vector<SecretGroup> groups;
};
// Nothing when the identity or the registry cannot be had (or a port is missing): a poll then
// does nothing and the next run tries again. Blocks: call it off the main thread.
std::optional<OwnGroups> ownGroups(const std::function<std::shared_ptr<const DeviceIdentity>()>& identity,
                                   const std::function<std::vector<SecretGroup>()>& groups);

// The requests of one kind that wait on the relay for this device in the group; nothing when the
// relay failed, so that a poll passes over this group and still asks the others. Blocks.
template <class Request>
std::optional<std::vector<TaggedMessage<Request>>> waitingRequests(const std::shared_ptr<const RelayMailbox>& relay,
                                                                   const RelayMessageKind& kind, const SecretGroup& group,
                                                                   const DeviceKeyId& recipient) {
    try {
        return requireRelay(relay).fetch<Request>(kind, GroupId(group.id), recipient);
    } catch (...) {
        return std::nullopt;
    }
}

// A peer's request that a poll found in one of this device's groups: the relay envelope it came
// in, the request as received, its group and the party listing the requester's key.
template <class Request>
struct FoundRequest {
    EnvelopeId envelopeId;
    Request request;
    SecretGroup group;
    std::string requester;
};

// The request a desk holds while its prompt shows it; one shown through the model's setter has
// no group and no envelope.
template <class Request>
struct PendingRequest {
    Request request;  // as received
    SecretGroup group;
    std::optional<EnvelopeId> envelopeId;
    std::string requester;  // the party listing the requester's key

    static PendingRequest of(FoundRequest<Request> found) {
        return PendingRequest{std::move(found.request), std::move(found.group), std::move(found.envelopeId), std::move(found.requester)};
    }
};

}  // namespace vantle::RelayDeskSupport
