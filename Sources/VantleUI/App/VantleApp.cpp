#include "VantleUI/App/VantleApp.h"

#include "Vantle/Relay/HTTPRelayMailbox.h"
#include "Vantle/Entry/LocalAppRole.h"
#include "Vantle/Presence/MachineConnection.h"
#include "Vantle/Presence/PeerHealthCollector.h"
#include "Vantle/Presence/PresenceModel.h"
#include "Vantle/Presence/PresenceObservationLedger.h"
#include "Vantle/Presence/PresenceRuntime.h"
#include "VantlePlatform/Files/BundleLayout.h"
#include "Vantle/Bulk/BulkHandoffPoll.h"
#include "Vantle/Intake/DeskHost.h"
#include "Vantle/VaultModel/AgentBridgeIntake.h"
#include "Vantle/Keychain/CustodyKeychainValues.h"
#include "Vantle/Keychain/DeviceIdentityStore.h"
#include "Vantle/Assist/OutboundAccessRequestStore.h"
#include "Vantle/Assist/OutboundAssistStore.h"
#include "Vantle/DeviceRequests/OutboundPeerSecretEntryStore.h"
#include "Vantle/Groups/AppCustodyPairingCeremony.h"
#include "Vantle/Intake/CustodyPairingCeremonyHandle.h"
#include "Vantle/Groups/InviteAccessPreauthorizationStore.h"
#include "Vantle/Groups/IssuedInviteStore.h"
#include "Vantle/Relay/RelayBaseURL.h"
#include "Vantle/UseProfile/UseProfileStore.h"
#include "Vantle/Groups/ConfirmedGroupRegistry.h"
#include "VantleDeviceProtocol/GroupRegistry.h"
#include "VantleBulkProtocol/BulkHandoffStore.h"
#include "VantlePlatform/Files/FolderWatch.h"
#include "Vantle/Operator/Credentials/OperatorCredentialRead.h"
#include "Vantle/VaultModel/VaultRuntimeLoop.h"
#include "VantlePlatform/Process/SerialQueue.h"
#include "Vantle/Production/ProductionPresenceCache.h"
#include "Vantle/Projects/ProjectKeyPlanModel.h"
#include "VantleAgentProtocol/DeviceAuthenticator.h"
#include "Vantle/Production/TollhouseClient.h"
#include "Vantle/Drafts/DraftsKeychain.h"
#include "Vantle/Production/SchemaCacheStore.h"
#include "Vantle/HumanAccess/HumanAccessSession.h"
#include "Vantle/Update/UpdateLaunchHealth.h"
#include "Vantle/Update/UpdateModel.h"
#include "Vantle/UpdateLanes/BackgroundInstallMarker.h"
#include "VantlePlatform/Base/Clock.h"
#include "Vantle/UpdateLanes/BackgroundUpdateLane.h"
#include "VantleUpdateProtocol/PrivateUpdateReceiptStore.h"
#include "Vantle/Presence/UpdateCheckClock.h"
#include "Vantle/VaultModel/NavigationWindow.h"
#include "Vantle/VaultModel/PeerRelayPorts.h"
#include "Vantle/VaultModel/VaultModel.h"
#include "Vantle/Operator/Credentials/ResidentReadService.h"
#include "VantleObservability/Diagnostics.h"
#include "VantleObservability/Instrumentation.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "VantlePlatform/Session/UserDefaults.h"
#include "VantlePlatform/Session/DesktopColorScheme.h"
#include "VantleUI/Palette/DesktopPalette.h"
#include "VantleUI/Shell/QtMainExecutor.h"
#include "VantleUI/Windows/OrganizationsWindow.h"
#include "VantleUI/Windows/ProtectedFilesView.h"
#include "VantleUI/Windows/RecoveryWindow.h"
#include "Vantle/Recovery/Launch/PersonalRecoveryControlModel.h"
#include "Vantle/Recovery/Window/RecoveryBackupHealthModel.h"
#include "Vantle/Recovery/Window/RecoveryModel.h"
#include "Vantle/Recovery/Phrase/PhraseRootReplacement.h"
#include "Vantle/Recovery/Phrase/PhraseRootStore.h"
#include "Vantle/ProtectedFiles/ProtectedFilesSystem.h"
#include "Vantle/Recovery/Phrase/ProjectRootReceipt.h"
#include "VantleDeviceProtocol/GroupRegistry.h"
#include "VantleProjectProtocol/OrganizationRegistry.h"
#include "Vantle/Projects/OrganizationAdminModel.h"
#include "VantleUI/Shell/QtStartup.h"
#include "VantleUI/Shell/ShellEvents.h"
#include "VantleUI/Shell/UseProfileModel.h"
#include "VantleUI/Shell/VantleAppDelegate.h"
#include "VantleUI/CommandQueue/RemoteCommandCenter.h"
#include "VantleUI/Prompts/DeviceOwnerPasswordDialog.h"
#include "VantleUI/Prompts/QtClipboard.h"
#include "VantleUI/Prompts/QtPromptHost.h"
#include "VantleUI/Settings/VantleSettingsView.h"
#include "VantleUI/Tray/FallbackWindow.h"
#include "VantleUI/Tray/TrayIconRenderer.h"
#include "VantleUI/Windows/AccessWindow.h"
#include "VantleUI/Windows/AssistSetupPresenter.h"
#include "VantleUI/Windows/JoinGroupView.h"
#include "VantleUI/Windows/OnboardingView.h"
#include "VantleUI/Windows/NavigationPresentation.h"
#include "VantleUI/Windows/SceneWindows.h"
#include "VantleUI/Windows/SecretsWindowPresenter.h"
#include "VantleUI/Windows/UsersWindow.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <exception>

