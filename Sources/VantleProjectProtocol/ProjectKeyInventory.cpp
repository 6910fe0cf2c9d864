#include "VantleProjectProtocol/ProjectKeyInventory.h"

#include "VantleDocuments/ProjectKeyText.h"

namespace vantle {

ProjectKeyInventory ProjectKeyInventoryBuilder::build(const ProjectKeyStore& store, OperatorCredentialInspecting& inspector,
                                                      const OperatorAuditStore& auditLog, const std::optional<std::string>& project) {
    const std::vector<OperatorAuditEntry> audit = auditLog.entries();
    std::vector<ProjectKeyRecord> selected;
    for (ProjectKeyRecord& record : store.projects())
        if (!project || ProjectKeyText::sameText(record.id, *project)) selected.push_back(std::move(record));

    ProjectKeyInventory inventory;
    if (selected.empty()) return inventory;

    std::optional<std::set<std::string>> listed;
    bool declaresKey = false;
    for (const ProjectKeyRecord& record : selected) declaresKey = declaresKey || !record.keys.empty();
    if (declaresKey) listed = inspector.storedAccounts(ProjectKeyCatalog::custodyService);

    for (const ProjectKeyRecord& record : selected) {
        ProjectKeyInventory::Project item{record.authorizedAt, record.authorizedBy, record.id, {}};
        for (const ProjectKeyEntry& entry : record.keys) {
            ProjectKeyInventory::KeyEntry key;
            key.account = entry.account;
            key.deliveryClass = entry.deliveryClass;
            key.field = entry.field;
            key.setAt = entry.setAt;
            key.setBy = entry.setBy;
            key.stored =
                listed ? listed->contains(entry.account) : inspector.status(ProjectKeyCatalog::custodyService, entry.account).stored;
            // The audit keeps the first 64 characters of a credential name, so an account is
            // matched on exactly what the audit keeps of it; a longer account still finds its
            // records.
            const std::string kept = ProjectKeyText::prefix(entry.account, OperatorAuditEntry::maximumCredentialCharacters);
            for (const OperatorAuditEntry& line : audit) {
                if (key.recentReads.size() == recentReadsPerKey) break;
                if (line.credential == kept) key.recentReads.push_back(line);
            }
            item.keys.push_back(std::move(key));
        }
        inventory.projects.push_back(std::move(item));
    }
    return inventory;
}

}  // namespace vantle
