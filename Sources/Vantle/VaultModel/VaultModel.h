#pragma once

// The app's one central model: the production catalog of each project, the project list with its
// search and archive, runtime issues, the activity feed, the requests that wait for the person and
// one prompt window per kind of request. It belongs to the main thread: every member is called
// there, and work that blocks (the Keychain probe, the production tool) runs on a background
// thread and hands its result back through the main executor. Background work holds the model
// weakly, so a model that is gone receives nothing.
//
// Views observe it through one change callback that names the published property that changed.

#include "Vantle/Drafts/LocalDraftStore.h"
#include "Vantle/Keychain/KeychainStore.h"
#include "Vantle/Production/ProductionPresenceCache.h"
#include "Vantle/Production/TollhouseClient.h"
#include "Vantle/VaultModel/ActivityEntry.h"
#include "Vantle/VaultModel/AssistSessionLog.h"
#include "Vantle/Catalog/CatalogCache.h"
#include "Vantle/VaultModel/Clipboard.h"
#include "Vantle/Drafts/DraftsKeychain.h"
#include "Vantle/HumanAccess/HumanAccessAuthorizing.h"
#include "Vantle/HumanAccess/HumanAccessLocks.h"
#include "Vantle/VaultModel/LoginItemService.h"
#include "Vantle/VaultModel/PendingRequests.h"
#include "Vantle/Catalog/ProductionCatalogSource.h"
#include "Vantle/Catalog/ProductionSchemaSource.h"
#include "Vantle/VaultModel/ProjectKeyRegistry.h"
#include "Vantle/VaultModel/ProjectSearchIndex.h"
#include "Vantle/VaultModel/PromptHost.h"
#include "Vantle/VaultModel/RequestBridgePolls.h"
#include "Vantle/Catalog/SecretCatalog.h"
#include "Vantle/Catalog/SecretField.h"
#include "Vantle/VaultModel/VaultRuntimeLoop.h"
#include "VantleAgentProtocol/ActionItem.h"
#include "VantleAgentProtocol/AgentRequestStore.h"
#include "VantleAgentProtocol/AgentSecretReceipt.h"
#include "VantleAgentProtocol/AgentSecretRequest.h"
#include "VantleAgentProtocol/AppRole.h"
#include "VantlePlatform/DeviceAuthenticationEvaluating.h"
#include "VantleCredentialProtocol/OperatorCredentialCatalog.h"
#include "VantleProjectProtocol/ProjectKeyStore.h"
#include "VantlePlatform/MainExecutor.h"
#include "VantlePlatform/SecretBytes.h"
#include "VantlePlatform/Sha256.h"
#include "VantlePlatform/UserDefaults.h"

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

class VaultModel : public std::enable_shared_from_this<VaultModel> {
public:
    using Clock = std::function<BridgeDate()>;
    // Runs blocking work off the main thread.
    using BackgroundRunner = std::function<void(std::function<void()>)>;
    // Runs a task on the main thread after a delay (the debounce of search and role changes).
    using DelayedRunner = std::function<void(std::chrono::milliseconds, std::function<void()>)>;
    using RoleResolver = std::function<AppRole(std::string_view operatorEmail)>;

