#include "Vantle/App/AppGraph.h"

#include "Vantle/App/PeerRelayPorts.h"
#include "Vantle/Assist/AssistSessionLogStore.h"
#include "Vantle/Assist/OutboundAccessRequestStore.h"
#include "Vantle/Assist/OutboundAssistStore.h"
#include "Vantle/Bulk/BulkHandoffPoll.h"
#include "Vantle/DeviceRequests/OutboundPeerSecretEntryStore.h"
#include "Vantle/Drafts/DraftsKeychain.h"
#include "Vantle/Entry/LocalAppRole.h"
#include "Vantle/Groups/AppCustodyPairingCeremony.h"
#include "Vantle/Groups/ConfirmedGroupRegistry.h"
#include "Vantle/Groups/InviteAccessPreauthorizationStore.h"
#include "Vantle/Groups/IssuedInviteStore.h"
#include "Vantle/Groups/JoinGroupModel.h"
#include "Vantle/HumanAccess/HumanAccessSession.h"
#include "Vantle/Intake/CustodyPairingCeremonyHandle.h"
#include "Vantle/Keychain/AppKeychain.h"
#include "Vantle/Keychain/DeviceIdentityStore.h"
#include "Vantle/Operator/Credentials/OperatorCredentialRead.h"
#include "Vantle/Presence/MachineConnection.h"
#include "Vantle/Presence/PeerHealthCollector.h"
#include "Vantle/Presence/PresenceModel.h"
#include "Vantle/Presence/PresenceObservationLedger.h"
#include "Vantle/Presence/PresenceRuntime.h"
#include "Vantle/Presence/UpdateCheckClock.h"
#include "Vantle/Production/ProductionPresenceCache.h"
#include "Vantle/Production/SchemaCacheStore.h"
#include "Vantle/Production/TollhouseClient.h"
#include "Vantle/Projects/OrganizationAdminModel.h"
#include "Vantle/Projects/ProjectKeyPlanModel.h"
#include "Vantle/ProtectedFiles/ProtectedFilesSystem.h"
#include "Vantle/Recovery/Phrase/PhraseRootReplacement.h"
#include "Vantle/Recovery/Phrase/PhraseRootStore.h"
#include "Vantle/Recovery/Window/RecoveryBackupHealthModel.h"
#include "Vantle/Recovery/Window/RecoveryModel.h"
#include "Vantle/Recovery/Window/RecoveryRestoreReachModel.h"
#include "Vantle/Operator/Credentials/OperatorInventory.h"
#include "VantleOperatorProtocol/OperatorCredentialCatalog.h"
#include "VantleRecoveryProtocol/RecoveryRestoreReach.h"
#include "Vantle/Relay/HTTPRelayMailbox.h"
#include "Vantle/Relay/RelayBaseURL.h"
#include "Vantle/Update/UpdateModel.h"
#include "Vantle/UpdateLanes/BackgroundUpdateLane.h"
#include "Vantle/VaultModel/AgentBridgeIntake.h"
#include "Vantle/VaultModel/VaultRuntimeLoop.h"
#include "VantleBulkProtocol/BulkHandoffStore.h"
#include "VantleDeviceProtocol/GroupRegistry.h"
#include "VantleObservability/Diagnostics.h"
#include "VantleObservability/Instrumentation.h"
#include "VantleProjectProtocol/ProjectKeyStore.h"
#include "VantlePlatform/Base/Clock.h"
#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/Files/FolderWatch.h"
#include "VantlePlatform/Files/HomeFolder.h"
#include "VantlePlatform/Process/SerialQueue.h"
#include "VantlePlatform/Session/UserDefaults.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "VantleProjectProtocol/OrganizationRegistry.h"

#include <atomic>
#include <exception>
#include <filesystem>
#include <set>
#include <utility>

