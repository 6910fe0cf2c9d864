#include "VantleUI/App/VantleApp.h"
#include "VantleUI/Palette/CompositorSizing.h"

#include "Vantle/App/AppGraph.h"
#include "Vantle/Groups/JoinGroupModel.h"
#include "Vantle/HumanAccess/HumanAccessSession.h"
#include "Vantle/Operator/Credentials/ResidentReadService.h"
#include "Vantle/Presence/PeerHealthCollector.h"
#include "Vantle/Presence/PresenceModel.h"
#include "Vantle/Projects/OrganizationAdminModel.h"
#include "Vantle/Recovery/Launch/PersonalRecoveryControlModel.h"
#include "Vantle/Recovery/Window/RecoveryBackupHealthModel.h"
#include "Vantle/Recovery/Window/RecoveryModel.h"
#include "Vantle/Update/UpdateLaunchHealth.h"
#include "Vantle/Update/UpdateModel.h"
#include "Vantle/UpdateLanes/BackgroundInstallMarker.h"
#include "Vantle/UseProfile/UseProfileStore.h"
#include "Vantle/VaultModel/NavigationWindow.h"
#include "Vantle/VaultModel/VaultModel.h"
#include "VantleDeviceProtocol/GroupRegistry.h"
#include "VantleObservability/Diagnostics.h"
#include "VantlePlatform/Base/Clock.h"
#include "VantlePlatform/Session/DesktopColorScheme.h"
#include "VantlePlatform/Session/UserDefaults.h"
#include "VantleUpdateProtocol/PrivateUpdateReceiptStore.h"
#include "VantleUI/CommandQueue/RemoteCommandCenter.h"
#include "VantleUI/Palette/DesktopPalette.h"
#include "VantleUI/Prompts/DeviceOwnerPasswordDialog.h"
#include "VantleUI/Prompts/DeviceOwnerReasonWindow.h"
#include "VantleUI/Prompts/QtClipboard.h"
#include "VantleUI/Prompts/QtPromptHost.h"
#include "VantleUI/Settings/VantleSettingsView.h"
#include "VantleUI/Shell/QtMainExecutor.h"
#include "VantleUI/Shell/QtStartup.h"
#include "VantleUI/Shell/ShellEvents.h"
#include "VantleUI/Shell/UseProfileModel.h"
#include "VantleUI/Shell/VantleAppDelegate.h"
#include "VantleUI/Tray/FallbackWindow.h"
#include "VantleUI/Tray/TrayIconRenderer.h"
#include "VantleUI/Windows/AccessWindow.h"
#include "VantleUI/Windows/AssistSetupPresenter.h"
#include "VantleUI/Windows/JoinGroupView.h"
#include "VantleUI/Windows/NavigationPresentation.h"
#include "VantleUI/Windows/OnboardingView.h"
#include "VantleUI/Windows/OrganizationsWindow.h"
#include "VantleUI/Windows/ProtectedFilesView.h"
#include "VantleUI/Windows/RecoveryWindow.h"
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

// After each update check has finished, the next one waits this long.
constexpr std::chrono::milliseconds updateCheckInterval{900'000};

// The installation's build kind, detected once per process: the running code does not change.
bool isOperatorBuild() { return PeerHealthCollector::detectedBuildKind() == PeerHealth::BuildKind::operatorBuild; }

}  // namespace

