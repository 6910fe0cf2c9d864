#pragma once

// What the Protected Files window runs on in the app: this computer's own stores. The custody it
// reads is a recovery model of the window's own (separate from the Recovery window's), over the
// phrase root store's value-free inventory, the local projects and organizations and the recorded
// root receipts; the operation is the archive engine over the system's entropy and materializer,
// the phrase root store, the receipt and roster stores in their default folders, the local
// organizations' custodian expectations and the system's safeguard facts.

#include "Vantle/ProtectedFiles/ProtectedFilesModel.h"
#include "Vantle/Recovery/Window/RecoveryModel.h"

#include <memory>
#include <mutex>

namespace vantle {

// The phrase root store's inventory, as a recovery model reads it.
class PhraseRootStoreStatuses final : public RecoveryPhraseStatusReading {
public:
    std::vector<PhraseRootStatusLine> statuses() const override;
};

// The root key ids the projects' custodians recorded, from the default receipt store.
class ProjectRootReceiptLines final : public RecoveryReceiptReading {
public:
    std::vector<RecoveryRootReceipt> receipts() const override;
};

// A recovery model over this computer's phrase root store, group and organization registries and
// recorded receipts; its refresh hands its read to `executor`.
std::shared_ptr<RecoveryModel> makeSystemRecoveryModel(std::shared_ptr<MainExecutor> executor);

// A recovery model's rows as the Protected Files model asks for them. refresh() reads the sources
// on the calling (background) thread and applies the read under a lock, so the main thread's
// reads never see a half-applied refresh.
class RecoveryModelCustody final : public ProtectedFilesCustody {
public:
    explicit RecoveryModelCustody(std::shared_ptr<RecoveryModel> model);
    // Over this computer's phrase root store, group and organization registries and receipts.
    static std::shared_ptr<RecoveryModelCustody> system();

    void refresh() override;
    std::vector<ProtectedFilesDomainRow> availableDomains() const override;
    std::string displayName(const PhraseRootDomain& domain) const override;
    std::optional<ProjectRootCustodyState::Case> custody(const PhraseRootDomain& domain) const override;

private:
    mutable std::mutex lock_;
    std::shared_ptr<RecoveryModel> model_;
};

// The window's default operation; the engine it borrows lives as long as the operation.
std::shared_ptr<const ProtectedFilesOperation> makeSystemProtectedFilesOperation();

}  // namespace vantle
