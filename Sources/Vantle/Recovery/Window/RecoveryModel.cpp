/*
 * Joins the phrase roots recorded on this device, the receipts that name a project's root, and the
 * local projects with their organizations into rows with a custody state. refresh() takes a
 * Snapshot through load() on a worker and posts it to the executor, where apply() rebuilds the
 * rows and then runs the observers. The other queries derive their lists and the verdict from the
 * rows apply() left, without reading a source again. The lists meant for display put the rows with
 * the highest attention() first.
 */
#include "Vantle/Recovery/Window/RecoveryModel.h"

#include "VantleDeviceProtocol/GroupRegistry.h"
#include "VantlePlatform/Base/Error.h"
#include "VantlePlatform/Process/MainExecutor.h"
#include "VantlePlatform/Text/PlatformWords.h"
#include "VantlePlatform/Text/Unicode.h"
#include "VantleProjectProtocol/OrganizationMigration.h"
#include "VantleProjectProtocol/OrganizationRegistry.h"

#include <algorithm>
#include <exception>
#include <map>
#include <set>
#include <thread>

namespace vantle {

namespace {

bool titleLess(const std::string& a, const std::string& b) { return Unicode::compareIgnoringCase(a, b) < 0; }

template <typename Rows>
void sortByTitle(Rows& rows) {
    // The sort is stable, so titles that differ just in case keep the order in which they came.
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return titleLess(a.displayName, b.displayName); });
}

}  // namespace

// The rank behind the sorting: a higher one comes first. Retired rows get -1 whatever their
// custody, which puts them even after the ready ones at 0.
int RecoveryDomainRow::attention() const noexcept {
    if (isRetired) return -1;
    switch (custody.kind) {
    case RecoveryCustody::Case::mismatch: return 3;
    case RecoveryCustody::Case::awaitingRecord: return 2;
    case RecoveryCustody::Case::notSetUp: return 1;
    case RecoveryCustody::Case::ready: return 0;
    }
    return 0;
}

std::string_view RecoveryDomainRow::statusText() const noexcept {
    if (isRetired) return "Retired";
    switch (custody.kind) {
    case RecoveryCustody::Case::awaitingRecord: return "Record existing phrase";
    case RecoveryCustody::Case::ready: return "Ready";
    case RecoveryCustody::Case::mismatch: return "Phrase mismatch";
    case RecoveryCustody::Case::notSetUp: return "Not set up";
    }
    return "Not set up";
}

// The highest rank among the rows. The first row replaces the starting 0, so an organization with
// nothing but retired rows gives -1; one without rows gives 0.
int RecoveryOrganizationRow::attention() const noexcept {
    int highest = 0;
    bool any = false;
    for (const RecoveryDomainRow& row : projectRows) {
        highest = any ? std::max(highest, row.attention()) : row.attention();
        any = true;
    }
    return any ? highest : 0;
}

std::string RecoveryVerdict::headline() const {
    switch (kind) {
    case Case::unknown: return "Vantle cannot tell whether " + std::string(PlatformWords::thisComputer) + " can recover";
    case Case::notSetUp: return "Recovery is not set up on " + std::string(PlatformWords::thisComputer);
    case Case::recoverable: return "Your files are recoverable";
    case Case::needsAttention: return count == 1 ? "1 thing needs you" : std::to_string(count) + " things need you";
    }
    return {};
}

// Several groups can belong to one project and become one entry, which keeps the first group's
// name and the largest party count. Groups of 1 and 3 parties give 3, and apply() then does not
// offer to create a phrase, because it asks for exactly one party.
std::vector<RecoveryLocalProject> LocalGroupProjects::localProjects() const {
    std::vector<RecoveryLocalProject> projects;
    for (const SecretGroup& group : registry_->groups()) {
        auto found = std::find_if(projects.begin(), projects.end(), [&](const auto& p) { return p.identifier == group.project; });
        if (found == projects.end()) {
            projects.push_back({group.project, group.displayName, group.parties.size(), false});
        } else {
            found->partyCount = std::max(found->partyCount, group.parties.size());
        }
    }
    sortByTitle(projects);
    return projects;
}