namespace vantle {

namespace {

// The recovery helper runs of the app's windows: a phrase the helper creates or records goes into
// the phrase root store, which keeps the root a domain holds; only a run that replaces a held root
// for one archive puts it in that root's place, and only while the held one opens nothing here.
std::shared_ptr<RecoveryHelperLauncher> appRecoveryLauncher() {
    std::shared_ptr<RecoveryHelperLauncher> launcher = RecoveryHelperLauncher::make();
    launcher->setPhraseRootStore(
        [](const PhraseRootDomain& domain, const SecretBytes& root) { PhraseRootStore().create(root.exposedView(), domain); });
    launcher->setPhraseRootReplacer(PhraseRootReplacement::replaceHeldRootOnThisComputer);
    return launcher;
}

// After each update check has finished, the next one waits this long.
constexpr std::chrono::milliseconds updateCheckInterval{900'000};

// How much earlier than its period a presence tick may run along with a runtime pass.
constexpr std::chrono::milliseconds presenceTickLead{1000};

// The installation's build kind, detected once per process: the running code does not change.
bool isOperatorBuild() { return PeerHealthCollector::detectedBuildKind() == PeerHealth::BuildKind::operatorBuild; }

AppRole resolveRole(std::string_view operatorEmail) {
#if defined(VANTLE_TEST_HOOKS)
    if (auto role = TestHooks::appRoleOverride()) {
        if (const auto named = fromRawValue<AppRole>(*role)) return *named;
    }
#endif
    return LocalAppRole::resolve(operatorEmail, std::nullopt);
}

// The cached catalog stays usable for a week while the production tool cannot be reached.
constexpr std::chrono::seconds catalogCacheLifetime{604800};

std::shared_ptr<UserDefaults> standardDefaults() {
    try {
        return std::make_shared<UserDefaults>(UserDefaults::standard());
    } catch (const std::exception&) {
        // No home folder: settings live in memory for this run.
        return nullptr;
    }
}

// The drafts' Keychain: the backend follows the build's device-identity storage posture, and the
// login Keychain is reached through the custody broker; the data-protection backend opens the
// user's item store itself.
std::shared_ptr<KeychainStore> appKeychain(std::string_view service) {
    DeviceIdentityStoragePosture posture = DeviceIdentityStoragePosture::neither;
    try {
        posture = DeviceIdentityStorage::current(Locations::mainBundlePath());
    } catch (const std::exception&) {
    }
    return std::make_shared<KeychainStore>(std::string(service), KeychainStore::backendFor(posture),
                                           std::make_shared<CustodyKeychainValues>(OperatorCredentialKeychain::defaultCustodyClient()));
}

std::shared_ptr<KeychainStore> draftsKeychain() { return appKeychain(KeychainStore::draftsService); }

// The presence model over the relay at the relay base URL, the group registry, this computer's
// identity store and the observation ledger, seeded with the last stored connection answer while a
// group exists. Nothing without a home folder: presence then stays off for this run.
// The update model's ports in the tray app: this computer's peer facts, its build kind, the
// assist session log, and a hand-off that ends the app through its own event loop 0.4 s later.
// It ends with exit, not quit: a quit is called off when a window declines to close, as the
// fallback window does, and the supervisor would then wait for an app that never ends.
UpdateModel::Ports appUpdatePorts() {
    UpdateModel::Ports ports = UpdateModel::Ports::ofRunningApp();
    ports.recordCheck = [](BridgeDate at, bool available) { UpdateCheckClock::record(at, available); };
    ports.recordDecline = BackgroundUpdateLane::recordDeclineInPeerFacts;
    ports.isTenantBuild = [] { return PeerHealthCollector::detectedBuildKind() == PeerHealth::BuildKind::tenant; };
    ports.assistReadiness = BackgroundUpdateLane::assistReadinessOfThisComputer;
    ports.handOff = [](const std::filesystem::path& archive, const ReleaseManifest& manifest) {
        return AppUpdater::installDownloadedZip(archive, manifest, AppUpdater::HandoffExit::terminateApp,
                                                AppUpdater::Environment::ofRunningApp(),
                                                [] { QTimer::singleShot(400, qApp, [] { QCoreApplication::exit(0); }); });
    };
    return ports;
}

std::shared_ptr<PresenceModel> makePresenceModel(const std::shared_ptr<MainExecutor>& executor, std::shared_ptr<UserDefaults> defaults,
                                                 std::function<AppRole()> role) {
    try {
        auto runtime =
            std::make_shared<PresenceRuntime>(std::make_shared<const HTTPRelayMailbox>(RelayBaseURL::current()), GroupRegistry());
        auto deviceStore = std::make_shared<DeviceIdentityStore>(Locations::mainBundlePath());
        auto ledger = std::make_shared<PresenceObservationLedger>();
        const bool seed = defaults ? MachineConnection::seedIsConnected(GroupRegistry(), *defaults) : false;
        PresenceModel::Ports ports = PresenceModel::appPorts(std::move(runtime), std::move(deviceStore), std::move(ledger), executor,
                                                             std::move(defaults), std::move(role));
        // The sleep between ticks is a timer of the main loop, no thread, and a tick may come up to
        // a second early to share a runtime pass's wake-up: peers hear this computer no later.
        if (auto loop = std::dynamic_pointer_cast<QtMainExecutor>(executor)) {
            ports.delayed = [loop](std::chrono::milliseconds delay, std::function<void()> task) {
                loop->postAfterCoarse(delay, presenceTickLead, std::move(task));
            };
        }
        return std::make_shared<PresenceModel>(std::move(ports), seed);
    } catch (const std::exception&) {
        return nullptr;
    }
}

}  // namespace

int VantleApp::main(int argc, char** argv) {
    // The toolkit is configured by the app alone: its own logging rules, and a command line of
    // the program name. The GUI arguments are read below, from the real argv, by the app.
    QtStartup::installLoggingRules();
    QApplication application(QtStartup::argumentCount(), QtStartup::argumentVector());
    QApplication::setApplicationName("Vantle");
    // The desktop's light or dark preference, read over the session bus: no theme plugin is loaded.
    DesktopPalette::apply(DesktopColorScheme::read());
    QApplication::setApplicationVersion(QString::fromStdString(UpdateModel::currentVersion()));
    // The app lives in the tray: closing its last window does not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    MainExecutor::install(std::make_shared<QtMainExecutor>());

    std::vector<std::string> arguments(argv, argv + argc);
    int status = 0;
    {
        VantleApp app(std::move(arguments));
        QObject::connect(&application, &QCoreApplication::aboutToQuit, [&app] {
            // First: no read is answered by an app on its way out.
            ResidentReadService::stop();
            // Quitting ends the human-access window and clears a copied secret (the session decides).
            if (app.session_) app.session_->applicationWillTerminate();
            Diagnostics::beginShutdown();
            Diagnostics::appendPerformanceRollup();
            Diagnostics::record(DiagnosticEvent::appTerminating);
        });
        status = QApplication::exec();
    }
    MainExecutor::install(nullptr);
    return status;
}

VantleApp::VantleApp(std::vector<std::string> arguments) : arguments_(std::move(arguments)), lang_(Lang::current()) {
    events_ = std::make_unique<ShellEvents>();
    delegate_ = std::make_unique<VantleAppDelegate>(arguments_, lang_);
    buildModels();

    navigation_ = std::make_unique<NavigationPresentation>([this](std::string_view id) -> QWidget* {
        if (id == "users" && presenceModel_) {
            auto* window = new UsersWindow(presenceModel_, standardDefaults(), [this] { return resolveRole(model_->operatorID()); });
            QObject::connect(events_.get(), &ShellEvents::presenceChanged, window, [window] { window->rebuild(); });
            return window;
        }
        return SceneWindows::make(id, lang_, session_, *events_);
    });
    secrets_ = std::make_unique<SecretsWindowPresenter>(*events_);
    // "Set Again" files the same request an agent would; the project key prompt answers it.
    secrets_->hooks.requestProjectKeyEntry = [this](const std::string& project, const std::string& field) {
        if (model_) model_->requestProjectKeyEntry(project, field);
    };
    assistSetup_ = std::make_unique<AssistSetupPresenter>(session_, *events_);
    // Joining a group: the join window's view and the onboarding window, on the app's relay,
    // registry and use profile; a join adopts the ticket's profile while none is chosen.
    auto makeJoinModel = [this] {
        JoinGroupModel::Ports ports = JoinGroupModel::installedPorts();
        ports.executor = MainExecutor::installed();
        ports.adoptProfile = [this](const std::optional<UseProfile>& profile) { useProfile_->adoptFromTicketIfUnset(profile); };
        return JoinGroupModel::make(std::move(ports));
    };
    auto setUpAccess = [this] { assistSetup_->present(true); };
    SceneWindows::setAccessContent([this](QWidget* parent) -> QWidget* { return new AccessView(model_, *events_, parent); });
    SceneWindows::setJoinGroupContent([this, makeJoinModel, setUpAccess](QWidget* parent) -> QWidget* {
        return new JoinGroupView(makeJoinModel(), lang_, setUpAccess, parent);
    });
    // The Organizations window: each page's model asks the device owner through the password
    // dialog and runs its changes on the main loop.
    SceneWindows::setOrganizationsContent([](QWidget* parent) -> QWidget* {
        auto makeModel = [](const std::string& organizationId) {
            return std::make_unique<OrganizationAdminModel>(
                organizationId, OrganizationLifecycleService(OrganizationRegistry(), GroupRegistry()),
                std::make_shared<DeviceAuthenticator>(DeviceOwnerPasswordDialog::prompt()), MainExecutor::installed());
        };
        return new OrganizationsWindow(
            makeModel, [] { return OrganizationRegistry().organizations(); }, parent);
    });
    // The Recovery window: its model over this computer's registries, and ceremonies through the
    // control model, which asks the device owner through the password dialog.
    SceneWindows::setRecoveryContent([this](QWidget* parent) -> QWidget* {
        auto model = makeSystemRecoveryModel(MainExecutor::installed());
        auto ceremony = PersonalRecoveryControlModel::make(std::make_shared<DeviceAuthenticator>(DeviceOwnerPasswordDialog::prompt()),
                                                           MainExecutor::installed(), appRecoveryLauncher);
        auto* content = new RecoveryWindowContent(
            model, ceremony, presenceModel_, [this](std::string_view id, std::string_view title) { navigation_->present(id, title); },
            parent);
        content->attachBackupHealth(backupHealth_);
        return content;
    });
    // The Protected Files window ("Protected Files…" in the Recovery window): its own recovery
    // model and phrase ceremony, this computer's stores, the device owner's password dialog.
    SceneWindows::setProtectedFilesContent([this](QWidget* parent) -> QWidget* {
        return makeProtectedFilesWindowContent(std::make_shared<DeviceAuthenticator>(DeviceOwnerPasswordDialog::prompt()), presenceModel_,
                                               appRecoveryLauncher, parent);
    });
    onboarding_ = std::make_unique<OnboardingPresenter>(*useProfile_, lang_, OnboardingView::Hooks{makeJoinModel, setUpAccess, {}});

    Diagnostics::takeStallReportsFromMainLoopTimers();
    Diagnostics::start();
    // Right after the journal: promptless reads of the tool are answered here from now on.
    ResidentReadService::startIfEligible();
    installTray();
    startBackgroundTasks();
    delegate_->didFinishLaunching([this] { assistSetup_->present(false); });
    if (shouldOnboard()) onboarding_->present(false);
    // A freshly installed build proves to its supervisor that it finished launching, once its
    // event loop runs; a refusal has left its failure receipt, and the app ends (exit: the
    // fallback window would call a quit off).
    QTimer::singleShot(0, qApp, [] {
        if (UpdateLaunchHealth::acknowledgeRunningApp()) {
            QCoreApplication::exit(0);
            return;
        }
        // An update the background lane made while no tray app ran: once the supervisor has
        // kept this version, the app quits again and the computer is as it was.
        const auto transaction = UpdateLaunchHealth::acknowledgedTransaction();
        if (transaction && BackgroundInstallMarker::consume(*transaction, Clock::system().now(), BackgroundInstallMarker::defaultPath()))
            quitOnceTheSupervisorKeeps(*transaction, BackgroundInstallMarker::successChecks);
    });
}

VantleApp::~VantleApp() {
    delete settings_.data();
    delete fallback_.data();
    delete tray_.data();
    vaultRelays_.clear();
    sessionRelay_.reset();
    if (updateModel_) updateModel_->setObserver({});
}

void VantleApp::buildModels() {
    auto executor = MainExecutor::installed();
    session_ = HumanAccessSession::shared(DeviceOwnerPasswordDialog::prompt(), executor);

    // Production: the install's tollhouse, only from a place only root can change (ProductionTool),
    // one supervised run per operation.
    auto production = std::make_shared<TollhouseClient>(TollhouseRunner::forCurrentAccount());
    auto agentStore = std::make_shared<AgentRequestStore>();
    auto intake = std::make_shared<AgentBridgeIntake>(agentStore);
    // Operator credentials, development keys and key plans are fulfilled here, without production.
    intake->installKeyRequestActivations();
    auto prompts = std::make_shared<QtPromptHost>(*events_);

    VaultModel::Ports modelPorts;
    AgentRequestDesks::Ports requests;
    GroupDesks::Ports groups;
    AssistDesks::Ports assist;
    CustodyDesks::Ports custody;
    modelPorts.resolveRole = resolveRole;
    modelPorts.prompts = prompts;
    modelPorts.client = production;
    requests.production = production;
    auto drafts = std::make_shared<KeychainDraftsStore>(draftsKeychain());
    modelPorts.keychain = drafts;
    requests.draftsKeychain = drafts;
    modelPorts.cache = std::make_shared<SchemaCacheStore>(SchemaCacheStore::defaultFile(), catalogCacheLifetime);
    requests.presenceStore = std::make_shared<ProductionPresenceCache>();
    requests.agentStore = agentStore;
    modelPorts.bridgePolls = intake;
    // The runtime loop's duties: the bridge polls open a claimed request's prompt at once. Their
    // relay calls and store reads run one at a time on one queue of their own, so an idle app
    // starts no thread per pass.
    auto auditStore = std::make_shared<OperatorAuditStore>();
    auto projectKeyRegistry = std::make_shared<StoredProjectKeyRegistry>();
    auto runtimeQueue = std::make_shared<SerialQueue>("vantle.runtime");
    BackgroundRunner onRuntimeQueue = [runtimeQueue](std::function<void()> job) { runtimeQueue->async(std::move(job)); };
    // An idle app with no audit list and no groups only looks whether their files exist.
    auto exists = [](std::filesystem::path file) {
        return [file = std::move(file)] {
            std::error_code ignored;
            return std::filesystem::exists(file, ignored);
        };
    };
    // The relay desks of one rotation of the runtime loop share each group's listing.
    auto relayRotation = std::make_shared<RelayListingCycle>();
    // The bridges' request and cancellation folders, watched: an idle app looks at them when
    // something arrives, not on every pass. Both bridges' folders are made for that.
    auto bridgeWatch = std::make_shared<FolderWatch>();
    try {
        std::optional<BulkHandoffStore> bulkStore;
        bulkStore.emplace();
        agentStore->prepare();
        bulkStore->prepare();
        for (const std::filesystem::path& root : {agentStore->rootPath(), bulkStore->rootPath()})
            for (const char* folder : {"inbox", "active", "cancellations"}) bridgeWatch->add(root / folder);
    } catch (const std::exception&) {
        // No home folder, or a bridge folder that is not a private folder: every pass looks.
    }
    // The relay duties have nothing to look for without a group and without a request of this
    // computer's own waiting for an answer.
    auto relayIdle = [] {
        try {
            if (GroupRegistry().hasFile()) return false;
        } catch (const std::exception&) {
            // no protected state: no group was ever stored here
        }
        try {
            if (OutboundAccessRequestStore().hasFile()) return false;
            if (OutboundPeerSecretEntryStore().fileStatus()) return false;
        } catch (const std::exception&) {
            return false;
        }
        return true;
    };
    modelPorts.runtime = std::make_shared<VaultModelRuntimeDuties>(
        VaultModelRuntimeDuties::Ports{[auditStore] { return auditStore->entries(); }, exists(auditStore->filePath()), intake,
                                       projectKeyRegistry, onRuntimeQueue, executor, relayRotation, bridgeWatch, relayIdle});
    groups.deviceConfirmation.background = onRuntimeQueue;
    // The registry lies in the protected state folder, which only the registry itself opens.
    groups.deviceConfirmation.mayHaveGroups = [] {
        try {
            return GroupRegistry().hasFile();
        } catch (const std::exception&) {
            return false;  // no protected state: no group was ever stored here
        }
    };
    // The passes are timers of the main loop, and they stand in for the stall watchdog's probe: an
    // idle app wakes for its passes and its command poll, nothing else.
    modelPorts.ticker = [executor](std::chrono::milliseconds delay, std::function<void()> task) {
        if (!executor) return;
        const std::uint64_t due = Instrumentation::startTiming() + static_cast<std::uint64_t>(std::chrono::nanoseconds(delay).count());
        executor->postAfter(delay, [due, task = std::move(task)] {
            Diagnostics::mainLoopTimerFired(due);
            task();
        });
    };
    modelPorts.defaults = standardDefaults();
    modelPorts.executor = executor;
    requests.humanAccess = session_;
    requests.humanAccessAuthorization = session_;
    requests.clipboard = std::make_shared<QtClipboard>();
    // Operator credentials and development keys share the operator credential service.
    modelPorts.projectKeyStore = projectKeyRegistry;
    requests.operatorKeychain = appKeychain(OperatorCredentialCatalog::service);
    requests.registerKeychain = appKeychain(FingerprintSalt::service);
    // Asks the device owner before a key, a credential, a confirmation or an approval is stored.
    const auto deviceAuthenticator = std::make_shared<DeviceAuthenticator>(DeviceOwnerPasswordDialog::prompt());
    requests.deviceAuthenticator = deviceAuthenticator;
    groups.deviceAuthenticator = deviceAuthenticator;
    assist.deviceAuthenticator = deviceAuthenticator;
    // Device confirmations: this device's key only through its identity store; the group registry
    // of the protected state, each row "confirmed in person" only by a receipt stored there; the
    // relay the install names.
    groups.deviceConfirmation.identity = [] { return DeviceIdentityStore(Locations::mainBundlePath()).loadOrCreate(); };
    groups.deviceConfirmation.groups = [identity = groups.deviceConfirmation.identity] {
        std::string ownKeyId;
        try {
            if (const std::shared_ptr<const DeviceIdentity> own = identity()) ownKeyId = own->publicKey().keyID();
        } catch (const std::exception&) {
            // Without this device's key no receipt can vouch for anyone: the groups still list.
        }
        return ConfirmedGroupRegistry::groups(ownKeyId);
    };
    if (std::string relay = RelayBaseURL::current(); !relay.empty()) {
        groups.deviceConfirmation.relay = std::make_shared<const HTTPRelayMailbox>(std::move(relay), relayRotation);
    }
    // Pending group joins: the same identity, registry and relay, on the same queue, with the
    // record of the tickets this machine issued and the invites' access requests.
    groups.pendingJoins.identity = groups.deviceConfirmation.identity;
    groups.pendingJoins.groups = groups.deviceConfirmation.groups;
    groups.pendingJoins.mayHaveGroups = groups.deviceConfirmation.mayHaveGroups;
    groups.pendingJoins.storeGroup = [](const SecretGroup& group) { GroupRegistry().upsert(group); };
    groups.pendingJoins.relay = groups.deviceConfirmation.relay;
    groups.pendingJoins.background = onRuntimeQueue;
    try {
        groups.pendingJoins.issuedInvites = std::make_shared<const IssuedInviteStore>();
        groups.pendingJoins.preauthorizations = std::make_shared<const InviteAccessPreauthorizationStore>();
        // The invites' access requests, once delivered, join this computer's other outbound requests.
        groups.inviteAccessDelivery.requests = std::make_shared<const OutboundAccessRequestStore>();
        groups.inviteAccessDelivery.grants = std::make_shared<const OutboundAssistStore>();
    } catch (const std::exception&) {
        // No home folder: no ticket was issued here, so no join is admitted.
    }
    // Access requests for this computer: the same identity and relay; the assist store, item store
    // and connector host are the installation's own.
    assist.accessApproval.identity = groups.deviceConfirmation.identity;
    assist.accessApproval.relay = groups.deviceConfirmation.relay;
    assist.accessApproval.background = onRuntimeQueue;
    // Peer secret entry, its replies and custody offers: the same identity, registry, relay and queue.
    installPeerRelayPorts(groups, assist, custody, production, relayRotation);
    // Access requests for this computer come through the same identity, registry and relay.
    assist.accessRequests.identity = groups.deviceConfirmation.identity;
    assist.accessRequests.groups = groups.deviceConfirmation.groups;
    assist.accessRequests.mayHaveGroups = groups.deviceConfirmation.mayHaveGroups;
    assist.accessRequests.relay = groups.deviceConfirmation.relay;
    // Custody pairing ceremonies: the command queue's pair requests and the relay poll open them.
    custody.factory = [executor, authenticator = std::make_shared<DeviceAuthenticator>(DeviceOwnerPasswordDialog::prompt())](
                          const std::string& project) -> std::shared_ptr<CustodyPairingCeremonyModelling> {
        return std::make_shared<CustodyPairingCeremonyHandle>(makeAppCustodyPairingCeremony(project, authenticator, executor));
    };
    model_ = VaultModel::make(std::move(modelPorts));
    VaultDesks desks{AgentRequestDesks::make(*model_, std::move(requests)), GroupDesks::make(*model_, std::move(groups)),
                     AssistDesks::make(*model_, std::move(assist)), CustodyDesks::make(*model_, std::move(custody))};
    model_->attach(std::move(desks));
    prompts->attach(model_);
    // Bulk handoffs from the agent bridge: the install's production tool, the device owner asked
    // off the main thread, the prompt through the prompt host; polled on the runtime tick.
    try {
        BulkHandoffActivation::Inputs bulk;
        auto bulkStore = std::make_shared<const BulkHandoffStore>();
        bulk.store = bulkStore;
        bulk.client = production;
        bulk.authenticate = deviceOwnerCheck(deviceAuthenticator, defaultBackgroundRunner(executor), executor);
        bulk.operatorID = model_->operatorID();
        bulk.announce = [weak = std::weak_ptr<VaultModel>(model_)](const std::string& line) {
            if (auto held = weak.lock()) held->announce(line, Clock::system().now());
        };
        bulk.onFinished = [] {};
        auto bulkPoll = std::make_shared<BulkHandoffPoll>(
            std::move(bulk), [prompts](const std::shared_ptr<BulkHandoffModel>& opened) { prompts->presentBulkHandoff(opened); },
            [prompts](const std::shared_ptr<BulkHandoffModel>& opened) { return prompts->showsBulkHandoff(opened); });
        intake->setBulkPoll([bulkPoll](BridgeDate now, bool presentPrompt) { bulkPoll->poll(now, presentPrompt); });
        intake->setBulkHoldsNothing([bulkPoll, bulkStore] { return !bulkPoll->open() && !bulkStore->hasWaitingRequest(); });
    } catch (const std::exception&) {
        // No home folder: no bulk bridge to poll.
    }
    updateModel_ = std::make_shared<UpdateModel>(appUpdatePorts());

    // The role at start-up; a later change of the operator identity is followed by the settings.
    presence_.appRole = resolveRole(model_->operatorID());
    presenceModel_ = makePresenceModel(executor, standardDefaults(), [this] { return resolveRole(model_->operatorID()); });
    presence_.isConnected = presenceModel_ && presenceModel_->isConnected();
    useProfile_ = std::make_unique<UseProfileModel>(standardDefaults(), presence_.isConnected);

    ShellEvents* events = events_.get();
    vaultRelays_ = relayVaultChanges(*model_, *events);
    sessionRelay_ = relaySessionChanges(*session_, *events);
    updateModel_->setObserver([events] { emit events->updateChanged(); });
    useProfile_->setObserver([events] { emit events->profileChanged(); });
    // The shell's role and connection follow the presence model.
    if (presenceModel_) {
        presenceModel_->addObserver([this, events] {
            presence_.appRole = presenceModel_->appRole();
            presence_.isConnected = presenceModel_->isConnected();
            presence_.connectedProjectNames = presenceModel_->connectedProjectNames();
            emit events->presenceChanged();
        });
    }
}

bool VantleApp::shouldOnboard() const {
    bool connected = presence_.isConnected;
    try {
        connected = connected || !GroupRegistry().groups().empty();
    } catch (const std::exception&) {
        // An unreadable registry is not a group this machine belongs to.
    }
    const bool approvalWaiting = model_ && (model_->isAgentRequestActive() || model_->deviceConfirmationDesk()->request().has_value());
    const std::shared_ptr<UserDefaults> defaults = standardDefaults();
    const bool hasProfile = defaults && UseProfileStore::stored(*defaults).has_value();
    return OnboardingChoices::shouldPresent(hasProfile, connected, approvalWaiting);
}

void VantleApp::installTray() {
    menu_ = std::make_unique<QMenu>();
    menu_->setObjectName("tray-menu");
    // The menu is computed from the models each time it is about to show.
    QObject::connect(menu_.get(), &QMenu::aboutToShow, menu_.get(), [this] { rebuildMenu(); });
    rebuildMenu();

    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        tray_ = new QSystemTrayIcon;
        tray_->setObjectName("tray-icon");
        tray_->setContextMenu(menu_.get());
        // A left click opens the same menu where the panel only reports activation.
        QObject::connect(tray_.data(), &QSystemTrayIcon::activated, menu_.get(), [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger) menu_->popup(QCursor::pos());
        });
        tray_->show();
    } else {
        fallback_ = new FallbackWindow(menu_.get());
        delegate_->registerPresentedOnPurpose(fallback_);
        fallback_->adjustSize();
        // Where a tray icon would sit: the top-right corner of the screen.
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            fallback_->move(area.right() - fallback_->width() - 16, area.top() + 16);
        }
        fallback_->show();
    }
    refreshIcon();
    QObject::connect(events_.get(), &ShellEvents::vaultChanged, menu_.get(), [this] { refreshIcon(); });
    QObject::connect(events_.get(), &ShellEvents::updateChanged, menu_.get(), [this] { refreshIcon(); });

    // The tray's label has appeared: windows can now be opened from outside the views, and a
    // launch that asked for the secrets window gets it, once.
    navigation_->captureSceneOpener();
    if (!delegate_->secretsLaunchRequestConsumed && std::find(arguments_.begin(), arguments_.end(), "--show-secrets") != arguments_.end()) {
        delegate_->secretsLaunchRequestConsumed = true;
        secrets_->present(model_, true);
    }
}

