// Every kind of window of the app and its lanes as a Wayland client of a headless weston
// (1280 x 800, with its panel), at 1x and at 2x: each is shown, asked to maximize (the request a
// click on the maximize button of Qt's own title bar sends), and answered while maximized. Weston
// ends a client whose maximized window keeps a size of its own, and with it every window of the
// process; here the child runs on to its last window. Each is drawn with a title bar. The windows: a prompt built on the shared
// prompt window, its error alert, the two lane reviews (the fixed one and the resizable one), the
// lane's password dialog, the onboarding window and the tray's fallback window. With
// VANTLE_WINDOW_SHOTS set to a folder, weston's own picture of each maximized window is saved
// there (maximized-<window>-<scale>x.png).

#include "Vantle/HumanAccess/HumanAccessPolicyStore.h"
#include "Vantle/HumanAccess/HumanAccessSession.h"
#include "Vantle/Operator/Incidents/IncidentCeremonyReview.h"
#include "Vantle/Projects/ProjectKeysBatchIngestReview.h"
#include "VantlePlatform/Process/ChildProcess.h"
#include "VantlePlatform/Session/UserDefaults.h"
#include "VantleUI/Prompts/ApprovalPrompts.h"
#include "VantleUI/Prompts/DeviceOwnerPasswordDialog.h"
#include "VantleUI/Prompts/IncidentCeremonyReviewDialog.h"
#include "VantleUI/Prompts/ProjectKeysBatchIngestReviewDialog.h"
#include "VantleUI/Prompts/PromptWidgets.h"
#include "VantleUI/Shell/QtMainExecutor.h"
#include "VantleUI/Shell/ShellEvents.h"
#include "VantleUI/Shell/UseProfileModel.h"
#include "VantleUI/Tray/FallbackWindow.h"
#include "VantleUI/Windows/AssistSetupPresenter.h"
#include "VantleUI/Windows/OnboardingView.h"
#include "support/HeadlessWeston.h"
#include "support/QtPump.h"
#include "support/TemporaryFolder.h"

#include <QApplication>
#include <QLayout>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::pumpUntil;

constexpr const char* childVariable = "VANTLE_WESTON_MAXIMIZE_CHILD";
constexpr const char* screenshooterPath = "/usr/bin/weston-screenshooter";

// One kind of window: made, then answered as the person would while it is maximized; `answered`
// tells whether its request got that answer.
struct WindowCase {
    const char* name;
    std::function<QWidget*()> make;
    std::function<void(QWidget&)> answer;
    std::function<bool()> answered;
};

class Allow final : public DeviceAuthenticationEvaluating {
public:
    void evaluateDeviceOwner(const std::string&) override {}
};

QPushButton* button(QWidget& window, const char* objectName) {
    auto* found = window.findChild<QPushButton*>(objectName);
    EXPECT_NE(found, nullptr) << objectName;
    return found;
}

// The parent takes weston's picture of the screen while the child's window is maximized: the
// child leaves a mark in the runtime folder and waits for the parent's.
void letTheParentShoot(const std::string& name) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (std::getenv("VANTLE_WINDOW_SHOTS") == nullptr || runtime == nullptr) return;
    { std::ofstream(fs::path(runtime) / ("maximized-" + name)) << "shown\n"; }
    EXPECT_TRUE(pumpUntil([&] { return fs::exists(fs::path(runtime) / ("shot-" + name)); }, 60s)) << name;
}

