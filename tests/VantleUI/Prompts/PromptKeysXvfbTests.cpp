// Prompts for real: a private Xvfb with a window manager (openbox, which keeps a prompt above other
// windows as a desktop does), and xdotool pressing keys as a person would. Return on the Decline
// button a prompt opens with declines; a development key too short to store is refused at once,
// beside its field, and the prompt keeps taking keys.
//
// With VANTLE_PROMPT_SCREENSHOTS set to a folder, the screen is saved there as PNGs.

#include "VantleUI/Prompts/AccessRequestPrompt.h"
#include "VantleUI/Prompts/KeyRequestModelFixture.h"
#include "VantleUI/Prompts/ProjectKeyPrompt.h"
#include "support/TemporaryFolder.h"
#include "support/XvfbDisplay.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

namespace vantle {
namespace {

using namespace std::chrono_literals;

const std::filesystem::path windowManagerPath = "/usr/bin/openbox";
const std::filesystem::path rootPropertiesPath = "/usr/bin/xprop";

bool windowManagerRuns(const std::string& display) {
    ChildProcessOptions query;
    query.executable = rootPropertiesPath;
    query.arguments = {"-root", "_NET_SUPPORTING_WM_CHECK"};
    query.environment = {"DISPLAY=" + display};
    return stringOf(ChildProcess::run(query, {}, 5s).standardOutput).find("window id") != std::string::npos;
}

template <class Condition>
bool pumpUntil(Condition condition, std::chrono::milliseconds limit = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        QApplication::processEvents();
        if (condition()) return true;
        std::this_thread::sleep_for(10ms);
    }
    QApplication::processEvents();
    return condition();
}

void pumpFor(std::chrono::milliseconds span) {
    pumpUntil([] { return false; }, span);
}

class PromptKeysOnX : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!testing::XvfbDisplay::available() || !testing::XvfbDisplay::xdotoolAvailable() || !ChildProcess::canExecute(windowManagerPath) ||
            !ChildProcess::canExecute(rootPropertiesPath))
            return;
        if (!xserver.start("1280x800x24")) return;
        ChildProcessOptions manager;
        manager.executable = windowManagerPath;
        manager.arguments = {"--sm-disable"};
        manager.environment = {"DISPLAY=" + xserver.name(), "HOME=" + home.path().string(), "XDG_CONFIG_HOME=" + home.path().string()};
        windowManager.emplace(ChildProcess::spawn(manager));
        if (!testing::eventually(10s, [] { return windowManagerRuns(xserver.name()); })) return;
        ::setenv("DISPLAY", xserver.name().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        static int argc = 1;
        static char name[] = "PromptKeysXvfbTests";
        static char* argv[] = {name, nullptr};
        application = new QApplication(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
    }
    static void TearDownTestSuite() {
        delete application;
        application = nullptr;
        if (windowManager) {
            windowManager->terminate();
            windowManager->waitOrForceEnd(5s);
            windowManager.reset();
        }
        xserver.stop();
    }
    void SetUp() override {
        if (application == nullptr) GTEST_SKIP() << "needs Xvfb, xdotool and openbox (scripts/install-deps)";
    }

    // Shows the prompt, waits until the window manager framed it, and gives it the keyboard.
    void present(ActionPromptWindow& window, const std::string& title) {
        window.showPrompt();
        ASSERT_TRUE(pumpUntil([&] { return window.isVisible() && window.frameGeometry().top() < window.geometry().top(); }))
            << "the window manager framed the prompt";
        pumpFor(300ms);
        const std::string id = xserver.firstVisibleWindow(title);
        ASSERT_FALSE(id.empty());
        xserver.xdotool({"windowactivate", id});
        ASSERT_TRUE(pumpUntil([&] { return window.isActiveWindow(); }));
        pumpFor(200ms);
    }
    void key(const std::string& name) {
        xserver.xdotool({"key", "--clearmodifiers", name});
        pumpFor(300ms);
    }
    void type(const std::string& text) {
        xserver.xdotool({"type", "--delay", "30", text});
        pumpFor(300ms);
    }
    void screenshot(const std::string& name) {
        pumpFor(300ms);  // the repaint reaches the server
        xserver.saveScreen(name);
    }

    static inline testing::XvfbDisplay xserver;
    static inline testing::TemporaryFolder home{"vt-openbox-keys"};
    static inline std::optional<ChildProcess> windowManager;
    static inline QApplication* application = nullptr;
};

