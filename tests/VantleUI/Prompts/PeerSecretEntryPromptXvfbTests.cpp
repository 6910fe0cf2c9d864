// The peer secret entry prompt for real: a private Xvfb with a window manager (openbox, so the
// window has a title bar and a close button), the real vault model holding a peer's request and a
// recording answer. xdotool types and presses keys as a person would; the title-bar close button
// is clicked where the window manager drew it.
//
// With VANTLE_PROMPT_SCREENSHOT naming a file, the screen with the prompt open is saved there.

#include "VantleUI/Prompts/PeerSecretEntryPromptFixture.h"
#include "support/TemporaryFolder.h"
#include "support/ManagedXDesktop.h"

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

class PeerSecretEntryPromptOnX : public ::testing::Test {
protected:
    static void SetUpTestSuite() { (void)desktop.start("1280x800x24", "PeerSecretEntryPromptXvfbTests"); }
    static void TearDownTestSuite() { desktop.stop(); }
    void SetUp() override {
        if (!desktop.running()) GTEST_SKIP() << "needs Xvfb, xdotool and openbox (scripts/install-deps)";
        peer.model->peerSecretEntryDesk()->show(testing::peerRequest());
        window = std::make_unique<PeerSecretEntryPromptWindow>(peer.model->peerSecretEntryDesk(), peer.events, answer.function());
        window->showPrompt();
        ASSERT_TRUE(testing::pumpUntil([&] { return testing::isFramed(*window); })) << "the window manager framed the prompt";
        testing::pumpFor(300ms);
        id = desktop.display.visibleWindows("web-app");
        ASSERT_FALSE(id.empty());
        id = id.substr(0, id.find('\n'));
        desktop.display.xdotool({"windowactivate", id});
        ASSERT_TRUE(testing::pumpUntil([&] { return window->isActiveWindow(); }));
        testing::pumpFor(200ms);
    }
    void TearDown() override { window.reset(); }

    void key(const std::string& name) {
        desktop.display.xdotool({"key", "--clearmodifiers", name});
        testing::pumpFor(300ms);
    }
    void clickAt(QPoint global) {
        desktop.display.xdotool({"mousemove", std::to_string(global.x()), std::to_string(global.y()), "click", "1"});
        testing::pumpFor(300ms);
    }
    void clickDecline() {
        auto* button = window->findChild<QPushButton*>("peer-secret-entry-decline");
        clickAt(button->mapToGlobal(button->rect().center()));
    }
    // The close button sits at the right end of the title bar the window manager drew above the window.
    void clickClose() {
        const QRect frame = testing::drawnFrame(*window);
        const int titleHeight = window->geometry().top() - frame.top();
        clickAt(QPoint(frame.right() - titleHeight / 2 - 2, frame.top() + titleHeight / 2));
    }
    // Each answer the model returns, as a failed answer would, so the prompt stays.
    void returnAll() {
        while (!answer.pending.empty()) answer.returnOne();
        testing::pumpFor(100ms);
    }

    static inline testing::ManagedXDesktop desktop{"vt-openbox"};
    testing::PeerPromptModel peer;
    testing::RecordingAnswer answer;
    std::unique_ptr<PeerSecretEntryPromptWindow> window;
    std::string id;
};

TEST_F(PeerSecretEntryPromptOnX, TypedValueAndReturnAnswerEnteredOnceAndNothingElseStartsMeanwhile) {
    desktop.display.xdotool({"type", "--delay", "30", "abcdefgh"});
    ASSERT_TRUE(testing::pumpUntil([&] { return peer.heldValue() == "abcdefgh"; })) << peer.heldValue().size() << " bytes held";
    if (const char* path = std::getenv("VANTLE_PROMPT_SCREENSHOT")) {
        testing::pumpFor(500ms);  // the repaint reaches the server
        ChildProcessOptions shot;
        shot.executable = testing::importPath;
        shot.arguments = {"-window", "root", path};
        shot.environment = {"DISPLAY=" + desktop.display.name()};
        ChildProcess::run(shot, {}, 15s);
    }
    key("Return");
    ASSERT_TRUE(testing::pumpUntil([&] { return !answer.outcomes.empty(); }));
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
        ASSERT_TRUE(testing::pumpUntil([&] { return answer.outcomes.size() > before; })) << c.situation;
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