std::vector<RecoveryLocalOrganization> LocalOrganizationProjects::localOrganizations() const {
    // A failure to read the groups counts as no groups, so the organizations that were read are
    // still listed.
    auto readGroups = [this] {
        try {
            return groups_->groups();
        } catch (...) {
            return std::vector<SecretGroup>{};
        }
    };
    std::vector<Organization> records;
    try {
        records = organizations_->organizations();
    } catch (...) {
        records.clear();
    }
    // Only when no organization record could be had are organizations derived from the groups; a
    // single record is enough to turn this off.
    if (records.empty())
        for (const SecretGroup& group : readGroups()) records.push_back(OrganizationMigration::organization(group));
    std::map<std::string, std::size_t> partiesByGroup;
    for (const SecretGroup& group : readGroups()) partiesByGroup.emplace(group.id, group.parties.size());

    std::vector<RecoveryLocalOrganization> result;
    for (const Organization& record : records) {
        RecoveryLocalOrganization organization{record.id, record.displayName, {}, record.isRetired()};
        auto parties = partiesByGroup.find(record.id);
        // A group with the same id as the organization decides the party count; without one, the
        // number of members stands in. The count applies to every project of the organization.
        const std::size_t partyCount = parties != partiesByGroup.end() ? parties->second : record.members.size();
        // A retired organization retires its projects too, even those not marked so themselves.
        for (const OrganizationProject& project : record.projects)
            organization.projects.push_back({project.id, project.displayName, partyCount, project.isRetired() || record.isRetired()});
        result.push_back(std::move(organization));
    }
    sortByTitle(result);
    return result;
}

std::shared_ptr<RecoveryModel> RecoveryModel::make(std::shared_ptr<const RecoveryPhraseStatusReading> inventory,
                                                   std::shared_ptr<const RecoveryProjectListing> projects,
                                                   std::shared_ptr<const RecoveryOrganizationListing> organizations,
                                                   std::shared_ptr<const RecoveryReceiptReading> receipts,
                                                   std::shared_ptr<MainExecutor> executor) {
    return std::shared_ptr<RecoveryModel>(
        new RecoveryModel(std::move(inventory), std::move(projects), std::move(organizations), std::move(receipts), std::move(executor)));
}

RecoveryModel::RecoveryModel(std::shared_ptr<const RecoveryPhraseStatusReading> inventory,
                             std::shared_ptr<const RecoveryProjectListing> projects,
                             std::shared_ptr<const RecoveryOrganizationListing> organizations,
                             std::shared_ptr<const RecoveryReceiptReading> receipts, std::shared_ptr<MainExecutor> executor)
    : inventory_(std::move(inventory)), projects_(std::move(projects)), organizations_(std::move(organizations)),
      receipts_(std::move(receipts)), executor_(std::move(executor)) {
    // Gives the personal row its title and lets it be created before the first apply() has run.
    personalRow_.title = std::string(personalTitle);
    personalRow_.mayCreate = true;
}

// Fills a Snapshot without changing the model, which lets it run on the worker. Each source has
// its own try block, so one that fails leaves the others usable. Only a failed status read is
// passed on as an error, because the verdict depends on it; the other lists just become empty.
RecoveryModel::Snapshot RecoveryModel::load() const {
    Snapshot snapshot;
    try {
        snapshot.statuses = inventory_->statuses();
    } catch (...) {
        snapshot.statusesError = describe(std::current_exception(), "Unknown error");
    }
    try {
        snapshot.projects = projects_->localProjects();
    } catch (...) {
        snapshot.projects.clear();
    }
    try {
        snapshot.organizations = organizations_->localOrganizations();
    } catch (...) {
        snapshot.organizations.clear();
    }
    try {
        snapshot.receipts = receipts_->receipts();
    } catch (...) {
        snapshot.receipts.clear();
    }
    return snapshot;
}

void RecoveryModel::refresh(std::function<void()> done) {
    std::weak_ptr<RecoveryModel> weak = weak_from_this();
    // The sources are copied into the worker, so the read outlives nothing it needs.
    std::thread([weak, executor = executor_, inventory = inventory_, projects = projects_, organizations = organizations_,
                 receipts = receipts_, done = std::move(done)]() mutable {
        // The strong reference keeps the model alive during load() and is given up before the
        // result is posted, so a queued task does not hold the model.
        auto self = weak.lock();
        if (!self) return;
        Snapshot snapshot = self->load();
        self.reset();
        if (!executor) return;
        executor->post([weak, snapshot = std::move(snapshot), done = std::move(done)] {
            // apply() runs on the executor, where the rows are replaced. If the model has gone
            // meanwhile, the snapshot is dropped and done is still called.
            if (auto model = weak.lock()) model->apply(snapshot);
            if (done) done();
        });
    }).detach();
}

