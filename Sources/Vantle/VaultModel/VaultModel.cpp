// The vault model's state and lifecycle: its start, the live catalog and the role, the runtime
// issues, the project list with its search and archive, and the activity feed and action items.
//
// Where it would split: at rebuildProjects. The project list, its search and archive (through
// projectKeyRecord) would be VaultModelProjects.cpp, and the feed, the action items and the
// prompt routing from announce on VaultModelActivity.cpp, beside VaultModelIntake.cpp and
// VaultModelMainWindow.cpp; the start and the catalog stay here.

#include "Vantle/VaultModel/VaultModel.h"

#include "Vantle/Intake/ActionItems.h"
#include "Vantle/Production/TollhouseClientError.h"
#include "Vantle/Projects/ProjectKeyPlanModel.h"
#include "Vantle/Requests/RequestedFieldResolver.h"
#include "VantleObservability/Diagnostics.h"
#include "VantleRelayProtocol/AccessObservation.h"
#include "VantlePlatform/Base/Clock.h"
#include "VantleObservability/Instrumentation.h"
#include "VantlePlatform/Text/UnicodeProperties.h"
#include "VantlePlatform/Text/UnicodeSearch.h"
#include "VantlePlatform/Base/Error.h"
#include "VantlePlatform/TestHooks/TestHooks.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