MenuState VantleApp::menuState() const {
    MenuState state;
    state.currentVersion = UpdateModel::currentVersion();
    if (updateModel_->hasUpgrade()) state.upgradeVersion = updateModel_->latest()->version;
    state.isOperatorBuild = [] { return isOperatorBuild(); };
    state.isInstalling = updateModel_->isInstalling();
    state.statusMessage = updateModel_->statusMessage();
    state.actionItems = model_->actionItems();
    state.profile = useProfile_->profile();
    state.role = presence_.appRole;
    state.isConnected = presence_.isConnected;
    state.lang = lang_;
    return state;
}

void VantleApp::rebuildMenu() {
    VantleMenu::populate(*menu_, VantleMenu::items(menuState()), [this](const MenuItem& item) {
        // The menu is rebuilt while it closes; the choice runs once that is done.
        QTimer::singleShot(0, menu_.get(), [this, item] { choose(item); });
    });
}

void VantleApp::refreshIcon() {
    const int actions = static_cast<int>(model_->actionItems().size());
    const int updates = updateModel_->hasUpgrade() ? 1 : 0;
    const QIcon icon = TrayIconRenderer::image(actions, updates);
    const QString description = QString::fromStdString(TrayIconRenderer::description(actions, updates));
    if (tray_) {
        tray_->setIcon(icon);
        tray_->setToolTip(description);
    }
    if (fallback_) {
        fallback_->setState(icon, description);
        fallback_->setWindowIcon(icon);
    }
}