    // The collaborators, in the order the app object passes them. The production tool's client,
    // the drafts Keychain, the schema cache and the project-key registry are shared with the app;
    // `appRole` absent means the model resolves the role itself and again whenever the operator
    // identity changes.
    struct Dependencies {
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
        // Runs the drafts' Keychain work one job at a time, in order; a queue of the model's own when absent.
        BackgroundRunner draftsKeychainQueue;
        DelayedRunner delayed;                   // a thread sleeping on the boot clock that posts, when absent
        // The runtime's next tick: a timer of the main loop (MainExecutor::postAfter) when
        // absent, so that an idle app keeps one thread and wakes only for its ticks.
        DelayedRunner ticker;
        std::shared_ptr<VaultRuntimeLoop> runtime;  // the tick body; none ticks nothing
        std::shared_ptr<HumanAccessLocks> humanAccess;  // its locks hide revealed values
        // Grants reveal and copy; absent, both fail with "Device authentication is unavailable".
        std::shared_ptr<HumanAccessAuthorizing> humanAccessAuthorization;
        std::shared_ptr<Clipboard> clipboard;  // absent: copying does nothing
        std::shared_ptr<RequestBridgePolls> bridgePolls;  // run again by a retry
        // The assist session log; the one in the assist store folder when absent.
        std::shared_ptr<AssistSessionLogStore> assistSessionLogStore;
        // Production writes (intake, replace) and the live schema behind production presence.
        std::shared_ptr<TollhouseClient> production;
        // The agent bridge: terminal receipts of agent requests are recorded there.
        std::shared_ptr<AgentRequestStore> agentStore;
        // The live schema read when an agent's secret request is activated; the production
        // client when absent.
        std::shared_ptr<ProductionSchemaSource> schemas;
        // The production presence cache file (cleared when the role changes); none keeps presence
        // in memory only.
        std::shared_ptr<ProductionPresenceCache> presenceStore;
        // The operator Keychain store (operator credentials and development keys); absent, a
        // store fails with "The operator Keychain is not available to this app".
        std::shared_ptr<KeychainStore> operatorKeychain;
        // The Keychain store of the fingerprint salt ("brassfield.quillmark.register"); absent,
        // plan rows that store or rename fail on the salt.
        std::shared_ptr<KeychainStore> registerKeychain;
        // The project-key registry that key requests write (authorizations, declared keys); the
        // default registry folder when absent.
        std::optional<ProjectKeyStore> projectKeyRecords;
        // Asks the device owner before a key or credential is stored; absent, every store fails.
        std::shared_ptr<DeviceAuthenticationEvaluating> deviceAuthenticator;
    };

    // Builds the wired model. Construction reads the user defaults and the login item and blocks on
    // nothing else; it starts no load (see start() and the runtime).
    static std::shared_ptr<VaultModel> make(Dependencies dependencies);
    VaultModel(const VaultModel&) = delete;
    VaultModel& operator=(const VaultModel&) = delete;
    ~VaultModel();

    // ---- Observation --------------------------------------------------------------------------
    // Called on the main thread with the name of each published property that changed.
    void setObserver(std::function<void(std::string_view property)> observer);

    // ---- Lifecycle and catalog ----------------------------------------------------------------
    // Loads the project registry and the production catalog: the cached catalog first, then the
    // live one. `finished` runs on the main thread when this run is over. A later start() (a role
    // change, a refresh) supersedes a run still waiting: what the older run then receives is
    // dropped, so the newest run's state stands.
    void start(std::function<void()> finished = {});
    // Starts the runtime once: it loads the catalog when that has not happened, then ticks every
    // 0.5 s while the model exists. A second call does nothing.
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
    bool isAgentRequestActive() const;
    void showAgentPromptIfActive();
    // The live grants (expiring after now), one summary per requester, by requester name.
    std::vector<AssistGrantSummary> assistGrantSummaries() const;
    void setActiveAssistGrants(std::vector<StoredAssistGrant> grants);
    // Reads the assist session history afresh, under the log's store lock. The Access window and
    // the runtime (every 10 ticks and after the grants are reloaded) call it.
    void refreshAssistSessionLog();
    void presentCustodyPairingCeremony(const std::string& project, bool autoStart);
    // The ceremony window's close action: not reopened by the relay poll until an agent asks.
    void clearCustodyPairingPrompt();

    static ActionItem secretRequestItem(const AgentSecretRequest& request, const std::vector<std::string>& keys);
    static ActionItem bulkHandoffItem(const BulkHandoffSummary& bulk);
    static ActionItem peerSecretEntryItem(const PeerSecretEntryRequest& request);

    // ---- Requests handed in by the intake and relay polls -------------------------------------
    void setAgentRequest(std::optional<AgentSecretRequest> request);
    void setOperatorRequest(std::optional<AgentSecretRequest> request);
    void setBulkHandoff(std::optional<BulkHandoffSummary> bulk);
    void setPendingAuthRequest(std::optional<AuthRequest> request);
    void setPendingAccessRequest(std::optional<AccessRequest> request);
    void setPendingPeerSecretEntryRequest(std::optional<PeerSecretEntryRequest> request);
    // The cancel operation of each kind of prompt; the Parts that own the requests install them.
    void setCancelAction(PromptKind kind, std::function<void()> action);
    // The catalog entry of the active operator request's credential, if any.
    std::optional<OperatorCredential> activeOperatorCredential() const;
    // Builds a ceremony for a project (the groups subsystem installs the real one).
    void setCustodyPairingFactory(std::function<std::shared_ptr<CustodyPairingCeremony>(const std::string&)> factory);
    // Closes a prompt window as the app and releases it.
    void closePrompt(PromptKind kind);

