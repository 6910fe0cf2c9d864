#pragma once

// The app's one central model: the production catalog of each project, the project list with its
// search and archive, runtime issues, the activity feed, the requests that wait for the person and
// one prompt window per kind of request. It belongs to the main thread: every member is called
// there, and work that blocks (the Keychain probe, the production tool) runs on a background
// thread and hands its result back through the main executor. Background work holds the model
// weakly, so a model that is gone receives nothing.
//
// Views observe it through its typed properties (Observable<VaultModelProperty>): the ones the
// model itself keeps.
//
// Each kind of request has a desk of its own in Vantle/Intake (secret intake, operator credential,
// project key, plan sitting, custody pairing, assist, device confirmation) that holds its slot,
// its typed value, its busy state and the dependencies only it uses, and publishes its own
// properties. The app graph (Vantle/App/AppGraph.h) builds the desks by family with the model as
// their host (busy state, error, activity, prompts) and hands the model their router
// (VaultDeskRouter.h); a window follows and drives its desk directly.

#include "Vantle/Intake/ActionItems.h"
#include "Vantle/Intake/DeviceOwnerSteps.h"
#include "Vantle/VaultModel/ActivityEntry.h"
#include "Vantle/Catalog/CatalogCache.h"
#include "Vantle/VaultModel/LoginItemService.h"
#include "Vantle/Catalog/ProductionCatalogSource.h"
#include "Vantle/VaultModel/ProjectKeyRegistry.h"
#include "Vantle/VaultModel/ProjectSearchIndex.h"
#include "Vantle/VaultModel/RequestBridgePolls.h"
#include "Vantle/Requests/RequestedFieldResolver.h"
#include "Vantle/Catalog/SecretCatalog.h"
#include "Vantle/VaultModel/VaultDeskRouter.h"
#include "Vantle/VaultModel/VaultRuntimeLoop.h"
#include "VantlePlatform/Crypto/SecretBytes.h"
#include "VantlePlatform/Session/UserDefaults.h"
#include "VantleRelayProtocol/PeerSecretEntryPolicy.h"
#include "VantleRelayProtocol/PeerSecretEntryReply.h"
#include "Vantle/Observation/Observable.h"
#include "VantleDocuments/EnumNames.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

class ProjectKeyPlanModel;

// What the model itself publishes; each desk publishes its own.
enum class VaultModelProperty {
    operatorID,
    reason,
    retainLocalDrafts,
    search,
    searchQuery,
    includeArchivedInSearch,
    isBusy,
    hasLoadedCatalog,
    errorMessage,
    appRole,
    projects,
    projectKeyProjects,
    archivedProjects,
    runtimeIssues,
    launchAtLogin,
    statusMessage,
    statusUpdatedAt,
    activity,
    auditEntries,
    bulkHandoff
};

constexpr auto enumNames(VaultModelProperty) {
    return std::to_array<EnumName<VaultModelProperty>>({
        {VaultModelProperty::operatorID, "operatorID"},
        {VaultModelProperty::reason, "reason"},
        {VaultModelProperty::retainLocalDrafts, "retainLocalDrafts"},
        {VaultModelProperty::search, "search"},
        {VaultModelProperty::searchQuery, "searchQuery"},
        {VaultModelProperty::includeArchivedInSearch, "includeArchivedInSearch"},
        {VaultModelProperty::isBusy, "isBusy"},
        {VaultModelProperty::hasLoadedCatalog, "hasLoadedCatalog"},
        {VaultModelProperty::errorMessage, "errorMessage"},
        {VaultModelProperty::appRole, "appRole"},
        {VaultModelProperty::projects, "projects"},
        {VaultModelProperty::projectKeyProjects, "projectKeyProjects"},
        {VaultModelProperty::archivedProjects, "archivedProjects"},
        {VaultModelProperty::runtimeIssues, "runtimeIssues"},
        {VaultModelProperty::launchAtLogin, "launchAtLogin"},
        {VaultModelProperty::statusMessage, "statusMessage"},
        {VaultModelProperty::statusUpdatedAt, "statusUpdatedAt"},
        {VaultModelProperty::activity, "activity"},
        {VaultModelProperty::auditEntries, "auditEntries"},
        {VaultModelProperty::bulkHandoff, "bulkHandoff"},
    });
}

