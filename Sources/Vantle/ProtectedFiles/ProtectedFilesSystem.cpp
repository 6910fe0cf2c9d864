/*
 * Connects Protected Files to this computer's stores. Small adapters turn stored entries into the
 * lines a recovery model reads, RecoveryModelCustody answers from that model under a lock, and a
 * factory builds the operation together with its engine. The custody getters reflect the last
 * applied snapshot, so a change in the stores shows only after refresh.
 */
#include "Vantle/ProtectedFiles/ProtectedFilesSystem.h"

#include "Vantle/Recovery/Phrase/PhraseRootStore.h"
#include "Vantle/Recovery/Phrase/ProjectRecipientRoster.h"
#include "Vantle/Recovery/Phrase/ProjectRootReceipt.h"
#include "Vantle/Projects/LocalOrganizationExpectations.h"
#include "VantleDeviceProtocol/GroupRegistry.h"
#include "VantleProjectProtocol/OrganizationRegistry.h"
#include "VantleRecoveryPersistence/EncryptionSafeguards.h"

namespace vantle {

std::vector<PhraseRootStatusLine> PhraseRootStoreStatuses::statuses() const {
    std::vector<PhraseRootStatusLine> lines;
    // A store object is made for each call, so the adapter itself keeps no inventory between
    // refreshes.
    for (const PhraseRootStatus& status : PhraseRootStore().statuses())
        lines.push_back({status.domainKind, status.domainIdentifier, status.rootKeyId});
    return lines;
}

std::vector<RecoveryRootReceipt> ProjectRootReceiptLines::receipts() const {
    std::vector<RecoveryRootReceipt> lines;
    for (const ProjectRootReceipt& receipt : ProjectRootReceiptStore().receipts()) lines.push_back({receipt.project, receipt.rootKeyId});
    return lines;
}

RecoveryModelCustody::RecoveryModelCustody(std::shared_ptr<RecoveryModel> model) : model_(std::move(model)) {}

std::shared_ptr<RecoveryModel> makeSystemRecoveryModel(std::shared_ptr<MainExecutor> executor) {
    // One group registry object serves both the group and the organization project lists.
    auto groups = std::make_shared<const GroupRegistry>();
    return RecoveryModel::make(std::make_shared<PhraseRootStoreStatuses>(), std::make_shared<LocalGroupProjects>(groups),
                               std::make_shared<LocalOrganizationProjects>(std::make_shared<const OrganizationRegistry>(), groups),
                               std::make_shared<ProjectRootReceiptLines>(), std::move(executor));
}

std::shared_ptr<RecoveryModelCustody> RecoveryModelCustody::system() {
    // Its own refresh is never used (refresh() below reads on the job's thread), so it needs no
    // main executor.
    return std::make_shared<RecoveryModelCustody>(makeSystemRecoveryModel(nullptr));
}

void RecoveryModelCustody::refresh() {
    // The slow reading happens before the lock is taken, so getters on the main thread wait only
    // for apply. If load throws, apply is not reached.
    const RecoveryModel::Snapshot snapshot = model_->load();
    std::lock_guard guard(lock_);
    model_->apply(snapshot);
}

std::vector<ProtectedFilesDomainRow> RecoveryModelCustody::availableDomains() const {
    std::lock_guard guard(lock_);
    std::vector<ProtectedFilesDomainRow> rows;
    // Rows are collected into a new vector under the lock, so the caller can go through them
    // without holding it.
    for (const RecoveryDomainRow& row : model_->availableDomains()) rows.push_back({row.id(), row.title, row.domain});
    return rows;
}

std::string RecoveryModelCustody::displayName(const PhraseRootDomain& domain) const {
    std::lock_guard guard(lock_);
    return model_->displayName(domain);
}

std::optional<ProjectRootCustodyState::Case> RecoveryModelCustody::custody(const PhraseRootDomain& domain) const {
    std::lock_guard guard(lock_);
    const std::optional<RecoveryDomainRow> row = model_->row(domain);
    // No value means the model has no row for the domain, which differs from a row whose custody
    // is notSetUp.
    if (!row) return std::nullopt;
    switch (row->custody.kind) {
    case RecoveryCustody::Case::awaitingRecord: return ProjectRootCustodyState::Case::awaitingRecord;
    case RecoveryCustody::Case::ready: return ProjectRootCustodyState::Case::ready;
    case RecoveryCustody::Case::mismatch: return ProjectRootCustodyState::Case::mismatch;
    case RecoveryCustody::Case::notSetUp: return ProjectRootCustodyState::Case::notSetUp;
    }
    // Reached only for a value outside the four cases. With no default label, compilers that check
    // enum switches can point out a newly added case.
    return ProjectRootCustodyState::Case::notSetUp;
}

namespace {

// The engine and what it borrows, kept together with the operation that borrows the engine.
struct SystemProtectedFiles {
    // Declaration order is construction order: entropy and materializer must exist before the
    // engine that borrows them, and the engine before the operation. Destruction runs in reverse,
    // so no borrower outlives what it refers to.
    SystemPhraseFolderEntropy entropy;
    SystemPhraseArchiveMaterializer materializer;
    PhraseFolderArchive engine{entropy, materializer};
    ProtectedFilesOperation operation{engine,
                                      std::make_shared<PhraseRootStore>(),
                                      std::make_shared<ProjectRootReceiptStore>(),
                                      std::make_shared<ProjectRecipientRosterStore>(),
                                      std::make_shared<LocalOrganizationExpectations>(OrganizationRegistry(), GroupRegistry()),
                                      std::make_shared<SystemEncryptionSafeguardFacts>()};
};

}  // namespace

std::shared_ptr<const ProtectedFilesOperation> makeSystemProtectedFilesOperation() {
    auto held = std::make_shared<SystemProtectedFiles>();
    // The aliasing constructor points at the operation but shares ownership of the whole struct,
    // so the engine, entropy and materializer live until the last copy of this pointer is gone.
    return std::shared_ptr<const ProtectedFilesOperation>(held, &held->operation);
}

}  // namespace vantle