    // ---- Agent intake (the bridge poll hands claimed requests in here) ------------------------
    // The active agent request, of whichever slot holds it (agent, then operator).
    std::optional<AgentSecretRequest> activeAgentRequest() const;
    // Shows the active request's prompt only when its window is missing or hidden.
    void presentActivePromptIfHidden();
    // Opens (creating it once) the agent prompt; nothing without an agent request.
    void presentAgentPrompt();
    // Reads the request's live schema off the main thread, accepts it only for the request's
    // project, version 1 and plane "host", resolves the requested fields and activates the
    // request. `done` runs on the main thread with nothing, or the error that rejects the request
    // (the tool's, the resolver's or one of the lane sentences); it does not run once the model
    // is gone.
    void refreshCatalogAndActivateAgentRequest(AgentSecretRequest request, bool presentPrompt,
                                               std::function<void(std::exception_ptr)> done);
    // Ends the active request of whichever slot holds it with its terminal receipt. Throws when
    // the receipt cannot be recorded; the request then stays active.
    void finishActiveAgentRequest(const AgentSecretReceipt& receipt);

    // ---- Operator credential and project-key requests ------------------------------------------
    // Activations the intake installs for operatorCredentialSet, projectKeyAuthorize/projectKeySet
    // and projectKeyPlan requests; each throws the error that rejects the request.
    void activateOperatorRequest(const AgentSecretRequest& request);
    void activateProjectKeyRequest(const AgentSecretRequest& request, bool presentPrompt);
    void activateProjectKeyPlanRequest(const AgentSecretRequest& request, bool presentPrompt);
    void presentProjectKeyPrompt();
    void presentProjectKeyPlanPrompt();
    // The main window's "Set Again": files a projectKeySet request in the agent bridge as an
    // agent would and polls at once, so the ordinary project key prompt opens for it. While
    // another request waits for the person it only sets the error.
    void requestProjectKeyEntry(const std::string& project, const std::string& field);

    // The operator credential prompt's state and actions. The value lives only here and in the
    // prompt's field; it is wiped when the request ends and after a successful store.
    const SecretBytes& operatorCredentialValue() const { return operatorCredentialValue_; }
    void setOperatorCredentialValue(SecretBytes value);
    bool canSubmitOperatorCredential() const;
    // Normalises, asks the device owner, stores, reads back and answers the agent; `done` runs on
    // the main thread when the attempt has ended (not for a call refused at once).
    void submitOperatorCredential(std::function<void()> done = {});
    // Refused (does nothing) while a store runs: the Keychain may already hold the value, so
    // "the Keychain was not changed" could be false.
    bool canCancelOperatorRequest() const { return operatorRequest_.has_value() && !isStoringKey_; }
    void cancelOperatorRequest();

    const std::optional<AgentSecretRequest>& projectKeyRequest() const { return projectKeyRequest_; }
    const SecretBytes& projectKeyValue() const { return projectKeyValue_; }
    void setProjectKeyValue(SecretBytes value);
    bool projectKeyIsReplacement() const { return projectKeyIsReplacement_; }
    bool canSubmitProjectKey() const;
    void submitProjectKey(std::function<void()> done = {});
    bool canCancelProjectKeyRequest() const { return projectKeyRequest_.has_value() && !isStoringKey_; }
    void cancelProjectKeyRequest();
    // Records the receipt, reloads the registry, closes the prompt and clears the slot; throws
    // when the receipt cannot be recorded (nothing else changes then).
    void finishProjectKeyRequest(const AgentSecretReceipt& receipt);

    const std::shared_ptr<ProjectKeyPlanModel>& projectKeyPlanSitting() const { return projectKeyPlanSitting_; }
    // Records the sitting's receipt and closes it; a receipt that cannot be recorded shows as the
    // error, and the sitting is closed anyway.
    void finishProjectKeyPlanRequest(const AgentSecretReceipt& receipt);