int VantleApp::main(int argc, char** argv) {
    // The toolkit is configured by the app alone: its own logging rules, and a command line of
    // the program name. The GUI arguments are read below, from the real argv, by the app.
    QtStartup::installLoggingRules();
    QtStartup::reachAccessibilityBus();
    QApplication application(QtStartup::argumentCount(), QtStartup::argumentVector());
    QtStartup::startAccessibilityBridge();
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
            if (app.graph_) app.graph_->session()->applicationWillTerminate();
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
        if (id == "users" && graph_->presenceModel()) {
            auto* window =
                new UsersWindow(graph_->presenceModel(), UserDefaults::standardIfAvailable(), [this] { return graph_->currentRole(); });
            QObject::connect(events_.get(), &ShellEvents::presenceChanged, window, [window] { window->rebuild(); });
            return window;
        }
        return SceneWindows::make(id, lang_, graph_->session(), *events_);
    });
    secrets_ = std::make_unique<SecretsWindowPresenter>(*events_);
    // "Set Again" files the same request an agent would; the project key prompt answers it.
    secrets_->hooks.requestProjectKeyEntry = [this](const std::string& project, const std::string& field) {
        graph_->vaultModel()->requestProjectKeyEntry(project, field);
    };
    assistSetup_ = std::make_unique<AssistSetupPresenter>(graph_->session(), *events_);
    // Joining a group: the join window's view and the onboarding window, on the app's relay,
    // registry and use profile; a join adopts the ticket's profile while none is chosen.
    auto makeJoinModel = [this] {
        return graph_->makeJoinGroupModel(
            [this](const std::optional<UseProfile>& profile) { useProfile_->adoptFromTicketIfUnset(profile); });
    };
    auto setUpAccess = [this] { assistSetup_->present(true); };
    SceneWindows::setAccessContent([this](QWidget* parent) -> QWidget* { return new AccessView(graph_->vaultModel(), *events_, parent); });
    SceneWindows::setJoinGroupContent([this, makeJoinModel, setUpAccess](QWidget* parent) -> QWidget* {
        return new JoinGroupView(makeJoinModel(), lang_, setUpAccess, parent);
    });
    // The Organizations window: each page's model asks the device owner through the password
    // dialog and runs its changes on the main loop.
    SceneWindows::setOrganizationsContent([this](QWidget* parent) -> QWidget* {
        return new OrganizationsWindow([this](const std::string& organizationId) { return graph_->makeOrganizationModel(organizationId); },
                                       [this] { return graph_->organizations(); }, parent);
    });
    // The Recovery window: its model over this computer's registries, and ceremonies through the
    // control model, which asks the device owner through the password dialog.
    SceneWindows::setRecoveryContent([this](QWidget* parent) -> QWidget* {
        auto* content = new RecoveryWindowContent(
            graph_->makeRecoveryModel(), graph_->makeRecoveryCeremony(), graph_->presenceModel(),
            [this](std::string_view id, std::string_view title) { navigation_->present(id, title); }, parent);
        content->attachBackupHealth(graph_->backupHealth());
        content->attachRestoreReach(graph_->makeRecoveryRestoreReach());
        return content;
    });
    // The Protected Files window ("Protected Files…" in the Recovery window): its own recovery
    // model and phrase ceremony, this computer's stores, the device owner's password dialog.
    SceneWindows::setProtectedFilesContent([this](QWidget* parent) -> QWidget* {
        AppGraph::ProtectedFiles models = graph_->makeProtectedFiles(makeQtProtectedFilesJobs(), makeQtProtectedFilesChoosers(parent));
        return new ProtectedFilesView(std::move(models.model), std::move(models.phraseCeremony), graph_->presenceModel(), parent);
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
    if (graph_) graph_->updateModel()->setObserver({});
}

void VantleApp::buildModels() {
    auto executor = MainExecutor::installed();
    auto prompts = std::make_shared<QtPromptHost>(*events_);
    AppPorts ports;
    ports.executor = executor;
    // The presence ticks ride the wake-ups of the runtime passes.
    if (auto loop = std::dynamic_pointer_cast<QtMainExecutor>(executor)) {
        ports.coarseTimer = [loop](std::chrono::milliseconds delay, std::chrono::milliseconds lead, std::function<void()> task) {
            loop->postAfterCoarse(delay, lead, std::move(task));
        };
    }
    ports.prompts = prompts;
    ports.presentBulkHandoff = [prompts](const std::shared_ptr<BulkHandoffModel>& opened) { prompts->presentBulkHandoff(opened); };
    ports.showsBulkHandoff = [prompts](const std::shared_ptr<BulkHandoffModel>& opened) { return prompts->showsBulkHandoff(opened); };
    ports.clipboard = std::make_shared<QtClipboard>();
    ports.deviceOwnerPrompt = DeviceOwnerPasswordDialog::prompt();
    // The app's own checks (Recovery, Protected Files, Organizations, pairing, human access) keep
    // their step's reason in view while the desktop's agent asks, as the lanes do.
    ports.deviceOwnerPrompt.whileAgentAsks = DeviceOwnerReasonWindow::showWhileAsking;
    // It ends with exit, not quit: a quit is called off when a window declines to close, as the
    // fallback window does, and the supervisor would then wait for an app that never ends.
    ports.exitSoon = [] { QTimer::singleShot(400, qApp, [] { QCoreApplication::exit(0); }); };
    graph_ = std::make_unique<AppGraph>(std::move(ports));
    prompts->attach(graph_->vaultModel());

    // The role at start-up; a later change of the operator identity is followed by the settings.
    presence_.appRole = graph_->currentRole();
    presence_.isConnected = graph_->presenceModel() && graph_->presenceModel()->isConnected();
    useProfile_ = std::make_unique<UseProfileModel>(UserDefaults::standardIfAvailable(), presence_.isConnected);

    ShellEvents* events = events_.get();
    vaultRelays_ = relayVaultChanges(*graph_->vaultModel(), *events);
    sessionRelay_ = relaySessionChanges(*graph_->session(), *events);
    graph_->updateModel()->setObserver([events] { emit events->updateChanged(); });
    useProfile_->setObserver([events] { emit events->profileChanged(); });
    // The shell's role and connection follow the presence model.
    if (const std::shared_ptr<PresenceModel>& presence = graph_->presenceModel()) {
        presence->addObserver([this, events] {
            const std::shared_ptr<PresenceModel>& presence = graph_->presenceModel();
            presence_.appRole = presence->appRole();
            presence_.isConnected = presence->isConnected();
            presence_.connectedProjectNames = presence->connectedProjectNames();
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
    const VaultModel& model = *graph_->vaultModel();
    const bool approvalWaiting = model.isAgentRequestActive() || model.deviceConfirmationDesk()->request().has_value();
    const std::shared_ptr<UserDefaults> defaults = UserDefaults::standardIfAvailable();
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
        CompositorSizing::adjustSize(*fallback_);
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
        secrets_->present(graph_->vaultModel(), true);
    }
}

MenuState VantleApp::menuState() const {
    MenuState state;
    state.currentVersion = UpdateModel::currentVersion();
    if (graph_->updateModel()->hasUpgrade()) state.upgradeVersion = graph_->updateModel()->latest()->version;
    state.isOperatorBuild = [] { return isOperatorBuild(); };
    state.isInstalling = graph_->updateModel()->isInstalling();
    state.statusMessage = graph_->updateModel()->statusMessage();
    state.actionItems = graph_->vaultModel()->actionItems();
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
    const int actions = static_cast<int>(graph_->vaultModel()->actionItems().size());
    const int updates = graph_->updateModel()->hasUpgrade() ? 1 : 0;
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
    case MenuItem::Action::installUpdate: graph_->updateModel()->installUpdate({}); return;
    case MenuItem::Action::showAgentPrompt: graph_->vaultModel()->showAgentPromptIfActive(); return;
    case MenuItem::Action::secrets:
        if (graph_->vaultModel()->isAgentRequestActive()) {
            graph_->vaultModel()->showAgentPromptIfActive();
        } else {
            secrets_->present(graph_->vaultModel(), true);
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
        actions.stopBeingReachable = [this] { graph_->vaultModel()->accessApprovalDesk()->stopBeingReachable(); };
        actions.resolveRole = [this](const std::string& email) {
            const AppRole role = AppGraph::resolveRole(email);
            if (graph_->presenceModel()) graph_->presenceModel()->setAppRole(role);
            return role;
        };
        settings_ = new VantleSettingsView(graph_->vaultModel(), presence_, *useProfile_, *events_, std::move(actions), lang_);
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
    graph_->backupHealth()->startDailyChecks();
    std::weak_ptr<VaultModel> weakModel = graph_->vaultModel();
    QTimer::singleShot(0, menu_.get(), [weakModel] {
        if (auto model = weakModel.lock()) model->startRuntime();
    });
    // Presence: the loop starts at once; a member's computer appears online whatever was stored.
    std::weak_ptr<PresenceModel> weakPresence = graph_->presenceModel();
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
    commands_->updateModel = graph_->updateModel();
    commands_->vaultModel = graph_->vaultModel();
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
    std::weak_ptr<UpdateModel> weakUpdates = graph_->updateModel();
    QTimer::singleShot(delayMilliseconds, menu_.get(), [this, weakUpdates] {
        auto updates = weakUpdates.lock();
        if (!updates) return;
        updates->check([this] { scheduleUpdateCheck(static_cast<int>(updateCheckInterval.count())); });
    });
}

}  // namespace vantle
