#include "VantleProjectProtocol/OrganizationMigration.h"

#include "VantlePlatform/ItemStore/ProtectedFolder.h"
#include "VantlePlatform/Text/Unicode.h"
#include "VantleProjectProtocol/OrganizationLifecycleJournal.h"
#include "VantleRecoveryChannel/RecoveryControlDirectory.h"
#include "VantleRecoveryChannel/RecoveryIsolationLease.h"

#include <algorithm>
#include <set>
#include <vector>

namespace vantle {

namespace {

const Party* originatorOf(const std::vector<Party>& parties) {
    const auto owner = std::find_if(parties.begin(), parties.end(), [](const Party& party) { return party.role == PartyRole::owner; });
    if (owner != parties.end()) return &*owner;
    // min_element keeps the first of equal times, so party order breaks a tie.
    const auto earliest =
        std::min_element(parties.begin(), parties.end(), [](const Party& a, const Party& b) { return a.addedAt < b.addedAt; });
    return earliest == parties.end() ? nullptr : &*earliest;
}

}  // namespace

Organization OrganizationMigration::organization(const SecretGroup& group) {
    const Party* originator = originatorOf(group.parties);
    std::vector<OrganizationMembership> members;
    members.reserve(group.parties.size());
    for (const Party& party : group.parties) {
        const OrganizationRole role = &party == originator ? OrganizationRole::admin : OrganizationRole::custodian;
        members.emplace_back(party.id, party.displayName, role, std::nullopt, std::nullopt, party.addedAt);
    }
    return Organization(group.id, group.displayName, originator != nullptr ? originator->id : std::string(),
                        {OrganizationProject(group.project, group.displayName, std::nullopt)}, std::move(members), std::nullopt,
                        group.createdAt, group.updatedAt);
}

std::size_t OrganizationMigration::reconcile(const GroupRegistry& groups, OrganizationRegistry& organizations) {
    // Every start of the app and the tool runs this, and nearly every computer has no group: the
    // groups are read first, and without one the organizations are not reached at all.
    const std::vector<SecretGroup> stored = groups.groups();
    if (stored.empty()) return 0;
    std::set<std::string> known;
    for (const Organization& existing : organizations.organizations()) known.insert(Unicode::nfc(existing.id));
    std::size_t made = 0;
    for (const SecretGroup& group : stored) {
        if (known.contains(Unicode::nfc(group.id))) continue;
        const Organization record = organization(group);
        record.validate();
        // upsert compares ids again under the lock: two starts that both missed this group store
        // the same record twice, the second in place of the first.
        organizations.upsert(record);
        known.insert(Unicode::nfc(group.id));
        ++made;
    }
    return made;
}

void OrganizationMigration::run() noexcept {
    try {
        // While a recovery run's lease stands (a restore writing the registries, or one a kill cut
        // short that the app's next start settles), nothing is made from them: an organization
        // made from a group a killed restore left would outlive that group's rollback and stop
        // every retry of the restore. The run after the lease is settled makes what is missing.
        // decision REC-14
        if (ProtectedFolder::mayHold(std::filesystem::path(RecoveryControlDirectory::parentName) /
                                     std::string(RecoveryControlDirectory::folderName) /
                                     std::string(RecoveryIsolationLeaseStore::documentName)))
            return;
        // Without a group registry file and without a change cut short there is nothing to migrate
        // or finish: two calls, not a walk of the protected folders.
        if (!ProtectedFolder::mayHold(std::filesystem::path(GroupRegistry::defaultFolder) / std::string(GroupRegistry::fileName)) &&
            !ProtectedFolder::mayHold(std::filesystem::path(OrganizationRegistry::defaultFolder) /
                                      std::string(OrganizationLifecycleJournal::fileName)))
            return;
        GroupRegistry groups;
        OrganizationRegistry organizations;
        // First, so that a deletion cut short between its two writes is finished rather than
        // its organization made again from the group left behind.
        (void)OrganizationLifecycleJournal::complete(groups, organizations);
        (void)reconcile(groups, organizations);
    } catch (...) {
        // A registry that cannot be read or written waits for a later start; the program goes on.
    }
}

}  // namespace vantle