    // ---- Reveal, copy and clipboard clearing -------------------------------------------------
    // Hides a shown field at once; reveals a field with a value after the person's authority.
    void toggleReveal(const SecretCatalogField& field);
    // Copies the field's value, as it is now, after the person's authority, and clears the
    // clipboard 30 s later if it still holds that value.
    void copy(const SecretCatalogField& field);
    // Runs on each lock of the human-access session: hides every revealed value, cancels the
    // pending clearing and clears a copied value that is still on the clipboard.
    void clearHumanAccessSurface();
    void setVisibleFields(std::set<std::string> fields);

    // ---- Published state ----------------------------------------------------------------------
    const std::optional<std::string>& errorMessage() const { return errorMessage_; }
    // The person dismissed the error's alert (a prompt's or the main window's): the message goes.
    void dismissErrorMessage();
    const std::map<std::string, std::string>& runtimeIssues() const { return runtimeIssues_; }
    bool hasLoadedCatalog() const { return hasLoadedCatalog_; }
    bool hasCurrentCatalog() const { return hasCurrentCatalog_; }
    // Also true while a key or credential store runs (device-owner check, Keychain write).
    bool isBusy() const { return isBusy_ || isStoringKey_; }
    bool launchAtLogin() const { return launchAtLogin_; }
    AppRole appRole() const { return appRole_; }
    const std::vector<std::string>& projects() const { return projects_; }
    const std::vector<ProjectKeyRecord>& projectKeyProjects() const { return projectKeyProjects_; }
    const std::optional<std::string>& selectedProject() const { return selectedProject_; }
    const std::vector<SecretCatalogField>& selectedFields() const { return selectedFields_; }
    // The form's values, field id to text. A field is filled when its entry is not empty.
    const std::map<std::string, SecretBytes>& values() const { return values_; }
    const std::set<std::string>& visibleFields() const { return visibleFields_; }
    const std::set<std::string>& archivedProjects() const { return archivedProjects_; }
    const std::optional<std::string>& statusMessage() const { return statusMessage_; }
    const std::optional<BridgeDate>& statusUpdatedAt() const { return statusUpdatedAt_; }
    const std::vector<ActivityEntry>& activity() const { return activity_; }
    const std::set<std::string>& productionPresentKeys() const { return productionPresentKeys_; }
    const std::optional<AgentSecretRequest>& agentRequest() const { return agentRequest_; }
    const std::optional<AuthRequest>& pendingAuthRequest() const { return pendingAuthRequest_; }
    const std::vector<AssistSessionLogEntry>& assistSessionLog() const { return assistSessionLog_; }
    const std::optional<std::string>& assistSessionLogIssue() const { return assistSessionLogIssue_; }
    const std::string& appInstanceId() const { return appInstanceId_; }

    const std::string& operatorID() const { return operatorID_; }
    void setOperatorID(const std::string& value);
    const std::string& reason() const { return reason_; }
    void setReason(const std::string& value);
    bool retainLocalDrafts() const { return retainLocalDrafts_; }
    void setRetainLocalDrafts(bool value);
    bool includeArchivedInSearch() const { return includeArchivedInSearch_; }
    void setIncludeArchivedInSearch(bool value);
    const std::string& search() const { return search_; }
    // The raw search text; trimmed, with repeats dropped, it reaches searchQuery after 0.2 s of quiet.
    void setSearch(const std::string& value);
    const std::string& searchQuery() const { return searchQuery_; }
    void setSearchQuery(const std::string& value);
    void setAuditEntries(std::vector<OperatorAuditEntry> entries);
    void setSelectedFields(std::vector<SecretCatalogField> fields);

    // ---- The secret request form ----------------------------------------------------------------
    // The state of one field in the editor; the raw values are those of the rows' order.
    enum class KeyState { present = 0, missing = 1, drafted = 2, checking = 3 };

