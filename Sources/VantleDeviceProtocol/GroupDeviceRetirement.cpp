/*
 * Decides on a retirement by finding the party that holds the device, gathering the refusals that
 * apply, and building the changed group only when there are none. The caller's group is never
 * altered; the change is made on a copy, which must pass validate() before it enters the plan.
 */
#include "VantleDeviceProtocol/GroupDeviceRetirement.h"

#include <algorithm>
#include <exception>

namespace vantle::GroupDeviceRetirement {

std::string_view explanation(Refusal refusal) noexcept {
    switch (refusal) {
    case Refusal::deviceNotInGroup: return "That device is not registered to any party of this group.";
    case Refusal::localDevice: return "That is this computer's own device; retire it from another operator device.";
    case Refusal::onlyDeviceOfParty: return "That is the party's only device; removing it is a membership change, not a retirement.";
    case Refusal::liveAssistGrant: return "A live assist grant targets that device; cut the grant first.";
    case Refusal::pendingRequest: return "A pending request is addressed to that device; let it resolve or expire first.";
    }
    // Reached only by a value outside the enumerators, for instance one cast from an integer; the
    // result is then an empty view.
    return {};
}

Plan plan(const SecretGroup& group, std::string_view deviceKeyId, const Facts& facts, BridgeDate now) {
    Plan result;
    result.deviceKeyId = std::string(deviceKeyId);
    const auto holds = [&](const DeviceKeyReference& device) { return device.id == deviceKeyId; };
    const auto party = std::find_if(group.parties.begin(), group.parties.end(), [&](const Party& candidate) {
        return std::any_of(candidate.devices.begin(), candidate.devices.end(), holds);
    });
    if (party == group.parties.end()) {
        // The plan ends here with only the requested id and this refusal; names, label and
        // remaining ids stay unset.
        result.refusals = {Refusal::deviceNotInGroup};
        return result;
    }
    // The dereference is sound because the party was chosen for having a matching device.
    const DeviceKeyReference& device = *std::find_if(party->devices.begin(), party->devices.end(), holds);

    // Refusals accumulate instead of stopping at the first: the local device, if it is also its
    // party's only one, yields localDevice and then onlyDeviceOfParty.
    if (facts.localDeviceKeyId && *facts.localDeviceKeyId == deviceKeyId) result.refusals.push_back(Refusal::localDevice);
    if (party->devices.size() < 2) result.refusals.push_back(Refusal::onlyDeviceOfParty);
    // The target sets are keyed by std::string with the default ordering, so contains() needs a
    // string and not a view.
    const std::string id(deviceKeyId);
    if (facts.liveGrantTargets.contains(id)) result.refusals.push_back(Refusal::liveAssistGrant);
    if (facts.pendingRequestTargets.contains(id)) result.refusals.push_back(Refusal::pendingRequest);

    std::vector<DeviceKeyReference> remaining;
    for (const DeviceKeyReference& other : party->devices) {
        if (other.id == deviceKeyId) continue;
        remaining.push_back(other);
        result.remainingDeviceKeyIds.push_back(other.id);
    }
    // Filled in for a refused plan too, so that a refusal can still name the party and the device.
    result.partyDisplayName = party->displayName;
    result.deviceLabel = device.label;
    result.hadRetainedPublicKey = device.publicKey.has_value();

    if (result.refusals.empty()) {
        SecretGroup retired = group;
        // The iterator points into the caller's group, so its offset is used to reach the same
        // party in the copy.
        retired.parties[static_cast<std::size_t>(party - group.parties.begin())].devices = std::move(remaining);
        retired.updatedAt = now;
        try {
            retired.validate();
            // Set only after validate() has returned, so a plan that carries a group carries one
            // that passed.
            result.retired = std::move(retired);
        } catch (const std::exception&) {
            // Taking a row out cannot break a valid group, so the group given was already
            // invalid: nothing may be written from it.
            result.refusals = {Refusal::deviceNotInGroup};
        }
    }
    return result;
}

}  // namespace vantle::GroupDeviceRetirement
