/*
 * Decides whether a project operation is allowed, words the refusal, and applies organization and
 * project edits to a copy of an Organization. Changing an identifier and deleting a project ask
 * ProjectLifecycleFacts::refusal first and throw its sentence as an error. The other edits take no
 * facts, so a caller who wants the retire and restore refusals must ask for them before the edit.
 * Edits end in finished, which stamps the time and validates; the one exception is a new
 * identifier equal to the old, which returns early.
 */
#include "VantleProjectProtocol/ProjectLifecycle.h"

#include "VantleDocuments/AgentGrammar.h"
#include "VantlePlatform/Text/PlatformWords.h"
#include "VantlePlatform/Text/UnicodeProperties.h"

#include <algorithm>

namespace vantle {

namespace {

std::string lifecycleSentence(ProjectLifecycleError::Case c, const std::string& text) {
    using C = ProjectLifecycleError::Case;
    // There is no default label, so a compiler can warn when a new case lacks a sentence. The
    // refused text is already a full sentence and passes through unchanged.
    switch (c) {
    case C::noSuchProject: return "No project called '" + text + "' is in this organization";
    case C::refused: return text;
    case C::identifierInUse: return "Another project already uses the identifier '" + text + "'";
    case C::invalidIdentifier:
        return "'" + text +
               "' is not a valid project identifier \u2014 letters, numbers, '-', '_' and '.', starting with a letter or number";
    case C::noSuchMember: return text + " is not a member of this organization";
    }
    return text;
}

// Makes the clause that follows "because" in a refusal. Both callers use it only when at least one
// dependency exists, so the clause is not empty there.
std::string dependencyList(const ProjectLifecycleFacts& facts) {
    std::vector<std::string> phrases;
    for (const ProjectDependency& dependency : facts.dependencies()) phrases.push_back(dependency.sentence());
    return ProjectLifecycleFacts::list(phrases);
}

// The edit's result: updatedAt moved, then the organization's own rules.
Organization finished(Organization organization, const Clock& clock) {
    // The time is set before validation, so the rules judge exactly the value that is returned. If
    // they throw, the caller gets no organization to store.
    organization.updatedAt = clock.now();
    organization.validate();
    return organization;
}

// Finds retired projects too. The reference points into organization.projects, so it must not be
// used after that vector grows, shrinks or is moved away.
OrganizationProject& projectOf(Organization& organization, std::string_view project) {
    for (OrganizationProject& owned : organization.projects) {
        if (OrganizationText::same(owned.id, project)) return owned;
    }
    throw ProjectLifecycleError(ProjectLifecycleError::Case::noSuchProject, std::string(project));
}

// For comparison only: " Front Desk" and "front desk" become equal, while the stored name keeps
// its own spelling.
std::string trimmedLowercased(std::string_view text) { return Unicode::lowercased(Unicode::trimmingWhitespaceAndNewlines(text)); }

}  // namespace

// The phrases have no capital and no full stop because they are joined into the middle of a longer
// sentence. The count matters only for recipients and capsules, where 1 takes the singular
// wording.
std::string ProjectDependency::sentence() const {
    switch (kind) {
    case Case::recipients:
        return count == 1 ? "one other person is a recipient of its archives"
                          : std::to_string(count) + " other people are recipients of its archives";
    case Case::custodyCapsules:
        return count == 1 ? "one stored recovery capsule names it" : std::to_string(count) + " stored recovery capsules name it";
    case Case::phraseRoot: return std::string(PlatformWords::thisComputer) + " holds its Recovery Phrase";
    case Case::custodyReceipt: return "a custodian has reported its Recovery Phrase";
    }
    return {};
}

// The order of these tests is the order in which the refusal sentence names the dependencies. A
// count of zero or below adds nothing, so it does not make a project count as used. Retirement is
// not a dependency.
std::vector<ProjectDependency> ProjectLifecycleFacts::dependencies() const {
    std::vector<ProjectDependency> found;
    if (hasPhraseRoot) found.push_back(ProjectDependency::phraseRoot());
    if (hasCustodyReceipt) found.push_back(ProjectDependency::custodyReceipt());
    if (recipientCount >= 1) found.push_back(ProjectDependency::recipients(recipientCount));
    if (custodyCapsuleCount >= 1) found.push_back(ProjectDependency::custodyCapsules(custodyCapsuleCount));
    return found;
}

std::string ProjectLifecycleFacts::list(const std::vector<std::string>& phrases) {
    switch (phrases.size()) {
    case 0: return {};
    case 1: return phrases.front();
    case 2: return phrases[0] + " and " + phrases[1];
    default: break;
    }
    std::string joined;
    // The loop stops before the last phrase, which the return adds with "and". For a, b and c it
    // builds "a", then "a, b", and the result is "a, b, and c". Two phrases are handled above
    // because they take no comma.
    for (std::size_t index = 0; index + 1 < phrases.size(); ++index) {
        if (index > 0) joined += ", ";
        joined += phrases[index];
    }
    return joined + ", and " + phrases.back();
}

std::optional<std::string> ProjectLifecycleFacts::refusal(ProjectLifecycleOperation operation) const {
    switch (operation) {
    case ProjectLifecycleOperation::rename: return std::nullopt;
    case ProjectLifecycleOperation::changeIdentifier:
        // Only dependencies matter here. A retired project with none may still get a new
        // identifier.
        if (isUnused()) return std::nullopt;
        return displayName + " cannot be renamed at the identifier level because " + dependencyList(*this) +
               ". Its identifier is sealed into every archive it has written, so changing it would leave those archives unopenable. "
               "Change the display name instead, or retire the project.";
    case ProjectLifecycleOperation::retire:
        if (!isRetired) return std::nullopt;
        return displayName + " is already retired.";
    case ProjectLifecycleOperation::restore:
        if (isRetired) return std::nullopt;
        return displayName + " is not retired.";
    case ProjectLifecycleOperation::delete_:
        // Dependencies are tested before the only-project rule, so a project that fails both gets
        // the dependency sentence. With 2 recipients and nothing else, the reason reads "2 other
        // people are recipients of its archives".
        if (!isUnused())
            return displayName + " cannot be deleted because " + dependencyList(*this) +
                   ". Deleting it would leave those archives with nothing that can open them. Retire it instead \u2014 it leaves the "
                   "active "
                   "list and keeps everything.";
        // This rule applies only when the organization's name is known, since the sentence has to
        // name it.
        if (isOnlyActiveProjectInOrganization && organizationName)
            return displayName + " is the only project in " + *organizationName + ". Delete or retire the organization instead.";
        return std::nullopt;
    }
    return std::nullopt;
}

// The text is copied, not moved, into the base: lifecycleSentence reads it in the same call, and
// C++ does not fix the order in which arguments are evaluated.
ProjectLifecycleError::ProjectLifecycleError(Case c, std::string text) : CaseDetailError(c, lifecycleSentence(c, text), text) {}

namespace OrganizationLifecycle {

Organization renamed(Organization organization, std::string displayName, const Clock& clock) {
    organization.displayName = std::move(displayName);
    return finished(std::move(organization), clock);
}

// Marks the organization alone; the retirement dates of its projects are not changed, so restored
// has only this one date to clear.
Organization retired(Organization organization, BridgeDate at, const Clock& clock) {
    if (!organization.retiredAt) organization.retiredAt = at;
    return finished(std::move(organization), clock);
}

Organization restored(Organization organization, const Clock& clock) {
    organization.retiredAt.reset();
    return finished(std::move(organization), clock);
}

Organization identified(Organization organization, std::string_view member, const std::optional<std::string>& person, const Clock& clock) {
    const std::string wanted = trimmedLowercased(member);
    // Takes the first member whose folded name matches. If two members differ only in case or
    // outer white space, the earlier one is changed.
    const auto found = std::find_if(organization.members.begin(), organization.members.end(),
                                    [&](const OrganizationMembership& entry) { return trimmedLowercased(entry.displayName) == wanted; });
    if (found == organization.members.end()) throw ProjectLifecycleError(ProjectLifecycleError::Case::noSuchMember, std::string(member));
    // The key groups the entries (one per computer) of one person; its case is the owner's.
    std::string key = person ? Unicode::trimmingWhitespaceAndNewlines(*person) : std::string();
    // A missing person and a blank one both arrive here as an empty key, so an empty personKey is
    // not stored. "  Desk-1 " is stored as "Desk-1", and "   " clears the key.
    if (key.empty()) {
        found->personKey.reset();
    } else {
        found->personKey = std::move(key);
    }
    return finished(std::move(organization), clock);
}

// Changes only the label. The id stays, and with it the member scopes that refer to the project,
// so no facts are needed.
Organization renamedProject(Organization organization, std::string_view project, std::string displayName, const Clock& clock) {
    projectOf(organization, project).displayName = std::move(displayName);
    return finished(std::move(organization), clock);
}

// The facts must describe the same project as the project argument; the two are not compared here.
Organization reidentifiedProject(Organization organization, std::string_view project, std::string_view newIdentifier,
                                 const ProjectLifecycleFacts& facts, const Clock& clock) {
    if (std::optional<std::string> refusal = facts.refusal(ProjectLifecycleOperation::changeIdentifier))
        throw ProjectLifecycleError(ProjectLifecycleError::Case::refused, std::move(*refusal));
    if (!AgentGrammar::isIdentifier(newIdentifier, 128))
        throw ProjectLifecycleError(ProjectLifecycleError::Case::invalidIdentifier, std::string(newIdentifier));
    // Must come before the ownership test, which would otherwise find the project itself and
    // report its own identifier as in use by another. It also comes before the lookup, so an
    // unknown project given its own id is returned unchanged without an error.
    if (OrganizationText::same(project, newIdentifier)) return organization;
    if (organization.owns(newIdentifier))
        throw ProjectLifecycleError(ProjectLifecycleError::Case::identifierInUse, std::string(newIdentifier));
    OrganizationProject& changed = projectOf(organization, project);
    // The new value is fully built from the old name and retirement date before it is assigned, so
    // reading from the element being replaced is fine.
    changed = OrganizationProject(std::string(newIdentifier), changed.displayName, changed.retiredAt);
    // Scopes refer to projects by id, so they must change together with the project. Renaming
    // "atlas" to "nova" turns the scope atlas, beta into nova, beta. The old id is still compared
    // here, after the project was overwritten, so the project argument must not view text inside
    // an organization that was moved into this call.
    for (OrganizationMembership& member : organization.members) {
        if (!member.projectScope) continue;
        for (std::string& scoped : *member.projectScope) {
            if (OrganizationText::same(scoped, project)) scoped = std::string(newIdentifier);
        }
    }
    return finished(std::move(organization), clock);
}

// Member scopes are left alone, so a later restoredProject brings the project back with the same
// members attached.
Organization retiredProject(Organization organization, std::string_view project, BridgeDate at, const Clock& clock) {
    OrganizationProject& retiring = projectOf(organization, project);
    if (!retiring.retiredAt) retiring.retiredAt = at;
    return finished(std::move(organization), clock);
}

// Restoring a project that is not retired is no error here; only updatedAt moves.
Organization restoredProject(Organization organization, std::string_view project, const Clock& clock) {
    projectOf(organization, project).retiredAt.reset();
    return finished(std::move(organization), clock);
}

Organization removedProject(Organization organization, std::string_view project, const ProjectLifecycleFacts& facts, const Clock& clock) {
    // Tested before the lookup, so a refusal is reported even when the project is not in this
    // organization.
    if (std::optional<std::string> refusal = facts.refusal(ProjectLifecycleOperation::delete_))
        throw ProjectLifecycleError(ProjectLifecycleError::Case::refused, std::move(*refusal));
    (void)projectOf(organization, project);
    // The lookup above is made only for its exception. Without it, an unknown id would erase
    // nothing and the call would look like a success.
    std::erase_if(organization.projects, [&](const OrganizationProject& owned) { return OrganizationText::same(owned.id, project); });
    // Takes the id out of each scope so that none names a project that is gone: atlas, beta
    // becomes beta when "atlas" is removed. Members without a scope have nothing to clean.
    for (OrganizationMembership& member : organization.members) {
        if (!member.projectScope) continue;
        std::erase_if(*member.projectScope, [&](const std::string& scoped) { return OrganizationText::same(scoped, project); });
    }
    return finished(std::move(organization), clock);
}

}  // namespace OrganizationLifecycle

}  // namespace vantle
