#include "Vantle/VaultModel/VaultModel.h"

#include "Vantle/Projects/ProjectKeyPlanModel.h"
#include "VantleDocuments/StoreFileLock.h"
#include "VantleObservability/Diagnostics.h"
#include "VantleObservability/Instrumentation.h"
#include "VantlePlatform/BootClockSleep.h"
#include "VantlePlatform/ConstantTime.h"
#include "VantlePlatform/UnicodeProperties.h"
#include "VantlePlatform/UnicodeSearch.h"
#include "VantlePlatform/Error.h"
#include "VantlePlatform/Uuid.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <thread>
#include <utility>

namespace vantle {

namespace {

constexpr std::string_view defaultReason = "Secret onboarding from Vantle";
constexpr std::string_view projectRegistryArea = "project-registry";
constexpr std::string_view invalidCatalog = "Tollhouse returned an invalid project catalog";
constexpr std::string_view sessionHistoryUnreadable = "Session history could not be read. Vidaze is unavailable.";
constexpr std::string_view deviceAuthenticationUnavailable = "Device authentication is unavailable";
constexpr std::string_view copiedAnnouncement = "Copied; clipboard clears in 30 seconds";
constexpr std::string_view unknownProject =
    "The selected project is not in the current catalog or authorized development registry";

namespace DefaultsKey {
constexpr std::string_view operatorID = "operatorID";
constexpr std::string_view changeReason = "changeReason";
constexpr std::string_view retainLocalDrafts = "retainLocalDrafts";
constexpr std::string_view archivedProjects = "archivedProjects";
}  // namespace DefaultsKey

// "appinst_" and the 32 lower-case hex digits of a fresh version-4 UUID.
std::string makeAppInstanceId() {
    return "appinst_" + Uuid::randomDigits();
}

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

std::shared_ptr<VaultModel> VaultModel::make(Dependencies dependencies) {
    std::shared_ptr<VaultModel> model(new VaultModel(std::move(dependencies)));
    model->wire();
    return model;
}

VaultModel::VaultModel(Dependencies dependencies) : deps_(std::move(dependencies)) {
    if (!deps_.prompts) deps_.prompts = std::make_shared<NoPromptHost>();
    if (!deps_.loginItems) deps_.loginItems = std::make_shared<DesktopLoginItemService>();
    if (!deps_.projectKeyStore) deps_.projectKeyStore = std::make_shared<EmptyProjectKeyRegistry>();
    if (!deps_.assistSessionLogStore) {
        try {
            deps_.assistSessionLogStore = std::make_shared<EmptyAssistSessionLogStore>(assistStoreDefaultDirectory());
        } catch (const std::exception&) {
            // No home folder: there is no log to read, and each refresh says so.
        }
    }
    if (!deps_.defaults) {
        try {
            deps_.defaults = std::make_shared<UserDefaults>(UserDefaults::standard());
        } catch (const std::exception&) {
            // No home folder: the settings live in memory only for this process.
        }
    }
    if (!deps_.executor) deps_.executor = MainExecutor::installed();
    now_ = deps_.now ? deps_.now : [] { return std::chrono::system_clock::now(); };
    if (!deps_.background) {
        if (deps_.executor) {
            deps_.background = [](std::function<void()> job) { std::thread(std::move(job)).detach(); };
        } else {
            deps_.background = [](std::function<void()> job) { job(); };
        }
    }
    if (!deps_.delayed) {
        auto executor = deps_.executor;
        deps_.delayed = [executor](std::chrono::milliseconds delay, std::function<void()> task) {
            // Without a main queue a delayed task has nowhere to run: it is dropped.
            if (!executor) return;
            // The boot clock counts a suspend, so the clipboard clears 30 s of real time after a copy.
            std::thread([executor, delay, task = std::move(task)]() mutable {
                sleepOnBootClock(delay);
                executor->post(std::move(task));
            }).detach();
        };
    }

    if (!deps_.ticker) {
        auto executor = deps_.executor;
        deps_.ticker = [executor](std::chrono::milliseconds delay, std::function<void()> task) {
            if (executor) executor->postAfter(delay, std::move(task));
        };
    }

    launchAtLogin_ = deps_.loginItems->status() == LoginItemStatus::enabled;

    const UserDefaults* defaults = deps_.defaults.get();
    auto readString = [defaults](std::string_view key) -> std::optional<std::string> {
        if (!defaults) return std::nullopt;
        try {
            return defaults->string(key);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
    operatorID_ = readString(DefaultsKey::operatorID).value_or(deps_.defaultOperatorID);
    reason_ = readString(DefaultsKey::changeReason).value_or(std::string(defaultReason));
    if (defaults) {
        try {
            retainLocalDrafts_ = defaults->boolean(DefaultsKey::retainLocalDrafts).value_or(false);
            if (auto list = defaults->stringList(DefaultsKey::archivedProjects)) {
                archivedProjects_.insert(list->begin(), list->end());
            }
        } catch (const std::exception&) {
        }
    }
    appInstanceId_ = makeAppInstanceId();

    if (deps_.appRole) {
        appRole_ = *deps_.appRole;
    } else {
        resolvesRole_ = true;
        const std::string email = readString(DefaultsKey::operatorID).value_or(deps_.defaultOperatorID);
        appRole_ = deps_.resolveRole ? deps_.resolveRole(email) : AppRole::member;
    }
}

void VaultModel::wire() {
    std::weak_ptr<VaultModel> self = weak_from_this();
    LocalDraftStore::Dependencies drafts;
    drafts.keychain = deps_.keychain;
    drafts.executor = deps_.executor;
    drafts.delayed = deps_.delayed;
    drafts.keychainQueue = deps_.draftsKeychainQueue;
    drafts.currentValue = [self](const std::string& fieldId) {
        auto model = self.lock();
        if (!model) return SecretBytes();
        auto found = model->values_.find(fieldId);
        return found == model->values_.end() ? SecretBytes() : found->second.clone();
    };
    drafts.writeFailed = [self](const SecretCatalogField& field) {
        auto model = self.lock();
        if (!model) return;
        model->errorMessage_ = "Could not save the local draft for " + field.key + " to the Keychain.";
        model->publish("errorMessage");
    };
    drafts_ = LocalDraftStore::make(std::move(drafts));
    // The agent prompt's own Cancel and its close box end the request through the same door.
    cancelActions_[PromptKind::agentSecret] = [self] {
        if (auto model = self.lock()) model->cancelAgentRequest();
    };
    cancelActions_[PromptKind::operatorCredential] = [self] {
        if (auto model = self.lock()) model->cancelOperatorRequest();
    };
    cancelActions_[PromptKind::projectKey] = [self] {
        if (auto model = self.lock()) model->cancelProjectKeyRequest();
    };
    cancelActions_[PromptKind::projectKeyPlan] = [self] {
        auto model = self.lock();
        if (!model) return;
        // Held as its own reference: the sitting's end clears the model's.
        if (auto sitting = model->projectKeyPlanSitting_) sitting->cancel();
    };

    // The search stream starts with the current value; the role stream skips it.
    lastTrimmedSearch_.reset();
    scheduleSearchQuery(Unicode::trimmingWhitespaceAndNewlines(search_));
    lastTrimmedSearch_ = Unicode::trimmingWhitespaceAndNewlines(search_);
    if (resolvesRole_) lastRoleEmail_ = operatorID_;
    if (deps_.humanAccess) {
        std::weak_ptr<VaultModel> weak = weak_from_this();
        deps_.humanAccess->observeLocks([weak] {
            if (auto model = weak.lock()) model->clearHumanAccessSurface();
        });
    }
}

void VaultModel::clearHumanAccessSurface() {
    visibleFields_.clear();
    publish("visibleFields");
    clipboardClearTask_.reset();
    if (clipboardFingerprint_) clearClipboardIfUnchanged(*clipboardFingerprint_);
}

// ---- Reveal, copy and clipboard clearing ----------------------------------------------------

namespace {

Sha256Digest digestOf(ByteView text) { return Sha256::hash(text); }

bool sameDigest(const Sha256Digest& a, const Sha256Digest& b) {
    return constantTimeEquals(ByteView(a.data(), a.size()), ByteView(b.data(), b.size()));
}

}  // namespace

void VaultModel::toggleReveal(const SecretCatalogField& field) {
    if (visibleFields_.erase(field.id) > 0) {
        publish("visibleFields");
        return;
    }
    auto value = values_.find(field.id);
    if (value == values_.end() || value->second.empty()) {
        Diagnostics::record(DiagnosticEvent::revealRequested, std::nullopt, std::nullopt, Diagnostics::Outcome::empty);
        return;
    }
    Diagnostics::record(DiagnosticEvent::revealRequested);
    std::weak_ptr<VaultModel> weak = weak_from_this();
    authorizeHumanAccess(HumanAccessAction::reveal, field.key, [weak, id = field.id](bool granted) {
        auto model = weak.lock();
        if (!model) return;
        if (!granted) {
            Diagnostics::record(DiagnosticEvent::revealDeclined, std::nullopt, std::nullopt, Diagnostics::Outcome::declined);
            return;
        }
        Diagnostics::record(DiagnosticEvent::revealGranted, std::nullopt, std::nullopt, Diagnostics::Outcome::ok);
        model->visibleFields_.insert(id);
        model->publish("visibleFields");
    });
}

void VaultModel::copy(const SecretCatalogField& field) {
    auto value = values_.find(field.id);
    if (value == values_.end() || value->second.empty() || !deps_.clipboard) return;
    // What is copied is the value as it was asked for; an edit during the prompt changes nothing.
    auto copied = std::make_shared<SecretBytes>(value->second.clone());
    Diagnostics::record(DiagnosticEvent::copyRequested);
    std::weak_ptr<VaultModel> weak = weak_from_this();
    authorizeHumanAccess(HumanAccessAction::copy, field.key, [weak, copied](bool granted) {
        auto model = weak.lock();
        if (!model) return;
        if (!granted) {
            Diagnostics::record(DiagnosticEvent::copyDeclined, std::nullopt, std::nullopt, Diagnostics::Outcome::declined);
            return;
        }
        Diagnostics::record(DiagnosticEvent::copyGranted, std::nullopt, std::nullopt, Diagnostics::Outcome::ok);
        const Sha256Digest digest = digestOf(copied->exposedView());
        model->deps_.clipboard->clearContents();
        model->deps_.clipboard->setContents(ClipboardContents::secretText(std::move(*copied)));
        model->clipboardFingerprint_ = digest;
        model->announce(std::string(copiedAnnouncement), model->now());

        // Arming a new clearing cancels the earlier one: only the newest token is acted on.
        const std::uint64_t token = ++model->clipboardClearTokens_;
        model->clipboardClearTask_ = token;
        model->deps_.delayed(clipboardClearDelay, [weak, token, digest] {
            auto current = weak.lock();
            if (!current || current->clipboardClearTask_ != token) return;
            current->clearClipboardIfUnchanged(digest);
        });
    });
}

void VaultModel::authorizeHumanAccess(HumanAccessAction action, const std::string& name, std::function<void(bool)> done) {
    auto authorization = deps_.humanAccessAuthorization;
    if (!authorization) {
        // No session to ask: nothing leaves the mask.
        errorMessage_ = std::string(deviceAuthenticationUnavailable);
        publish("errorMessage");
        done(false);
        return;
    }
    std::weak_ptr<VaultModel> weak = weak_from_this();
    authorization->authorize(action, name, [weak, done = std::move(done)](HumanAccessVerdict verdict) {
        auto model = weak.lock();
        if (!model) return;
        switch (verdict.kind) {
        case HumanAccessVerdict::Kind::granted:
            done(true);
            return;
        case HumanAccessVerdict::Kind::refused:
            done(false);
            return;
        case HumanAccessVerdict::Kind::failed:
            model->errorMessage_ = verdict.failure;
            model->publish("errorMessage");
            done(false);
            return;
        }
        done(false);
    });
}

void VaultModel::clearClipboardIfUnchanged(const Sha256Digest& digest) {
    if (deps_.clipboard) {
        // Only our own copy is cleared: text the person copied since then is theirs.
        if (std::optional<SecretBytes> text = deps_.clipboard->plainText()) {
            if (sameDigest(digestOf(text->exposedView()), digest)) deps_.clipboard->clearContents();
        }
    }
    if (clipboardFingerprint_ && sameDigest(*clipboardFingerprint_, digest)) {
        clipboardFingerprint_.reset();
        clipboardClearTask_.reset();
    }
}

void VaultModel::setVisibleFields(std::set<std::string> fields) {
    visibleFields_ = std::move(fields);
    publish("visibleFields");
}

VaultModel::~VaultModel() = default;

void VaultModel::setObserver(std::function<void(std::string_view)> observer) { observer_ = std::move(observer); }

void VaultModel::publish(std::string_view property) {
    if (observer_) observer_(property);
}

void VaultModel::postToMain(std::function<void(VaultModel&)> task) {
    std::weak_ptr<VaultModel> weak = weak_from_this();
    auto run = [weak, task = std::move(task)] {
        if (auto model = weak.lock()) task(*model);
    };
    if (deps_.executor) {
        deps_.executor->post(std::move(run));
    } else {
        run();
    }
}

// ---- Settings -------------------------------------------------------------------------------

void VaultModel::setOperatorID(const std::string& value) {
    operatorID_ = value;
    publish("operatorID");
    if (deps_.defaults) ignoringDefaultsFailure([&] { deps_.defaults->setString(DefaultsKey::operatorID, value); });
    if (resolvesRole_ && lastRoleEmail_ != value) {
        lastRoleEmail_ = value;
        scheduleRoleResolution(value);
    }
}

void VaultModel::setReason(const std::string& value) {
    reason_ = value;
    publish("reason");
    if (deps_.defaults) ignoringDefaultsFailure([&] { deps_.defaults->setString(DefaultsKey::changeReason, value); });
}

void VaultModel::setRetainLocalDrafts(bool value) {
    retainLocalDrafts_ = value;
    publish("retainLocalDrafts");
    if (deps_.defaults) ignoringDefaultsFailure([&] { deps_.defaults->setBoolean(DefaultsKey::retainLocalDrafts, value); });
}

void VaultModel::setIncludeArchivedInSearch(bool value) {
    includeArchivedInSearch_ = value;
    publish("includeArchivedInSearch");
}

void VaultModel::setSearch(const std::string& value) {
    search_ = value;
    publish("search");
    std::string trimmed = Unicode::trimmingWhitespaceAndNewlines(value);
    if (lastTrimmedSearch_ == trimmed) return;
    lastTrimmedSearch_ = trimmed;
    scheduleSearchQuery(std::move(trimmed));
}

void VaultModel::scheduleSearchQuery(std::string trimmed) {
    const std::uint64_t token = ++searchToken_;
    std::weak_ptr<VaultModel> weak = weak_from_this();
    deps_.delayed(searchDebounce, [weak, token, trimmed = std::move(trimmed)] {
        auto model = weak.lock();
        if (!model || model->searchToken_ != token) return;
        model->setSearchQuery(trimmed);
    });
}

void VaultModel::setSearchQuery(const std::string& value) {
    searchQuery_ = value;
    // Folded once per query, never per project: the projects' texts are folded in the index.
    foldedSearchQuery_ = Unicode::foldedForSearch(Unicode::trimmingWhitespaceAndNewlines(value));
    publish("searchQuery");
}

void VaultModel::scheduleRoleResolution(std::string operatorEmail) {
    const std::uint64_t token = ++roleToken_;
    std::weak_ptr<VaultModel> weak = weak_from_this();
    deps_.delayed(searchDebounce, [weak, token, operatorEmail = std::move(operatorEmail)] {
        auto model = weak.lock();
        if (!model || model->roleToken_ != token || !model->deps_.resolveRole) return;
        model->applyResolvedRole(model->deps_.resolveRole(operatorEmail));
    });
}

// ---- Catalog lifecycle ----------------------------------------------------------------------

void VaultModel::releaseBusyOf(std::uint64_t run) {
    if (busyRun_ != run) return;
    busyRun_.reset();
    isBusy_ = false;
    publish("isBusy");
}

void VaultModel::start(std::function<void()> finished) {
    // A newer run supersedes any run still waiting on the Keychain or the production tool. The
    // older run may have claimed the busy flag for its live load; it can no longer release it.
    const std::uint64_t run = ++startRun_;
    if (busyRun_) releaseBusyOf(*busyRun_);

    hasCurrentCatalog_ = false;
    if (appRole_ == AppRole::member) {
        // A member installation never contacts the production tool.
        flushDraftsBeforeSwitch();
        projects_.clear();
        catalogByProject_.clear();
        productionProjectOrder_.clear();
        selectedFields_.clear();
        values_.clear();
        presenceCache_.clear();
        productionPresentKeys_.clear();
        selectedProject_.reset();
        searchIndex_.clear();
        for (auto property : {"projects", "selectedFields", "values", "productionPresentKeys", "selectedProject"}) publish(property);
        finishStart(run, finished);
        return;
    }

    reloadProjectRegistryReportingIssues();

    auto keychain = deps_.keychain;
    std::weak_ptr<VaultModel> weak = weak_from_this();
    auto executor = deps_.executor;
    deps_.background([keychain, weak, executor, run, finished = std::move(finished)]() mutable {
        bool available = false;
        try {
            Instrumentation::measure(InstrumentedOperation::keychainWrite, [&] {
                if (keychain) keychain->preflight();
            });
            available = keychain != nullptr;
        } catch (...) {
            available = false;
        }
        auto resume = [weak, run, available, finished = std::move(finished)]() mutable {
            if (auto model = weak.lock()) model->continueStartAfterPreflight(run, available, std::move(finished));
        };
        if (executor) executor->post(std::move(resume)); else resume();
    });
}

void VaultModel::finishStart(std::uint64_t run, const std::function<void()>& finished) {
    if (run == startRun_ && !hasLoadedCatalog_) {
        hasLoadedCatalog_ = true;
        publish("hasLoadedCatalog");
    }
    if (finished) finished();
}

void VaultModel::continueStartAfterPreflight(std::uint64_t run, bool keychainAvailable, std::function<void()> finished) {
    if (run != startRun_) {
        if (finished) finished();
        return;
    }
    if (!keychainAvailable) {
        Diagnostics::record(DiagnosticEvent::keychainUnavailable, std::nullopt, std::nullopt, Diagnostics::Outcome::unavailable);
        finishStart(run, finished);
        return;
    }

    if (deps_.cache) {
        std::optional<CachedCatalog> cached;
        try {
            cached = deps_.cache->load();
        } catch (const std::exception&) {
            cached.reset();  // an unreadable cache is skipped silently
        }
        if (cached && now() - cached->cachedAt <= deps_.cache->maxAge() && cached->catalog.version == 1) {
            try {
                applyCatalog(cached->catalog, std::nullopt);
                if (!hasLoadedCatalog_) {
                    hasLoadedCatalog_ = true;
                    publish("hasLoadedCatalog");
                }
                announce("Refreshing project contracts\u2026", now());
            } catch (...) {
                errorMessage_ = describe(std::current_exception());
                publish("errorMessage");
            }
        }
    }

    isBusy_ = true;
    busyRun_ = run;
    publish("isBusy");
    errorMessage_.reset();
    publish("errorMessage");

    fetchLiveCatalog([run, finished = std::move(finished)](VaultModel& model, std::optional<SecretCatalog> catalog,
                                                           std::optional<std::string> failure) mutable {
        model.finishLiveCatalog(run, std::move(catalog), std::move(failure), std::move(finished));
    });
}

void VaultModel::fetchLiveCatalog(
    std::function<void(VaultModel&, std::optional<SecretCatalog>, std::optional<std::string>)> resume) {
    auto client = deps_.client;
    std::weak_ptr<VaultModel> weak = weak_from_this();
    auto executor = deps_.executor;
    deps_.background([client, weak, executor, resume = std::move(resume)]() mutable {
        std::optional<SecretCatalog> catalog;
        std::optional<std::string> failure;
        try {
            if (!client) throw std::runtime_error("The production tool is not available in this installation");
            catalog = client->catalog();
        } catch (...) {
            failure = describe(std::current_exception());
        }
        auto onMain = [weak, catalog = std::move(catalog), failure = std::move(failure), resume = std::move(resume)]() mutable {
            if (auto model = weak.lock()) resume(*model, std::move(catalog), std::move(failure));
        };
        if (executor) executor->post(std::move(onMain)); else onMain();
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
        applyCatalog(*catalog, std::nullopt);
        if (deps_.cache) deps_.cache->save(*catalog, now());
        hasCurrentCatalog_ = true;
        announce("Project contracts are current", now());
    } catch (...) {
        errorMessage_ = describe(std::current_exception());
        publish("errorMessage");
    }
    releaseBusyOf(run);
    finishStart(run, finished);
}

void VaultModel::startRuntime() {
    if (runtimeStarted_) return;
    runtimeStarted_ = true;
    postToMain([](VaultModel& model) {
        if (model.hasLoadedCatalog_) return model.runtimeTick();
        model.start([weak = model.weak_from_this()] {
            if (auto self = weak.lock()) self->runtimeTick();
        });
    });
}

void VaultModel::runtimeTick() {
    if (!deps_.runtime) return;
    deps_.runtime->tick(*this, runtimeTicks_);
    ++runtimeTicks_;
    // The next tick holds the model weakly: once the model is gone the runtime ends.
    std::weak_ptr<VaultModel> weak = weak_from_this();
    deps_.ticker(runtimeTickInterval, [weak] {
        if (auto model = weak.lock()) model->runtimeTick();
    });
}

void VaultModel::applyResolvedRole(AppRole role) {
    if (role == appRole_) return;
    appRole_ = role;
    publish("appRole");
    resetCatalogState();
    hasCurrentCatalog_ = false;
    hasLoadedCatalog_ = false;
    publish("hasLoadedCatalog");
    postToMain([](VaultModel& model) { model.start(); });
}

void VaultModel::resetCatalogState() {
    flushDraftsBeforeSwitch();
    catalogByProject_.clear();
    productionProjectOrder_.clear();
    projectKeyProjects_.clear();
    projectKeyByProject_.clear();
    projects_.clear();
    searchIndex_.clear();
    selectedProject_.reset();
    selectedFields_.clear();
    values_.clear();
    visibleFields_.clear();
    presenceCache_.clear();
    productionPresentKeys_.clear();
    if (deps_.presenceStore) deps_.presenceStore->clear();
    for (auto property : {"projects", "projectKeyProjects", "selectedProject", "selectedFields", "values", "visibleFields",
                          "productionPresentKeys"}) {
        publish(property);
    }
}

void VaultModel::refreshProjectKeyProjects() {
    std::vector<ProjectKeyRecord> records = deps_.projectKeyStore->projects();
    projectKeyByProject_.clear();
    for (const ProjectKeyRecord& record : records) projectKeyByProject_.insert_or_assign(record.id, record);
    projectKeyProjects_ = std::move(records);
    publish("projectKeyProjects");
    rebuildProjects();
}

void VaultModel::reloadProjectRegistryReportingIssues() {
    try {
        refreshProjectKeyProjects();
        removeRuntimeIssue(std::string(projectRegistryArea));
    } catch (...) {
        reportRuntimeIssue(std::string(projectRegistryArea),
                           "Development projects need attention: " + describe(std::current_exception()));
    }
}

void VaultModel::retryRuntimeIssues() {
    if (deps_.bridgePolls) {
        deps_.bridgePolls->pollAgentRequests(*this, now(), true);
        deps_.bridgePolls->pollBulkHandoff(*this, now(), true);
    }
    reloadProjectRegistryReportingIssues();
}

void VaultModel::reportRuntimeIssue(const std::string& area, const std::string& message) {
    auto found = runtimeIssues_.find(area);
    if (found != runtimeIssues_.end() && found->second == message) return;
    runtimeIssues_.insert_or_assign(area, message);
    publish("runtimeIssues");
}

void VaultModel::removeRuntimeIssue(const std::string& area) {
    if (runtimeIssues_.erase(area) > 0) publish("runtimeIssues");
}

void VaultModel::applyCatalog(const SecretCatalog& catalog, const std::optional<std::string>& preferredProject) {
    std::set<std::string> names;
    for (const SecretCatalogProject& project : catalog.projects) names.insert(project.project);
    if (catalog.version != 1 || catalog.projects.empty() || names.size() != catalog.projects.size()) {
        throw std::runtime_error(std::string(invalidCatalog));
    }
    catalogByProject_.clear();
    productionProjectOrder_.clear();
    for (const SecretCatalogProject& project : catalog.projects) {
        catalogByProject_.insert_or_assign(project.project, project);
        productionProjectOrder_.push_back(project.project);
    }
    rebuildProjects();
    auto listed = [this](const std::string& name) { return std::find(projects_.begin(), projects_.end(), name) != projects_.end(); };
    std::optional<std::string> selection;
    if (preferredProject && listed(*preferredProject)) {
        selection = preferredProject;
    } else if (selectedProject_ && listed(*selectedProject_)) {
        selection = selectedProject_;
    } else if (!projects_.empty()) {
        selection = projects_.front();
    }
    selectedProject_ = selection;
    publish("selectedProject");
    if (selection) applyProject(*selection);
}

void VaultModel::applyProject(const std::string& project) {
    flushDraftsBeforeSwitch();
    if (auto found = catalogByProject_.find(project); found != catalogByProject_.end()) {
        selectedFields_ = found->second.fields;
        visibleFields_.clear();
        values_.clear();
        if (auto drafts = draftCache_.find(project); drafts != draftCache_.end()) {
            for (const auto& [id, text] : drafts->second) values_.insert_or_assign(id, text.clone());
        }
        auto presence = presenceCache_.find(project);
        productionPresentKeys_ = presence == presenceCache_.end() ? std::set<std::string>{} : presence->second;
        for (auto property : {"selectedFields", "visibleFields", "values", "productionPresentKeys"}) publish(property);
        loadDrafts(project, selectedFields_);
        loadProductionPresence(project);
        return;
    }
    if (projectKeyByProject_.find(project) == projectKeyByProject_.end()) {
        throw std::runtime_error(std::string(unknownProject));
    }
    // A development-only project has no production fields: the draft and presence loads of the
    // project shown before apply nothing when they land, and nothing is loading any more.
    ++draftLoadToken_;
    ++presenceToken_;
    selectedFields_.clear();
    visibleFields_.clear();
    values_.clear();
    productionPresentKeys_.clear();
    isLoadingDrafts_ = false;
    isLoadingPresence_ = false;
    for (auto property : {"selectedFields", "visibleFields", "values", "productionPresentKeys", "isLoadingDrafts", "isLoadingPresence"})
        publish(property);
}

void VaultModel::rebuildProjects() {
    std::vector<std::string> list = productionProjectOrder_;
    std::set<std::string> production(productionProjectOrder_.begin(), productionProjectOrder_.end());
    for (const ProjectKeyRecord& record : projectKeyProjects_) {
        if (!production.contains(record.id)) list.push_back(record.id);
    }
    projects_ = std::move(list);

    // The searchable texts are folded here, once per change of the list, never per keystroke.
    searchIndex_.clear();
    for (const std::string& name : projects_) {
        std::vector<std::string_view> texts;
        if (auto found = catalogByProject_.find(name); found != catalogByProject_.end()) {
            for (const SecretCatalogField& field : found->second.fields) texts.push_back(field.key);
        }
        if (auto found = projectKeyByProject_.find(name); found != projectKeyByProject_.end()) {
            for (const ProjectKeyEntry& entry : found->second.keys) texts.push_back(entry.field);
        }
        searchIndex_.add(name, texts);
    }
    publish("projects");
}

void VaultModel::setLaunchAtLogin(bool wanted) {
    try {
        const LoginItemStatus status = deps_.loginItems->status();
        if (!wanted && status != LoginItemStatus::notRegistered) deps_.loginItems->unregisterItem();
        if (wanted && status != LoginItemStatus::enabled) deps_.loginItems->registerItem();
    } catch (...) {
        errorMessage_ = "Could not update launch at login: " + describe(std::current_exception());
        publish("errorMessage");
    }
    if (!deps_.ticker) {
        auto executor = deps_.executor;
        deps_.ticker = [executor](std::chrono::milliseconds delay, std::function<void()> task) {
            if (executor) executor->postAfter(delay, std::move(task));
        };
    }

    launchAtLogin_ = deps_.loginItems->status() == LoginItemStatus::enabled;
    publish("launchAtLogin");
}

// ---- Project list ---------------------------------------------------------------------------

std::vector<std::string> VaultModel::filteredProjects() const {
    std::vector<std::string> kept;
    kept.reserve(projects_.size());
    for (const std::string& project : projects_) {
        if (!includeArchivedInSearch_ && archivedProjects_.contains(project)) continue;
        if (!foldedSearchQuery_.empty() && !searchIndex_.matches(project, foldedSearchQuery_)) continue;
        kept.push_back(project);
    }
    return kept;
}

void VaultModel::select(const std::string& project) {
    if (agentRequest_) return;
    if (selectedProject_ == project && catalogByProject_.contains(project)) return;
    Diagnostics::record(DiagnosticEvent::projectSelected);
    selectedProject_ = project;
    publish("selectedProject");
    try {
        applyProject(project);
    } catch (...) {
        selectedFields_.clear();
        values_.clear();
        visibleFields_.clear();
        errorMessage_ = describe(std::current_exception());
        for (auto property : {"selectedFields", "values", "visibleFields", "errorMessage"}) publish(property);
    }
}

void VaultModel::archive(const std::string& project) {
    if (agentRequest_) return;
    archivedProjects_.insert(project);
    publish("archivedProjects");
    persistArchivedProjects();
    announce("Archived " + project + " in Vantle", now());
    if (selectedProject_ != project) return;
    const std::vector<std::string> remaining = filteredProjects();
    if (remaining.empty()) {
        flushDraftsBeforeSwitch();
        selectedProject_.reset();
        selectedFields_.clear();
        values_.clear();
        visibleFields_.clear();
        for (auto property : {"selectedProject", "selectedFields", "values", "visibleFields"}) publish(property);
        return;
    }
    selectedProject_ = remaining.front();
    publish("selectedProject");
    try {
        applyProject(remaining.front());
    } catch (const std::exception&) {
        // The replacement selection stays; its field state is whatever could be applied.
    }
}

void VaultModel::restore(const std::string& project) {
    if (agentRequest_) return;
    archivedProjects_.erase(project);
    publish("archivedProjects");
    persistArchivedProjects();
    announce("Restored " + project, now());
}

void VaultModel::persistArchivedProjects() {
    if (!deps_.defaults) return;
    std::vector<std::string> sorted(archivedProjects_.begin(), archivedProjects_.end());  // a std::set is ascending
    ignoringDefaultsFailure([&] { deps_.defaults->setStringList(DefaultsKey::archivedProjects, sorted); });
}

bool VaultModel::hasProductionCatalog(const std::string& project) const { return catalogByProject_.contains(project); }

std::optional<ProjectKeyRecord> VaultModel::projectKeyRecord(const std::string& project) const {
    auto found = projectKeyByProject_.find(project);
    if (found == projectKeyByProject_.end()) return std::nullopt;
    return found->second;
}

void VaultModel::setSelectedFields(std::vector<SecretCatalogField> fields) {
    selectedFields_ = std::move(fields);
    publish("selectedFields");
}

// ---- Activity -------------------------------------------------------------------------------

void VaultModel::announce(const std::string& message, BridgeDate at) {
    statusMessage_ = message;
    statusUpdatedAt_ = at;
    activity_.insert(activity_.begin(), ActivityEntry{message, at});
    if (activity_.size() > activityLimit) activity_.resize(activityLimit);
    for (auto property : {"statusMessage", "statusUpdatedAt", "activity"}) publish(property);
}

void VaultModel::setAuditEntries(std::vector<OperatorAuditEntry> entries) {
    auditEntries_ = std::move(entries);
    publish("auditEntries");
}

std::vector<ActivityEntry> VaultModel::activityFeed() const {
    std::vector<ActivityEntry> feed = activity_;
    feed.reserve(activity_.size() + auditEntries_.size());
    for (const OperatorAuditEntry& entry : auditEntries_) feed.push_back(ActivityEntry{auditMessage(entry), entry.timestamp});
    std::stable_sort(feed.begin(), feed.end(), [](const ActivityEntry& a, const ActivityEntry& b) { return a.timestamp > b.timestamp; });
    if (feed.size() > activityLimit) feed.resize(activityLimit);
    return feed;
}

std::string VaultModel::auditMessage(const OperatorAuditEntry& entry) {
    std::string text = entry.credential + " " + std::string(rawValue(entry.lane));
    if (entry.outcome != OperatorAuditOutcome::success) text += " failed (" + std::string(rawValue(entry.outcome)) + ")";
    return text + " \u00B7 by " + entry.caller;
}

std::string VaultModel::relativeAge(BridgeDate since, BridgeDate now) {
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(now - since).count();
    if (s < 45) return "just now";
    if (s < 60) return "1 min ago";
    if (s < 3600) return std::to_string(s / 60) + " min ago";
    if (s < 86400) return std::to_string(s / 3600) + " h ago";
    return std::to_string(s / 86400) + " d ago";
}

// ---- Action items and prompts ---------------------------------------------------------------

ActionItem VaultModel::secretRequestItem(const AgentSecretRequest& request, const std::vector<std::string>& keys) {
    ActionItem item;
    item.id = request.id;
    item.kind = ActionKind::secretRequest;
    item.title = request.project +
                 (request.kind == AgentRequestKind::secretReplacement ? " \u2014 Secret Replacement" : " \u2014 Secret Request");
    item.subtitle = request.project;
    if (!keys.empty()) {
        item.subtitle += " \u00B7 ";
        for (std::size_t i = 0; i < keys.size(); ++i) item.subtitle += (i ? ", " : "") + keys[i];
    }
    item.requester = request.requester;
    item.reason = request.reason;
    item.createdAt = request.createdAt;
    item.expiresAt = request.expiresAt;
    return item;
}

ActionItem VaultModel::bulkHandoffItem(const BulkHandoffSummary& bulk) {
    ActionItem item;
    item.id = bulk.requestId;
    item.kind = ActionKind::bulkSecretHandoff;
    const std::size_t rows = bulk.rowProjects.size();
    item.title = std::string("Bulk Secret Handoff") + (bulk.dryRun ? " (dry run)" : "") + " \u2014 " + std::to_string(rows) +
                 (rows == 1 ? " row" : " rows");
    std::set<std::string> distinct(bulk.rowProjects.begin(), bulk.rowProjects.end());
    std::vector<std::string> projects(distinct.begin(), distinct.end());
    for (std::size_t i = 0; i < projects.size() && i < 3; ++i) item.subtitle += (i ? ", " : "") + projects[i];
    if (projects.size() > 3) item.subtitle += " +" + std::to_string(projects.size() - 3) + " more";
    item.requester = bulk.requester;
    item.reason = bulk.reason;
    item.createdAt = bulk.createdAt;
    item.expiresAt = bulk.expiresAt;
    return item;
}

ActionItem VaultModel::peerSecretEntryItem(const PeerSecretEntryRequest& request) {
    ActionItem item;
    item.id = request.id;
    item.kind = ActionKind::peerSecretEntry;
    item.title = request.project + (request.expectedKeyId ? " \u2014 Secret Replacement" : " \u2014 Secret Request");
    item.subtitle = request.project + " \u00B7 " + request.fieldKey;
    item.requester = request.requesterDisplayName;
    item.reason = request.reason;
    item.createdAt = request.createdAt;
    item.expiresAt = request.createdAt + std::chrono::seconds(172800);
    return item;
}

std::optional<OperatorCredential> VaultModel::activeOperatorCredential() const {
    if (!operatorRequest_ || operatorRequest_->fields.empty()) return std::nullopt;
    const std::string& name = operatorRequest_->fields.front();
    if (!OperatorCredentialCatalog::contains(name)) return std::nullopt;
    return OperatorCredentialCatalog::credential(name);
}

std::vector<ActionItem> VaultModel::actionItems() const {
    std::vector<ActionItem> items;
    if (agentRequest_) {
        // The automatic prefix of the request form is not built yet; keys are shown as declared.
        std::vector<std::string> keys;
        for (const SecretCatalogField& field : selectedFields_) keys.push_back(field.key);
        items.push_back(secretRequestItem(*agentRequest_, keys));
    }
    if (operatorRequest_) {
        if (auto credential = activeOperatorCredential()) {
            items.push_back(ActionItem{operatorRequest_->id, ActionKind::operatorCredential,
                                       "Operator Credential \u2014 " + credential->name, credential->displayLabel,
                                       operatorRequest_->requester, operatorRequest_->reason, operatorRequest_->createdAt,
                                       operatorRequest_->expiresAt});
        }
    }
    if (bulkHandoff_) items.push_back(bulkHandoffItem(*bulkHandoff_));
    if (pendingAuthRequest_) {
        const AuthRequest& r = *pendingAuthRequest_;
        items.push_back(ActionItem{r.id, ActionKind::verificationRequested, r.requesterDisplayName + " \u2014 confirm your device",
                                   r.reason, r.requesterDisplayName, r.reason, r.createdAt, r.createdAt + std::chrono::seconds(86400)});
    }
    if (pendingAccessRequest_) {
        const AccessRequest& r = *pendingAccessRequest_;
        items.push_back(ActionItem{r.id, ActionKind::accessRequested, r.requesterDisplayName + " \u2014 SSH access request", r.reason,
                                   r.requesterDisplayName, r.reason, r.createdAt, r.createdAt + std::chrono::seconds(86400)});
    }
    if (pendingPeerSecretEntryRequest_) items.push_back(peerSecretEntryItem(*pendingPeerSecretEntryRequest_));
    if (custodyPairingModel_ && !custodyPairingModel_->completed()) {
        const std::string name = custodyPairingModel_->groupDisplayName().value_or(custodyPairingModel_->project());
        const BridgeDate current = now();
        items.push_back(ActionItem{"custody-pair-" + custodyPairingModel_->project(), ActionKind::custodyPairing,
                                   name + " \u2014 Confirm devices", "Device confirmation for project recovery", "Vantle",
                                   "Confirm each other\u2019s devices for " + name, current, current + std::chrono::seconds(3600)});
    }
    return items;
}

bool VaultModel::isAgentRequestActive() const {
    // Only the requests that take over the main window's form and menu: a project-key request or
    // plan has a prompt of its own and leaves the editor, its Cancel and the Secrets window usable.
    return agentRequest_.has_value() || operatorRequest_.has_value();
}

void VaultModel::showPrompt(PromptKind kind) {
    auto found = promptWindows_.find(kind);
    if (found == promptWindows_.end()) {
        std::weak_ptr<VaultModel> weak = weak_from_this();
        // The cancel action holds the model weakly: a window outliving the model cancels nothing.
        auto window = deps_.prompts->makePrompt(kind, [weak, kind] {
            if (auto model = weak.lock()) model->runCancelAction(kind);
        });
        found = promptWindows_.emplace(kind, std::move(window)).first;
    }
    if (found->second) found->second->show();
}

void VaultModel::runCancelAction(PromptKind kind) {
    auto found = cancelActions_.find(kind);
    if (found != cancelActions_.end() && found->second) found->second();
}

void VaultModel::closePrompt(PromptKind kind) {
    auto found = promptWindows_.find(kind);
    if (found == promptWindows_.end()) return;
    std::unique_ptr<PromptWindow> window = std::move(found->second);
    promptWindows_.erase(found);
    if (window) window->closeProgrammatically();
}

void VaultModel::showAgentPromptIfActive() {
    if (agentRequest_) return showPrompt(PromptKind::agentSecret);
    if (operatorRequest_) {
        if (activeOperatorCredential()) showPrompt(PromptKind::operatorCredential);
        return;
    }
    if (bulkHandoff_) return showPrompt(PromptKind::bulkHandoff);
    if (pendingAuthRequest_) return showPrompt(PromptKind::authRequest);
    if (pendingAccessRequest_) return showPrompt(PromptKind::accessRequest);
    if (pendingPeerSecretEntryRequest_) return showPrompt(PromptKind::peerSecretEntry);
    if (auto found = promptWindows_.find(PromptKind::custodyPairing); found != promptWindows_.end() && found->second) {
        found->second->show();
    }
}

std::vector<AssistGrantSummary> VaultModel::assistGrantSummaries() const {
    const BridgeDate current = now();
    std::vector<AssistGrantSummary> summaries;
    for (const StoredAssistGrant& grant : activeAssistGrants_) {
        if (grant.expiresAt <= current) continue;
        auto found = std::find_if(summaries.begin(), summaries.end(),
                                  [&](const AssistGrantSummary& s) { return s.requesterName == grant.requesterName; });
        if (found == summaries.end()) {
            summaries.push_back(AssistGrantSummary{grant.requesterName, grant.expiresAt, {grant.requestId}});
        } else {
            found->expiresAt = std::max(found->expiresAt, grant.expiresAt);
            found->requestIds.push_back(grant.requestId);
        }
    }
    std::stable_sort(summaries.begin(), summaries.end(),
                     [](const AssistGrantSummary& a, const AssistGrantSummary& b) { return a.requesterName < b.requesterName; });
    return summaries;
}

void VaultModel::setActiveAssistGrants(std::vector<StoredAssistGrant> grants) {
    activeAssistGrants_ = std::move(grants);
    publish("activeAssistGrants");
}

void VaultModel::refreshAssistSessionLog() {
    std::optional<std::vector<AssistSessionLogEntry>> read;
    if (auto store = deps_.assistSessionLogStore) {
        try {
            store->secureDirectory();
            read = StoreFileLock::withExclusiveLock(store->directoryURL(), ".sessions.lock", "assist session log",
                                                    [&] { return store->entries(); });
        } catch (...) {
            read.reset();
        }
    }
    if (read) {
        assistSessionLog_ = std::move(*read);
        assistSessionLogIssue_.reset();
    } else {
        // A partial or stale history would mislead: show none, and say why.
        assistSessionLog_.clear();
        assistSessionLogIssue_ = std::string(sessionHistoryUnreadable);
    }
    publish("assistSessionLog");
    publish("assistSessionLogIssue");
}

void VaultModel::setCancelAction(PromptKind kind, std::function<void()> action) { cancelActions_[kind] = std::move(action); }

void VaultModel::setCustodyPairingFactory(std::function<std::shared_ptr<CustodyPairingCeremony>(const std::string&)> factory) {
    custodyPairingFactory_ = std::move(factory);
}

void VaultModel::presentCustodyPairingCeremony(const std::string& project, bool autoStart) {
    if (!autoStart && snoozedCustodyPairingProjects_.contains(project)) return;
    if (autoStart) snoozedCustodyPairingProjects_.erase(project);
    auto window = promptWindows_.find(PromptKind::custodyPairing);
    if (custodyPairingModel_ && custodyPairingModel_->project() == project && window != promptWindows_.end()) {
        if (window->second) window->second->show();
        if (autoStart) custodyPairingModel_->beginFromAgent([] {});
        return;
    }
    if (!custodyPairingFactory_) return;
    std::shared_ptr<CustodyPairingCeremony> ceremony = custodyPairingFactory_(project);
    if (!ceremony) return;
    closePrompt(PromptKind::custodyPairing);
    custodyPairingModel_ = ceremony;
    std::weak_ptr<VaultModel> weak = weak_from_this();
    promptWindows_[PromptKind::custodyPairing] = deps_.prompts->makePrompt(PromptKind::custodyPairing, [weak] {
        if (auto model = weak.lock()) model->clearCustodyPairingPrompt();
    });
    // A new ceremony's window shows only once its state has loaded, and only if it is still current.
    auto shown = [weak, ceremony] {
        auto model = weak.lock();
        if (!model || model->custodyPairingModel_ != ceremony || ceremony->completed()) return;
        auto found = model->promptWindows_.find(PromptKind::custodyPairing);
        if (found != model->promptWindows_.end() && found->second) found->second->show();
    };
    if (autoStart) ceremony->beginFromAgent(shown); else ceremony->bootstrap(shown);
}

void VaultModel::clearCustodyPairingPrompt() {
    if (custodyPairingModel_) snoozedCustodyPairingProjects_.insert(custodyPairingModel_->project());
    custodyPairingModel_.reset();
    closePrompt(PromptKind::custodyPairing);
}

// ---- Requests handed in ---------------------------------------------------------------------

void VaultModel::setAgentRequest(std::optional<AgentSecretRequest> request) {
    agentRequest_ = std::move(request);
    publish("agentRequest");
}

void VaultModel::setOperatorRequest(std::optional<AgentSecretRequest> request) {
    operatorRequest_ = std::move(request);
    operatorCredentialValue_.wipe();
    operatorCredentialValue_ = SecretBytes();
    publish("operatorRequest");
}

void VaultModel::setBulkHandoff(std::optional<BulkHandoffSummary> bulk) {
    bulkHandoff_ = std::move(bulk);
    publish("bulkHandoff");
}

void VaultModel::dismissErrorMessage() {
    if (!errorMessage_) return;
    errorMessage_.reset();
    publish("errorMessage");
}

void VaultModel::setPendingAuthRequest(std::optional<AuthRequest> request) {
    pendingAuthRequest_ = std::move(request);
    publish("pendingAuthRequest");
}

void VaultModel::setPendingAccessRequest(std::optional<AccessRequest> request) {
    pendingAccessRequest_ = std::move(request);
    publish("pendingAccessRequest");
}

void VaultModel::setPendingPeerSecretEntryRequest(std::optional<PeerSecretEntryRequest> request) {
    pendingPeerSecretEntryRequest_ = std::move(request);
    publish("pendingPeerSecretEntryRequest");
}

}  // namespace vantle