void RecoveryModel::apply(const Snapshot& snapshot) {
    // Roots by account; the later status wins.
    std::map<std::string, std::string> roots;
    // After a failed read roots stays empty, so a project with a receipt shows as awaiting its
    // record even if the device holds its root. The failure set here makes verdict() answer
    // unknown before it looks at the rows.
    if (!snapshot.statuses) {
        inventoryFailure_ = RecoveryFailure{"Vantle could not read " + std::string(PlatformWords::thisComputers) +
                                                " Recovery Phrase records, so the list below may be incomplete.",
                                            snapshot.statusesError};
    } else {
        inventoryFailure_.reset();
        // The keys must have the form that storageAccount() gives for the lookup below, "personal"
        // or "project:" and the identifier; otherwise a root would not be found for its project.
        for (const PhraseRootStatusLine& status : *snapshot.statuses)
            roots[status.domainKind == "personal" ? std::string("personal") : "project:" + status.domainIdentifier] = status.rootKeyId;
    }
    // Receipts by project; the first wins.
    std::map<std::string, std::string> receipts;
    for (const RecoveryRootReceipt& receipt : snapshot.receipts) receipts.emplace(receipt.project, receipt.rootKeyId);

    RecoveryDomainRow personal;
    personal.title = std::string(personalTitle);
    if (auto found = roots.find("personal"); found != roots.end()) {
        personal.custody = RecoveryCustody::ready(found->second);
        personal.mayCreate = false;
    } else {
        personal.mayCreate = true;
    }
    personalRow_ = personal;

    // Serves twice: it names the organization of a row, and it tells which projects are already
    // listed. emplace keeps the first organization when two contain the same project.
    std::map<std::string, std::string> organizationNames;
    for (const RecoveryLocalOrganization& organization : snapshot.organizations)
        for (const RecoveryLocalProject& project : organization.projects)
            organizationNames.emplace(project.identifier, organization.displayName);

    std::vector<RecoveryLocalProject> projects;
    for (const RecoveryLocalOrganization& organization : snapshot.organizations)
        projects.insert(projects.end(), organization.projects.begin(), organization.projects.end());
    // A project known from both sources is taken from its organization, whose entry carries the
    // retired mark and party count; the plain listing adds the rest.
    for (const RecoveryLocalProject& project : snapshot.projects)
        if (!organizationNames.contains(project.identifier)) projects.push_back(project);
    sortByTitle(projects);

    std::vector<RecoveryDomainRow> rows;
    for (const RecoveryLocalProject& project : projects) {
        // An identifier that cannot form a domain is left out before one is constructed from it.
        if (!PhraseRootDomain::validProject(project.identifier)) continue;
        RecoveryDomainRow row;
        row.domain = PhraseRootDomain(project.identifier);
        auto local = roots.find(row.domain.storageAccount());
        auto receipt = receipts.find(project.identifier);
        // The receipt is compared with the local root. Receipt A and no root gives
        // awaitingRecord(A), receipt A and root A gives ready(A), and receipt A and root B gives
        // mismatch(B, A). Without a receipt there is nothing to contradict a local root, so it is
        // ready.
        if (receipt != receipts.end()) {
            if (local == roots.end())
                row.custody = RecoveryCustody::awaitingRecord(receipt->second);
            else if (local->second == receipt->second)
                row.custody = RecoveryCustody::ready(local->second);
            else
                row.custody = RecoveryCustody::mismatch(local->second, receipt->second);
        } else if (local != roots.end()) {
            row.custody = RecoveryCustody::ready(local->second);
        }
        // Creation is offered only for a live project with one party and neither root nor receipt.
        // With a receipt there is already a root elsewhere to record, and a new one would not
        // match it.
        row.mayCreate = row.custody.kind == RecoveryCustody::Case::notSetUp && !project.isRetired && project.partyCount == 1;
        row.title = project.displayName;
        row.isRetired = project.isRetired;
        if (auto name = organizationNames.find(project.identifier); name != organizationNames.end()) row.organizationName = name->second;
        rows.push_back(std::move(row));
    }
    projectRows_ = rows;

    // The pointers refer to elements of projectRows_, so it has to be assigned before this and
    // must not change until the rows have been copied out below.
    std::map<std::string, const RecoveryDomainRow*> byProject;
    for (const RecoveryDomainRow& row : projectRows_) byProject.emplace(row.domain.identifier(), &row);
    std::vector<RecoveryOrganizationRow> organizationRows;
    for (const RecoveryLocalOrganization& organization : snapshot.organizations) {
        std::vector<RecoveryDomainRow> collected;
        for (const RecoveryLocalProject& project : organization.projects)
            if (auto found = byProject.find(project.identifier); found != byProject.end()) collected.push_back(*found->second);
        // An organization left without a row, for example because its identifiers were all
        // invalid, gets no section.
        if (collected.empty()) continue;
        organizationRows.push_back({organization.id, organization.displayName, ordered(std::move(collected)), organization.isRetired});
    }
    organizationRows_ = std::move(organizationRows);

    // Runs over a copy of the list, so an observer that adds another one does not invalidate the
    // iteration. All rows are already in place by now.
    for (const auto& observer : std::vector<std::function<void()>>(observers_)) observer();
}