void VantleApp::choose(const MenuItem& item) {
    switch (item.action) {
    case MenuItem::Action::none: return;
    case MenuItem::Action::installUpdate: updateModel_->installUpdate({}); return;
    case MenuItem::Action::showAgentPrompt: model_->showAgentPromptIfActive(); return;
    case MenuItem::Action::secrets:
        if (model_->isAgentRequestActive()) {
            model_->showAgentPromptIfActive();
        } else {
            secrets_->present(model_, true);
        }
        return;
    case MenuItem::Action::openWindow:
        if (item.window) navigation_->present(*item.window);
        return;
    case MenuItem::Action::settings: showSettings(); return;
    // quit() first asks every window to close and gives up when one refuses, as the fallback
    // window does (it only minimises); exit() ends the event loop whatever the windows do, and
    // the aboutToQuit clean-up still runs.
    case MenuItem::Action::quit: QCoreApplication::exit(0); return;
    }
}

void VantleApp::showSettings() {
    VantleAppDelegate::endLaunchSuppression();
    if (!settings_) {
        SettingsActions actions;
        actions.openWindow = [this](const NavigationWindow& window) { navigation_->present(window); };
        actions.presentAssistSetup = [this] { assistSetup_->present(true); };
        actions.stopBeingReachable = [this] { model_->accessApprovalDesk()->stopBeingReachable(); };
        actions.resolveRole = [this](const std::string& email) {
            const AppRole role = resolveRole(email);
            if (presenceModel_) presenceModel_->setAppRole(role);
            return role;
        };
        settings_ = new VantleSettingsView(model_, presence_, *useProfile_, *events_, std::move(actions), lang_);
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect frame = settings_->frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            settings_->move(frame.topLeft());
        }
        QObject::connect(events_.get(), &ShellEvents::presenceChanged, menu_.get(), [this] { rebuildMenu(); });
    }
    frontWindow(settings_);
    NavigationPresentation::bringSettingsForward();
}

