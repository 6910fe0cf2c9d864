#include "Vantle/AssistLanes/AssistStatusLane.h"

#include "Vantle/Assist/AssistLaunchAgent.h"
#include "Vantle/Assist/AssistProvisioner.h"
#include "Vantle/Assist/AssistStoreFolder.h"
#include "Vantle/Assist/AssistTrustFolder.h"
#include "Vantle/Keychain/DeviceIdentityStore.h"
#include "Vantle/Lanes/OperatorLaneOutput.h"
#include "Vantle/Relay/HTTPRelayMailbox.h"
#include "Vantle/Relay/RelayBaseURL.h"
#include "VantleAssistProtocol/RendezvousCollisionReport.h"
#include "VantleDeviceProtocol/GroupRegistry.h"
#include "VantlePlatform/Base/BootClock.h"
#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/Base/Clock.h"
#include "VantlePlatform/Files/HomeFolder.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace vantle::AssistStatusLane {

namespace {

constexpr std::chrono::seconds respondWindow{172800};
constexpr std::chrono::seconds collectWindow{345600};

// The one holder the caller and the worker share: whoever lets go last frees it.
struct SharedResult {
    std::mutex lock;
    std::condition_variable done;
    std::optional<InboundCheck> result;
};

BridgeJSONValue optionalText(const std::optional<std::string>& text) { return text ? BridgeJSONValue(*text) : BridgeJSONValue(); }

// An object without the members whose value is absent: absent optionals are omitted, never null.
BridgeJSONValue withoutNulls(BridgeJSONValue::Object object) {
    for (auto it = object.begin(); it != object.end();) {
        if (it->second.kind() == BridgeJSONValue::Kind::null)
            it = object.erase(it);
        else
            ++it;
    }
    return BridgeJSONValue(std::move(object));
}

// Hand-written: the rows compute whether each grant is active and report the tunnel key only as retained.
BridgeJSONValue inboundGrantRow(const StoredAssistGrant& grant, const Inputs& inputs) {
    const bool installed = inputs.operatorKeyInstalled && inputs.operatorKeyInstalled(grant.requestId);
    return BridgeJSONValue::Object{
        {"requestId", grant.requestId}, {"requesterName", grant.requesterName},   {"expiresAt", grant.expiresAt},      {"host", grant.host},
        {"port", grant.port},           {"active", inputs.now < grant.expiresAt}, {"operatorKeyInstalled", installed},
    };
}

BridgeJSONValue outboundGrantRow(const OutboundAssistGrant& grant, BridgeDate now) {
    const bool active = now < grant.expiresAt;
    BridgeJSONValue lifecycle;
    if (grant.lifecycle) {
        AccessLifecycleEvidence copy = *grant.lifecycle;
        copy.grantActive = active;
        lifecycle = copy.toJSON();
    }
    // The tunnel key is reported only as retained or not, never as text.
    return withoutNulls({
        {"requestId", grant.requestId},
        {"responderDisplayName", grant.responderDisplayName},
        {"groupDisplayName", grant.groupDisplayName},
        {"project", optionalText(grant.project)},
        {"expiresAt", grant.expiresAt},
        {"active", active},
        {"sshHost", grant.sshHost},
        {"sshPort", grant.sshPort},
        {"localUser", optionalText(grant.localUser)},
        {"hostPublicKey", optionalText(grant.hostPublicKey)},
        {"tunnelPublicKeyRetained", grant.tunnelPublicKey.has_value()},
        {"connect", optionalText(grant.connect)},
        {"lifecycle", lifecycle},
    });
}

BridgeJSONValue pendingOutboundRow(const PendingOutboundAccessRequest& record, BridgeDate now) {
    const BridgeDate createdAt = record.request.createdAt;
    AccessLifecycleEvidence lifecycle = record.lifecycleEvidence();
    lifecycle.grantActive = false;
    return BridgeJSONValue::Object{
        {"requestId", record.request.id},
        {"responderDisplayName", record.responderDisplayName},
        {"groupDisplayName", record.groupDisplayName},
        {"project", record.project},
        {"createdAt", createdAt},
        {"respondBy", createdAt + respondWindow},
        {"collectUntil", createdAt + collectWindow},
        {"awaitingResponse", now < createdAt + respondWindow},
        {"targetDeviceId", record.responderDeviceKeyId},
        {"lifecycle", lifecycle.toJSON()},
    };
}

BridgeJSONValue inviteRow(const InviteAccessPreauthorization& row) {
    return BridgeJSONValue::Object{
        {"inviteeDisplayName", row.inviteeDisplayName},
        {"project", row.project},
        {"requestedDays", row.accessRequest.requestedDays},
        {"state", row.responderDeviceKeyId ? "sending" : "waiting-for-join"},
        {"createdAt", row.createdAt},
        {"joinDeadline", row.joinDeadline},
    };
}

std::vector<OutboundGrantFacts> factsOf(const std::vector<OutboundAssistGrant>& grants) {
    std::vector<OutboundGrantFacts> facts;
    for (const auto& grant : grants)
        facts.push_back(
            {grant.requestId, grant.project, grant.responderDisplayName, grant.expiresAt, grant.sshHost, grant.sshPort, grant.createdAt});
    return facts;
}

bool groupListsDevice(const SecretGroup& group, std::string_view keyId) {
    return std::any_of(group.parties.begin(), group.parties.end(), [&](const Party& party) {
        return std::any_of(party.devices.begin(), party.devices.end(),
                           [&](const DeviceKeyReference& device) { return device.id == keyId; });
    });
}

template <class Read>
auto orEmpty(Read read) -> decltype(read()) {
    try {
        return read();
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace

PendingInboundRequestRow PendingInboundRequestRow::of(const AccessRequest& request, const SecretGroup& group, BridgeDate now) {
    PendingInboundRequestRow row;
    row.requestId = request.id;
    row.requesterName = request.requesterDisplayName;
    row.groupDisplayName = group.displayName;
    row.project = group.project;
    row.requestedDays = request.requestedDays;
    row.createdAt = request.createdAt;
    row.respondBy = request.createdAt + respondWindow;
    row.awaitingResponse = now < row.respondBy;
    return row;
}

std::optional<std::string> InboundCheckOutcome::note() const {
    if (failed < 1) return std::nullopt;
    return std::to_string(failed) + " of " + std::to_string(groupsAsked) + " group" + (groupsAsked == 1 ? "" : "s") +
           " did not answer, so an empty list here means unknown, not none.";
}

InboundSources defaultInboundSources() {
    InboundSources sources;
    sources.ownKeyId = [] { return DeviceIdentityStore(Locations::mainBundlePath()).loadOrCreate()->publicKey().keyID(); };
    sources.groups = [] { return GroupRegistry().groups(); };
    sources.fetch = [](const SecretGroup& group, const std::string& keyId) {
        const HTTPRelayMailbox relay(RelayBaseURL::current());
        std::vector<AccessRequest> requests;
        for (const auto& item : relay.fetch(RelayMessageKinds::accessRequest, GroupId(group.id), DeviceKeyId(keyId))) {
            try {
                requests.push_back(AccessRequest::decode(BridgeJSON::decode(ByteView(item.payload))));
            } catch (const std::exception&) {
                // A payload that does not decode is skipped, and is not a failure of the group.
            }
        }
        return requests;
    };
    return sources;
}

InboundCheck collectInbound(BridgeDate now, const InboundSources& sources) {
    InboundCheck check;
    std::string keyId;
    try {
        keyId = sources.ownKeyId();
    } catch (const std::exception&) {
        check.note = "This computer has no device identity yet, so nothing can be addressed to it.";
        return check;
    }
    std::vector<SecretGroup> groups;
    try {
        groups = sources.groups();
    } catch (const std::exception&) {
        check.note = "The local group registry could not be read.";
        return check;
    }
    std::vector<SecretGroup> members;
    for (const auto& group : groups)
        if (groupListsDevice(group, keyId)) members.push_back(group);

    InboundCheckOutcome outcome{members.size(), 0};
    for (const auto& group : members) {
        std::vector<AccessRequest> requests;
        try {
            requests = sources.fetch(group, keyId);
        } catch (const std::exception&) {
            ++outcome.failed;
            continue;
        }
        for (const auto& request : requests) {
            if (!groupListsDevice(group, request.requesterKeyId()) || !request.verifySignature()) continue;
            check.rows.push_back(PendingInboundRequestRow::of(request, group, now));
        }
    }
    check.checked = outcome.failed == 0;
    check.note = outcome.note();
    return check;
}

InboundCheck inboundRequests(BridgeDate now, InboundSources sources, std::chrono::milliseconds limit) {
    auto shared = std::make_shared<SharedResult>();
    std::thread([shared, now, sources = std::move(sources)] {
        InboundCheck result;
        try {
            result = collectInbound(now, sources);
        } catch (const std::exception&) {
            result = InboundCheck{};
        }
        {
            std::lock_guard guard(shared->lock);
            shared->result = std::move(result);
        }
        shared->done.notify_all();
    }).detach();

    // Measured on the boot clock, so a suspend during the wait counts against the bound.
    const auto deadline = BootClock::now() + limit;
    std::unique_lock guard(shared->lock);
    while (!shared->result) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - BootClock::now());
        if (left <= std::chrono::milliseconds::zero()) break;
        shared->done.wait_for(guard, std::min(left, std::chrono::milliseconds(100)));
    }
    if (!shared->result) {
        InboundCheck timedOut;
        timedOut.note =
            "The relay did not answer within " + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + "s.";
        return timedOut;
    }
    InboundCheck result = std::move(*shared->result);
    std::stable_sort(result.rows.begin(), result.rows.end(),
                     [](const PendingInboundRequestRow& a, const PendingInboundRequestRow& b) { return a.createdAt > b.createdAt; });
    return result;
}

BridgeJSONValue receipt(const Inputs& inputs) {
    BridgeJSONValue::Array inbound;
    for (const auto& grant : inputs.inboundGrants) inbound.push_back(inboundGrantRow(grant, inputs));
    BridgeJSONValue::Array outbound;
    for (const auto& grant : inputs.outboundGrants) outbound.push_back(outboundGrantRow(grant, inputs.now));
    BridgeJSONValue::Array collisions;
    for (const auto& report : RendezvousCollisionReport::detect(factsOf(inputs.outboundGrants), inputs.now))
        collisions.push_back(report.toJSON());
    BridgeJSONValue::Array pending;
    for (const auto& record : inputs.pendingOutboundRequests) pending.push_back(pendingOutboundRow(record, inputs.now));
    BridgeJSONValue::Array invites;
    for (const auto& row : inputs.invitePreauthorizations) invites.push_back(inviteRow(row));
    BridgeJSONValue::Array waiting;
    for (const auto& row : inputs.inbound.rows) waiting.push_back(row.toJSON());

    std::string note(baseNote);
    if (!inputs.outboundGrantRecordPresent) note += noOutboundRecordNote;
    if (!inputs.inbound.checked) note += relayUncheckedNote;

    return withoutNulls({
        {"status", "ok"},
        {"generatedAt", inputs.now},
        {"note", note},
        {"localLaunchAgentLoaded", inputs.launchAgent.loaded},
        {"localLaunchAgentInstalled", inputs.launchAgent.installed},
        {"localLaunchAgentPathStale", inputs.launchAgent.pathStale},
        {"localInboundGrants", std::move(inbound)},
        {"outboundGrants", std::move(outbound)},
        {"rendezvousCollisions", std::move(collisions)},
        {"pendingOutboundRequests", std::move(pending)},
        {"pendingOutboundRequestRecordPresent", inputs.pendingOutboundRequestRecordPresent},
        {"inviteAccessRequests", std::move(invites)},
        {"pendingInboundRequests", std::move(waiting)},
        {"inboundRequestsChecked", inputs.inbound.checked},
        {"inboundRequestNote", optionalText(inputs.inbound.note)},
        {"outboundGrantRecordPresent", inputs.outboundGrantRecordPresent},
    });
}

Inputs gather(BridgeDate now, const std::filesystem::path& assistFolder, const InboundSources& sources) {
    return gather(now, std::optional<std::filesystem::path>(assistFolder), assistFolder, sources);
}

Inputs gather(BridgeDate now, const std::optional<std::filesystem::path>& trustFolder, const std::filesystem::path& assistFolder,
              const InboundSources& sources) {
    Inputs inputs;
    inputs.now = now;
    if (assistFolder.empty()) {
        // No home folder: nothing of assist can be read, and the relay check still reports.
        inputs.inbound = inboundRequests(now, sources);
        return inputs;
    }
    const OutboundAccessRequestStore requestStore(trustFolder);
    const OutboundAssistStore grantStore(trustFolder);
    // The prune comes before the read of the pending requests; a failed prune lists them as read.
    try {
        requestStore.removeExpired(now);
    } catch (const std::exception&) {
    }
    inputs.inboundGrants = orEmpty([&] { return (trustFolder ? AssistGrantStore(*trustFolder) : AssistGrantStore()).load(); });
    inputs.outboundGrants = orEmpty([&] { return grantStore.grants(); });
    inputs.pendingOutboundRequests = orEmpty([&] { return requestStore.requests(); });
    inputs.invitePreauthorizations = orEmpty([&] { return InviteAccessPreauthorizationStore().preauthorizations(now); });
    // The provisioner's own rule: the grant's tagged key line, not a prefix of another grant's tag.
    const AssistProvisioner provisioner = trustFolder ? AssistProvisioner(*trustFolder) : AssistProvisioner();
    inputs.operatorKeyInstalled = [provisioner](const std::string& grantId) { return provisioner.hasAuthorizedKey(grantId); };

    // No store lock is held while the relay is asked.
    inputs.inbound = inboundRequests(now, sources);

    const AssistTrustFolder records = AssistTrustFolder::assist(trustFolder);
    const auto exists = [&](std::string_view name) {
        return orEmpty([&] {
            const std::optional<AssistTrustFolder::Open> folder = records.openIfExists();
            return folder && folder->entry(name).has_value();
        });
    };
    inputs.outboundGrantRecordPresent = exists(OutboundAssistStore::fileName);
    inputs.pendingOutboundRequestRecordPresent = exists(OutboundAccessRequestStore::fileName);
    inputs.launchAgent.loaded = AssistLaunchAgent::isLoaded();
    inputs.launchAgent.installed = orEmpty([] { return HomeFiles::entryExists(AssistLaunchAgent::unitPath()); });
    inputs.launchAgent.pathStale = orEmpty([] { return AssistLaunchAgent::unitPathIsStale(); });
    return inputs;
}

int run(const std::vector<std::string>&) {
    const BridgeDate now = std::chrono::time_point_cast<std::chrono::seconds>(Clock::system().now());
    std::filesystem::path folder;
    try {
        folder = assistStoreDefaultDirectory();
    } catch (const std::exception&) {
    }
    const Inputs inputs = gather(now, std::nullopt, folder, defaultInboundSources());
    try {
        const Bytes bytes = BridgeJSON::encode(receipt(inputs));
        (void)OperatorLaneOutput::emitLine(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    } catch (const std::exception&) {
        // Nothing is printed for a document that cannot be encoded; the status stays 0.
    }
    return 0;
}

}  // namespace vantle::AssistStatusLane
