/*
 * Edits an organization and, where the two have to agree, the group with the same id. An operation
 * finds the organization by query or by owned project, builds the edited copy in memory and only
 * then writes. If one registry changes, a plain upsert is enough; if both change, the writes run
 * inside OrganizationLifecycleJournal::carryOut, which is given both records as they were and as
 * they will be. The facts reader supplies what depends on a project, for blockers, new identifiers
 * and project deletion.
 */
#include "Vantle/Projects/OrganizationLifecycleService.h"

#include "VantlePlatform/Text/PlatformWords.h"
#include "VantlePlatform/Text/UnicodeProperties.h"
#include "VantleProjectProtocol/OrganizationLifecycleJournal.h"
#include "VantleProjectProtocol/ProjectLifecycle.h"

#include <algorithm>

namespace vantle {

namespace {

// Applied to both sides of a display name comparison, so '  Harbor Team' followed by a line break
// and 'harbor team' give the same key.
std::string serviceKey(std::string_view text) { return Unicode::lowercased(Unicode::trimmingWhitespaceAndNewlines(text)); }

// `rest` must bring its own leading space: 2 and ' recovery bundle(s)' give '2 recovery
// bundle(s)'.
std::string counted(std::int64_t count, std::string_view rest) { return std::to_string(count) + std::string(rest); }

}  // namespace

OrganizationServiceError OrganizationServiceError::noSuchOrganization(std::string query) {
    return {Case::noSuchOrganization, "No organization matches '" + query + "'"};
}

OrganizationServiceError OrganizationServiceError::noSuchProject(std::string project) {
    return {Case::noSuchProject, "No project called '" + project + "' exists on " + std::string(PlatformWords::thisComputer)};
}

OrganizationServiceError OrganizationServiceError::groupProjectPinned(std::string project, std::string organization) {
    return {Case::groupProjectPinned, project + " is the project " + organization + "'s custody records are keyed by, " +
                                          "so it cannot be removed on its own. Delete or retire the organization instead."};
}

// The clock is kept as a pointer, so a clock passed in must outlive the service.
OrganizationLifecycleService::OrganizationLifecycleService(OrganizationRegistry organizations, GroupRegistry groups,
                                                           std::shared_ptr<const ProjectLifecycleFactsReading> facts, const Clock& clock)
    : organizations_(std::move(organizations)), groups_(std::move(groups)), facts_(std::move(facts)), clock_(&clock) {
    // Built from the folder of the stored registry, so the facts and the edits concern the same
    // organizations. It has to read organizations_, since the parameter has already been moved
    // from.
    if (!facts_) facts_ = std::make_shared<LocalProjectLifecycleFacts>(OrganizationRegistry(organizations_.folder()));
}

// Three separate passes make the kind of match count before the stored order. With a first
// organization named 'North' and a second whose id is 'north', the query 'North' gives the second.
Organization OrganizationLifecycleService::resolve(std::string_view query) const {
    std::vector<Organization> all = organizations_.organizations();
    const std::string lowered = Unicode::lowercased(query);
    for (Organization& organization : all)
        if (organization.id == lowered) return std::move(organization);
    const std::string key = serviceKey(query);
    for (Organization& organization : all)
        if (serviceKey(organization.displayName) == key) return std::move(organization);
    // Here the query is neither trimmed nor lower-cased, unlike in the two passes above.
    for (Organization& organization : all)
        if (std::any_of(organization.projects.begin(), organization.projects.end(),
                        [&](const OrganizationProject& project) { return project.id == query; }))
            return std::move(organization);
    throw OrganizationServiceError::noSuchOrganization(std::string(query));
}

Organization OrganizationLifecycleService::owner(std::string_view project) const {
    for (Organization& organization : organizations_.organizations())
        if (std::any_of(organization.projects.begin(), organization.projects.end(),
                        [&](const OrganizationProject& owned) { return owned.id == project; }))
            return std::move(organization);
    throw OrganizationServiceError::noSuchProject(std::string(project));
}

// `before` stays untouched because the journal needs the old record beside the new one. Validation
// comes ahead of both writes, so a refused name leaves the two registries as they were.
Organization OrganizationLifecycleService::renameOrganization(std::string_view query, std::string displayName) {
    const Organization before = resolve(query);
    Organization renamed = before;
    renamed.displayName = displayName;
    renamed.updatedAt = clock_->now();
    renamed.validate();

    const std::optional<SecretGroup> group = groups_.group(before.id);
    std::optional<SecretGroup> regrouped;
    // `regrouped` stays empty in two cases: there is no group, or the group already carries the
    // new name. Either way one registry is left to write and the journal is not needed.
    if (group && group->displayName != displayName) {
        regrouped = *group;
        regrouped->displayName = displayName;
        regrouped->updatedAt = clock_->now();
    }
    if (!regrouped) {
        organizations_.upsert(renamed);
        return renamed;
    }
    // The order is id, group before, group after, organization before, organization after. An
    // empty optional stands for a record that does not exist on that side of the change.
    OrganizationLifecycleChange change{before.id, group, regrouped, before, renamed};
    OrganizationLifecycleJournal::carryOut(groups_, organizations_, change, [&] {
        groups_.upsert(*regrouped);
        organizations_.upsert(renamed);
    });
    return renamed;
}

Organization OrganizationLifecycleService::restoreOrganization(std::string_view query) {
    // The restored copy is computed before the write, so an exception there stores nothing. The
    // group is not touched.
    Organization restored = OrganizationLifecycle::restored(resolve(query), *clock_);
    organizations_.upsert(restored);
    return restored;
}

// The blockers are the caller's to gather, with organizationDeletionBlockers; this method trusts
// the list it is given, and an empty one lets the deletion go ahead.
void OrganizationLifecycleService::deleteOrganization(std::string_view query, const std::vector<std::string>& blockers) {
    const Organization organization = resolve(query);
    if (!blockers.empty())
        throw ProjectLifecycleError(ProjectLifecycleError::Case::refused,
                                    organization.displayName + " cannot be deleted because " + ProjectLifecycleFacts::list(blockers) +
                                        ". Retire it instead — it leaves the active list and keeps everything.");
    const std::optional<SecretGroup> group = groups_.group(organization.id);
    // Both 'after' places are empty because neither record is to remain. An organization without a
    // group passes an empty 'before' as well, and the group removal is skipped.
    OrganizationLifecycleChange change{organization.id, group, std::nullopt, organization, std::nullopt};
    OrganizationLifecycleJournal::carryOut(groups_, organizations_, change, [&] {
        organizations_.remove(organization.id);
        if (group) groups_.remove(organization.id);
    });
}

std::vector<std::string> OrganizationLifecycleService::organizationDeletionBlockers(const Organization& organization,
                                                                                    std::int64_t pairingReceipts,
                                                                                    std::int64_t recoveryBundles,
                                                                                    std::int64_t groupCapsules) const {
    std::vector<std::string> blockers;
    // Projects are taken without regard to retirement, so a retired one can still block. A project
    // with two dependencies adds one line, its name followed by both sentences; one with none adds
    // nothing.
    for (const OrganizationProject& project : organization.projects) {
        std::vector<std::string> sentences;
        for (const ProjectDependency& dependency : facts_->facts(project.id).dependencies()) sentences.push_back(dependency.sentence());
        if (!sentences.empty()) blockers.push_back(project.displayName + ": " + ProjectLifecycleFacts::list(sentences));
    }
    // The counts come from the caller, as this class reads no custody store itself. A zero adds no
    // line.
    if (groupCapsules >= 1) blockers.push_back(counted(groupCapsules, " stored recovery capsule(s) belong to it"));
    if (pairingReceipts >= 1) blockers.push_back(counted(pairingReceipts, " device confirmation(s) were recorded for it"));
    if (recoveryBundles >= 1) blockers.push_back(counted(recoveryBundles, " recovery bundle(s) were built for it"));
    return blockers;
}

// The facts are read under the old identifier, the one existing records use. The edited copy is
// made before the group is looked up, so an exception there leaves both registries unwritten.
Organization OrganizationLifecycleService::changeProjectIdentifier(std::string_view project, std::string_view newIdentifier) {
    const Organization before = owner(project);
    const ProjectLifecycleFacts facts = facts_->facts(project);
    Organization edited = OrganizationLifecycle::reidentifiedProject(before, project, newIdentifier, facts, *clock_);

    const std::optional<SecretGroup> group = groups_.group(before.id);
    // A group is keyed by a single project. If it is keyed by 'web' and the project 'api' gets a
    // new identifier, the group stays as it is and one write is enough.
    if (!group || group->project != project) {
        organizations_.upsert(edited);
        return edited;
    }
    SecretGroup rekeyed = *group;
    rekeyed.project = std::string(newIdentifier);
    rekeyed.updatedAt = clock_->now();
    OrganizationLifecycleChange change{before.id, group, rekeyed, before, edited};
    OrganizationLifecycleJournal::carryOut(groups_, organizations_, change, [&] {
        groups_.upsert(rekeyed);
        organizations_.upsert(edited);
    });
    return edited;
}

// Only the organization is written; the group keeps its key even when it is keyed by this project.
Organization OrganizationLifecycleService::retireProject(std::string_view project) {
    Organization edited = OrganizationLifecycle::retiredProject(owner(project), project, clock_->now(), *clock_);
    organizations_.upsert(edited);
    return edited;
}

Organization OrganizationLifecycleService::deleteProject(std::string_view project) {
    const Organization organization = owner(project);
    // Removing this project would leave the group keyed by a project its organization no longer
    // has.
    if (const std::optional<SecretGroup> group = groups_.group(organization.id); group && group->project == project)
        throw OrganizationServiceError::groupProjectPinned(std::string(project), organization.displayName);
    Organization edited = OrganizationLifecycle::removedProject(organization, project, facts_->facts(project), *clock_);
    organizations_.upsert(edited);
    return edited;
}

}  // namespace vantle