TEST_F(PromptKeysOnX, ReturnOnTheDeclineButtonTheAccessPromptOpensWithDeclinesAndNeverApproves) {
    ShellEvents events;
    int declines = 0, approvals = 0;
    AccessRequestPromptWindow window(nullptr, events, [&] { ++declines; }, [&] { ++approvals; });
    AccessRequest pending;
    pending.id = "access-v2-1";
    pending.requesterDisplayName = "Ana";
    pending.requestedDays = 7;
    pending.reason = "The build agent is stuck";
    pending.createdAt = std::chrono::system_clock::now();
    window.refresh({pending, std::nullopt, false});
    ASSERT_NO_FATAL_FAILURE(present(window, "^Access Requested$"));
    auto* decline = window.findChild<QPushButton*>("access-request-decline");
    auto* approve = window.findChild<QPushButton*>("access-request-approve");
    ASSERT_EQ(QApplication::focusWidget(), decline) << "the prompt opens with Decline in focus";
    screenshot("access-request-decline-in-focus");

    key("Return");
    EXPECT_EQ(declines, 1);
    EXPECT_EQ(approvals, 0) << "Return on a focused Decline approved the access";

    key("Tab");
    ASSERT_EQ(QApplication::focusWidget(), approve);
    key("Return");
    EXPECT_EQ(approvals, 1) << "Return on a focused Approve approves";
    EXPECT_EQ(declines, 1);
    window.closeProgrammatically();
}

TEST_F(PromptKeysOnX, AKeyTooShortToStoreIsRefusedAtOnceBesideItsFieldAndThePromptKeepsTakingKeys) {
    testing::KeyRequestModel keys;
    keys.makeModel();
    keys.registry->authorize("demo", "t", "r", testing::start);
    keys.model->activateProjectKeyRequest(keys.request(AgentRequestKind::projectKeySet, "demo", {"API_KEY"}), false);
    int cancels = 0;
    ProjectKeyPromptWindow window(keys.model, keys.events, [&] { ++cancels; });
    ASSERT_NO_FATAL_FAILURE(present(window, "^demo .+ Project Key$"));
    auto* input = window.findChild<QLineEdit*>("project-key-input");
    ASSERT_TRUE(pumpUntil([&] { return QApplication::focusWidget() == input; })) << "the prompt opens with its field in focus";

    type("short-key");
    key("Return");
    auto* refusal = window.findChild<QLabel*>("project-key-error");
    ASSERT_NE(refusal, nullptr);
    EXPECT_TRUE(refusal->isVisible()) << "the refusal shows at once";
    EXPECT_TRUE(refusal->text().contains("at least 20 characters")) << refusal->text().toStdString();
    EXPECT_GT(refusal->mapTo(&window, QPoint(0, 0)).y(), input->mapTo(&window, QPoint(0, 0)).y()) << "beside (under) the field";
    EXPECT_TRUE(QApplication::activeModalWidget() == nullptr) << "nothing modal holds the prompt's keys";
    screenshot("project-key-short-key-refused");

    // The person goes on typing into the same field: the keys reach it, and the refusal goes.
    type("AndSomeMore");
    const SecretBytes& held = keys.model->projectKeyValue();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(held.data()), held.size()), "short-keyAndSomeMore");
    EXPECT_FALSE(refusal->isVisible()) << "an edit clears the refusal";
    EXPECT_EQ(cancels, 0);
    window.closeProgrammatically();
}

}  // namespace
}  // namespace vantle