// Falls back to the bare identifier for a project without a row, such as one that is no longer
// listed.
std::string RecoveryModel::displayName(const PhraseRootDomain& domain) const {
    if (domain.kind() == PhraseRootDomain::Kind::personal) return "Personal";
    if (auto found = row(domain)) return found->title;
    return domain.identifier();
}

std::optional<RecoveryDomainRow> RecoveryModel::row(const PhraseRootDomain& domain) const {
    if (domain.kind() == PhraseRootDomain::Kind::personal) return personalRow_;
    for (const RecoveryDomainRow& row : projectRows_)
        if (row.domain == domain) return row;
    return std::nullopt;
}

// Personal first if it is ready, then the projects in the title order apply() gave them. A
// mismatch is left out although it holds a local root.
std::vector<RecoveryDomainRow> RecoveryModel::availableDomains() const {
    std::vector<RecoveryDomainRow> rows;
    auto keep = [&](const RecoveryDomainRow& row) {
        if (row.custody.kind == RecoveryCustody::Case::ready && !row.isRetired) rows.push_back(row);
    };
    keep(personalRow_);
    for (const RecoveryDomainRow& row : projectRows_) keep(row);
    return rows;
}

// Works from the ids collected in the organization rows, so a project appears either in a section
// or here, not in both.
std::vector<RecoveryDomainRow> RecoveryModel::ungroupedProjectRows() const {
    std::set<std::string> grouped;
    for (const RecoveryOrganizationRow& organization : organizationRows_)
        for (const RecoveryDomainRow& row : organization.projectRows) grouped.insert(row.id());
    std::vector<RecoveryDomainRow> rows;
    for (const RecoveryDomainRow& row : projectRows_)
        if (!grouped.contains(row.id())) rows.push_back(row);
    return rows;
}

std::vector<RecoveryDomainRow> RecoveryModel::exceptionRows() const {
    std::vector<std::pair<bool, RecoveryDomainRow>> rows;  // (is personal, row)
    auto keep = [](const RecoveryDomainRow& row) { return !row.isRetired && row.custody.kind != RecoveryCustody::Case::ready; };
    for (const RecoveryDomainRow& row : projectRows_)
        if (keep(row)) rows.emplace_back(false, row);
    if (keep(personalRow_)) rows.emplace_back(true, personalRow_);
    // Attention decides first, then personal before projects, then the title. A mismatched project
    // (3), personal not set up (1) and project "Alpha" not set up (1) come out in that order,
    // although "Alpha" may sort before the personal title.
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
        if (a.second.attention() != b.second.attention()) return a.second.attention() > b.second.attention();
        if (a.first != b.first) return a.first;
        return titleLess(a.second.title, b.second.title);
    });
    std::vector<RecoveryDomainRow> result;
    for (auto& entry : rows) result.push_back(std::move(entry.second));
    return result;
}