class VaultModel : public Observable<VaultModelProperty>,
                   public std::enable_shared_from_this<VaultModel>,
                   private SecretIntakeHost,
                   private MintingDeskHost {
public:
    using Property = VaultModelProperty;
    using Clock = std::function<BridgeDate()>;
    using BackgroundRunner = vantle::BackgroundRunner;
    using DelayedRunner = vantle::DelayedRunner;
    using RoleResolver = std::function<AppRole(std::string_view operatorEmail)>;

    // What the model itself uses, in the order the app object passes them. The production tool's
    // client, the drafts Keychain (probed at start) and the project-key registry are shared with
    // the app; `appRole` absent means the model resolves the role itself and again whenever the
    // operator identity changes. The runners are also the desks' where their ports give none.
    struct Ports {
        std::shared_ptr<ProductionCatalogSource> client;
        std::shared_ptr<DraftsKeychain> keychain;
        std::shared_ptr<CatalogCache> cache;
        std::shared_ptr<ProjectKeyRegistry> projectKeyStore;
        std::optional<AppRole> appRole;
        RoleResolver resolveRole;
        std::shared_ptr<PromptHost> prompts;
        std::shared_ptr<LoginItemService> loginItems;
        // The user-defaults store (the standard one when absent).
        std::shared_ptr<UserDefaults> defaults;
        // The operator identity configured for the installation, used when the defaults hold none.
        std::string defaultOperatorID;
        std::shared_ptr<MainExecutor> executor;  // the installed main executor when absent
        Clock now;                               // the system clock when absent
        // A detached thread per job when absent; inline when there is no main executor, so that
        // the result is never applied on another thread than the caller's.
        BackgroundRunner background;
        DelayedRunner delayed;  // a thread sleeping on the boot clock that posts, when absent
        // The runtime loop's sleep between passes; the boot-clock `delayed` runner when absent.
        DelayedRunner ticker;
        // The runtime loop's duties; the model's own (no audit list) when absent.
        std::shared_ptr<VaultRuntimeDuties> runtime;
        std::shared_ptr<RequestBridgePolls> bridgePolls;  // run again by a retry
    };

    // Builds the model. Construction reads the user defaults and the login item and blocks on
    // nothing else; it starts no load (see start() and the runtime). The app graph then builds
    // each family of desks on it and attaches their router, before anything else runs.
    static std::shared_ptr<VaultModel> make(Ports ports);

    // What a desk the graph builds takes of the model: the model as its host, and the runners,
    // prompt host and clock that the model's ports settled. Only the graph's desk families
    // (Vantle/App/VaultDesks.h) ask for it, once each, before attach().
    struct DeskHosting {
        SecretIntakeHost& intake;
        MintingDeskHost& minting;
        std::shared_ptr<MainExecutor> executor;
        BackgroundRunner background;
        DelayedRunner delayed;
        std::shared_ptr<PromptHost> prompts;
        Clock now;
        // The device-owner checks' steps, each of the prompt that asked it; they go with the prompt.
        std::weak_ptr<DeviceOwnerSteps> deviceOwnerSteps;
    };
    DeskHosting deskHosting();
    // Takes the router of the desks whose requests the model's prompts and runtime loop serve.
    void attach(std::shared_ptr<const VaultDeskRouter> desks);
    VaultModel(const VaultModel&) = delete;
    VaultModel& operator=(const VaultModel&) = delete;
    ~VaultModel();

    // ---- The desks, through the router: each window follows and drives its own ----------------
    const std::shared_ptr<SecretIntakeDesk>& secretIntakeDesk() const { return desks_->secretIntake; }
    const std::shared_ptr<OperatorCredentialDesk>& operatorCredentialDesk() const { return desks_->operatorCredential; }
    const std::shared_ptr<ProjectKeyDesk>& projectKeyDesk() const { return desks_->projectKey; }
    const std::shared_ptr<PlanSittingDesk>& planSittingDesk() const { return desks_->planSitting; }
    const std::shared_ptr<CustodyPairingDesk>& custodyPairingDesk() const { return desks_->custodyPairing; }
    const std::shared_ptr<AssistDesk>& assistDesk() const { return desks_->assist; }
    const std::shared_ptr<DeviceConfirmationDesk>& deviceConfirmationDesk() const { return desks_->deviceConfirmation; }
    const std::shared_ptr<AccessApprovalDesk>& accessApprovalDesk() const { return desks_->accessApproval; }
    const std::shared_ptr<PeerSecretEntryDesk>& peerSecretEntryDesk() const { return desks_->peerSecretEntry; }
    const std::shared_ptr<AssistConnectorDesk>& assistConnectorDesk() const { return desks_->assistConnector; }
    const std::shared_ptr<GeneratedSecretDesk>& generatedSecretDesk() const { return desks_->generatedSecret; }
    const std::shared_ptr<CredentialPlanDesk>& credentialPlanDesk() const { return desks_->credentialPlan; }
    const std::shared_ptr<PendingJoinsDesk>& pendingJoinsDesk() const { return desks_->pendingJoins; }
    const std::shared_ptr<InviteAccessDeliveryDesk>& inviteAccessDeliveryDesk() const { return desks_->inviteAccessDelivery; }
    // The relay polls that feed the desks, and the sweep of this computer's assist grants.
    const std::shared_ptr<AccessRequestPoll>& accessRequestPoll() const { return desks_->accessRequests; }
    const std::shared_ptr<AssistGrantSweep>& assistGrantSweep() const { return desks_->assistGrants; }
    const std::shared_ptr<CustodyOfferPoll>& custodyOfferPoll() const { return desks_->custodyOffers; }
    const std::shared_ptr<PeerSecretReplyPoll>& peerSecretReplyPoll() const { return desks_->peerSecretReplies; }
    const std::shared_ptr<OutboundAccessResponsePoll>& outboundAccessResponsePoll() const { return desks_->outboundAccessResponses; }

    // ---- Lifecycle and catalog ----------------------------------------------------------------
    // Loads the project registry and the production catalog: the cached catalog first, then the
    // live one. `finished` runs on the main thread when this run is over. A later start() (a role
    // change, a refresh) supersedes a run still waiting: what the older run then receives is
    // dropped, so the newest run's state stands.
    void start(std::function<void()> finished = {});
    // Takes a catalog as the project list: version 1, at least one project, no project twice, or
    // TollhouseClientError (invalidResponse) "Tollhouse returned an invalid project catalog" with
    // nothing changed. Selects the preferred project when listed, else the current selection when
    // still listed, else the first; a failure to show that project is thrown after the list changed.
    void applyCatalog(const SecretCatalog& catalog, const std::optional<std::string>& preferredProject);
    // Starts the runtime loop once (VaultRuntimeLoop.h); a second call does nothing.
    void startRuntime();
    // A changed role empties the catalog state and runs start() again; an unchanged role does nothing.
    void applyResolvedRole(AppRole role);
    // Records a background problem under its area; an unchanged message publishes nothing.
    void reportRuntimeIssue(const std::string& area, const std::string& message);
    void removeRuntimeIssue(const std::string& area);
    // Runs the agent-bridge and bulk-bridge polls again (prompts shown at once), then reloads the
    // development project registry, reporting "project-registry" on failure.
    void retryRuntimeIssues();
    void setLaunchAtLogin(bool wanted);
    void applyProjectRegistryRead(std::optional<std::vector<ProjectKeyRecord>> records, const std::string& failure);  // read off main

    // ---- Project list (search, selection, archive) --------------------------------------------
    std::vector<std::string> filteredProjects() const;
    void select(const std::string& project);
    void archive(const std::string& project);
    void restore(const std::string& project);
    bool hasProductionCatalog(const std::string& project) const;
    std::optional<ProjectKeyRecord> projectKeyRecord(const std::string& project) const;
    // The production catalog's projects in catalog order (the main window reads only whether it is empty).
    const std::vector<std::string>& productionProjectOrder() const { return productionProjectOrder_; }
    // The keys of a development project that the search query leaves, in registry order: all of
    // them when the trimmed query is empty or the project id contains it, else those whose field does.
    std::vector<ProjectKeyEntry> filteredProjectKeys(const std::string& project) const;

    // ---- Activity and action items ------------------------------------------------------------
    void announce(const std::string& message, BridgeDate at);
    std::vector<ActivityEntry> activityFeed() const;
    static std::string auditMessage(const OperatorAuditEntry& entry);
    static std::string relativeAge(BridgeDate since, BridgeDate now);
    std::vector<ActionItem> actionItems() const;
    // An agent's secret request or an operator credential request holds the main window's form;
    // project-key requests and plans have prompts of their own and do not count.
    bool isAgentRequestActive() const override;
    void showAgentPromptIfActive();

    // ---- Requests handed in by the intake and relay polls -------------------------------------
    void setBulkHandoff(std::optional<BulkHandoffSummary> bulk) { setPublished(bulkHandoff_, std::move(bulk), Property::bulkHandoff); }
    // The cancel operation of each kind of prompt; the lanes that own the requests install them.
    void setCancelAction(PromptKind kind, std::function<void()> action) { cancelActions_[kind] = std::move(action); }
    // Closes a prompt window as the app and releases it.
    void closePrompt(PromptKind kind) override;

    // ---- Agent intake (the bridge poll hands claimed requests in here) ------------------------
    // The active agent request, of whichever slot holds it (agent, operator, project key, plan).
    std::optional<AgentSecretRequest> activeAgentRequest() const;
    // Whether the model is busy only because the active request's desk waits for the device
    // owner's answer: its desk writes nothing before that answer is back on this thread, so an
    // expiry or a requester's cancel may end the request (and withdraw the check) meanwhile.
    bool activeRequestWaitsOnlyForTheOwner() const;
    // Shows the active request's prompt only when its window is missing or hidden.
    void presentActivePromptIfHidden();
    // Opens (creating it once) the agent prompt; nothing without an agent request.
    void presentAgentPrompt();
    // Ends the active request of whichever slot holds it with its terminal receipt. Throws when
    // the receipt cannot be recorded; the request then stays active.
    void finishActiveAgentRequest(const AgentSecretReceipt& receipt);

    // ---- Project-key requests (ProjectKeyDesk) ---------------------------------------------------
    // The main window's "Set Again": files a projectKeySet request in the agent bridge as an
    // agent would and polls at once, so the ordinary project key prompt opens for it. While
    // another request waits for the person it only sets the error.
    void requestProjectKeyEntry(const std::string& project, const std::string& field);

    // ---- Published state ----------------------------------------------------------------------
    const std::optional<std::string>& errorMessage() const { return errorMessage_; }
    // The person dismissed the error's alert (a prompt's or the main window's): the message goes.
    void dismissErrorMessage();
    const std::map<std::string, std::string>& runtimeIssues() const { return runtimeIssues_; }
    bool hasLoadedCatalog() const { return hasLoadedCatalog_; }
    bool hasCurrentCatalog() const { return hasCurrentCatalog_; }
    // Also true while a key or credential store runs (device-owner check, Keychain write).
    bool isBusy() const override { return isBusy_ || isStoringKey() || desks_->peerSecretEntry->isAnswering(); }
    bool launchAtLogin() const { return launchAtLogin_; }
    AppRole appRole() const override { return appRole_; }
    const std::vector<std::string>& projects() const { return projects_; }
    const std::vector<ProjectKeyRecord>& projectKeyProjects() const { return projectKeyProjects_; }
    const std::set<std::string>& archivedProjects() const { return archivedProjects_; }
    const std::optional<std::string>& statusMessage() const { return statusMessage_; }
    const std::optional<BridgeDate>& statusUpdatedAt() const { return statusUpdatedAt_; }
    const std::vector<ActivityEntry>& activity() const { return activity_; }
    // This run of the app, as its access observations name it.
    const std::string& appInstanceId() const { return appInstanceId_; }

    const std::string& operatorID() const override { return operatorID_; }
    void setOperatorID(const std::string& value);
    const std::string& reason() const override { return reason_; }
    void setReason(const std::string& value);
    bool retainLocalDrafts() const override { return retainLocalDrafts_; }
    void setRetainLocalDrafts(bool value);
    bool includeArchivedInSearch() const { return includeArchivedInSearch_; }
    void setIncludeArchivedInSearch(bool value) { setPublished(includeArchivedInSearch_, value, Property::includeArchivedInSearch); }
    const std::string& search() const { return search_; }
    // The raw search text; trimmed, with repeats dropped, it reaches searchQuery after 0.2 s of quiet.
    void setSearch(const std::string& value);
    const std::string& searchQuery() const override { return searchQuery_; }
    void setSearchQuery(const std::string& value);
    void setAuditEntries(std::vector<OperatorAuditEntry> entries) {
        setPublished(auditEntries_, std::move(entries), Property::auditEntries);
    }
    const std::vector<OperatorAuditEntry>& auditEntries() const { return auditEntries_; }

    // ---- Local drafts of the secret request form (SecretIntakeDesk) ------------------------------
    // Does nothing while an agent request is active or for a project not in the catalog.
    void deleteLocalDrafts(const std::string& project);

    // ---- Submission and receipt ---------------------------------------------------------------
    // Cancels whichever request is active, through that request's own cancel: the agent request's,
    // else the operator credential prompt's. Never touches the project form.
    void cancelActiveRequest();

    static constexpr std::size_t activityLimit = 20;
    static constexpr std::chrono::milliseconds searchDebounce{200};
    static constexpr std::chrono::milliseconds runtimeTickInterval = RuntimeSchedule::passPeriod;

private:
    explicit VaultModel(Ports ports);
    void wire();
    BridgeDate now() const override { return now_(); }
    void postToMain(std::function<void(VaultModel&)> task);
    // Stores a published member's new value and tells the observers.
    template <class T>
    void setPublished(T& member, T value, Property property) {
        member = std::move(value);
        changed(property);
    }

    // The desks' host.
    void busyChanged() override { changed(Property::isBusy); }
    void announce(const std::string& message) override { announce(message, now()); }
    void setErrorMessage(std::optional<std::string> message) override;
    const std::optional<std::string>& currentError() const override { return errorMessage_; }
    void dismissError() override { dismissErrorMessage(); }
    void showPrompt(PromptKind kind) override;
    bool isStoringKey() const override;
    void reloadProjectRegistryReportingIssues() override;
    void refreshProjectKeyProjects() override { applyProjectKeyRecords(ports_.projectKeyStore->projects()); }
    void applyProjectKeyRecords(std::vector<ProjectKeyRecord> records);
    bool busyFlag() const override { return isBusy_; }
    void setBusyFlag(bool busy) override { isBusy_ = busy; }
    void setHasCurrentCatalog(bool current) override { hasCurrentCatalog_ = current; }
    void showProjectAgain(const std::string& project) override { applyProject(project); }
    void refreshCatalogAfterWrite(const std::string& project, std::function<void(std::optional<std::string>)> done) override;

    void applyProject(const std::string& project);
    void rebuildProjects();
    void resetCatalogState();
    // Empties the selection and the form (a member's start, an archive that leaves nothing).
    void clearForm(bool alsoSelection);
    void finishStart(std::uint64_t run, const std::function<void()>& finished);
    void continueStartAfterPreflight(std::uint64_t run, bool keychainAvailable, std::function<void()> finished);
    // Fetches the live catalog off the main thread and hands it, or the failure's sentence, to
    // `resume` on the main thread while the model still exists.
    void fetchLiveCatalog(std::function<void(VaultModel&, std::optional<SecretCatalog>, std::optional<std::string>)> resume);
    void finishLiveCatalog(std::uint64_t run, std::optional<SecretCatalog> catalog, std::optional<std::string> failure,
                           std::function<void()> finished);
    void releaseBusyOf(std::uint64_t run);
    void persistArchivedProjects();
    void runCancelAction(PromptKind kind);
    void scheduleSearchQuery(std::string trimmed);
    void scheduleRoleResolution(std::string operatorEmail);

    Ports ports_;
    Clock now_;

    // The desks, one per kind of request, as the app graph attached them; each holds this model
    // as its host. Empty until attach().
    std::shared_ptr<const VaultDeskRouter> desks_;

    // Published view state.
    std::optional<std::string> errorMessage_;
    std::map<std::string, std::string> runtimeIssues_;
    bool hasLoadedCatalog_ = false;
    bool includeArchivedInSearch_ = false;
    bool isBusy_ = false;
    // Its own, so that its end (the model's) withdraws every check still asking.
    std::shared_ptr<DeviceOwnerSteps> deviceOwnerSteps_ = std::make_shared<DeviceOwnerSteps>();
    bool launchAtLogin_ = false;
    std::string operatorID_;
    std::vector<std::string> projects_;
    std::vector<ProjectKeyRecord> projectKeyProjects_;
    std::string reason_;
    bool retainLocalDrafts_ = false;
    std::string search_;
    std::string searchQuery_;
    std::string foldedSearchQuery_;  // searchQuery_ trimmed and folded, kept beside it
    std::optional<std::string> statusMessage_;
    std::optional<BridgeDate> statusUpdatedAt_;
    std::vector<ActivityEntry> activity_;
    std::vector<OperatorAuditEntry> auditEntries_;
    std::set<std::string> archivedProjects_;
    AppRole appRole_ = AppRole::member;

    // Requests of the relay and bulk lanes, and the prompts of every kind.
    std::optional<BulkHandoffSummary> bulkHandoff_;
    std::map<PromptKind, std::unique_ptr<PromptWindow>> promptWindows_;
    std::map<PromptKind, std::function<void()>> cancelActions_;
    bool runtimeStarted_ = false;

    // Catalog state (not published).
    std::map<std::string, SecretCatalogProject> catalogByProject_;
    std::vector<std::string> productionProjectOrder_;
    std::map<std::string, ProjectKeyRecord> projectKeyByProject_;
    bool hasCurrentCatalog_ = false;
    ProjectSearchIndex searchIndex_;

    // The newest start() run; a run whose number is older changes nothing when it resumes.
    std::uint64_t startRun_ = 0;
    // The run that set isBusy for its live load, if it still holds it.
    std::optional<std::uint64_t> busyRun_;
    // Debounce tokens: only the newest scheduled value is delivered.
    std::uint64_t searchToken_ = 0;
    std::optional<std::string> lastTrimmedSearch_;
    std::uint64_t roleToken_ = 0;
    std::optional<std::string> lastRoleEmail_;
    bool resolvesRole_ = false;
    std::string appInstanceId_;
};

}  // namespace vantle