    // Stores one field's text (an empty text too), in the selected project's cached drafts when
    // those are loaded, and, for the admin role (the one that can submit), schedules the field's
    // draft write.
    void setValue(SecretBytes value, const SecretCatalogField& field);
    // Whether Submit is enabled: an operator identity, and with an agent request every requested
    // field filled (optional ones too), otherwise a reason, at least one filled field and every
    // required one filled; never while a production operation runs.
    bool canSubmit() const;
    // The fields the editor lists: searched in the main window, all requested ones for an agent.
    std::vector<SecretCatalogField> filteredFields() const;
    KeyState state(const SecretCatalogField& field) const;
    // Fills a generated field with a fresh random value, as typed text.
    void generate(const SecretCatalogField& field);
    std::optional<std::string> automaticPrefix() const;
    // Fills fields from key/value rows of the clipboard's text (dotenv, export or tab-separated).
    void pasteRowsFromClipboard();
    static std::vector<SecretCatalogField> resolveInitialIntakeFields(const std::vector<std::string>& requested,
                                                                      const std::vector<SecretField>& schemaFields,
                                                                      const std::string& project);
    static std::vector<SecretCatalogField> resolveReplacementFields(const std::vector<std::string>& requested,
                                                                    const std::vector<SecretField>& schemaFields,
                                                                    const std::string& project);
    // Starts the form for a claimed secret intake or replacement request whose fields are
    // already resolved against the live schema; throws when the request is invalid or expired.
    void activateAgentRequest(const AgentSecretRequest& request, std::vector<SecretCatalogField> resolvedFields,
                              bool presentPrompt);

    // ---- Local drafts -------------------------------------------------------------------------
    // Starts every pending draft write at once with the texts as they are now; `done` runs on the
    // main thread when they have ended.
    void flushPendingDraftWrites(std::function<void()> done = {});
    // Forgets the project's drafts at once and deletes them from the Keychain in the background;
    // does nothing while an agent request is active or for a project not in the catalog.
    void deleteLocalDrafts(const std::string& project);
    bool isLoadingDrafts() const { return isLoadingDrafts_; }
    bool isLoadingPresence() const { return isLoadingPresence_; }
    const std::set<std::string>& persistedDraftIds() const { return drafts_->persistedDraftIds(); }

    // ---- Submission and receipt ---------------------------------------------------------------
    // Sends the filled values of the form to production (the agent request's replace or intake,
    // else an intake from the editor), answers the agent with a value-free receipt, deletes the
    // written drafts unless they are retained, and refreshes the catalog. Its outcome shows in
    // errorMessage, statusMessage and the agent's receipt; `done` runs on the main thread when
    // the submission has ended (it does not run for a call that was refused at once).
    void submit(std::function<void()> done = {});
    // True from the start of a submission until it has ended: production may be storing values.
    bool isSubmitting() const { return isSubmitting_; }
    // Whether the agent prompt may offer Cancel: an active request and no submission running.
    bool canCancelAgentRequest() const { return agentRequest_.has_value() && !isSubmitting_; }
    // Cancels the active agent request with a "cancelled" receipt, and deletes the drafts of its
    // fields: what the person typed for a request they declined is not kept. While a submission
    // runs it does nothing: production may already hold the value, so "production was not
    // changed" could be false; the submission's own receipt ends the request instead.
    void cancelAgentRequest();
    // Cancels whichever request is active, through that request's own cancel: the agent request's,
    // else the operator credential prompt's. Never touches the project form.
    void cancelActiveRequest();
    // Ends the active agent request with its terminal receipt: records it, closes the prompt,
    // clears the request and shows the project again. Throws when the receipt cannot be recorded
    // (nothing else changes then) or when the project cannot be shown again.
    void finishAgentRequest(const AgentSecretReceipt& receipt);
    // Writes a terminal receipt into the agent bridge; a failure is ignored when the bridge
    // already holds a receipt for that request.
    void recordTerminalReceipt(const AgentSecretReceipt& receipt);
    // Shows the cached presence of the project's keys at once and reads the live schema for the
    // current answer; a newer load supersedes an older one.
    void loadProductionPresence(const std::string& project);

    static constexpr std::size_t activityLimit = 20;
    static constexpr std::chrono::milliseconds searchDebounce{200};
    static constexpr std::chrono::milliseconds runtimeTickInterval{500};
    static constexpr std::chrono::milliseconds clipboardClearDelay{30000};

private:
    explicit VaultModel(Dependencies dependencies);
    void wire();
    void publish(std::string_view property);
    BridgeDate now() const { return now_(); }
    void postToMain(std::function<void(VaultModel&)> task);

