/*
 * Works out which custodian names a project's organization should show to this computer, and
 * whether this computer was recognised in that organization's group. The lookup starts at the
 * owning organization, takes a device key id from the injected function, and searches the group
 * stored under the organization's id for that key. If a step after the owner is found comes up
 * empty, the full name list is returned with localPartyFound false; only a complete match gives
 * the narrowed list.
 */
#include "Vantle/Projects/LocalOrganizationExpectations.h"

#include "Vantle/Keychain/DeviceIdentityCache.h"
#include "Vantle/Keychain/DeviceIdentityStore.h"
#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/Text/UnicodeProperties.h"

#include <algorithm>

namespace vantle {

namespace {

std::string expectationKey(std::string_view text) { return Unicode::lowercased(Unicode::trimmingWhitespaceAndNewlines(text)); }

}  // namespace

LocalOrganizationExpectations::LocalOrganizationExpectations(OrganizationRegistry organizations, GroupRegistry groups,
                                                             LocalDeviceKeyId localDeviceKeyId)
    : organizations_(std::move(organizations)), groups_(std::move(groups)), localDeviceKeyId_(std::move(localDeviceKeyId)) {}

// Registry failures pass through to the caller, since nothing is caught here. An empty result
// means no owner, which differs from an answer whose localPartyFound is false.
std::optional<CustodianExpectation> LocalOrganizationExpectations::expectation(std::string_view project) const {
    const std::optional<Organization> owner = organizations_.organizationOwning(project);
    if (!owner) return std::nullopt;
    CustodianExpectation answer{owner->expectedCustodianNames(project), false};
    // Calling an empty std::function throws, so a missing key source is treated like a source with
    // no key.
    const std::optional<std::string> keyId = localDeviceKeyId_ ? localDeviceKeyId_() : std::nullopt;
    if (!keyId) return answer;
    const std::optional<SecretGroup> group = groups_.group(owner->id);
    if (!group) return answer;
    const auto party = std::find_if(group->parties.begin(), group->parties.end(), [&](const Party& candidate) {
        return std::any_of(candidate.devices.begin(), candidate.devices.end(),
                           [&](const DeviceKeyReference& device) { return device.id == *keyId; });
    });
    if (party == group->parties.end()) return answer;
    // The group is the truth of who still holds a device: a member whose party has left it (its
    // devices retired) is no longer expected among the custodians.
    Organization current = *owner;
    // Members are matched to parties by id, not by name. A party that is still listed but has no
    // devices counts as gone, so its member is dropped too.
    std::erase_if(current.members, [&](const OrganizationMembership& member) {
        return std::none_of(group->parties.begin(), group->parties.end(),
                            [&](const Party& candidate) { return candidate.id == member.id && !candidate.devices.empty(); });
    });
    answer.expectedNames = current.expectedCustodianNames(project);
    const std::string own = expectationKey(party->displayName);
    // Both sides are folded before comparing, so " Studio Mac " and "studio mac" are the same
    // name.
    std::erase_if(answer.expectedNames, [&](const std::string& name) { return expectationKey(name) == own; });
    answer.localPartyFound = true;
    return answer;
}

std::optional<std::string> LocalOrganizationExpectations::bestEffortLocalDeviceKeyId() {
    try {
        // Both the outer value and the identity inside it can be missing, so each is tested before
        // the key is read; otherwise the stored identity is tried.
        if (const std::optional<LoadedDeviceIdentity> cached = DeviceIdentityCache::shared().loaded(); cached && cached->identity)
            return cached->identity->publicKey().keyID();
        const std::optional<LoadedDeviceIdentity> stored = DeviceIdentityStore(Locations::mainBundlePath()).loadExistingWithProtection();
        if (stored && stored->identity) return stored->identity->publicKey().keyID();
    } catch (...) {
        // An identity that cannot be read leaves this computer unfound: nothing is checked.
    }
    return std::nullopt;
}

}  // namespace vantle
