/*
 * Checks, queries and compares organization records. The rules live in one validation pass over
 * the whole record: it calls the duplicate check, the admin count and the per-member check, and
 * the per-member check asks the record back which projects it owns. Nothing here changes a record,
 * and the constructors accept values that validation would refuse, so a caller must validate
 * explicitly. Equality, ownership and scope matching go through one text comparison, so two
 * Unicode spellings of an id count as the same id.
 */
#include "VantleProjectProtocol/Organization.h"

#include "VantleDocuments/AgentGrammar.h"
#include "VantlePlatform/Text/Unicode.h"
#include "VantleProjectProtocol/OrganizationError.h"

#include <algorithm>
#include <set>

namespace vantle {

namespace {

constexpr std::int64_t organizationIdLength = 64;
constexpr std::int64_t memberIdLength = 64;
constexpr std::int64_t projectIdLength = 128;
constexpr std::int64_t nameLength = 100;

// Puts the NFC form of each id in a set, so equivalent spellings collapse into one entry and the
// set ends up smaller than the list. With "é" stored once as one code point and once as "e" plus a
// combining accent, two records give a set of one: a duplicate. Comparing raw bytes here would let
// through two ids that owns() cannot tell apart.
template <class Record>
bool hasDuplicateIds(const std::vector<Record>& records) {
    std::set<std::string> ids;
    for (const Record& record : records) ids.insert(Unicode::nfc(record.id));
    return ids.size() != records.size();
}

// Absent and present-but-empty are different values; two absent ones are equal.
bool sameOptionalText(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || OrganizationText::same(*a, *b);
}

// Position matters: {"a", "b"} differs from {"b", "a"}. Passing both end iterators makes lists of
// unequal length compare false instead of reading past the shorter one.
bool sameTexts(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const std::string& x, const std::string& y) { return OrganizationText::same(x, y); });
}

bool sameOptionalTexts(const std::optional<std::vector<std::string>>& a, const std::optional<std::vector<std::string>>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || sameTexts(*a, *b);
}

void validateMember(const OrganizationMembership& member, const Organization& organization) {
    if (!AgentGrammar::isIdentifier(member.id, memberIdLength) || !AgentGrammar::isDisplayText(member.displayName, nameLength))
        OrganizationError::refuse("An organization member is invalid");
    if (member.personKey && !AgentGrammar::isDisplayText(*member.personKey, nameLength))
        OrganizationError::refuse("An organization member's person is invalid");
    if (member.role != OrganizationRole::scopedMember) {
        // An empty list is a scope too: only its absence says the entry has none.
        if (member.projectScope) OrganizationError::refuse("Only a scoped member carries a project scope");
        // Roles other than scopedMember are finished here; the scope rule below is for scoped
        // members alone.
        return;
    }
    // The order of the tests matters: presence guards the dereferences, and the empty test is
    // needed because all_of is true for an empty list. Since owns() includes retired projects,
    // retiring a project does not invalidate the scopes that name it.
    const bool scopeNamesOwnProjects = member.projectScope && !member.projectScope->empty() &&
                                       std::all_of(member.projectScope->begin(), member.projectScope->end(),
                                                   [&](const std::string& project) { return organization.owns(project); });
    if (!scopeNamesOwnProjects) OrganizationError::refuse("A scoped member's scope must name projects the organization owns");
}

}  // namespace

bool OrganizationText::same(std::string_view a, std::string_view b) { return Unicode::canonicallyEquivalent(a, b); }

OrganizationProject::OrganizationProject(std::string id, std::string displayName, std::optional<BridgeDate> retiredAt)
    : id(std::move(id)), displayName(std::move(displayName)), retiredAt(retiredAt) {}

// Written out instead of defaulted because std::string's own == compares bytes and would tell
// apart ids that are canonically equivalent.
bool operator==(const OrganizationProject& a, const OrganizationProject& b) {
    return OrganizationText::same(a.id, b.id) && OrganizationText::same(a.displayName, b.displayName) && a.retiredAt == b.retiredAt;
}

OrganizationMembership::OrganizationMembership(std::string id, std::string displayName, OrganizationRole role,
                                               std::optional<std::vector<std::string>> projectScope, std::optional<std::string> personKey,
                                               BridgeDate addedAt)
    : id(std::move(id)), displayName(std::move(displayName)), role(role), projectScope(std::move(projectScope)),
      personKey(std::move(personKey)), addedAt(addedAt) {}

bool operator==(const OrganizationMembership& a, const OrganizationMembership& b) {
    return OrganizationText::same(a.id, b.id) && OrganizationText::same(a.displayName, b.displayName) && a.role == b.role &&
           sameOptionalTexts(a.projectScope, b.projectScope) && sameOptionalText(a.personKey, b.personKey) && a.addedAt == b.addedAt;
}

