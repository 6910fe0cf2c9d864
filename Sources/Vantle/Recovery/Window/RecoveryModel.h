#pragma once

// The model behind the Recovery window: one row for the person's own Recovery Phrase and one for
// each local project, each saying whether this computer holds a phrase root for the domain and
// whether it matches the root the project's custodians recorded; the project rows grouped by
// organization; and from them the window's overall sentence, the rows that need the person, the
// candidates for recording an existing phrase and the check codes two computers read out to each
// other. It never holds a phrase or a root: only root key ids ("sha256:" digests) and codes.
//
// The model lives on the main thread. refresh() reads its four sources on a worker thread and
// applies what it read back on the main executor, so a read through the broker never stalls the
// window. Every completed read is applied: the last to finish wins. The window refreshes again when
// the control model's ceremony ends (active goes from true to false), or at once when begin started
// none.

#include "Vantle/Recovery/Window/RecoveryCheckCode.h"
#include "Vantle/Recovery/Window/RecoveryFailure.h"
#include "VantleRecoveryProtocol/PhraseRootDomain.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

class MainExecutor;
class GroupRegistry;
class OrganizationRegistry;

// One value-free line of the phrase-root inventory, as the root store lists it.
struct PhraseRootStatusLine {
    std::string domainKind;
    std::string domainIdentifier;
    std::string rootKeyId;
};

// The root key id a project's custodians recorded.
struct RecoveryRootReceipt {
    std::string project;
    std::string rootKeyId;
};

// What comparing this computer's root with the recorded one gives.
struct RecoveryCustody {
    enum class Case { awaitingRecord, ready, mismatch, notSetUp };
    Case kind = Case::notSetUp;
    std::optional<std::string> local;     // ready, mismatch
    std::optional<std::string> expected;  // awaitingRecord, mismatch

    static RecoveryCustody ready(std::string local) { return {Case::ready, std::move(local), std::nullopt}; }
    static RecoveryCustody awaitingRecord(std::string expected) { return {Case::awaitingRecord, std::nullopt, std::move(expected)}; }
    static RecoveryCustody mismatch(std::string local, std::string expected) {
        return {Case::mismatch, std::move(local), std::move(expected)};
    }
    // The root held here, for ready and mismatch.
    bool holdsLocalRoot() const noexcept { return kind == Case::ready || kind == Case::mismatch; }
    friend bool operator==(const RecoveryCustody&, const RecoveryCustody&) = default;
};

// The four sources. Each read may throw; refresh() says what a failure means.
class RecoveryPhraseStatusReading {
public:
    virtual ~RecoveryPhraseStatusReading() = default;
    virtual std::vector<PhraseRootStatusLine> statuses() const = 0;
};

struct RecoveryLocalProject {
    std::string identifier;
    std::string displayName;
    std::size_t partyCount = 0;
    bool isRetired = false;
};

struct RecoveryLocalOrganization {
    std::string id;
    std::string displayName;
    std::vector<RecoveryLocalProject> projects;
    bool isRetired = false;
};

class RecoveryProjectListing {
public:
    virtual ~RecoveryProjectListing() = default;
    virtual std::vector<RecoveryLocalProject> localProjects() const = 0;
};

class RecoveryOrganizationListing {
public:
    virtual ~RecoveryOrganizationListing() = default;
    virtual std::vector<RecoveryLocalOrganization> localOrganizations() const = 0;
};

class RecoveryReceiptReading {
public:
    virtual ~RecoveryReceiptReading() = default;
    virtual std::vector<RecoveryRootReceipt> receipts() const = 0;
};

// The projects of the group registry, one entry a project (registry errors are thrown).
class LocalGroupProjects final : public RecoveryProjectListing {
public:
    explicit LocalGroupProjects(std::shared_ptr<const GroupRegistry> registry) : registry_(std::move(registry)) {}
    std::vector<RecoveryLocalProject> localProjects() const override;

private:
    std::shared_ptr<const GroupRegistry> registry_;
};

// The organizations of the organization registry (or, with none there, those the groups would
// migrate to), with each project's party count; registry errors count as nothing.
class LocalOrganizationProjects final : public RecoveryOrganizationListing {
public:
    LocalOrganizationProjects(std::shared_ptr<const OrganizationRegistry> organizations, std::shared_ptr<const GroupRegistry> groups)
        : organizations_(std::move(organizations)), groups_(std::move(groups)) {}
    std::vector<RecoveryLocalOrganization> localOrganizations() const override;

private:
    std::shared_ptr<const OrganizationRegistry> organizations_;
    std::shared_ptr<const GroupRegistry> groups_;
};

struct RecoveryDomainRow {
    PhraseRootDomain domain = PhraseRootDomain::personal();
    std::string title;
    RecoveryCustody custody;
    bool mayCreate = false;
    bool isRetired = false;
    std::optional<std::string> organizationName;

    // "personal", or "project:" and the identifier.
    std::string id() const { return domain.storageAccount(); }
    // -1 when retired; else mismatch 3, awaiting record 2, not set up 1, ready 0.
    int attention() const noexcept;
    // What the row's quiet line ends in: "Retired", "Record existing phrase", "Ready",
    // "Phrase mismatch" or "Not set up".
    std::string_view statusText() const noexcept;
    friend bool operator==(const RecoveryDomainRow&, const RecoveryDomainRow&) = default;
};

