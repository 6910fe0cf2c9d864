/*
 * Ends a grant early by posting a signed cut to the peer's devices and then dropping the local
 * record. run() parses the arguments and supplies the real clock, relay and stores; send() does
 * the work on whatever it is handed. send() settles the group and recipients first, signs one cut,
 * and posts it to each device in turn. The record is removed only after at least one post
 * succeeded, so an earlier failure throws with the record untouched.
 */
#include "Vantle/Assist/AssistCutLane.h"

#include "Vantle/Assist/AssistLaneReceipt.h"

#include "Vantle/Lanes/LaneExit.h"
#include "Vantle/Relay/HTTPRelayMailbox.h"
#include "Vantle/Keychain/DeviceIdentityStore.h"
#include "Vantle/Lanes/OperatorLaneOutput.h"
#include "Vantle/Relay/RelayBaseURL.h"
#include "VantleAssistProtocol/AssistCut.h"
#include "Vantle/Assist/AssistError.h"
#include "VantlePlatform/Crypto/Base64.h"
#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/Base/Clock.h"
#include "VantlePlatform/Base/Error.h"
#include "VantlePlatform/Text/UnicodeProperties.h"
#include "VantlePlatform/Crypto/Uuid.h"

#include <algorithm>
#include <exception>

namespace vantle::AssistCutLane {

namespace {

// Used to recognise this computer's own party when the cut goes to everyone else.
bool holdsDevice(const Party& party, const std::string& keyId) {
    return std::any_of(party.devices.begin(), party.devices.end(), [&](const DeviceKeyReference& d) { return d.id == keyId; });
}

std::optional<OutboundAssistGrant> outboundRecord(const OutboundAssistStore& store, const std::string& requestId) {
    try {
        for (const OutboundAssistGrant& grant : store.grants())
            if (grant.requestId == requestId) return grant;
    } catch (...) {
        // An unreadable store counts as no record: the cut still goes to every other party.
    }
    return std::nullopt;
}

}  // namespace

std::optional<Arguments> parse(const std::vector<std::string>& arguments) {
    // The minimum of four is the flag, the grant id and one key with its value; arguments[0] is
    // the flag itself, not a program name.
    if (arguments.size() < 4 || arguments[0] != flag) return std::nullopt;
    if (arguments[1].rfind("--", 0) == 0) return std::nullopt;
    std::optional<std::string> project;
    // Stepping by two keeps values from being read as keys: in "--x --group --group p" the first
    // pair is skipped and the second gives p. A last key without a value is ignored.
    for (std::size_t key = 2; key + 1 < arguments.size(); key += 2)
        if (arguments[key] == "--group") project = arguments[key + 1];
    if (!project) return std::nullopt;
    return Arguments{arguments[1], *project};
}

BridgeJSONValue Receipt::toJSON() const {
    BridgeJSONValue object = DocumentFields::encode(*this);
    object.set("status", "ok");
    object.set("note", std::string(note));
    return object;
}

Receipt send(const std::string& requestId, const std::string& project, std::shared_ptr<const DeviceIdentity> device,
             const GroupRegistry& registry, const RelayMailbox& pairing, const OutboundAssistStore& outboundStore, BridgeDate now) {
    // run() passes null to get this computer's stored identity. It is loaded before anything else
    // because its key id is needed both to pick recipients and as the sender.
    if (!device) device = DeviceIdentityStore(Locations::mainBundlePath()).loadOrCreate();
    const std::string localKeyId = device->publicKey().keyID();

    const std::vector<SecretGroup> groups = registry.groups();
    const std::string projectLowered = Unicode::lowercased(project);
    const auto group = std::find_if(groups.begin(), groups.end(), [&](const SecretGroup& g) {
        // The project must match exactly, the display name in any letter case; the first group
        // that fits either way wins.
        return g.project == project || Unicode::lowercased(g.displayName) == projectLowered;
    });
    if (group == groups.end()) throw AssistError::invalid("No group for project " + project);

    // The devices of the party that granted the access when the record names it; otherwise every
    // party but this computer's own, so the grant's peer is reached whoever it is.
    const std::optional<OutboundAssistGrant> record = outboundRecord(outboundStore, requestId);
    std::vector<std::string> recipients;
    // The end iterator stands for "no known responder". That covers a missing record, an
    // unreadable store and a recorded name that no party in the group now bears.
    const auto responder = record ? std::find_if(group->parties.begin(), group->parties.end(),
                                                 [&](const Party& p) { return p.displayName == record->responderDisplayName; })
                                  : group->parties.end();
    if (responder != group->parties.end()) {
        // A responder without devices leaves the list empty and ends in the error below; it does
        // not widen the cut to the other parties.
        for (const DeviceKeyReference& reference : responder->devices) recipients.push_back(reference.id);
    } else {
        for (const Party& party : group->parties) {
            // The whole party is skipped, so the other devices listed with this computer do not
            // get the cut either.
            if (holdsDevice(party, localKeyId)) continue;
            for (const DeviceKeyReference& reference : party.devices) recipients.push_back(reference.id);
        }
    }
    if (recipients.empty()) throw AssistError::invalid("No peer device to deliver the cut to in " + project);

    // Built once, so every recipient gets the same cut, and outside the loop, so a signing error
    // reaches the caller instead of being swallowed as a failed delivery.
    const AssistCut cut = AssistCutCeremony::build(group->id, requestId, *device, now);
    Receipt receipt{now, requestId, project, {}, false};
    for (const std::string& recipient : recipients) {
        try {
            const Bytes canonical = BridgeJSON::canonicalData(cut.toJSON());
            BridgeJSON::requireCanonical(canonical);
            // Each recipient gets an envelope of its own with a fresh id. The assistCut kind must
            // define ttlSeconds, since it is dereferenced here.
            pairing.post(RelayEnvelope::make(group->id, Uuid::random(), localKeyId, recipient,
                                             std::string(RelayMessageKinds::assistCut.tag), Base64::encode(canonical), "-",
                                             *RelayMessageKinds::assistCut.ttlSeconds));
            receipt.deliveredToDeviceIds.push_back(recipient);
        } catch (...) {
            // That device is neither reported nor retried; the others still get the cut.
        }
    }
    // Throwing before the removal keeps the local record, so the same grant can be cut again and
    // its responder still looked up.
    if (receipt.deliveredToDeviceIds.empty()) throw AssistError::invalid("The cut could not be delivered to any peer device");

    try {
        // The cut is already out, so a failed removal does not fail the lane; it only shows as
        // localRecordRemoved false in the receipt.
        outboundStore.remove(requestId);
        receipt.localRecordRemoved = true;
    } catch (...) {
        receipt.localRecordRemoved = false;
    }
    return receipt;
}

int run(const std::vector<std::string>& arguments) {
    const std::optional<Arguments> parsed = parse(arguments);
    if (!parsed) return OperatorLaneOutput::fail(usage, LaneExit::usage);
    const BridgeDate now = Clock::system().now();
    // The mailbox, registry and store are built inside the lambda so that errors from creating
    // them also reach emit.
    return AssistLaneReceipt::emit([&] {
        const HTTPRelayMailbox pairing(RelayBaseURL::current());
        return send(parsed->requestId, parsed->project, nullptr, GroupRegistry(), pairing, OutboundAssistStore(), now);
    });
}

}  // namespace vantle::AssistCutLane