void VantleApp::startBackgroundTasks() {
    backupHealth_ = RecoveryBackupHealthModel::system(MainExecutor::installed());
    backupHealth_->startDailyChecks();
    std::weak_ptr<VaultModel> weakModel = model_;
    QTimer::singleShot(0, menu_.get(), [weakModel] {
        if (auto model = weakModel.lock()) model->startRuntime();
    });
    // Presence: the loop starts at once; a member's computer appears online whatever was stored.
    std::weak_ptr<PresenceModel> weakPresence = presenceModel_;
    QTimer::singleShot(0, menu_.get(), [weakPresence] {
        if (auto presence = weakPresence.lock()) presence->start();
    });
    QTimer::singleShot(0, menu_.get(), [weakPresence] {
        auto presence = weakPresence.lock();
        if (presence && presence->appRole() == AppRole::member && !presence->appearOnline()) presence->setAppearOnline(true);
    });
    // A member's machine starts at login, so that a helper it answers can reach it after a restart.
    QTimer::singleShot(0, menu_.get(), [this, weakModel] {
        auto model = weakModel.lock();
        if (!model || presence_.appRole != AppRole::member) return;
        if (!model->launchAtLogin()) model->setLaunchAtLogin(true);
    });
    commands_ = std::make_unique<RemoteCommandCenter>();
    commands_->updateModel = updateModel_;
    commands_->vaultModel = model_;
    commands_->presentAssistSetup = [this] { assistSetup_->present(true); };
    commands_->presentRecoveryWindow = [this] { navigation_->presentWithoutView(NavigationWindow::recoveryCustody()); };
    // A second start of the app: the fallback window back from its minimised state and given the
    // keyboard, or the tray's menu opened at the icon.
    commands_->reopen = [this] {
        if (shouldOnboard()) return onboarding_->present(true);
        if (fallback_) {
            fallback_->showNormal();
            fallback_->raise();
            fallback_->activateWindow();
        } else if (tray_) {
            const QRect icon = tray_->geometry();
            menu_->popup(icon.isValid() ? icon.bottomLeft() : QCursor::pos());
        }
    };
    // The command passes ride the wake-ups of the runtime passes where one falls in their last second.
    if (auto executor = std::dynamic_pointer_cast<QtMainExecutor>(MainExecutor::installed())) {
        commands_->schedule = [executor](std::chrono::milliseconds delay, std::chrono::milliseconds lead, std::function<void()> task) {
            executor->postAfterCoarse(delay, lead, std::move(task));
        };
    }
    QTimer::singleShot(0, menu_.get(), [this] { commands_->start(); });
    // A launch-health run proves the start of a version just installed: it does not look for
    // the next one at once, only after the usual interval if it is kept and stays.
    scheduleUpdateCheck(UpdateLaunchHealth::isPending() ? static_cast<int>(updateCheckInterval.count()) : 0);
}

void VantleApp::quitOnceTheSupervisorKeeps(const std::string& transaction, int checksLeft) {
    if (checksLeft <= 0) return;
    QTimer::singleShot(BackgroundInstallMarker::successCheckInterval, qApp, [transaction, checksLeft] {
        if (!BackgroundInstallMarker::supervisorRecordedSuccess(transaction, PrivateUpdateReceiptStore::defaultDirectory())) {
            quitOnceTheSupervisorKeeps(transaction, checksLeft - 1);
            return;
        }
        // exit, not quit: a quit is called off when a window declines to close, and the tray's
        // windows hide rather than close.
        QTimer::singleShot(BackgroundInstallMarker::quitDelay, qApp, [] { QCoreApplication::exit(0); });
    });
}

void VantleApp::scheduleUpdateCheck(int delayMilliseconds) {
    std::weak_ptr<UpdateModel> weakUpdates = updateModel_;
    QTimer::singleShot(delayMilliseconds, menu_.get(), [this, weakUpdates] {
        auto updates = weakUpdates.lock();
        if (!updates) return;
        updates->check([this] { scheduleUpdateCheck(static_cast<int>(updateCheckInterval.count())); });
    });
}

}  // namespace vantle
