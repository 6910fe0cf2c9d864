// The peer secret entry prompt for real: a private Xvfb with a window manager (openbox, so the
// window has a title bar and a close button), the real vault model holding a peer's request and a
// recording answer. xdotool types and presses keys as a person would; the title-bar close button
// is clicked where the window manager drew it.
//
// With VANTLE_PROMPT_SCREENSHOT naming a file, the screen with the prompt open is saved there.

#include "VantleUI/Prompts/PeerSecretEntryPromptFixture.h"
#include "support/TemporaryFolder.h"
#include "support/XvfbDisplay.h"

#include <QApplication>
#include <QPushButton>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

namespace vantle {
namespace {

using namespace std::chrono_literals;

const std::filesystem::path openboxPath = "/usr/bin/openbox";
const std::filesystem::path importPath = "/usr/bin/import";
const std::filesystem::path xpropPath = "/usr/bin/xprop";

// Whether a window manager has announced itself on the display's root window.
bool managerRuns(const std::string& display) {
    ChildProcessOptions query;
    query.executable = xpropPath;
    query.arguments = {"-root", "_NET_SUPPORTING_WM_CHECK"};
    query.environment = {"DISPLAY=" + display};
    const auto result = ChildProcess::run(query, {}, 5s);
    return stringOf(result.standardOutput).find("window id") != std::string::npos;
}

// Runs Qt's events until `condition` holds or `limit` passes; its last answer.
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

void pump(std::chrono::milliseconds span) {
    pumpUntil([] { return false; }, span);
}

class PeerSecretEntryPromptOnX : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!testing::XvfbDisplay::available() || !testing::XvfbDisplay::xdotoolAvailable() || !ChildProcess::canExecute(openboxPath) ||
            !ChildProcess::canExecute(xpropPath))
            return;
        if (!xserver.start("1280x800x24")) return;
        ChildProcessOptions manager;
        manager.executable = openboxPath;
        manager.arguments = {"--sm-disable"};
        manager.environment = {"DISPLAY=" + xserver.name(), "HOME=" + home.path().string(), "XDG_CONFIG_HOME=" + home.path().string()};
        windowManager.emplace(ChildProcess::spawn(manager));
        // Windows made before the manager runs stay unframed: no title bar, no close button.
        if (!testing::eventually(10s, [] { return managerRuns(xserver.name()); })) return;
        ::setenv("DISPLAY", xserver.name().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        static int argc = 1;
        static char name[] = "PeerSecretEntryPromptXvfbTests";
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
        peer.model->setPendingPeerSecretEntryRequest(testing::peerRequest());
        window = std::make_unique<PeerSecretEntryPromptWindow>(peer.model, peer.events, answer.function());
        window->showPrompt();
        ASSERT_TRUE(pumpUntil([&] { return window->isVisible() && window->frameGeometry().top() < window->geometry().top(); }))
            << "the window manager framed the prompt";
        pump(300ms);
        id = xserver.visibleWindows("web-app");
        ASSERT_FALSE(id.empty());
        id = id.substr(0, id.find('\n'));
        xserver.xdotool({"windowactivate", id});
        ASSERT_TRUE(pumpUntil([&] { return window->isActiveWindow(); }));
        pump(200ms);
    }
    void TearDown() override { window.reset(); }

    void key(const std::string& name) {
        xserver.xdotool({"key", "--clearmodifiers", name});
        pump(300ms);
    }
    void clickAt(QPoint global) {
        xserver.xdotool({"mousemove", std::to_string(global.x()), std::to_string(global.y()), "click", "1"});
        pump(300ms);
    }
    void clickDecline() {
        auto* button = window->findChild<QPushButton*>("peer-secret-entry-decline");
        clickAt(button->mapToGlobal(button->rect().center()));
    }
    // The close button sits at the right end of the title bar the window manager drew above the window.
    void clickClose() {
        const QRect frame = window->frameGeometry();
        const int titleHeight = window->geometry().top() - frame.top();
        clickAt(QPoint(frame.right() - titleHeight / 2 - 2, frame.top() + titleHeight / 2));
    }
    // Each answer the model returns, as a failed answer would, so the prompt stays.
    void returnAll() {
        while (!answer.pending.empty()) answer.returnOne();
        pump(100ms);
    }

    static inline testing::XvfbDisplay xserver;
    static inline testing::TemporaryFolder home{"vt-openbox"};
    static inline std::optional<ChildProcess> windowManager;
    static inline QApplication* application = nullptr;
    testing::PeerPromptModel peer;
    testing::RecordingAnswer answer;
    std::unique_ptr<PeerSecretEntryPromptWindow> window;
    std::string id;
};

TEST_F(PeerSecretEntryPromptOnX, TypedValueAndReturnAnswerEnteredOnceAndNothingElseStartsMeanwhile) {
    xserver.xdotool({"type", "--delay", "30", "abcdefgh"});
    ASSERT_TRUE(pumpUntil([&] { return peer.heldValue() == "abcdefgh"; })) << peer.heldValue().size() << " bytes held";
    if (const char* path = std::getenv("VANTLE_PROMPT_SCREENSHOT")) {
        pump(500ms);  // the repaint reaches the server
        ChildProcessOptions shot;
        shot.executable = importPath;
        shot.arguments = {"-window", "root", path};
        shot.environment = {"DISPLAY=" + xserver.name()};
        ChildProcess::run(shot, {}, 15s);
    }
    key("Return");
    ASSERT_TRUE(pumpUntil([&] { return !answer.outcomes.empty(); }));
    EXPECT_EQ(answer.outcomes, std::vector<PeerSecretEntryOutcome>{PeerSecretEntryOutcome::entered});
    EXPECT_EQ(peer.heldValue(), "abcdefgh") << "the model holds exactly the typed bytes";

    // The entered answer is still out: Escape, Decline, the close button and Return start nothing.
    key("Escape");
    clickDecline();
    clickClose();
    key("Return");
    EXPECT_EQ(answer.outcomes.size(), 1u);
    EXPECT_TRUE(window->isVisible());
}

TEST_F(PeerSecretEntryPromptOnX, EscapeDeclineAndTheCloseButtonEachDeclineOnce) {
    struct Case {
        const char* situation;
        std::function<void()> act;
    } cases[] = {
        {"Escape", [&] { key("Escape"); }},
        {"Decline", [&] { clickDecline(); }},
        {"the title-bar close button", [&] { clickClose(); }},
    };
    for (const Case& c : cases) {
        const std::size_t before = answer.outcomes.size();
        c.act();
        ASSERT_TRUE(pumpUntil([&] { return answer.outcomes.size() > before; })) << c.situation;
        // While that decline is out, the same act starts nothing.
        c.act();
        EXPECT_EQ(answer.outcomes.size(), before + 1) << c.situation;
        EXPECT_EQ(answer.outcomes.back(), PeerSecretEntryOutcome::declined) << c.situation;
        EXPECT_TRUE(window->isVisible()) << c.situation << ": the window stays until the model closes it";
        returnAll();
    }
}

}  // namespace
}  // namespace vantle