struct RecoveryOrganizationRow {
    std::string id;
    std::string title;
    std::vector<RecoveryDomainRow> projectRows;
    bool isRetired = false;

    int attention() const noexcept;
    friend bool operator==(const RecoveryOrganizationRow&, const RecoveryOrganizationRow&) = default;
};

struct RecoveryVerdict {
    enum class Case { unknown, notSetUp, recoverable, needsAttention };
    Case kind = Case::unknown;
    std::size_t count = 0;  // needsAttention

    std::string headline() const;
    friend bool operator==(const RecoveryVerdict&, const RecoveryVerdict&) = default;
};

struct RecoveryCheckCodeRow {
    std::string title;
    std::string code;
    friend bool operator==(const RecoveryCheckCodeRow&, const RecoveryCheckCodeRow&) = default;
};

class RecoveryModel : public std::enable_shared_from_this<RecoveryModel> {
public:
    static constexpr std::string_view personalTitle = "Your Recovery Phrase";
    // Beside "Set Up Personal Recovery…": a second setup gives new words and a new vault.
    static constexpr std::string_view personalRenewalNote =
        "Setting up personal recovery again gives new words and new backup folders. The earlier words stop working for "
        "this computer's backup: they open only the earlier backup folders, which you can then remove.";

    static std::shared_ptr<RecoveryModel> make(std::shared_ptr<const RecoveryPhraseStatusReading> inventory,
                                               std::shared_ptr<const RecoveryProjectListing> projects,
                                               std::shared_ptr<const RecoveryOrganizationListing> organizations,
                                               std::shared_ptr<const RecoveryReceiptReading> receipts,
                                               std::shared_ptr<MainExecutor> executor);

    // Reads every source on a worker thread, then on the main executor republishes the rows and
    // calls `done`. Never fails; the last read to finish wins.
    void refresh(std::function<void()> done = {});

    const RecoveryDomainRow& personalRow() const noexcept { return personalRow_; }
    const std::vector<RecoveryDomainRow>& projectRows() const noexcept { return projectRows_; }
    const std::vector<RecoveryOrganizationRow>& organizationRows() const noexcept { return organizationRows_; }
    const std::optional<RecoveryFailure>& inventoryFailure() const noexcept { return inventoryFailure_; }

    // "Personal" for the personal domain; a project row's title; else the identifier.
    std::string displayName(const PhraseRootDomain& domain) const;
    std::optional<RecoveryDomainRow> row(const PhraseRootDomain& domain) const;

    std::vector<RecoveryDomainRow> availableDomains() const;
    std::vector<RecoveryDomainRow> ungroupedProjectRows() const;
    std::vector<RecoveryDomainRow> exceptionRows() const;
    RecoveryVerdict verdict() const;
    std::vector<RecoveryOrganizationRow> organizationSections() const;
    std::vector<RecoveryDomainRow> unownedSectionRows() const;
    std::vector<RecoveryDomainRow> retiredRows() const;
    std::vector<RecoveryDomainRow> domainsWithoutLocalRoot() const;
    std::vector<RecoveryCheckCodeRow> checkCodeRows() const;

    // Higher attention first, then titles in the reader's order, stable.
    static std::vector<RecoveryDomainRow> ordered(std::vector<RecoveryDomainRow> rows);

    // Told after each republication, on the main thread.
    void addObserver(std::function<void()> observer) { observers_.push_back(std::move(observer)); }

    // What one read of the sources gave; refresh() applies it. Public so a caller on the main
    // thread can apply a read it made itself.
    struct Snapshot {
        std::optional<std::vector<PhraseRootStatusLine>> statuses;
        std::optional<std::string> statusesError;
        std::vector<RecoveryLocalProject> projects;
        std::vector<RecoveryLocalOrganization> organizations;
        std::vector<RecoveryRootReceipt> receipts;
    };
    Snapshot load() const;
    void apply(const Snapshot& snapshot);

private:
    RecoveryModel(std::shared_ptr<const RecoveryPhraseStatusReading> inventory, std::shared_ptr<const RecoveryProjectListing> projects,
                  std::shared_ptr<const RecoveryOrganizationListing> organizations, std::shared_ptr<const RecoveryReceiptReading> receipts,
                  std::shared_ptr<MainExecutor> executor);

    RecoveryDomainRow personalRow_;
    std::vector<RecoveryDomainRow> projectRows_;
    std::vector<RecoveryOrganizationRow> organizationRows_;
    std::optional<RecoveryFailure> inventoryFailure_;
    std::shared_ptr<const RecoveryPhraseStatusReading> inventory_;
    std::shared_ptr<const RecoveryProjectListing> projects_;
    std::shared_ptr<const RecoveryOrganizationListing> organizations_;
    std::shared_ptr<const RecoveryReceiptReading> receipts_;
    std::shared_ptr<MainExecutor> executor_;
    std::vector<std::function<void()>> observers_;
};

}  // namespace vantle