    void refreshProjectKeyProjects();
    void reloadProjectRegistryReportingIssues();
    void applyCatalog(const SecretCatalog& catalog, const std::optional<std::string>& preferredProject);
    void applyProject(const std::string& project);
    void rebuildProjects();
    void resetCatalogState();
    void finishStart(std::uint64_t run, const std::function<void()>& finished);
    void continueStartAfterPreflight(std::uint64_t run, bool keychainAvailable, std::function<void()> finished);
    // Fetches the live catalog off the main thread and hands it, or the failure's sentence, to
    // `resume` on the main thread while the model still exists.
    void fetchLiveCatalog(std::function<void(VaultModel&, std::optional<SecretCatalog>, std::optional<std::string>)> resume);
    void finishLiveCatalog(std::uint64_t run, std::optional<SecretCatalog> catalog, std::optional<std::string> failure,
                           std::function<void()> finished);
    void releaseBusyOf(std::uint64_t run);
    void finishOperatorRequest(const AgentSecretReceipt& receipt);
    ProjectKeyStore projectKeyRecords() const;
    // Runs the device-owner check off the main thread, then `then` on the main thread with
    // nothing or the check's error.
    void authenticateDeviceOwner(std::string reason, std::function<void(VaultModel&, std::exception_ptr)> then);
    void storeOperatorCredential(const AgentSecretRequest& request, const OperatorCredential& credential, SecretBytes normalized);
    void storeProjectKey(const AgentSecretRequest& request, SecretBytes normalized);
    void endKeyStore(std::optional<std::string> failure, const std::function<void()>& done);
    void resolveAndActivate(const AgentSecretRequest& request, const SecretSchema& schema, bool presentPrompt);
    // Activates a request whose live schema has arrived, or, while a submission runs, once it has ended.
    void landAgentActivation(const AgentSecretRequest& request, const SecretSchema& schema, bool presentPrompt,
                             const std::function<void(std::exception_ptr)>& done);
    void persistArchivedProjects();
    void showPrompt(PromptKind kind);
    void runCancelAction(PromptKind kind);
    void scheduleSearchQuery(std::string trimmed);
    void scheduleRoleResolution(std::string operatorEmail);
    void runtimeTick();
    void authorizeHumanAccess(HumanAccessAction action, const std::string& name, std::function<void(bool)> done);
    void clearClipboardIfUnchanged(const Sha256Digest& digest);
    void storeValue(const SecretCatalogField& field, SecretBytes value);
    void loadDrafts(const std::string& project, const std::vector<SecretCatalogField>& fields);
    void prefillDrafts(const AgentSecretRequest& request, const std::vector<SecretCatalogField>& fields);
    // Starts the pending draft writes before the form's values are replaced (a project switch, a
    // new request, a reset), so that no pending write reads another project's values.
    void flushDraftsBeforeSwitch();
    void runProductionExchange(std::string project, std::function<void()> done);
    void finishProductionExchange(const std::string& project, bool replacement, const std::vector<std::string>& submitted,
                                  const IntakeReceipt& receipt, std::function<void()> done);
    void resetFormAfterProductionWrite(const std::string& project, bool replacement, const std::vector<std::string>& submitted,
                                       std::size_t written, std::function<void()> done);
    void endSubmission(std::optional<std::string> failure, const std::function<void()>& done);
    // Ends the active agent request after its receipt was recorded: closes the prompt, clears the
    // request and shows the project again (whose failure is thrown).
    void closeAgentRequest();
    // The person's Cancel of an agent prompt: what was typed for it is dropped, and its fields'
    // drafts are deleted, so a value the person decided not to send is not kept sealed.
    void discardAgentPromptValues();

    Dependencies deps_;
    std::function<void(std::string_view)> observer_;
    Clock now_;

