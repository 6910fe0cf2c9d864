#pragma once

// The one place where an organization is renamed, restored or deleted and where a project of an
// organization gets a new identifier, is retired or is deleted: it keeps the organization
// registry and the group registry (an organization and its group share one id) in step. It asks
// for no device-owner authentication; its callers do that first where a change needs it.
//
// A change that writes both registries is carried out through OrganizationLifecycleJournal, so a
// process killed between the two writes leaves a record the next start finishes: the pair is
// never left half changed. A write that fails (rather than a process that dies) leaves what the
// writes before it made, as the error reports.
//
// Every operation reads the registries afresh and keeps no state; no lock is held across the
// steps of one operation, so another writer's change between the read and the write is replaced
// (the last writer wins).

#include "Vantle/Projects/LocalProjectLifecycleFacts.h"
#include "VantleDeviceProtocol/GroupRegistry.h"
#include "VantlePlatform/Base/Clock.h"
#include "VantlePlatform/Base/Error.h"
#include "VantleProjectProtocol/OrganizationRegistry.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

enum class OrganizationServiceErrorCase { noSuchOrganization, noSuchProject, groupProjectPinned };

class OrganizationServiceError : public CaseError<OrganizationServiceErrorCase> {  // `OrganizationLifecycleService.ServiceError`
public:
    static OrganizationServiceError noSuchOrganization(std::string query);
    static OrganizationServiceError noSuchProject(std::string project);
    static OrganizationServiceError groupProjectPinned(std::string project, std::string organization);

private:
    OrganizationServiceError(Case c, const std::string& sentence) : CaseError(c, sentence) {}
};

class OrganizationLifecycleService {
public:
    OrganizationLifecycleService(OrganizationRegistry organizations, GroupRegistry groups,
                                 std::shared_ptr<const ProjectLifecycleFactsReading> facts = nullptr, const Clock& clock = Clock::system());

    OrganizationRegistry& organizations() noexcept { return organizations_; }
    GroupRegistry& groups() noexcept { return groups_; }
    const ProjectLifecycleFactsReading& facts() const noexcept { return *facts_; }

    // In stored order, the first organization whose id is the query lower-cased, else whose
    // display name matches (both trimmed and lower-cased), else that owns a project of exactly
    // this identifier; else noSuchOrganization.
    Organization resolve(std::string_view query) const;
    // The new name as given; the group of the same id takes it too when its name differs (the
    // group is written first).
    Organization renameOrganization(std::string_view query, std::string displayName);
    Organization restoreOrganization(std::string_view query);
    // Refused (ProjectLifecycleError::refused) while `blockers` names anything; else the
    // organization and then the group of the same id are removed.
    void deleteOrganization(std::string_view query, const std::vector<std::string>& blockers);
    // Sentences naming what still depends on the organization, empty when nothing does: a line
    // per project with dependencies, then capsules, device confirmations, recovery bundles.
    std::vector<std::string> organizationDeletionBlockers(const Organization& organization, std::int64_t pairingReceipts,
                                                          std::int64_t recoveryBundles, std::int64_t groupCapsules) const;
    // The group keyed by the old identifier follows it (written first).
    Organization changeProjectIdentifier(std::string_view project, std::string_view newIdentifier);
    Organization retireProject(std::string_view project);
    // Refused for the project the organization's group is keyed by, before any fact is read.
    Organization deleteProject(std::string_view project);

    // The organization owning the project (retired ones too), or noSuchProject.
    Organization owner(std::string_view project) const;

private:
    OrganizationRegistry organizations_;
    GroupRegistry groups_;
    std::shared_ptr<const ProjectLifecycleFactsReading> facts_;
    const Clock* clock_;
};

}  // namespace vantle
