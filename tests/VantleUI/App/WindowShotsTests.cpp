// Screenshots of the windows as a person meets them, on a real X server with a window manager and
// a panel: the main window, an agent secret prompt, the store plan prompt, Settings (both roles),
// Security, Set Up Access and onboarding, each alone on the screen, in the palette
// VANTLE_SHOTS_SCHEME names (dark or light), with the tray icon in the panel. Run only when
// VANTLE_WINDOW_SHOTS names the folder for the PNGs (and DISPLAY the server); otherwise skipped.
// The scale and the font come from the environment (QT_SCALE_FACTOR, QT_FONT_DPI) of that run.

#include "Vantle/HumanAccess/HumanAccessPolicyStore.h"
#include "Vantle/HumanAccess/HumanAccessSession.h"
#include "Vantle/Projects/ProjectKeyPlanModel.h"
#include "Vantle/VaultModel/VaultModel.h"
#include "VantlePlatform/Session/UserDefaults.h"
#include "VantleUI/Palette/DesktopPalette.h"
#include "VantleUI/Shell/QtMainExecutor.h"
#include "VantleUI/Shell/ShellEvents.h"
#include "VantleUI/Shell/ShellPresence.h"
#include "VantleUI/Shell/UseProfileModel.h"
#include "VantleUI/Prompts/AgentSecretPrompt.h"
#include "VantleUI/Prompts/ProjectKeyPlanPrompt.h"
#include "VantleUI/Settings/VantleSettingsView.h"
#include "VantleUI/Tray/TrayIconRenderer.h"
#include "VantleUI/Windows/AssistSetupPresenter.h"
#include "VantleUI/Windows/OnboardingView.h"
#include "VantleUI/Windows/SceneWindows.h"
#include "VantleUI/Windows/SecretsWindowPresenter.h"
#include "support/VaultWiring.h"
#include "support/TemporaryFolder.h"

#include <QApplication>
#include <QFont>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>