// Takes no schema version: a record built this way keeps the current label from the member's
// default, while a decoded one can carry another and be refused by validate().
Organization::Organization(std::string id, std::string displayName, std::string originatorPartyId,
                           std::vector<OrganizationProject> projects, std::vector<OrganizationMembership> members,
                           std::optional<BridgeDate> retiredAt, BridgeDate createdAt, BridgeDate updatedAt)
    : id(std::move(id)), displayName(std::move(displayName)), originatorPartyId(std::move(originatorPartyId)),
      projects(std::move(projects)), members(std::move(members)), retiredAt(retiredAt), createdAt(createdAt), updatedAt(updatedAt) {}

void Organization::validate() const {
    if (schemaVersion != schemaVersionLabel) OrganizationError::refuse("Unsupported organization schema");
    if (!AgentGrammar::isIdentifier(id, organizationIdLength)) OrganizationError::refuse("The organization identity is invalid");
    if (!AgentGrammar::isDisplayText(displayName, nameLength)) OrganizationError::refuse("The organization name is invalid");
    // Sizes 1 and 8 pass, 0 and 9 are refused. The sentence spells out the limit, so it must
    // change together with maximumMembers.
    if (members.empty() || members.size() > maximumMembers)
        OrganizationError::refuse("An organization must have between one and eight members");
    if (hasDuplicateIds(members)) OrganizationError::refuse("The organization has duplicate members");
    if (std::none_of(members.begin(), members.end(),
                     [&](const OrganizationMembership& member) { return OrganizationText::same(member.id, originatorPartyId); }))
        OrganizationError::refuse("The originator is not a member of the organization");
    if (adminCount() < 1) OrganizationError::refuse("An organization must have at least one admin");
    if (projects.empty()) OrganizationError::refuse("An organization must own at least one project");
    if (hasDuplicateIds(projects)) OrganizationError::refuse("The organization has duplicate projects");
    // Projects are checked before members, so by the time a scope is matched against them their
    // ids are well formed and distinct.
    for (const OrganizationProject& project : projects) {
        if (!AgentGrammar::isIdentifier(project.id, projectIdLength) || !AgentGrammar::isDisplayText(project.displayName, nameLength))
            OrganizationError::refuse("An organization project is invalid");
    }
    for (const OrganizationMembership& member : members) validateMember(member, *this);
}

// Returns copies, so editing the result leaves the record untouched.
std::vector<OrganizationProject> Organization::activeProjects() const {
    std::vector<OrganizationProject> active;
    std::copy_if(projects.begin(), projects.end(), std::back_inserter(active),
                 [](const OrganizationProject& project) { return !project.isRetired(); });
    return active;
}

// Counts entries, not people: one person with two admin computers counts as two.
std::size_t Organization::adminCount() const noexcept {
    return static_cast<std::size_t>(
        std::count_if(members.begin(), members.end(), [](const OrganizationMembership& member) { return countsAsAdmin(member.role); }));
}

std::size_t Organization::keyHolderCount() const noexcept {
    return static_cast<std::size_t>(std::count_if(members.begin(), members.end(),
                                                  [](const OrganizationMembership& member) { return holdsOrganizationKey(member.role); }));
}

bool Organization::owns(std::string_view project) const {
    return std::any_of(projects.begin(), projects.end(),
                       [&](const OrganizationProject& owned) { return OrganizationText::same(owned.id, project); });
}

// With an admin Ann and a scoped member Bo whose scope is {"p1"}, "p1" gives Ann and Bo, and "p2"
// gives Ann alone.
std::vector<std::string> Organization::expectedCustodianNames(std::string_view project) const {
    std::vector<std::string> names;
    for (const OrganizationMembership& member : members) {
        // Tests the role as well as the scope, so a stray scope on another role has no effect, and
        // a scoped member without a scope simply fails to match. This keeps the query usable on a
        // record that was never validated.
        const bool scopedToProject = member.role == OrganizationRole::scopedMember && member.projectScope &&
                                     std::any_of(member.projectScope->begin(), member.projectScope->end(),
                                                 [&](const std::string& scoped) { return OrganizationText::same(scoped, project); });
        if (holdsOrganizationKey(member.role) || scopedToProject) names.push_back(member.displayName);
    }
    return names;
}

// The list comparisons use the element operators above, so canonical equivalence reaches into
// projects and members. A new field must be added here by hand, or records differing only in it
// will compare equal.
bool operator==(const Organization& a, const Organization& b) {
    return OrganizationText::same(a.id, b.id) && OrganizationText::same(a.displayName, b.displayName) &&
           OrganizationText::same(a.originatorPartyId, b.originatorPartyId) && a.projects == b.projects && a.members == b.members &&
           a.retiredAt == b.retiredAt && a.createdAt == b.createdAt && a.updatedAt == b.updatedAt &&
           OrganizationText::same(a.schemaVersion, b.schemaVersion);
}

}  // namespace vantle