namespace vantle {

namespace {

// How much earlier than its period a presence tick may run along with a runtime pass.
constexpr std::chrono::milliseconds presenceTickLead{1000};

// The cached catalog stays usable for a week while the production tool cannot be reached.
constexpr std::chrono::seconds catalogCacheLifetime{604800};

// The registry lies in the protected state folder, which only the registry itself opens.
bool mayHaveGroups() {
    try {
        return GroupRegistry().hasFile();
    } catch (const std::exception&) {
        return false;  // no protected state: no group was ever stored here
    }
}

// The relay duties have nothing to look for without a group and without a request of this
// computer's own waiting for an answer.
bool relayIdle() {
    if (mayHaveGroups()) return false;
    try {
        if (OutboundAccessRequestStore().hasFile()) return false;
        if (OutboundPeerSecretEntryStore().fileStatus()) return false;
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

// The folders the housekeeping reads, watched as well: the operator audit, the assist session
// log and the project-key registry, each made as its store makes it; and the group registry's,
// whose first group ends the idle sleep (the relay duties then have something to look for).
// True when all four are.
bool watchHousekeepingFolders(FolderWatch& watch, const OperatorAuditStore& audit) {
    if (!audit.watchWith(watch) || !GroupRegistry().watchWith(watch)) return false;
    try {
        AssistSessionLogStore sessions(std::nullopt);
        sessions.secureDirectory();
        if (!watch.add(sessions.directoryPath())) return false;
        const std::filesystem::path projects = ProjectKeyStore::defaultDirectoryPath();
        (void)HomeFolder::open(projects, 0700);
        return watch.add(projects);
    } catch (const std::exception&) {
        return false;
    }
}

// The bridges' request and cancellation folders, watched: an idle app looks at them when
// something arrives, not on every pass. Both bridges' folders are made for that.
std::shared_ptr<FolderWatch> watchBridgeFolders(AgentRequestStore& agentStore) {
    auto watch = std::make_shared<FolderWatch>();
    try {
        std::optional<BulkHandoffStore> bulkStore;
        bulkStore.emplace();
        agentStore.prepare();
        bulkStore->prepare();
        for (const std::filesystem::path& root : {agentStore.rootPath(), bulkStore->rootPath()})
            for (const char* folder : {"inbox", "active", "cancellations"}) watch->add(root / folder);
    } catch (const std::exception&) {
        // No home folder, or a bridge folder that is not a private folder: every pass looks.
    }
    return watch;
}

// What the families share: the install's production tool, the agent bridge and its intake, the
// device-owner check, and the runtime queue with the relay rotation its passes share.
struct Shared {
    std::shared_ptr<MainExecutor> executor;
    std::shared_ptr<TollhouseClient> production;
    std::shared_ptr<AgentRequestStore> agentStore;
    std::shared_ptr<AgentBridgeIntake> intake;
    std::shared_ptr<DeviceAuthenticationEvaluating> deviceAuthenticator;
    // The relay calls and store reads of the runtime passes run one at a time on one queue of
    // their own, so an idle app starts no thread per pass.
    BackgroundRunner onRuntimeQueue;
    // The relay desks of one rotation of the runtime loop share each group's listing.
    std::shared_ptr<RelayListingCycle> relayRotation;
    // The runtime loop's watch where it covers the group registry's folder (set by catalogPorts):
    // presence, with no group, waits on it instead of a timer.
    std::shared_ptr<FolderWatch> registryWatch;
};

// The vault model's own ports: the catalog, its cache, the runtime loop's duties and timers.
VaultModel::Ports catalogPorts(const AppPorts& app, Shared& shared, const std::shared_ptr<DraftsKeychain>& drafts) {
    VaultModel::Ports model;
    model.resolveRole = AppGraph::resolveRole;
    model.prompts = app.prompts;
    model.client = shared.production;
    model.keychain = drafts;
    model.cache = std::make_shared<SchemaCacheStore>(SchemaCacheStore::defaultFile(), catalogCacheLifetime);
    model.bridgePolls = shared.intake;
    auto auditStore = std::make_shared<OperatorAuditStore>();
    auto projectKeyRegistry = std::make_shared<StoredProjectKeyRegistry>();
    // An idle app with no audit list and no groups only looks whether their files exist.
    auto auditListed = [file = auditStore->filePath()] {
        std::error_code ignored;
        return std::filesystem::exists(file, ignored);
    };
    // The runtime loop's duties: the bridge polls open a claimed request's prompt at once.
    std::shared_ptr<FolderWatch> watch = watchBridgeFolders(*shared.agentStore);
    const bool housekeepingWatched = watch->watching() && watchHousekeepingFolders(*watch, *auditStore);
    if (housekeepingWatched) shared.registryWatch = watch;
    model.runtime = std::make_shared<VaultModelRuntimeDuties>(VaultModelRuntimeDuties::Ports{
        [auditStore] { return auditStore->entries(); }, auditListed, shared.intake, projectKeyRegistry, shared.onRuntimeQueue,
        shared.executor, shared.relayRotation, watch, housekeepingWatched, relayIdle});
    // The passes are timers of the main loop, and they stand in for the stall watchdog's probe: an
    // idle app wakes for its passes and its command poll, nothing else.
    model.ticker = [executor = shared.executor](std::chrono::milliseconds delay, std::function<void()> task) {
        if (!executor) return;
        const std::uint64_t due = Instrumentation::startTiming() + static_cast<std::uint64_t>(std::chrono::nanoseconds(delay).count());
        executor->postAfter(delay, [due, task = std::move(task)] {
            Diagnostics::mainLoopTimerFired(due);
            task();
        });
    };
    model.defaults = UserDefaults::standardIfAvailable();
    model.executor = shared.executor;
    // Operator credentials and development keys share the operator credential service.
    model.projectKeyStore = projectKeyRegistry;
    return model;
}

// The agent's requests, and the operator's credentials and keys they store.
AgentRequestDesks::Ports requestPorts(const AppPorts& app, const Shared& shared, const std::shared_ptr<HumanAccessSession>& session,
                                      std::shared_ptr<DraftsKeychain> drafts) {
    AgentRequestDesks::Ports requests;
    requests.production = shared.production;
    requests.draftsKeychain = std::move(drafts);
    requests.presenceStore = std::make_shared<ProductionPresenceCache>();
    requests.agentStore = shared.agentStore;
    requests.humanAccess = session;
    requests.humanAccessAuthorization = session;
    requests.clipboard = app.clipboard;
    requests.operatorKeychain = AppKeychain::store(OperatorCredentialCatalog::service);
    requests.registerKeychain = AppKeychain::store(FingerprintSalt::service);
    return requests;
}

// Groups and the relay. Device confirmations: this device's key only through its identity store;
// the group registry of the protected state, each row "confirmed in person" only by a receipt
// stored there; the relay the install names. Pending group joins: the same identity, registry
// and relay, on the same queue, with the record of the tickets this machine issued and the
// invites' access requests.
GroupDesks::Ports groupPorts(const Shared& shared) {
    GroupDesks::Ports groups;
    DeviceConfirmationDesk::Ports& confirmation = groups.deviceConfirmation;
    confirmation.background = shared.onRuntimeQueue;
    confirmation.mayHaveGroups = mayHaveGroups;
    confirmation.identity = [] { return DeviceIdentityStore(Locations::mainBundlePath()).loadOrCreate(); };
    confirmation.groups = [identity = confirmation.identity] {
        std::string ownKeyId;
        try {
            if (const std::shared_ptr<const DeviceIdentity> own = identity()) ownKeyId = own->publicKey().keyID();
        } catch (const std::exception&) {
            // Without this device's key no receipt can vouch for anyone: the groups still list.
        }
        return ConfirmedGroupRegistry::groups(ownKeyId);
    };
    if (std::string relay = RelayBaseURL::current(); !relay.empty()) {
        confirmation.relay = std::make_shared<const HTTPRelayMailbox>(std::move(relay), shared.relayRotation);
    }
    groups.pendingJoins.identity = confirmation.identity;
    groups.pendingJoins.groups = confirmation.groups;
    groups.pendingJoins.mayHaveGroups = confirmation.mayHaveGroups;
    groups.pendingJoins.storeGroup = [](const SecretGroup& group) { GroupRegistry().upsert(group); };
    groups.pendingJoins.relay = confirmation.relay;
    groups.pendingJoins.background = shared.onRuntimeQueue;
    try {
        groups.pendingJoins.issuedInvites = std::make_shared<const IssuedInviteStore>();
        groups.pendingJoins.preauthorizations = std::make_shared<const InviteAccessPreauthorizationStore>();
        // The invites' access requests, once delivered, join this computer's other outbound requests.
        groups.inviteAccessDelivery.requests = std::make_shared<const OutboundAccessRequestStore>();
        groups.inviteAccessDelivery.grants = std::make_shared<const OutboundAssistStore>();
    } catch (const std::exception&) {
        // No home folder: no ticket was issued here, so no join is admitted.
    }
    return groups;
}

// Assist: access requests for this computer come through the device confirmations' identity and
// relay, on the runtime queue; the assist store, item store and connector host are the
// installation's own.
AssistDesks::Ports assistPorts(const Shared& shared, const GroupDesks::Ports& groups) {
    AssistDesks::Ports assist;
    assist.accessApproval.identity = groups.deviceConfirmation.identity;
    assist.accessApproval.relay = groups.deviceConfirmation.relay;
    assist.accessApproval.background = shared.onRuntimeQueue;
    return assist;
}

// Custody pairing ceremonies: the command queue's pair requests and the relay poll open them.
CustodyDesks::Ports custodyPorts(const AppPorts& app, const Shared& shared) {
    CustodyDesks::Ports custody;
    custody.factory = [executor = shared.executor, authenticator = std::make_shared<DeviceAuthenticator>(app.deviceOwnerPrompt)](
                          const std::string& project) -> std::shared_ptr<CustodyPairingCeremonyModelling> {
        return std::make_shared<CustodyPairingCeremonyHandle>(makeAppCustodyPairingCeremony(project, authenticator, executor));
    };
    return custody;
}

// Bulk handoffs from the agent bridge: the install's production tool, the device owner asked
// off the main thread, the prompt through the shell; polled on the runtime tick.
void installBulkPoll(const AppPorts& app, const Shared& shared, const std::shared_ptr<VaultModel>& model) {
    try {
        BulkHandoffActivation::Inputs bulk;
        auto bulkStore = std::make_shared<const BulkHandoffStore>();
        bulk.store = bulkStore;
        bulk.client = shared.production;
        bulk.authenticate = deviceOwnerCheck(shared.deviceAuthenticator, defaultBackgroundRunner(shared.executor), shared.executor);
        bulk.operatorID = model->operatorID();
        bulk.announce = [weak = std::weak_ptr<VaultModel>(model)](const std::string& line) {
            if (auto held = weak.lock()) held->announce(line, Clock::system().now());
        };
        bulk.onFinished = [] {};
        auto bulkPoll = std::make_shared<BulkHandoffPoll>(std::move(bulk), app.presentBulkHandoff, app.showsBulkHandoff);
        shared.intake->setBulkPoll([bulkPoll](BridgeDate now, bool presentPrompt) { bulkPoll->poll(now, presentPrompt); });
        shared.intake->setBulkHoldsNothing([bulkPoll, bulkStore] { return !bulkPoll->open() && !bulkStore->hasWaitingRequest(); });
    } catch (const std::exception&) {
        // No home folder: no bulk bridge to poll.
    }
}

// The update model of the tray app: this computer's peer facts, its build kind, the assist session
// log, and a hand-off that ends the app through its own event loop a short while later.
std::shared_ptr<UpdateModel> makeUpdateModel(const AppPorts& app) {
    UpdateModel::Ports ports = UpdateModel::Ports::ofRunningApp();
    ports.recordCheck = [](BridgeDate at, bool available) { UpdateCheckClock::record(at, available); };
    ports.recordDecline = BackgroundUpdateLane::recordDeclineInPeerFacts;
    ports.isTenantBuild = [] { return PeerHealthCollector::detectedBuildKind() == PeerHealth::BuildKind::tenant; };
    ports.assistReadiness = BackgroundUpdateLane::assistReadinessOfThisComputer;
    ports.handOff = [exitSoon = app.exitSoon](const std::filesystem::path& archive, const ReleaseManifest& manifest) {
        return AppUpdater::installDownloadedZip(archive, manifest, AppUpdater::HandoffExit::terminateApp,
                                                AppUpdater::Environment::ofRunningApp(), exitSoon);
    };
    return std::make_shared<UpdateModel>(std::move(ports));
}

// The presence model over the relay at the relay base URL, the group registry, this computer's
// identity store and the observation ledger, seeded with the last stored connection answer while a
// group exists. Nothing without a home folder: presence then stays off for this run.
std::shared_ptr<PresenceModel> makePresenceModel(const AppPorts& app, const std::shared_ptr<MainExecutor>& executor,
                                                 std::function<AppRole()> role, std::shared_ptr<FolderWatch> registryWatch) {
    try {
        std::shared_ptr<UserDefaults> defaults = UserDefaults::standardIfAvailable();
        auto runtime =
            std::make_shared<PresenceRuntime>(std::make_shared<const HTTPRelayMailbox>(RelayBaseURL::current()), GroupRegistry());
        auto deviceStore = std::make_shared<DeviceIdentityStore>(Locations::mainBundlePath());
        auto ledger = std::make_shared<PresenceObservationLedger>();
        const bool seed = defaults ? MachineConnection::seedIsConnected(GroupRegistry(), *defaults) : false;
        PresenceModel::Ports ports = PresenceModel::appPorts(std::move(runtime), std::move(deviceStore), std::move(ledger), executor,
                                                             std::move(defaults), std::move(role));
        // The sleep between ticks is a timer of the main loop, no thread, and a tick may come up to
        // a second early to share a runtime pass's wake-up: peers hear this computer no later.
        if (app.coarseTimer) {
            ports.delayed = [timer = app.coarseTimer](std::chrono::milliseconds delay, std::function<void()> task) {
                timer(delay, presenceTickLead, std::move(task));
            };
        }
        // A change in the watched folders (the group registry's among them) wakes a loop that found
        // no group; the other folders' changes cost it one look whether the registry exists.
        if (registryWatch && executor) {
            ports.watchGroups = [registryWatch, executor](std::function<void()> wake) {
                if (!registryWatch->watching()) return false;
                // One wake waits on the main thread at most: a burst of events asks for one look.
                auto pending = std::make_shared<std::atomic<bool>>(false);
                registryWatch->addObserver([executor, pending, wake = std::move(wake)] {
                    if (pending->exchange(true)) return;
                    executor->post([pending, wake] {
                        pending->store(false);
                        wake();
                    });
                });
                return true;
            };
        }
        return std::make_shared<PresenceModel>(std::move(ports), seed);
    } catch (const std::exception&) {
        return nullptr;
    }
}

}  // namespace

AppGraph::Vault AppGraph::vault(VaultPorts ports) {
    if (!ports.requests.draftsKeychain) ports.requests.draftsKeychain = ports.model.keychain;
    if (!ports.requests.deviceAuthenticator) ports.requests.deviceAuthenticator = ports.deviceAuthenticator;
    if (!ports.groups.deviceAuthenticator) ports.groups.deviceAuthenticator = ports.deviceAuthenticator;
    if (!ports.assist.deviceAuthenticator) ports.assist.deviceAuthenticator = ports.deviceAuthenticator;
    const DeviceConfirmationDesk::Ports& confirmation = ports.groups.deviceConfirmation;
    AccessRequestPoll::Ports& requests = ports.assist.accessRequests;
    if (!requests.identity) requests.identity = confirmation.identity;
    if (!requests.groups) requests.groups = confirmation.groups;
    if (!requests.mayHaveGroups) requests.mayHaveGroups = confirmation.mayHaveGroups;
    if (!requests.relay) requests.relay = confirmation.relay;

    Vault vault;
    vault.model = VaultModel::make(std::move(ports.model));
    VaultModel& model = *vault.model;
    VaultDesks desks{AgentRequestDesks::make(model, std::move(ports.requests)), GroupDesks::make(model, std::move(ports.groups)),
                     AssistDesks::make(model, std::move(ports.assist)), CustodyDesks::make(model, std::move(ports.custody))};
    vault.desks = std::move(desks).router();
    model.attach(vault.desks);
    return vault;
}

AppGraph::AppGraph(AppPorts ports) : ports_(std::move(ports)) {
    if (!ports_.executor) ports_.executor = MainExecutor::installed();
    if (!ports_.prompts) ports_.prompts = std::make_shared<NoPromptHost>();
    // A shell without the bulk handoff's prompt shows none, and no handoff holds one open.
    if (!ports_.presentBulkHandoff) ports_.presentBulkHandoff = [](const std::shared_ptr<BulkHandoffModel>&) {};
    if (!ports_.showsBulkHandoff) ports_.showsBulkHandoff = [](const std::shared_ptr<BulkHandoffModel>&) { return false; };
    session_ = HumanAccessSession::shared(ports_.deviceOwnerPrompt, ports_.executor);

    Shared shared;
    shared.executor = ports_.executor;
    // Production: the install's tollhouse, only from a place only root can change (ProductionTool),
    // one supervised run per operation.
    shared.production = std::make_shared<TollhouseClient>(TollhouseRunner::forCurrentAccount());
    shared.agentStore = std::make_shared<AgentRequestStore>();
    shared.intake = std::make_shared<AgentBridgeIntake>(shared.agentStore);
    // Operator credentials, development keys and key plans are fulfilled here, without production.
    shared.intake->installKeyRequestActivations();
    // Asks the device owner before a key, a credential, a confirmation or an approval is stored.
    shared.deviceAuthenticator = std::make_shared<DeviceAuthenticator>(ports_.deviceOwnerPrompt);
    auto runtimeQueue = std::make_shared<SerialQueue>("vantle.runtime");
    shared.onRuntimeQueue = [runtimeQueue](std::function<void()> job) { runtimeQueue->async(std::move(job)); };
    shared.relayRotation = std::make_shared<RelayListingCycle>();

    auto drafts = std::make_shared<KeychainDraftsStore>(AppKeychain::store(KeychainStore::draftsService));
    VaultPorts vaultPorts;
    vaultPorts.model = catalogPorts(ports_, shared, drafts);
    vaultPorts.requests = requestPorts(ports_, shared, session_, drafts);
    vaultPorts.groups = groupPorts(shared);
    vaultPorts.assist = assistPorts(shared, vaultPorts.groups);
    vaultPorts.custody = custodyPorts(ports_, shared);
    // Peer secret entry, its replies and custody offers: the same identity, registry, relay and queue.
    installPeerRelayPorts(vaultPorts.groups, vaultPorts.assist, vaultPorts.custody, shared.production, shared.relayRotation);
    vaultPorts.deviceAuthenticator = shared.deviceAuthenticator;
    vault_ = vault(std::move(vaultPorts));

    installBulkPoll(ports_, shared, vault_.model);
    updateModel_ = makeUpdateModel(ports_);
    presenceModel_ = makePresenceModel(
        ports_, ports_.executor,
        [weak = std::weak_ptr<VaultModel>(vault_.model)] {
            auto model = weak.lock();
            return resolveRole(model ? model->operatorID() : std::string());
        },
        shared.registryWatch);
    backupHealth_ = RecoveryBackupHealthModel::system(ports_.executor);
}

AppGraph::~AppGraph() = default;

AppRole AppGraph::resolveRole(std::string_view operatorEmail) {
#if defined(VANTLE_TEST_HOOKS)
    if (auto role = TestHooks::appRoleOverride()) {
        if (const auto named = fromRawValue<AppRole>(*role)) return *named;
    }
#endif
    return LocalAppRole::resolve(operatorEmail, std::nullopt);
}

AppRole AppGraph::currentRole() const { return resolveRole(vault_.model->operatorID()); }

std::shared_ptr<JoinGroupModel> AppGraph::makeJoinGroupModel(std::function<void(const std::optional<UseProfile>&)> adoptProfile) const {
    JoinGroupModel::Ports ports = JoinGroupModel::installedPorts();
    ports.executor = ports_.executor;
    ports.adoptProfile = std::move(adoptProfile);
    return JoinGroupModel::make(std::move(ports));
}

std::unique_ptr<OrganizationAdminModel> AppGraph::makeOrganizationModel(const std::string& organizationId) const {
    return std::make_unique<OrganizationAdminModel>(organizationId, OrganizationLifecycleService(OrganizationRegistry(), GroupRegistry()),
                                                    makeDeviceOwnerCheck(), ports_.executor);
}

std::vector<Organization> AppGraph::organizations() const { return OrganizationRegistry().organizations(); }

std::shared_ptr<RecoveryModel> AppGraph::makeRecoveryModel() const { return makeSystemRecoveryModel(ports_.executor); }

std::vector<std::string> AppGraph::storedOperatorSourcesLeftBehind() {
    KeychainOperatorCredentialInspector inspector(OperatorCredentialKeychain::current());
    // One listing through the broker where it can list; else one existence check a credential.
    const std::optional<std::set<std::string>> listed = inspector.storedAccounts(OperatorCredentialCatalog::service);
    std::vector<std::string> stored;
    for (const RecoveryRestoreReach::OperatorCredential& behind : RecoveryRestoreReach::operatorCredentialsLeftBehind()) {
        if (!behind.sourceId.starts_with("vt:")) continue;
        const std::string_view name = std::string_view(behind.sourceId).substr(3);
        if (!OperatorCredentialCatalog::contains(name)) continue;
        const std::string account = OperatorCredentialCatalog::credential(name).account;
        const bool held = listed ? listed->contains(account) : inspector.status(OperatorCredentialCatalog::service, account).stored;
        if (held) stored.push_back(behind.sourceId);
    }
    return stored;
}

std::shared_ptr<RecoveryRestoreReachModel> AppGraph::makeRecoveryRestoreReach() const {
    return RecoveryRestoreReachModel::make(storedOperatorSourcesLeftBehind, ports_.executor);
}

std::shared_ptr<PersonalRecoveryControlModel> AppGraph::makeRecoveryCeremony() const {
    return PersonalRecoveryControlModel::make(makeDeviceOwnerCheck(), ports_.executor, recoveryLauncher());
}

std::shared_ptr<DeviceAuthenticationEvaluating> AppGraph::makeDeviceOwnerCheck() const {
    return std::make_shared<DeviceAuthenticator>(ports_.deviceOwnerPrompt);
}

AppGraph::ProtectedFiles AppGraph::protectedFiles(std::shared_ptr<DeviceAuthenticationEvaluating> owner,
                                                  std::shared_ptr<MainExecutor> executor,
                                                  PersonalRecoveryControlModel::LauncherFactory makeLauncher,
                                                  std::shared_ptr<ProtectedFilesJobs> jobs,
                                                  std::shared_ptr<ProtectedFilesChoosers> choosers) {
    ProtectedFiles built;
    built.model = ProtectedFilesModel::make(RecoveryModelCustody::system(), makeSystemProtectedFilesOperation(), owner, std::move(jobs),
                                            std::move(choosers));
    built.phraseCeremony = PersonalRecoveryControlModel::make(std::move(owner), std::move(executor), std::move(makeLauncher));
    return built;
}

AppGraph::ProtectedFiles AppGraph::makeProtectedFiles(std::shared_ptr<ProtectedFilesJobs> jobs,
                                                      std::shared_ptr<ProtectedFilesChoosers> choosers) const {
    return protectedFiles(makeDeviceOwnerCheck(), ports_.executor, recoveryLauncher(), std::move(jobs), std::move(choosers));
}

// The recovery helper runs of the app's windows: a phrase the helper creates or records goes into
// the phrase root store, which keeps the root a domain holds; only a run that replaces a held root
// for one archive puts it in that root's place, and only while the held one opens nothing here.
PersonalRecoveryControlModel::LauncherFactory AppGraph::recoveryLauncher() {
    return [] {
        std::shared_ptr<RecoveryHelperLauncher> launcher = RecoveryHelperLauncher::make();
        launcher->setPhraseRootStore(
            [](const PhraseRootDomain& domain, const SecretBytes& root) { PhraseRootStore().create(root.exposedView(), domain); });
        launcher->setPhraseRootReplacer(PhraseRootReplacement::replaceHeldRootOnThisComputer);
        launcher->setStoredOperatorSources(storedOperatorSourcesLeftBehind);
        return launcher;
    };
}

}  // namespace vantle