namespace vantle {
namespace {

using namespace std::chrono_literals;

// Answers each catalog() call with a copy of answer, which the test fills before the model starts,
// so nothing is fetched from outside.
class FixedCatalog final : public ProductionCatalogSource {
public:
    SecretCatalog catalog() override { return answer; }
    SecretCatalog answer;
};

// Returns at once for any reason given, with no dialog and no exception, so no step of the run
// waits for a person to type a password.
class Allow final : public DeviceAuthenticationEvaluating {
public:
    void evaluateDeviceOwner(const std::string&) override {}
};

// Despite its name it keeps nothing: create and replace report success, yet a later read still
// finds no value and exists stays false. Code run against it must not rely on reading back what it
// wrote.
class MemoryCustody final : public KeychainCustodyValues {
public:
    std::optional<SecretBytes> read(std::string_view, std::string_view) override { return std::nullopt; }
    void upsert(ByteView, std::string_view, std::string_view) override {}
    bool create(ByteView, std::string_view, std::string_view) override { return true; }
    bool replace(ByteView, std::string_view, std::string_view) override { return true; }
    bool remove(std::string_view, std::string_view) override { return false; }
    bool exists(std::string_view, std::string_view) override { return false; }
    std::vector<std::string> accounts(std::string_view) override { return {}; }
};

// The second member is built from project and key: field("billing", "BILLING_STRIPE_KEY") gives
// "host:billing:BILLING_STRIPE_KEY". Fields are required unless the third argument says otherwise.
SecretCatalogField field(const std::string& project, const std::string& key, bool optional = false) {
    return SecretCatalogField{std::nullopt, "host:" + project + ":" + key, key, optional};
}

// Leaves the window hidden but alive, so the caller still owns it and may shoot it again. The
// folder must already exist, because saving a pixmap creates no directories. A missing screen ends
// only this function, not the test that called it.
void shoot(QWidget& window, const std::string& folder, const std::string& name) {
    window.show();
    window.raise();
    window.activateWindow();
    QTest::qWait(900);  // the window manager maps and decorates it, the panel draws
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    // Window id 0 stands for the whole screen rather than this widget, which is how the title bar
    // and the panel get into the picture.
    screen->grabWindow(0).save(QString::fromStdString(folder + "/" + name + ".png"));
    window.hide();
    // Gives the window manager time to take the window off the screen, otherwise it could still
    // show in the next picture.
    QTest::qWait(200);
}

// The windows are built one after another over one model, one event hub and one temporary folder,
// so the order of the steps matters. The checks cover only that windows and the plan sitting
// exist; how the pictures look is left to whoever opens them.
TEST(WindowShots, EachWindowAloneOnTheScreen) {
    const char* folder = std::getenv("VANTLE_WINDOW_SHOTS");
    if (folder == nullptr) GTEST_SKIP() << "VANTLE_WINDOW_SHOTS names no folder";
    const char* schemeName = std::getenv("VANTLE_SHOTS_SCHEME");
    const std::string scheme = schemeName ? schemeName : "light";
    // The prefix keeps several runs apart in one folder: VANTLE_SHOTS_PREFIX "wide-" with the dark
    // scheme gives "wide-dark-main-window.png", and with neither variable set the name is
    // "light-main-window.png".
    const std::string prefix = std::string(std::getenv("VANTLE_SHOTS_PREFIX") ? std::getenv("VANTLE_SHOTS_PREFIX") : "") + scheme + "-";
    // QApplication keeps references to argc and argv for its whole life, so they are static rather
    // than temporaries.
    static int argc = 1;
    static char name[] = "Vantle";
    static char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    // Between two pictures no window is visible, and that must not count as the end of the
    // application.
    QApplication::setQuitOnLastWindowClosed(false);
    DesktopPalette::apply(scheme == "dark" ? ColorScheme::dark : ColorScheme::light);
    // Set before any window is built, so each one is laid out with this font. Fractions are kept:
    // "10.5" gives 10.5 points.
    if (const char* points = std::getenv("VANTLE_SHOTS_POINTS")) {
        QFont font = QApplication::font();
        font.setPointSizeF(std::atof(points));
        QApplication::setFont(font);
    }

    QSystemTrayIcon tray;
    tray.setIcon(TrayIconRenderer::image(1, 0));
    tray.setToolTip("Vantle \u2014 action needed");
    tray.show();

    vantle::testing::TemporaryFolder home{"vantle-window-shots"};
    ShellEvents events;
    // One instant serves as the clock for the whole setup: requests are dated back from it, expire
    // ten minutes after it and are claimed at it, so slow drawing cannot make them expire.
    const auto now = std::chrono::system_clock::now();
    auto catalog = std::make_shared<FixedCatalog>();
    catalog->answer.version = 1;
    catalog->answer.projects = {
        SecretCatalogProject{{field("acme-api", "ACME_API_TOKEN"), field("acme-api", "ACME_API_DB_URL", true)}, "acme-api"},
        SecretCatalogProject{{field("billing", "BILLING_STRIPE_KEY")}, "billing"}};
    ProjectKeyStore registry(home.path());
    registry.authorize("tools", "ops@example.com", "local development", now);
    auto agentStore = std::make_shared<AgentRequestStore>(home.path() / "AgentBridge");
    agentStore->prepare();
    vantle::testing::VaultWiring d;
    d.model.client = catalog;
    d.model.projectKeyStore = std::make_shared<StoredProjectKeyRegistry>(registry);
    d.requests.projectKeyRecords = registry;
    d.requests.operatorKeychain = std::make_shared<KeychainStore>(std::string(ProjectKeyCatalog::custodyService),
                                                                  KeychainBackend::loginKeychain, std::make_shared<MemoryCustody>());
    d.deviceAuthenticator = std::make_shared<Allow>();
    d.model.appRole = AppRole::admin;
    d.model.prompts = std::make_shared<NoPromptHost>();
    d.model.defaults = std::make_shared<UserDefaults>(home.path() / "defaults.json");
    d.model.defaultOperatorID = "ops@example.com";
    // Runs each job on the calling thread before returning, as does the drafts queue below, so no
    // worker thread can still be changing the model while a picture is taken.
    d.model.background = [](std::function<void()> job) { job(); };
    d.requests.draftsKeychainQueue = [](std::function<void()> job) { job(); };
    // Drops delayed jobs without running them, so no timer alters a window between pictures.
    d.model.delayed = [](std::chrono::milliseconds, std::function<void()>) {};
    d.requests.agentStore = agentStore;
    auto model = vantle::testing::wireVaultModel(std::move(d));
    auto relays = relayVaultChanges(*model, events);
    model->start();
    registry.authorize("legacy-tools", "ops@example.com", "local development", now);
    model->select("tools");

    SecretsWindowPresenter presenter(events);
    presenter.present(model, false);
    ASSERT_NE(presenter.window(), nullptr);
    shoot(*presenter.window(), folder, prefix + "main-window");
    presenter.window()->close();

    AgentSecretRequest secret("7c3e1a90-5b2f-4d8e-9a61-0f4b2c7d8e15", now - 90s, std::nullopt, now + 10min, AgentRequestKind::secretIntake,
                              "acme-api", {"ACME_API_TOKEN"}, "Configure the payment webhook for the staging deploy", "claude-code",
                              AgentRequestOrigin{"claude", "opus-4", "checkout-web", "5f2d9c1e8a7b4d3c"});
    agentStore->enqueue(secret, now);
    model->secretIntakeDesk()->activate(*agentStore->claimNext(now), {field("acme-api", "ACME_API_TOKEN")}, false);
    {
        // The inner scope destroys the prompt before cancel() is called on the desk it was built
        // with.
        AgentSecretPromptWindow prompt(model->secretIntakeDesk(), events, [] {});
        prompt.showPrompt();
        shoot(prompt, folder, prefix + "agent-secret-prompt");
        prompt.closeProgrammatically();
    }
    model->secretIntakeDesk()->cancel();

    AgentSecretRequest plan("00000000-0000-4000-8000-000000000009", now - 30s, std::nullopt, now + 600s, AgentRequestKind::projectKeyPlan,
                            "tools", {}, "Seed the local stack", "Claude", std::nullopt, std::nullopt, std::nullopt,
                            ProjectKeyPlan(ProjectKeyPlanKind::set, "Seed the local stack", "Claude",
                                           {{"tools", "DB_PASSWORD", std::nullopt},
                                            {"tools", "STRIPE_RESTRICTED_WEBHOOK_SIGNING_SECRET", std::nullopt},
                                            {"tools", "REDIS_URL", std::nullopt}},
                                           std::nullopt));
    agentStore->enqueue(plan, now);
    model->planSittingDesk()->activate(*agentStore->claimNext(now), false);
    // Without a sitting the test records a failure and goes on, so the remaining windows are still
    // photographed.
    if (auto sitting = model->planSittingDesk()->sitting()) {
        ProjectKeyPlanPromptWindow prompt(sitting, [] {});
        prompt.showPrompt();
        shoot(prompt, folder, prefix + "plan-prompt");
        prompt.closeProgrammatically();
    } else {
        ADD_FAILURE() << "no plan sitting";
    }

    ShellPresence presence;
    presence.appRole = AppRole::admin;
    UseProfileModel profile(std::make_shared<UserDefaults>(home.path() / "profile.json"), false);
    {
        VantleSettingsView settings(model, presence, profile, events, SettingsActions{}, Lang::en);
        shoot(settings, folder, prefix + "settings");
    }
    // Only the presence changes here; the model keeps the admin role from its wiring. The first
    // settings view is already gone, and a new one is built from the changed value.
    presence.appRole = AppRole::member;
    {
        VantleSettingsView settings(model, presence, profile, events, SettingsActions{}, Lang::en);
        shoot(settings, folder, prefix + "settings-member");
    }

    HumanAccessSession::Dependencies h;
    h.policyStore = std::make_shared<VolatileHumanAccessPolicyStore>();
    h.authenticator = std::make_shared<Allow>();
    h.executor = std::make_shared<QtMainExecutor>();
    h.scheduleExpiration = false;
    auto session = HumanAccessSession::make(std::move(h));
    std::unique_ptr<QWidget> security(SceneWindows::make("security", Lang::en, session, events));
    ASSERT_NE(security, nullptr);
    shoot(*security, folder, prefix + "security");

    AssistSetupPresenter setup(session, events);
    setup.present(false);
    ASSERT_NE(setup.window(), nullptr);
    shoot(*setup.window(), folder, prefix + "assist-setup");

    // Has its own file, so nothing the settings views stored in profile.json affects onboarding.
    UseProfileModel onboardingProfile(std::make_shared<UserDefaults>(home.path() / "onboarding.json"), false);
    OnboardingView onboarding(onboardingProfile, Lang::en, {});
    shoot(onboarding, folder, prefix + "onboarding");
    // The view is hidden at this point; click() works on a hidden button as long as it is enabled.
    // The same view is then shown again with the code entry open.
    onboarding.findChild<QPushButton*>("onboarding-have-code")->click();
    shoot(onboarding, folder, prefix + "onboarding-code-entry");
    // Locals are destroyed in reverse order, so the presenters and the onboarding view would go
    // before the relays. Clearing them first means no relay is left while those are torn down.
    relays.clear();
}

}  // namespace
}  // namespace vantle