TEST(EveryWindowOnWeston, ChildMaximizesEachWindowAndAnswersIt) {
    if (std::getenv(childVariable) == nullptr) GTEST_SKIP() << "the child of EveryWindowTakesTheMaximizedSizeAndStillAnswers";
    static int argc = 1;
    static char name[] = "Vantle";
    static char* argv[] = {name, nullptr};
    const std::unique_ptr<QApplication> application(new QApplication(argc, argv));
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("wayland"));
    QApplication::setQuitOnLastWindowClosed(false);
    testing::TemporaryFolder home{"vt-weston-maximize"};

    const auto now = std::chrono::system_clock::now();
    GeneratedSecretPromptState secret;
    secret.request =
        AgentSecretRequest("7c3e1a90-5b2f-4d8e-9a61-0f4b2c7d8e15", now - 10s, std::nullopt, now + 10min, AgentRequestKind::generatedSecret,
                           "payments", {"API_TOKEN"}, "Rotate the webhook signing secret", "claude-code");
    secret.resolution = ResolvedGeneratedSecretLines{{"This computer only \u00b7 payments"}, std::nullopt};
    secret.canApprove = true;
    int approvals = 0, alertsClosed = 0, reviewsAccepted = 0, ingestsAccepted = 0, passwordsCancelled = 0, menuShown = 0;
    std::unique_ptr<GeneratedSecretPromptWindow> prompt;
    CredentialIncidentCeremonyPrompt incident;
    incident.headline = "Update the incident register \u2014 2 records across 1 incident.";
    incident.counts = "1 new exposure \u00B7 1 closed";
    incident.reason = "Rotated after the leak in the CI log";
    incident.groups = {{"the github-token credential", "new incident", true, {{"recorded exposed", false}, {"incident closed", true}}}};
    const std::string digest = "sha256:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    UseProfileModel profile(std::make_shared<UserDefaults>(home.path() / "profile.json"), false);
    QWidget* onboarding = nullptr;
    ShellEvents events;
    HumanAccessSession::Dependencies access;
    access.policyStore = std::make_shared<VolatileHumanAccessPolicyStore>();
    access.authenticator = std::make_shared<Allow>();
    access.executor = std::make_shared<QtMainExecutor>();
    access.scheduleExpiration = false;
    AssistSetupPresenter setup(HumanAccessSession::make(std::move(access)), events);
    QMenu menu;
    menu.addAction(QStringLiteral("Open Vantle"));
    QObject::connect(&menu, &QMenu::aboutToShow, [&] { ++menuShown; });

    const std::vector<WindowCase> cases{
        {"prompt",
         [&]() -> QWidget* {
             prompt = std::make_unique<GeneratedSecretPromptWindow>(
                 secret, [] {}, [&] { ++approvals; }, [] {});
             prompt->showPrompt();
             return prompt.get();
         },
         // Shown again while maximized (a second request for it), it sizes and places itself again.
         [&](QWidget& window) {
             prompt->showPrompt();
             QTest::mouseClick(button(window, "generated-secret-approve"), Qt::LeftButton);
         },
         [&] { return approvals == 1; }},
        {"alert",
         [&]() -> QWidget* {
             return PromptWidgets::alert(prompt.get(), "The key store was not changed: its folder is no longer there.",
                                         [&] { ++alertsClosed; });
         },
         [&](QWidget& window) { static_cast<QMessageBox&>(window).button(QMessageBox::Ok)->click(); }, [&] { return alertsClosed == 1; }},
        {"incident-review",
         [&]() -> QWidget* {
             auto* review = new IncidentCeremonyReviewDialog(IncidentCeremonyReviewView{incident, "claude-code", digest});
             QObject::connect(review, &QDialog::accepted, [&] { ++reviewsAccepted; });
             review->show();
             return review;
         },
         [&](QWidget& window) { QTest::mouseClick(button(window, "incident-ceremony-continue"), Qt::LeftButton); },
         [&] { return reviewsAccepted == 1; }},
        {"ingest-review",
         [&]() -> QWidget* {
             auto* review = new ProjectKeysBatchIngestReviewDialog(ProjectKeysBatchIngestReviewView{
                 ProjectKeyPlan(ProjectKeyPlanKind::ingest, "Rotate the test keys", "claude-code",
                                {{"demo", "API_KEY", std::nullopt}, {"billing", "STRIPE_KEY", std::nullopt}}, std::nullopt),
                 digest});
             QObject::connect(review, &QDialog::accepted, [&] { ++ingestsAccepted; });
             review->show();
             return review;
         },
         [&](QWidget& window) { QTest::mouseClick(button(window, "project-key-ingest-continue"), Qt::LeftButton); },
         [&] { return ingestsAccepted == 1; }},
        {"password-dialog",
         [&]() -> QWidget* {
             auto* dialog = new DeviceOwnerPasswordDialog("Authorize the demo project key store in Vantle.", "Password: ");
             QObject::connect(dialog, &QDialog::rejected, [&] { ++passwordsCancelled; });
             dialog->show();
             return dialog;
         },
         [&](QWidget& window) {
             for (auto* shown : window.findChildren<QPushButton*>())
                 if (shown->objectName() != "device-owner-authenticate") shown->click();
         },
         [&] { return passwordsCancelled == 1; }},
        {"onboarding",
         [&]() -> QWidget* {
             onboarding = new OnboardingView(profile, Lang::en, {});
             onboarding->show();
             return onboarding;
         },
         // The code entry replaces the cards and sizes the window again, here while maximized.
         [&](QWidget& window) { button(window, "onboarding-have-code")->click(); },
         [&] { return onboarding != nullptr && !onboarding->findChild<QPushButton*>("onboarding-continue")->isVisible(); }},
        {"access-setup",
         [&]() -> QWidget* {
             setup.present(false);
             return setup.window();
         },
         // Shown again while maximized, it sizes itself again.
         [&](QWidget&) { setup.present(false); }, [&] { return setup.window() != nullptr && setup.window()->isVisible(); }},
        {"fallback-window",
         [&]() -> QWidget* {
             auto* fallback = new FallbackWindow(&menu);
             fallback->show();
             return fallback;
         },
         [&](QWidget& window) { button(window, "fallback-menu-button")->click(); },
         [&] {
             menu.close();
             return menuShown >= 1;
         }},
    };

    for (const WindowCase& each : cases) {
        SCOPED_TRACE(each.name);
        std::fprintf(stdout, "window %s\n", each.name);
        std::fflush(stdout);
        // An answered alert deletes itself.
        const QPointer<QWidget> window(each.make());
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.data(), 30000));
        // Drawn with Qt's title bar (a window-modal alert too), whose buttons the person uses.
        EXPECT_GT(window->frameGeometry().height(), window->geometry().height()) << "a title bar";
        const QSize own = window->size();
        const QSize screen = window->screen()->availableGeometry().size();
        // What the maximize button of Qt's title bar asks of the compositor.
        window->windowHandle()->setWindowStates(Qt::WindowMaximized);
        ASSERT_TRUE(pumpUntil([&] { return window->windowState().testFlag(Qt::WindowMaximized) && window->size() != own; }, 20s))
            << "the compositor's size is taken (" << own.width() << "x" << own.height() << " on " << screen.width() << "x"
            << screen.height() << ")";
        testing::pumpFor(500ms);
        ASSERT_TRUE(window->isVisible());
        // The content is laid out over the compositor's size, not left at the window's own.
        EXPECT_EQ(window->layout() != nullptr ? window->layout()->geometry().size() : window->size(), window->size());
        letTheParentShoot(each.name);
        each.answer(*window);
        EXPECT_TRUE(pumpUntil(each.answered, 10s)) << "the request got its answer";
        testing::pumpFor(300ms);
        // The prompt stays, the parent of the alert.
        if (window && window != prompt.get()) {
            if (window->isVisible()) window->close();
            if (window && !window->testAttribute(Qt::WA_DeleteOnClose)) delete window.data();
        }
        testing::pumpFor(200ms);
    }
    prompt->closeProgrammatically();
    std::fprintf(stdout, "every window answered\n");
}

