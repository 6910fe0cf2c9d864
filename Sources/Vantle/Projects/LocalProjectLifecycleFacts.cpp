/*
 * Builds one record of lifecycle facts for a project from the organization registry and four
 * replaceable sources. Each read has its own try block, so a failing source settles only its own
 * field and the remaining ones are still gathered. The organization's data comes first because the
 * display name, the retired state and the last-active-project test all depend on it.
 */
#include "Vantle/Projects/LocalProjectLifecycleFacts.h"

#include "Vantle/Groups/GroupCustodyStore.h"

#include <algorithm>

namespace vantle {

LocalProjectLifecycleFacts::Sources LocalProjectLifecycleFacts::installedSources() {
    Sources sources;
    sources.roots = [] { return std::vector<std::string>(); };
    sources.receipts = [](std::string_view) { return false; };
    sources.rosters = [](std::string_view) { return std::int64_t{0}; };
    // A new store is read on each call, so the list follows what is stored at that moment.
    // Repeated projects are kept because facts() counts them: three capsules for one project give
    // 3.
    sources.capsuleProjects = [] {
        std::vector<std::string> projects;
        for (const DeviceCustodyCapsule& capsule : GroupCustodyStore().capsules()) projects.push_back(capsule.descriptor.project);
        return projects;
    };
    return sources;
}

LocalProjectLifecycleFacts::LocalProjectLifecycleFacts(OrganizationRegistry organizations, Sources sources)
    : organizations_(std::move(organizations)), sources_(std::move(sources)) {}

ProjectLifecycleFacts LocalProjectLifecycleFacts::facts(std::string_view project) const {
    std::optional<Organization> owner;
    try {
        owner = organizations_.organizationOwning(project);
    } catch (...) {
        // An unreadable registry is handled like a project without an owner: the id serves as the
        // display name and the project is not reported as retired.
        owner.reset();
    }
    // Points into owner's project list, so owner must stay alive and unchanged until the last use
    // below.
    const OrganizationProject* owned = nullptr;
    if (owner) {
        const auto found = std::find_if(owner->projects.begin(), owner->projects.end(),
                                        [&](const OrganizationProject& candidate) { return candidate.id == project; });
        if (found != owner->projects.end()) owned = &*found;
    }

    ProjectLifecycleFacts facts;
    facts.project = std::string(project);
    facts.displayName = owned != nullptr ? owned->displayName : std::string(project);
    if (owner) {
        facts.organizationId = owner->id;
        facts.organizationName = owner->displayName;
    }
    facts.isRetired = owned != nullptr && owned->isRetired();
    try {
        // An unset source means no roots, while a source that throws means held; the two cases
        // must stay apart.
        const std::vector<std::string> roots = sources_.roots ? sources_.roots() : std::vector<std::string>();
        facts.hasPhraseRoot = std::find(roots.begin(), roots.end(), project) != roots.end();
    } catch (...) {
        facts.hasPhraseRoot = true;
    }
    try {
        facts.hasCustodyReceipt = sources_.receipts && sources_.receipts(project);
    } catch (...) {
        facts.hasCustodyReceipt = true;
    }
    try {
        facts.recipientCount = sources_.rosters ? sources_.rosters(project) : 0;
    } catch (...) {
        facts.recipientCount = 0;
    }
    try {
        const std::vector<std::string> capsules = sources_.capsuleProjects ? sources_.capsuleProjects() : std::vector<std::string>();
        facts.custodyCapsuleCount = std::count(capsules.begin(), capsules.end(), project);
    } catch (...) {
        facts.custodyCapsuleCount = 0;
    }
    // The project itself is one of the active ones here, so a count of 1 makes it the only one and
    // a count of 2 does not. For a retired or unowned project the field keeps its default.
    if (owner && owned != nullptr && !owned->isRetired()) facts.isOnlyActiveProjectInOrganization = owner->activeProjects().size() < 2;
    return facts;
}

}  // namespace vantle
