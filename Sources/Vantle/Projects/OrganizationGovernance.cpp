/*
 * Changes a member's role between custodian and admin, or throws an error that says why it cannot.
 * Both operations take the organization by value, find the member by name, check the rules, alter
 * the copy and pass it on to be stamped and validated. The caller's organization is untouched and
 * nothing is saved here, so storing the returned value is up to the caller.
 */
#include "Vantle/Projects/OrganizationGovernance.h"

#include "VantlePlatform/Text/UnicodeProperties.h"

#include <algorithm>

namespace vantle {

namespace {

std::string governanceSentence(GovernanceError::Case c, const std::string& name, const std::string& person) {
    using enum GovernanceError::Case;
    switch (c) {
    case noSuchMember: return name + " is not a member of this organization";
    case alreadyAdmin: return name + " is already an admin";
    case notACustodian: return name + " is a scoped member, not a custodian — only a custodian can be promoted";
    case notAnAdmin: return name + " is not an admin";
    case sameHumanAsAnAdmin:
        return name + " is recorded as another machine belonging to " + person + ", who already " +
               "administers this organization, so promoting it would add no one — if " + name +
               " is really someone else, say so with `--organization-identify` " + "first.";
    case originatorCannotBeDemoted: return "The originator stays an admin; promote another admin before changing anything else";
    case lastAdminCannotBeDemoted: return "An organization cannot be left without an admin";
    }
    // Reached only for a value outside the listed cases, since each of those returns its own
    // sentence.
    return "The organization's roles could not be changed";
}

std::string governanceKey(std::string_view text) { return Unicode::lowercased(Unicode::trimmingWhitespaceAndNewlines(text)); }

// Returns the first member whose trimmed, lower-cased name matches, or null. The pointer leads
// into the given organization's member list, so it is valid only while that list is neither
// resized nor moved away.
OrganizationMembership* memberNamed(Organization& organization, std::string_view party) {
    const std::string wanted = governanceKey(party);
    const auto found = std::find_if(organization.members.begin(), organization.members.end(),
                                    [&](const OrganizationMembership& entry) { return governanceKey(entry.displayName) == wanted; });
    return found == organization.members.end() ? nullptr : &*found;
}

// Validation runs after the edit and the new timestamp, so a result that breaks the organization's
// own rules throws instead of being returned.
Organization governed(Organization organization, const Clock& clock) {
    organization.updatedAt = clock.now();
    organization.validate();
    return organization;
}

}  // namespace

// The base class is initialised first, so the sentence is built from name and person before they
// are moved into the members.
GovernanceError::GovernanceError(Case c, std::string name, std::string person)
    : Error(governanceSentence(c, name, person)), kind_(c), name_(std::move(name)), person_(std::move(person)) {}

namespace OrganizationGovernance {

Organization promoted(Organization organization, std::string_view party, const Clock& clock) {
    OrganizationMembership* entry = memberNamed(organization, party);
    // This test comes before the role checks, so a scoped member whose person is already an admin
    // gets the same-person refusal, not the one about custodians. If "Studio" is an admin and
    // "Laptop" is recorded as the same person, promoting "Laptop" stops here. An entry that is an
    // admin itself skips the test and is reported as already admin.
    if (entry != nullptr && entry->role != OrganizationRole::admin) {
        if (const std::optional<OrganizationPerson> person = organization.person(entry->id); person && person->isAdmin)
            throw GovernanceError(GovernanceError::Case::sameHumanAsAnAdmin, entry->displayName, person->displayName);
    }
    if (entry == nullptr) throw GovernanceError(GovernanceError::Case::noSuchMember, std::string(party));
    if (entry->role == OrganizationRole::admin) throw GovernanceError(GovernanceError::Case::alreadyAdmin, std::string(party));
    if (entry->role != OrganizationRole::custodian) throw GovernanceError(GovernanceError::Case::notACustodian, std::string(party));
    // The entry pointer is used for the last time here, because the next line moves the
    // organization it points into.
    entry->role = OrganizationRole::admin;
    return governed(std::move(organization), clock);
}

Organization demoted(Organization organization, std::string_view party, const Clock& clock) {
    OrganizationMembership* entry = memberNamed(organization, party);
    if (entry == nullptr) throw GovernanceError(GovernanceError::Case::noSuchMember, std::string(party));
    if (entry->role != OrganizationRole::admin) throw GovernanceError(GovernanceError::Case::notAnAdmin, std::string(party));
    // The originator is refused first, so a sole admin who is also the originator gets this
    // message and not the last-admin one.
    if (entry->id == organization.originatorPartyId) throw GovernanceError(GovernanceError::Case::originatorCannotBeDemoted);
    // A count of 1 is refused and a count of 2 passes. The count is taken before the role changes,
    // so it still includes the member being demoted.
    if (organization.adminCount() <= 1) throw GovernanceError(GovernanceError::Case::lastAdminCannotBeDemoted);
    entry->role = OrganizationRole::custodian;
    return governed(std::move(organization), clock);
}

}  // namespace OrganizationGovernance

}  // namespace vantle
