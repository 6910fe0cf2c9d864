#include "VantleProjectProtocol/ProjectKeyInventory.h"

#include "VantleDocuments/ProjectKeyText.h"

namespace vantle {

ProjectKeyInventory ProjectKeyInventoryBuilder::build(const ProjectKeyStore& store, OperatorCredentialInspecting& inspector,
                                                      const OperatorAuditStore& auditLog, const std::optional<std::string>& project) {
    // Every line the file holds, beyond the newest hundred too, and its counts from the same read:
    // each of a key's reads is shown or counted, however many other lines came after it.
    const OperatorAuditContents contents = auditLog.contents();
    const std::vector<OperatorAuditEntry>& audit = contents.entries;
    std::vector<ProjectKeyRecord> selected;
    for (ProjectKeyRecord& record : store.projects())
        if (!project || ProjectKeyText::sameText(record.id, *project)) selected.push_back(std::move(record));

    ProjectKeyInventory inventory;
    if (selected.empty()) return inventory;
    if (const OperatorAuditTrimmed* merged = contents.summary.merged()) inventory.mergedEarlierReads = merged->sentence();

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
            if (const OperatorAuditTrimmed* trimmed = contents.summary.trimmedOf(kept)) key.earlierReads = trimmed->sentence();
            item.keys.push_back(std::move(key));
        }
        inventory.projects.push_back(std::move(item));
    }
    return inventory;
}

}  // namespace vantle