namespace vantle {

namespace {

constexpr std::string_view defaultReason = "Secret onboarding from Vantle";
// Both ways of reading the registry report under this one area, so a success by either clears a
// failure the other reported.
constexpr std::string_view projectRegistryArea = "project-registry";
constexpr std::string_view invalidCatalog = "Tollhouse returned an invalid project catalog";
constexpr std::string_view unknownProject = "The selected project is not in the current catalog or authorized development registry";

namespace DefaultsKey {
// These are the names the settings are stored under. Changing one leaves whatever was saved under
// the old name unread, and the default applies again.
constexpr std::string_view operatorID = "operatorID";
constexpr std::string_view changeReason = "changeReason";
constexpr std::string_view retainLocalDrafts = "retainLocalDrafts";
constexpr std::string_view archivedProjects = "archivedProjects";
}  // namespace DefaultsKey

template <class Action>
void ignoringDefaultsFailure(Action&& action) {
    // The person's preference is kept in memory either way; a store that cannot be written
    // (a damaged file is left alone on purpose) must not stop the change.
    try {
        action();
    } catch (const std::exception&) {
    }
}

}  // namespace

// ---- Construction ---------------------------------------------------------------------------

std::shared_ptr<VaultModel> VaultModel::make(Ports ports) {
    std::shared_ptr<VaultModel> model(new VaultModel(std::move(ports)));
    // Wiring waits until the shared pointer owns the model: the delayed search it schedules
    // captures a weak pointer, which would still be empty inside the constructor.
    model->wire();
    return model;
}

VaultModel::VaultModel(Ports ports) : ports_(std::move(ports)) {
    if (!ports_.prompts) ports_.prompts = std::make_shared<NoPromptHost>();
    if (!ports_.loginItems) ports_.loginItems = std::make_shared<DesktopLoginItemService>();
    if (!ports_.projectKeyStore) ports_.projectKeyStore = std::make_shared<EmptyProjectKeyRegistry>();
    // No home folder: the settings live in memory only for this process.
    if (!ports_.defaults) ports_.defaults = UserDefaults::standardIfAvailable();
    // The order of the defaults from here on matters. The background and delayed runners are built
    // from the executor, the ticker falls back to the delayed runner, and the default runtime
    // duties take the background runner and the executor, so each step reads ports that the ones
    // before it have filled.
    if (!ports_.executor) ports_.executor = MainExecutor::installed();
    now_ = ports_.now ? ports_.now : [] { return vantle::Clock::system().now(); };
    if (!ports_.background) ports_.background = defaultBackgroundRunner(ports_.executor);
    if (!ports_.delayed) ports_.delayed = defaultDelayedRunner(ports_.executor);

    if (!ports_.ticker) ports_.ticker = ports_.delayed;
    if (!ports_.runtime)
        ports_.runtime = std::make_shared<VaultModelRuntimeDuties>(VaultModelRuntimeDuties::Ports{
            {}, {}, ports_.bridgePolls, ports_.projectKeyStore, ports_.background, ports_.executor, nullptr});

    // The login item service is asked directly because the choice is not kept among the settings.
    launchAtLogin_ = ports_.loginItems->status() == LoginItemStatus::enabled;

    const UserDefaults* defaults = ports_.defaults.get();
    // A missing store, a missing key and a read that throws all give no value, so each caller
    // supplies its default in one place and a damaged setting cannot stop construction.
    auto readString = [defaults](std::string_view key) -> std::optional<std::string> {
        if (!defaults) return std::nullopt;
        try {
            return defaults->string(key);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
    operatorID_ = readString(DefaultsKey::operatorID).value_or(ports_.defaultOperatorID);
    reason_ = readString(DefaultsKey::changeReason).value_or(std::string(defaultReason));
    if (defaults) {
        // One block covers both reads: if the drafts setting throws, the archive list is not read
        // either and stays empty.
        try {
            retainLocalDrafts_ = defaults->boolean(DefaultsKey::retainLocalDrafts).value_or(false);
            if (auto list = defaults->stringList(DefaultsKey::archivedProjects)) {
                archivedProjects_.insert(list->begin(), list->end());
            }
        } catch (const std::exception&) {
        }
    }

    appInstanceId_ = AccessObservation::newAppInstanceId();
    // This placeholder holds only null desks. The methods below use the desks without checking
    // them, so attach must supply the real router before start, a selection or a prompt is asked
    // for.
    desks_ = std::make_shared<const VaultDeskRouter>();

    // A role given by the ports is fixed: only the other branch turns on resolution, so later
    // changes of the operator ID leave a given role alone. Without a resolver the role is member,
    // for which start never loads a catalog.
    if (ports_.appRole) {
        appRole_ = *ports_.appRole;
    } else {
        resolvesRole_ = true;
        const std::string email = readString(DefaultsKey::operatorID).value_or(ports_.defaultOperatorID);
        appRole_ = ports_.resolveRole ? ports_.resolveRole(email) : AppRole::member;
    }
}

void VaultModel::wire() {
    // The search stream starts with the current value; the role stream skips it.
    lastTrimmedSearch_.reset();
    scheduleSearchQuery(Unicode::trimmingWhitespaceAndNewlines(search_));
    // Recording the starting text keeps setSearch from scheduling the same query again. The
    // operator ID is recorded below for the same reason: setting it to its present value resolves
    // no role.
    lastTrimmedSearch_ = Unicode::trimmingWhitespaceAndNewlines(search_);
    if (resolvesRole_) lastRoleEmail_ = operatorID_;
}

VaultModel::DeskHosting VaultModel::deskHosting() {
    // Desks get the model's own runners, clock and prompt host, so their delays and times follow
    // whatever ports the model was made with.
    return DeskHosting{*this, *this, ports_.executor, ports_.background, ports_.delayed, ports_.prompts, now_, deviceOwnerSteps_};
}

void VaultModel::attach(std::shared_ptr<const VaultDeskRouter> desks) { desks_ = std::move(desks); }

VaultModel::~VaultModel() = default;

void VaultModel::postToMain(std::function<void(VaultModel&)> task) {
    // The task holds the model weakly and is dropped if the model is gone by the time it runs.
    // Without an executor it runs at once, inside the caller, so a caller must have its own state
    // in order before posting.
    std::weak_ptr<VaultModel> weak = weak_from_this();
    auto run = [weak, task = std::move(task)] {
        if (auto model = weak.lock()) task(*model);
    };
    if (ports_.executor) {
        ports_.executor->post(std::move(run));
    } else {
        run();
    }
}

// ---- Settings -------------------------------------------------------------------------------

void VaultModel::setOperatorID(const std::string& value) {
    operatorID_ = value;
    changed(Property::operatorID);
    if (ports_.defaults) ignoringDefaultsFailure([&] { ports_.defaults->setString(DefaultsKey::operatorID, value); });
    // The value is stored and announced on every call, but the role is looked up only when the ID
    // differs from the last one scheduled.
    if (resolvesRole_ && lastRoleEmail_ != value) {
        lastRoleEmail_ = value;
        scheduleRoleResolution(value);
    }
}

void VaultModel::setReason(const std::string& value) {
    reason_ = value;
    changed(Property::reason);
    if (ports_.defaults) ignoringDefaultsFailure([&] { ports_.defaults->setString(DefaultsKey::changeReason, value); });
}

void VaultModel::setRetainLocalDrafts(bool value) {
    retainLocalDrafts_ = value;
    changed(Property::retainLocalDrafts);
    if (ports_.defaults) ignoringDefaultsFailure([&] { ports_.defaults->setBoolean(DefaultsKey::retainLocalDrafts, value); });
}

void VaultModel::setSearch(const std::string& value) {
    search_ = value;
    changed(Property::search);
    // The field keeps the text exactly as typed, while queries compare trimmed text. Going from
    // "api" to "api " therefore updates the field but schedules nothing.
    std::string trimmed = Unicode::trimmingWhitespaceAndNewlines(value);
    if (lastTrimmedSearch_ == trimmed) return;
    lastTrimmedSearch_ = trimmed;
    scheduleSearchQuery(std::move(trimmed));
}

void VaultModel::scheduleSearchQuery(std::string trimmed) {
    // Every call takes a new token, and a timer acts only if its token is still the latest. With
    // calls 7 and 8 in quick succession, the timer of 7 finds 8 and stops, so only the last text
    // becomes the query.
    const std::uint64_t token = ++searchToken_;
    std::weak_ptr<VaultModel> weak = weak_from_this();
    ports_.delayed(searchDebounce, [weak, token, trimmed = std::move(trimmed)] {
        auto model = weak.lock();
        if (!model || model->searchToken_ != token) return;
        model->setSearchQuery(trimmed);
    });
}

void VaultModel::setSearchQuery(const std::string& value) {
    searchQuery_ = value;
    // Folded once per query, never per project: the projects' texts are folded in the index.
    foldedSearchQuery_ = Unicode::foldedForSearch(Unicode::trimmingWhitespaceAndNewlines(value));
    changed(Property::searchQuery);
}

void VaultModel::scheduleRoleResolution(std::string operatorEmail) {
    // Debounced like the search, but with a counter of its own, so typing in the search field
    // cannot cancel a pending role change. The role is looked up only once the delay has passed,
    // not for each letter of an address.
    const std::uint64_t token = ++roleToken_;
    std::weak_ptr<VaultModel> weak = weak_from_this();
    ports_.delayed(searchDebounce, [weak, token, operatorEmail = std::move(operatorEmail)] {
        auto model = weak.lock();
        if (!model || model->roleToken_ != token || !model->ports_.resolveRole) return;
        model->applyResolvedRole(model->ports_.resolveRole(operatorEmail));
    });
}

// ---- Catalog lifecycle ----------------------------------------------------------------------

void VaultModel::releaseBusyOf(std::uint64_t run) {
    // Only the run that set the busy flag may clear it. A call for any other run does nothing, so
    // a late run cannot hide the progress of a newer one.
    if (busyRun_ != run) return;
    busyRun_.reset();
    isBusy_ = false;
    changed(Property::isBusy);
}

// Starts or restarts loading. A member's lists are cleared and the run ends within this call; any
// other role reads the development registry, checks the Keychain in the background, shows a fresh
// enough cached catalog and then fetches the live one. The finished callback runs on success,
// failure and supersession alike, but not if the model is destroyed while a background step is
// under way.
void VaultModel::start(std::function<void()> finished) {
    // A newer run supersedes any run still waiting on the Keychain or the production tool. The
    // older run may have claimed the busy flag for its live load; it can no longer release it.
    const std::uint64_t run = ++startRun_;
    if (busyRun_) releaseBusyOf(*busyRun_);

    // Only a successful live load sets this again. Showing a cached catalog does not.
    hasCurrentCatalog_ = false;
    if (appRole_ == AppRole::member) {
        // A member installation never contacts the production tool.
        desks_->secretIntake->flushDraftsBeforeSwitch();
        // The drafts were flushed just above because the lines below empty the selection, fields
        // and values they belong to.
        SecretForm& form = desks_->secretIntake->form();
        projects_.clear();
        catalogByProject_.clear();
        productionProjectOrder_.clear();
        form.selectedFields.clear();
        form.values.clear();
        form.presenceCache.clear();
        form.productionPresentKeys.clear();
        form.selectedProject.reset();
        searchIndex_.clear();
        changed(Property::projects);
        desks_->secretIntake->formChanged(SecretIntakeDesk::Property::selectedFields);
        desks_->secretIntake->formChanged(SecretIntakeDesk::Property::values);
        desks_->secretIntake->formChanged(SecretIntakeDesk::Property::productionPresentKeys);
        desks_->secretIntake->formChanged(SecretIntakeDesk::Property::selectedProject);
        finishStart(run, finished);
        return;
    }

    // The registry is read in this call, ahead of the Keychain check, so development projects are
    // listed even when the Keychain or the production tool turns out to be unavailable.
    reloadProjectRegistryReportingIssues();

    auto keychain = ports_.keychain;
    std::weak_ptr<VaultModel> weak = weak_from_this();
    auto executor = ports_.executor;
    // The background work owns what it needs: the Keychain port and the executor are captured
    // directly and the model only weakly, so a slow Keychain neither keeps the model alive nor
    // touches it off the main executor.
    ports_.background([keychain, weak, executor, run, finished = std::move(finished)]() mutable {
        bool available = false;
        try {
            Instrumentation::measure(InstrumentedOperation::keychainWrite, [&] {
                if (keychain) keychain->preflight();
            });
            // Having no Keychain port counts as unavailable, just as a preflight that throws does.
            available = keychain != nullptr;
        } catch (...) {
            available = false;
        }
        auto resume = [weak, run, available, finished = std::move(finished)]() mutable {
            if (auto model = weak.lock()) model->continueStartAfterPreflight(run, available, std::move(finished));
        };
        resumeOnMain(executor, std::move(resume));
    });
}

void VaultModel::finishStart(std::uint64_t run, const std::function<void()>& finished) {
    // The flag means that the current run has settled, not that a catalog arrived: it is set for
    // members and after failures too. A superseded run leaves it alone, yet its callback is still
    // called so that its caller does not wait forever.
    if (run == startRun_ && !hasLoadedCatalog_) {
        hasLoadedCatalog_ = true;
        changed(Property::hasLoadedCatalog);
    }
    if (finished) finished();
}

void VaultModel::continueStartAfterPreflight(std::uint64_t run, bool keychainAvailable, std::function<void()> finished) {
    // Another start may have taken over while the preflight ran, so the run is checked again
    // before any state is touched.
    if (run != startRun_) {
        if (finished) finished();
        return;
    }
    // Without the Keychain neither the cached nor the live catalog is loaded. The run ends here,
    // with the development projects read earlier still listed.
    if (!keychainAvailable) {
        Diagnostics::record(DiagnosticEvent::keychainUnavailable, std::nullopt, std::nullopt, Diagnostics::Outcome::unavailable);
        finishStart(run, finished);
        return;
    }

    if (ports_.cache) {
        std::optional<CachedCatalog> cached;
        try {
            cached = ports_.cache->load();
        } catch (const std::exception&) {
            cached.reset();  // an unreadable cache is skipped silently
        }
        // The cache serves only as a first view until the live answer comes. An entry exactly as
        // old as the limit is still used; an older one, or one of another version, is passed over
        // without an error.
        if (cached && now() - cached->cachedAt <= ports_.cache->maxAge() && cached->catalog.version == 1) {
            try {
                applyCatalog(cached->catalog, std::nullopt);
                // Marking the load as done here lets the cached list be shown during the fetch.
                // The later finishStart then finds the flag set and sends no second notice.
                if (!hasLoadedCatalog_) {
                    hasLoadedCatalog_ = true;
                    changed(Property::hasLoadedCatalog);
                }
                announce("Refreshing project contracts\u2026", now());
            } catch (...) {
                errorMessage_ = describe(std::current_exception());
                changed(Property::errorMessage);
            }
        }
    }

    isBusy_ = true;
    // The run is recorded as the owner of the busy flag, which lets releaseBusyOf tell it from
    // older and newer runs.
    busyRun_ = run;
    changed(Property::isBusy);
    // The live load begins with no error on show, so an error left by the cached attempt is
    // cleared as well and the live outcome decides what is shown.
    errorMessage_.reset();
    changed(Property::errorMessage);

    fetchLiveCatalog([run, finished = std::move(finished)](VaultModel& model, std::optional<SecretCatalog> catalog,
                                                           std::optional<std::string> failure) mutable {
        model.finishLiveCatalog(run, std::move(catalog), std::move(failure), std::move(finished));
    });
}

// Fetches in the background and hands the outcome back through the executor. Any exception is
// turned into text there, so the callback gets either a catalog or a failure and never has to
// handle a throw from another thread. If the model is gone by then, the callback is not called.
void VaultModel::fetchLiveCatalog(std::function<void(VaultModel&, std::optional<SecretCatalog>, std::optional<std::string>)> resume) {
    auto client = ports_.client;
    std::weak_ptr<VaultModel> weak = weak_from_this();
    auto executor = ports_.executor;
    ports_.background([client, weak, executor, resume = std::move(resume)]() mutable {
        std::optional<SecretCatalog> catalog;
        std::optional<std::string> failure;
        try {
            // A missing client takes the same route as a failed fetch, so callers have one error
            // path.
            if (!client) throw std::runtime_error("The production tool is not available in this installation");
            catalog = client->catalog();
        } catch (...) {
            failure = describe(std::current_exception());
        }
        auto onMain = [weak, catalog = std::move(catalog), failure = std::move(failure), resume = std::move(resume)]() mutable {
            if (auto model = weak.lock()) resume(*model, std::move(catalog), std::move(failure));
        };
        resumeOnMain(executor, std::move(onMain));
    });
}

void VaultModel::finishLiveCatalog(std::uint64_t run, std::optional<SecretCatalog> catalog, std::optional<std::string> failure,
                                   std::function<void()> finished) {
    if (run != startRun_) {
        // Superseded (a role change or a refresh started a newer run): what this run received
        // must not replace the newer run's state, least of all a catalog for a member.
        if (finished) finished();
        return;
    }
    try {
        if (failure) throw std::runtime_error(*failure);
        // Applying comes before saving: a catalog that fails validation throws here and never
        // replaces the cached one. The catalog is marked current only after both steps have
        // succeeded.
        applyCatalog(*catalog, std::nullopt);
        if (ports_.cache) ports_.cache->save(*catalog, now());
        hasCurrentCatalog_ = true;
        announce("Project contracts are current", now());
    } catch (...) {
        errorMessage_ = describe(std::current_exception());
        changed(Property::errorMessage);
    }
    // The busy flag is released before the finished callback runs, so the callback sees the load
    // as over.
    releaseBusyOf(run);
    finishStart(run, finished);
}

void VaultModel::startRuntime() {
    // The loop is started once per model; repeated calls do nothing. It is given the model only as
    // a weak pointer.
    if (runtimeStarted_) return;
    runtimeStarted_ = true;
    VaultRuntimeLoop::start(weak_from_this(), ports_.runtime, ports_.ticker, ports_.executor);
}

void VaultModel::applyResolvedRole(AppRole role) {
    // An unchanged role returns here, so editing the operator ID within the same role does not
    // throw away the catalog or the form.
    if (role == appRole_) return;
    appRole_ = role;
    changed(Property::appRole);
    // Everything the old role could see is cleared before the new role is started, so its projects
    // and values do not stay on show while the next load runs.
    resetCatalogState();
    hasCurrentCatalog_ = false;
    hasLoadedCatalog_ = false;
    changed(Property::hasLoadedCatalog);
    postToMain([](VaultModel& model) { model.start(); });
}

void VaultModel::resetCatalogState() {
    desks_->secretIntake->flushDraftsBeforeSwitch();
    SecretForm& form = desks_->secretIntake->form();
    // The registry records are cleared along with the catalog for a reason: applyProjectKeyRecords
    // skips a list equal to the one it holds, so keeping the old records would make the next read
    // look unchanged and leave the project list empty.
    catalogByProject_.clear();
    productionProjectOrder_.clear();
    projectKeyProjects_.clear();
    projectKeyByProject_.clear();
    projects_.clear();
    searchIndex_.clear();
    form.selectedProject.reset();
    form.selectedFields.clear();
    form.values.clear();
    form.visibleFields.clear();
    form.presenceCache.clear();
    form.productionPresentKeys.clear();
    desks_->secretIntake->clearPresenceStore();
    // Notices go out only after everything is cleared, so no observer sees a new project list
    // beside the old form.
    changed(Property::projects);
    changed(Property::projectKeyProjects);
    desks_->secretIntake->formChanged(SecretIntakeDesk::Property::selectedProject);
    desks_->secretIntake->formChanged(SecretIntakeDesk::Property::selectedFields);
    desks_->secretIntake->formChanged(SecretIntakeDesk::Property::values);
    desks_->secretIntake->formChanged(SecretIntakeDesk::Property::visibleFields);
    desks_->secretIntake->formChanged(SecretIntakeDesk::Property::productionPresentKeys);
}

void VaultModel::applyProjectRegistryRead(std::optional<std::vector<ProjectKeyRecord>> records, const std::string& failure) {
    // A failed read reports the issue and keeps the projects from the last good read. Only a
    // successful read removes the issue.
    if (!records) return reportRuntimeIssue(std::string(projectRegistryArea), "Development projects need attention: " + failure);
    applyProjectKeyRecords(std::move(*records));
    removeRuntimeIssue(std::string(projectRegistryArea));
}

void VaultModel::applyProjectKeyRecords(std::vector<ProjectKeyRecord> records) {
    if (records == projectKeyProjects_) return;  // an unchanged registry (the runtime reads it every 5 s) wakes no view
    projectKeyByProject_.clear();
    for (const ProjectKeyRecord& record : records) projectKeyByProject_.insert_or_assign(record.id, record);
    projectKeyProjects_ = std::move(records);
    changed(Property::projectKeyProjects);
    // The rebuild reads both the record list and the map by id, so both must be up to date first.
    rebuildProjects();
}

void VaultModel::reloadProjectRegistryReportingIssues() {
    try {
        // This reads the registry in the calling thread and ends in the same issue area and
        // wording as applyProjectRegistryRead, which is handed a finished read.
        refreshProjectKeyProjects();
        removeRuntimeIssue(std::string(projectRegistryArea));
    } catch (...) {
        reportRuntimeIssue(std::string(projectRegistryArea), "Development projects need attention: " + describe(std::current_exception()));
    }
}

void VaultModel::retryRuntimeIssues() {
    if (ports_.bridgePolls) {
        // Passing true lets the polls present a prompt, since the person has just asked for the
        // retry.
        ports_.bridgePolls->pollAgentRequests(*this, now(), true);
        ports_.bridgePolls->pollBulkHandoff(*this, now(), true);
    }
    reloadProjectRegistryReportingIssues();
}

void VaultModel::reportRuntimeIssue(const std::string& area, const std::string& message) {
    auto found = runtimeIssues_.find(area);
    // Each area holds one message. A poll that keeps failing with the same text sends one notice,
    // while a different text replaces the old message and sends another.
    if (found != runtimeIssues_.end() && found->second == message) return;
    runtimeIssues_.insert_or_assign(area, message);
    changed(Property::runtimeIssues);
}

void VaultModel::removeRuntimeIssue(const std::string& area) {
    if (runtimeIssues_.erase(area) > 0) changed(Property::runtimeIssues);
}

void VaultModel::applyCatalog(const SecretCatalog& catalog, const std::optional<std::string>& preferredProject) {
    std::set<std::string> names;
    // Collecting the names in a set exposes duplicates: the projects a, b, a give two names for
    // three entries and are refused. All checks come before the first change, so a refused catalog
    // leaves the previous one in place.
    for (const SecretCatalogProject& project : catalog.projects) names.insert(project.project);
    if (catalog.version != 1 || catalog.projects.empty() || names.size() != catalog.projects.size()) {
        throw TollhouseClientError::invalidResponse(std::string(invalidCatalog));
    }
    catalogByProject_.clear();
    productionProjectOrder_.clear();
    for (const SecretCatalogProject& project : catalog.projects) {
        catalogByProject_.insert_or_assign(project.project, project);
        productionProjectOrder_.push_back(project.project);
    }
    rebuildProjects();
    auto listed = [this](const std::string& name) { return std::find(projects_.begin(), projects_.end(), name) != projects_.end(); };
    // The preferred project wins if it is listed, then the current selection, then the first in
    // the list. A refresh therefore keeps the person's place as long as the project still exists.
    // Archived projects are not passed over here.
    std::optional<std::string> selection;
    if (preferredProject && listed(*preferredProject)) {
        selection = preferredProject;
    } else if (desks_->secretIntake->selectedProject() && listed(*desks_->secretIntake->selectedProject())) {
        selection = desks_->secretIntake->selectedProject();
    } else if (!projects_.empty()) {
        selection = projects_.front();
    }
    desks_->secretIntake->form().selectedProject = selection;
    desks_->secretIntake->formChanged(SecretIntakeDesk::Property::selectedProject);
    if (selection) applyProject(*selection);
}

void VaultModel::applyProject(const std::string& project) {
    // A project in the production catalog or in the registry can be shown. Production fields are
    // passed by pointer into the catalog map, and a null pointer marks a project known only to the
    // registry. The next applyCatalog clears that map, so the pointer must not be used beyond
    // then.
    auto found = catalogByProject_.find(project);
    if (found == catalogByProject_.end() && !projectKeyByProject_.contains(project)) {
        desks_->secretIntake->flushDraftsBeforeSwitch();
        throw std::runtime_error(std::string(unknownProject));
    }
    desks_->secretIntake->showProject(project, found == catalogByProject_.end() ? nullptr : &found->second.fields);
}

void VaultModel::clearForm(bool alsoSelection) {
    // This only empties the state. Callers send the notices themselves, and keep the selection by
    // passing false.
    SecretForm& form = desks_->secretIntake->form();
    if (alsoSelection) form.selectedProject.reset();
    form.selectedFields.clear();
    form.values.clear();
    form.visibleFields.clear();
}

void VaultModel::rebuildProjects() {
    // Production projects come first in catalog order, then those only in the registry. With b, a
    // in production and a, c in the registry the list is b, a, c: the shared project appears once,
    // in its production place.
    std::vector<std::string> list = productionProjectOrder_;
    std::set<std::string> production(productionProjectOrder_.begin(), productionProjectOrder_.end());
    for (const ProjectKeyRecord& record : projectKeyProjects_) {
        if (!production.contains(record.id)) list.push_back(record.id);
    }
    projects_ = std::move(list);

    // The searchable texts are folded here, once per change of the list, never per keystroke.
    searchIndex_.clear();
    for (const std::string& name : projects_) {
        // The views point into the two maps and are used only within this pass, because the index
        // stores folded copies. A project found in both maps can be found by the keys of either.
        std::vector<std::string_view> texts;
        if (auto found = catalogByProject_.find(name); found != catalogByProject_.end()) {
            for (const SecretCatalogField& field : found->second.fields) texts.push_back(field.key);
        }
        if (auto found = projectKeyByProject_.find(name); found != projectKeyByProject_.end()) {
            for (const ProjectKeyEntry& entry : found->second.keys) texts.push_back(entry.field);
        }
        searchIndex_.add(name, texts);
    }
    changed(Property::projects);
}

void VaultModel::setLaunchAtLogin(bool wanted) {
    try {
        const LoginItemStatus status = ports_.loginItems->status();
        // Unregistering covers every status but not registered, so an item that exists without
        // being enabled is removed too. Registering is skipped only when the item is already
        // enabled.
        if (!wanted && status != LoginItemStatus::notRegistered) ports_.loginItems->unregisterItem();
        if (wanted && status != LoginItemStatus::enabled) ports_.loginItems->registerItem();
    } catch (...) {
        errorMessage_ = "Could not update launch at login: " + describe(std::current_exception());
        changed(Property::errorMessage);
    }
    // The status is read back instead of trusting the request, so after a failed registration the
    // switch shows the real state, not the wish.
    launchAtLogin_ = ports_.loginItems->status() == LoginItemStatus::enabled;
    changed(Property::launchAtLogin);
}

// ---- Project list ---------------------------------------------------------------------------

std::vector<std::string> VaultModel::filteredProjects() const {
    std::vector<std::string> kept;
    kept.reserve(projects_.size());
    for (const std::string& project : projects_) {
        // List order is kept. Archived projects are dropped before the search unless they are
        // included, and an empty folded query, such as one of spaces only, filters nothing.
        if (!includeArchivedInSearch_ && archivedProjects_.contains(project)) continue;
        if (!foldedSearchQuery_.empty() && !searchIndex_.matches(project, foldedSearchQuery_)) continue;
        kept.push_back(project);
    }
    return kept;
}

void VaultModel::select(const std::string& project) {
    // An open secret request owns the form, so switching is refused until it ends. Archiving and
    // restoring follow the same rule.
    if (desks_->secretIntake->request()) return;
    // Choosing the selected production project again does nothing, which keeps its form as it is.
    // A project known only to the registry is applied anew each time.
    if (desks_->secretIntake->selectedProject() == project && catalogByProject_.contains(project)) return;
    Diagnostics::record(DiagnosticEvent::projectSelected);
    desks_->secretIntake->form().selectedProject = project;
    desks_->secretIntake->formChanged(SecretIntakeDesk::Property::selectedProject);
    try {
        applyProject(project);
    } catch (...) {
        // The new selection stays although it could not be applied. The fields are emptied so that
        // those of the previous project do not appear under the new name.
        clearForm(false);
        errorMessage_ = describe(std::current_exception());
        desks_->secretIntake->formChanged(SecretIntakeDesk::Property::selectedFields);
        desks_->secretIntake->formChanged(SecretIntakeDesk::Property::values);
        desks_->secretIntake->formChanged(SecretIntakeDesk::Property::visibleFields);
        changed(Property::errorMessage);
    }
}

void VaultModel::archive(const std::string& project) {
    if (desks_->secretIntake->request()) return;
    archivedProjects_.insert(project);
    changed(Property::archivedProjects);
    persistArchivedProjects();
    announce("Archived " + project + " in Vantle", now());
    // Archiving a project other than the selected one leaves the form untouched.
    if (desks_->secretIntake->selectedProject() != project) return;
    // The replacement is the first project the current list still shows, with its search applied.
    // If the search leaves none, the selection is emptied even though other projects exist.
    const std::vector<std::string> remaining = filteredProjects();
    if (remaining.empty()) {
        // The flush has to come before clearForm empties the values and the selection.
        desks_->secretIntake->flushDraftsBeforeSwitch();
        clearForm(true);
        desks_->secretIntake->formChanged(SecretIntakeDesk::Property::selectedProject);
        desks_->secretIntake->formChanged(SecretIntakeDesk::Property::selectedFields);
        desks_->secretIntake->formChanged(SecretIntakeDesk::Property::values);
        desks_->secretIntake->formChanged(SecretIntakeDesk::Property::visibleFields);
        return;
    }
    desks_->secretIntake->form().selectedProject = remaining.front();
    desks_->secretIntake->formChanged(SecretIntakeDesk::Property::selectedProject);
    try {
        applyProject(remaining.front());
    } catch (const std::exception&) {
        // The replacement selection stays; its field state is whatever could be applied.
    }
}

void VaultModel::restore(const std::string& project) {
    if (desks_->secretIntake->request()) return;
    archivedProjects_.erase(project);
    changed(Property::archivedProjects);
    persistArchivedProjects();
    announce("Restored " + project, now());
}

void VaultModel::persistArchivedProjects() {
    // Without a settings store the archive lasts only as long as this process.
    if (!ports_.defaults) return;
    std::vector<std::string> sorted(archivedProjects_.begin(), archivedProjects_.end());  // a std::set is ascending
    ignoringDefaultsFailure([&] { ports_.defaults->setStringList(DefaultsKey::archivedProjects, sorted); });
}

bool VaultModel::hasProductionCatalog(const std::string& project) const { return catalogByProject_.contains(project); }

std::optional<ProjectKeyRecord> VaultModel::projectKeyRecord(const std::string& project) const {
    auto found = projectKeyByProject_.find(project);
    if (found == projectKeyByProject_.end()) return std::nullopt;
    // The record is returned as a copy, so it stays usable after the registry is read again and
    // the map is rebuilt.
    return found->second;
}

// ---- Activity -------------------------------------------------------------------------------

void VaultModel::announce(const std::string& message, BridgeDate at) {
#if defined(VANTLE_TEST_HOOKS)
    TestHooks::journalActivity("activity", message);
#endif
    statusMessage_ = message;
    statusUpdatedAt_ = at;
    // New entries go to the front, so cutting the list at its limit drops the oldest ones.
    activity_.insert(activity_.begin(), ActivityEntry{message, at});
    if (activity_.size() > activityLimit) activity_.resize(activityLimit);
    changed(Property::statusMessage);
    changed(Property::statusUpdatedAt);
    changed(Property::activity);
}

std::vector<ActivityEntry> VaultModel::activityFeed() const {
    std::vector<ActivityEntry> feed = activity_;
    feed.reserve(activity_.size() + auditEntries_.size());
    for (const OperatorAuditEntry& entry : auditEntries_) feed.push_back(ActivityEntry{auditMessage(entry), entry.timestamp});
    // Newest first. The sort is stable and the model's own entries were put in first, so at equal
    // times they stand ahead of audit entries. The limit is applied only after sorting, so the
    // oldest entries go, whichever source they came from.
    std::stable_sort(feed.begin(), feed.end(), [](const ActivityEntry& a, const ActivityEntry& b) { return a.timestamp > b.timestamp; });
    if (feed.size() > activityLimit) feed.resize(activityLimit);
    return feed;
}

std::string VaultModel::auditMessage(const OperatorAuditEntry& entry) {
    std::string text = entry.credential + " " + std::string(rawValue(entry.lane));
    // Success is left unsaid; any other outcome is named in parentheses after the word failed,
    // before the caller.
    if (entry.outcome != OperatorAuditOutcome::success) text += " failed (" + std::string(rawValue(entry.outcome)) + ")";
    return text + " \u00B7 by " + entry.caller;
}

std::string VaultModel::relativeAge(BridgeDate since, BridgeDate now) {
    // Divisions round down: 125 seconds give 2 min, 7199 give 1 h and 90000 give 1 d. The range
    // from 45 to 59 seconds has its own line because dividing it by 60 would give 0. A time ahead
    // of now is negative and reads as just now.
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(now - since).count();
    if (s < 45) return "just now";
    if (s < 60) return "1 min ago";
    if (s < 3600) return std::to_string(s / 60) + " min ago";
    if (s < 86400) return std::to_string(s / 3600) + " h ago";
    return std::to_string(s / 86400) + " d ago";
}

// ---- Action items and prompts ---------------------------------------------------------------

std::vector<ActionItem> VaultModel::actionItems() const {
    // The items follow the same order of precedence as showAgentPromptIfActive, so the first item
    // normally belongs to the prompt that method would show.
    std::vector<ActionItem> items;
    if (const auto& request = desks_->secretIntake->request()) {
        // The automatic prefix of the request form is not built yet; keys are shown as declared.
        std::vector<std::string> keys;
        for (const SecretCatalogField& field : desks_->secretIntake->selectedFields()) keys.push_back(field.key);
        items.push_back(ActionItems::secretRequestItem(*request, keys));
    }
    if (const auto& request = desks_->operatorCredential->request()) {
        // A request whose credential is not yet active gives no item, just as it gives no prompt
        // below.
        if (auto credential = desks_->operatorCredential->activeCredential())
            items.push_back(ActionItems::operatorCredentialItem(*request, *credential));
    }
    if (bulkHandoff_) items.push_back(ActionItems::bulkHandoffItem(*bulkHandoff_));
    if (const auto& auth = desks_->deviceConfirmation->request()) items.push_back(ActionItems::authRequestItem(*auth));
    if (const auto& access = desks_->accessApproval->request()) items.push_back(ActionItems::accessRequestItem(*access));
    if (const auto& peer = desks_->peerSecretEntry->request()) items.push_back(ActionItems::peerSecretEntryItem(*peer));
    // A completed ceremony is no longer something to act on, so it is left out even while the desk
    // still holds it.
    if (const auto& ceremony = desks_->custodyPairing->ceremony(); ceremony && !ceremony->completed()) {
        items.push_back(ActionItems::custodyPairingItem(*ceremony, now()));
    }
    return items;
}

bool VaultModel::isAgentRequestActive() const {
    // Only the requests that take over the main window's form and menu: a project-key request or
    // plan has a prompt of its own and leaves the editor, its Cancel and the Secrets window usable.
    return desks_->secretIntake->request().has_value() || desks_->operatorCredential->request().has_value();
}

void VaultModel::showPrompt(PromptKind kind) {
    // There is at most one window per kind: it is made on first use and shown again afterwards,
    // until closePrompt removes it.
    auto found = promptWindows_.find(kind);
    if (found == promptWindows_.end()) {
        std::weak_ptr<VaultModel> weak = weak_from_this();
        // The cancel action holds the model weakly: a window outliving the model cancels nothing.
        auto window = ports_.prompts->makePrompt(kind, [weak, kind] {
            if (auto model = weak.lock()) model->runCancelAction(kind);
        });
        // The result is kept even when the host gives no window, so the host is not asked again
        // before closePrompt, and the check below skips the missing window.
        found = promptWindows_.emplace(kind, std::move(window)).first;
    }
    if (found->second) found->second->show();
}

void VaultModel::runCancelAction(PromptKind kind) {
    auto found = cancelActions_.find(kind);
    // A kind with no registered action, or an empty one, cancels nothing.
    if (found != cancelActions_.end() && found->second) found->second();
}

void VaultModel::closePrompt(PromptKind kind) {
    // Its request ended: a check it still asks for is withdrawn.
    deviceOwnerSteps_->withdraw(kind);
    // The custody pairing desk owns its window, so closing is left to it and the map here is not
    // consulted.
    if (kind == PromptKind::custodyPairing) return desks_->custodyPairing->closeWindow();
    auto found = promptWindows_.find(kind);
    if (found == promptWindows_.end()) return;
    // The window is taken out of the map before it is closed, so code that runs during the close
    // and looks for this kind finds no entry, not a window halfway through closing.
    std::unique_ptr<PromptWindow> window = std::move(found->second);
    promptWindows_.erase(found);
    if (window) window->closeProgrammatically();
}

void VaultModel::showAgentPromptIfActive() {
    if (desks_->secretIntake->request()) return showPrompt(PromptKind::agentSecret);
    // Only the first active request gets its prompt. An operator request without an active
    // credential shows nothing and still ends the search, so later kinds wait behind it.
    if (desks_->operatorCredential->request()) {
        if (desks_->operatorCredential->activeCredential()) showPrompt(PromptKind::operatorCredential);
        return;
    }
    if (bulkHandoff_) return showPrompt(PromptKind::bulkHandoff);
    if (desks_->deviceConfirmation->request()) return showPrompt(PromptKind::authRequest);
    if (desks_->accessApproval->request()) return showPrompt(PromptKind::accessRequest);
    if (desks_->peerSecretEntry->request()) return showPrompt(PromptKind::peerSecretEntry);
    desks_->custodyPairing->showWindowIfAny();
}

// ---- Requests handed in ---------------------------------------------------------------------

void VaultModel::dismissErrorMessage() {
    if (!errorMessage_) return;
    errorMessage_.reset();
    changed(Property::errorMessage);
}

}  // namespace vantle