    // Published view state.
    std::optional<std::string> errorMessage_;
    std::map<std::string, std::string> runtimeIssues_;
    bool hasLoadedCatalog_ = false;
    bool includeArchivedInSearch_ = false;
    bool isBusy_ = false;
    bool launchAtLogin_ = false;
    std::string operatorID_;
    std::vector<std::string> projects_;
    std::vector<ProjectKeyRecord> projectKeyProjects_;
    std::string reason_;
    bool retainLocalDrafts_ = false;
    std::string search_;
    std::string searchQuery_;
    std::string foldedSearchQuery_;  // searchQuery_ trimmed and folded, kept beside it
    std::vector<SecretCatalogField> selectedFields_;
    std::optional<std::string> selectedProject_;
    std::optional<std::string> statusMessage_;
    std::optional<BridgeDate> statusUpdatedAt_;
    std::vector<ActivityEntry> activity_;
    std::vector<OperatorAuditEntry> auditEntries_;
    std::map<std::string, SecretBytes> values_;
    std::set<std::string> visibleFields_;
    // The digest of the value last copied, while it may still be on the clipboard (memory only).
    std::optional<Sha256Digest> clipboardFingerprint_;
    // The pending clearing, by token: a clearing runs only while its token is the current one.
    std::optional<std::uint64_t> clipboardClearTask_;
    std::uint64_t clipboardClearTokens_ = 0;
    std::set<std::string> archivedProjects_;
    std::set<std::string> productionPresentKeys_;
    AppRole appRole_ = AppRole::member;

    // Requests and their prompts.
    std::optional<AgentSecretRequest> agentRequest_;
    std::optional<AgentSecretRequest> operatorRequest_;
    SecretBytes operatorCredentialValue_;
    std::optional<AgentSecretRequest> projectKeyRequest_;
    SecretBytes projectKeyValue_;
    bool projectKeyIsReplacement_ = false;
    // True from the device-owner check of a key or credential store until its outcome is in.
    bool isStoringKey_ = false;
    std::shared_ptr<ProjectKeyPlanModel> projectKeyPlanSitting_;
    std::optional<BulkHandoffSummary> bulkHandoff_;
    std::optional<AuthRequest> pendingAuthRequest_;
    std::optional<AccessRequest> pendingAccessRequest_;
    std::optional<PeerSecretEntryRequest> pendingPeerSecretEntryRequest_;
    std::map<PromptKind, std::unique_ptr<PromptWindow>> promptWindows_;
    std::map<PromptKind, std::function<void()>> cancelActions_;
    std::shared_ptr<CustodyPairingCeremony> custodyPairingModel_;
    std::function<std::shared_ptr<CustodyPairingCeremony>(const std::string&)> custodyPairingFactory_;
    std::set<std::string> snoozedCustodyPairingProjects_;
    std::vector<StoredAssistGrant> activeAssistGrants_;
    std::vector<AssistSessionLogEntry> assistSessionLog_;
    std::optional<std::string> assistSessionLogIssue_;
    bool runtimeStarted_ = false;
    std::uint64_t runtimeTicks_ = 0;

    // Catalog state (not published).
    std::map<std::string, std::map<std::string, SecretBytes>> draftCache_;
    std::shared_ptr<LocalDraftStore> drafts_;
    bool isLoadingDrafts_ = false;
    bool isLoadingPresence_ = false;
    bool isSubmitting_ = false;
    // The agent request that was active when Submit was pressed, if any: production's receipt is
    // bound to that request only, never to one that became active while production worked.
    std::optional<std::string> submittedRequestId_;
    // Activations of agent requests that landed while a submission ran; they run once it has
    // ended, so a new request's form never replaces the one production is writing.
    std::vector<std::function<void()>> afterSubmission_;
    // Text typed into a project's fields while its drafts were loading (no cache entry yet), by
    // project: the landing load puts it over the stored drafts, so the cache holds the newer text.
    std::map<std::string, std::map<std::string, SecretBytes>> typedDuringDraftLoad_;
    // The newest presence load: an older one that lands changes no published state.
    std::uint64_t presenceToken_ = 0;
    // The newest draft load: an older one that lands applies nothing.
    std::uint64_t draftLoadToken_ = 0;
    std::map<std::string, SecretCatalogProject> catalogByProject_;
    std::vector<std::string> productionProjectOrder_;
    std::map<std::string, ProjectKeyRecord> projectKeyByProject_;
    bool hasCurrentCatalog_ = false;
    std::map<std::string, std::set<std::string>> presenceCache_;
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