TEST(EveryWindowOnWeston, EveryWindowTakesTheMaximizedSizeAndStillAnswers) {
    if (std::getenv(childVariable) != nullptr) GTEST_SKIP() << "the parent's test";
    if (!testing::HeadlessWeston::available()) GTEST_SKIP() << "needs weston and Qt's Wayland platform (scripts/install-deps)";
    const char* shots = std::getenv("VANTLE_WINDOW_SHOTS");
    for (const char* scale : {"1", "2"}) {
        SCOPED_TRACE(std::string("at ") + scale + "x");
        testing::HeadlessWeston weston("vt-weston-maximize", {"--use-pixman", "--width=1280", "--height=800", "--debug"});
        ASSERT_TRUE(weston.started()) << "weston made no socket";
        const fs::path& runtime = weston.runtime();
        ChildProcessOptions child;
        child.executable = fs::read_symlink("/proc/self/exe");
        child.arguments = {"--gtest_filter=EveryWindowOnWeston.ChildMaximizesEachWindowAndAnswersIt"};
        child.environment = {"PATH=/usr/bin:/bin", std::string(childVariable) + "=1", "QT_QPA_PLATFORM=wayland",
                             std::string("QT_SCALE_FACTOR=") + scale, "HOME=" + runtime.string(),
                             // A headless weston has no seat, and Qt's Wayland text input then
                             // fails on the cursor of a focused field: no input method here.
                             "QT_IM_MODULE=none"};
        if (shots != nullptr) child.environment.push_back(std::string("VANTLE_WINDOW_SHOTS=") + shots);
        for (const std::string& variable : weston.clientEnvironment()) child.environment.push_back(variable);
        ChildProcess::Result result;
        std::atomic<bool> ended{false};
        std::thread client([&] {
            result = ChildProcess::run(child, {}, std::chrono::minutes(4));
            ended = true;
        });
        // Weston's own picture of each maximized window, title bar and panel included.
        while (!ended) {
            if (shots != nullptr)
                for (const auto& entry : fs::directory_iterator(runtime)) {
                    const std::string mark = entry.path().filename().string();
                    if (!mark.starts_with("maximized-") || fs::exists(runtime / ("shot-" + mark.substr(10)))) continue;
                    const testing::TemporaryFolder into{"vt-weston-maximize-shot"};
                    ChildProcessOptions shooter;
                    shooter.executable = screenshooterPath;
                    shooter.workingDirectory = into.path();
                    shooter.environment = {"PATH=/usr/bin:/bin"};
                    for (const std::string& variable : weston.clientEnvironment()) shooter.environment.push_back(variable);
                    if (ChildProcess::canExecute(screenshooterPath)) (void)ChildProcess::run(shooter, {}, std::chrono::seconds(30));
                    for (const auto& shot : fs::directory_iterator(into.path()))
                        if (shot.path().extension() == ".png")
                            fs::copy_file(shot.path(), fs::path(shots) / (mark + "-" + scale + "x.png"),
                                          fs::copy_options::overwrite_existing);
                    { std::ofstream(runtime / ("shot-" + mark.substr(10))) << "taken\n"; }
                }
            std::this_thread::sleep_for(50ms);
        }
        client.join();
        const std::string output(result.standardOutput.begin(), result.standardOutput.end());
        const std::string errors(result.standardError.begin(), result.standardError.end());
        EXPECT_TRUE(result.status.exited && result.status.code == 0) << output << errors;
        EXPECT_NE(output.find("every window answered"), std::string::npos) << output << errors;
        EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output << errors;
    }
}

}  // namespace
}  // namespace vantle