// The order of the tests matters. An unread inventory says nothing about roots, so it comes first;
// a device without any root is not set up, however many rows await a record. Only then do
// exceptions count: personal ready and one live project not set up gives needsAttention with 1.
RecoveryVerdict RecoveryModel::verdict() const {
    if (inventoryFailure_) return {RecoveryVerdict::Case::unknown, 0};
    const bool anyRoot = personalRow_.custody.holdsLocalRoot() || std::any_of(projectRows_.begin(), projectRows_.end(),
                                                                              [](const auto& row) { return row.custody.holdsLocalRoot(); });
    if (!anyRoot) return {RecoveryVerdict::Case::notSetUp, 0};
    const std::size_t exceptions = exceptionRows().size();
    if (exceptions == 0) return {RecoveryVerdict::Case::recoverable, 0};
    return {RecoveryVerdict::Case::needsAttention, exceptions};
}

std::vector<RecoveryOrganizationRow> RecoveryModel::organizationSections() const {
    std::vector<RecoveryOrganizationRow> sections;
    for (const RecoveryOrganizationRow& organization : organizationRows_) {
        if (organization.isRetired) continue;
        RecoveryOrganizationRow section = organization;
        // Retired rows go before the sorting below, so attention() ranks a section by what it
        // shows. The work is done on a copy; organizationRows_ keeps them.
        std::erase_if(section.projectRows, [](const auto& row) { return row.isRetired; });
        if (!section.projectRows.empty()) sections.push_back(std::move(section));
    }
    std::stable_sort(sections.begin(), sections.end(), [](const auto& a, const auto& b) {
        if (a.attention() != b.attention()) return a.attention() > b.attention();
        return titleLess(a.title, b.title);
    });
    return sections;
}

std::vector<RecoveryDomainRow> RecoveryModel::unownedSectionRows() const {
    std::vector<RecoveryDomainRow> rows = ungroupedProjectRows();
    std::erase_if(rows, [](const auto& row) { return row.isRetired; });
    return ordered(std::move(rows));
}

// All rows here rank -1, so ordered() sorts them by title alone. They come from projectRows_,
// whether or not an organization contains them.
std::vector<RecoveryDomainRow> RecoveryModel::retiredRows() const {
    std::vector<RecoveryDomainRow> rows;
    for (const RecoveryDomainRow& row : projectRows_)
        if (row.isRetired) rows.push_back(row);
    return ordered(std::move(rows));
}

std::vector<RecoveryDomainRow> RecoveryModel::domainsWithoutLocalRoot() const {
    // A mismatch is not a candidate, because this device already holds a root for that domain, if
    // a different one. Retired projects are not filtered out here.
    auto candidate = [](const RecoveryDomainRow& row) {
        return row.custody.kind == RecoveryCustody::Case::awaitingRecord || row.custody.kind == RecoveryCustody::Case::notSetUp;
    };
    std::vector<RecoveryDomainRow> rows;
    if (candidate(personalRow_)) rows.push_back(personalRow_);
    for (const RecoveryDomainRow& row : projectRows_)
        if (candidate(row)) rows.push_back(row);
    return rows;
}

std::vector<RecoveryCheckCodeRow> RecoveryModel::checkCodeRows() const {
    std::vector<RecoveryCheckCodeRow> rows;
    auto add = [&](const RecoveryDomainRow& row) {
        // The optional is tested as well as the kind, since it is dereferenced next. A root id
        // that fails validation has no code, and its row is left out.
        if (!row.custody.holdsLocalRoot() || !row.custody.local) return;
        if (auto code = RecoveryCheckCode::code(*row.custody.local)) rows.push_back({row.title, *code});
    };
    add(personalRow_);
    for (const RecoveryDomainRow& row : projectRows_) add(row);
    return rows;
}

// Takes the rows by value, so callers can move their list in and the model's own rows stay in
// title order.
std::vector<RecoveryDomainRow> RecoveryModel::ordered(std::vector<RecoveryDomainRow> rows) {
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
        if (a.attention() != b.attention()) return a.attention() > b.attention();
        return titleLess(a.title, b.title);
    });
    return rows;
}

}  // namespace vantle
