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
#include "support/ManagedXDesktop.h"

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

class PromptKeysOnX : public ::testing::Test {
protected:
    static void SetUpTestSuite() { (void)desktop.start("1280x800x24", "PromptKeysXvfbTests"); }
    static void TearDownTestSuite() { desktop.stop(); }
    void SetUp() override {
        if (!desktop.running()) GTEST_SKIP() << "needs Xvfb, xdotool and openbox (scripts/install-deps)";
    }

    // Shows the prompt, waits until the window manager framed it, and gives it the keyboard.
    void present(ActionPromptWindow& window, const std::string& title) {
        window.showPrompt();
        ASSERT_TRUE(testing::pumpUntil([&] { return testing::isFramed(window); })) << "the window manager framed the prompt";
        testing::pumpFor(300ms);
        const std::string id = desktop.display.firstVisibleWindow(title);
        ASSERT_FALSE(id.empty());
        desktop.display.xdotool({"windowactivate", id});
        ASSERT_TRUE(testing::pumpUntil([&] { return window.isActiveWindow(); }));
        testing::pumpFor(200ms);
    }
    void key(const std::string& name) {
        desktop.display.xdotool({"key", "--clearmodifiers", name});
        testing::pumpFor(300ms);
    }
    void type(const std::string& text) {
        desktop.display.xdotool({"type", "--delay", "30", text});
        testing::pumpFor(300ms);
    }
    void screenshot(const std::string& name) {
        testing::pumpFor(300ms);  // the repaint reaches the server
        desktop.display.saveScreen(name);
    }

    static inline testing::ManagedXDesktop desktop{"vt-openbox-keys"};
};

TEST_F(PromptKeysOnX, ReturnOnTheDeclineButtonTheAccessPromptOpensWithDeclinesAndNeverApproves) {
    ShellEvents events;
    int declines = 0, approvals = 0;
    AccessRequestPromptWindow window(
        nullptr, events, [&] { ++declines; }, [&] { ++approvals; });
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
    keys.model->projectKeyDesk()->activate(keys.request(AgentRequestKind::projectKeySet, "demo", {"API_KEY"}), false);
    int cancels = 0;
    ProjectKeyPromptWindow window(keys.model->projectKeyDesk(), keys.events, [&] { ++cancels; });
    ASSERT_NO_FATAL_FAILURE(present(window, "^demo .+ Project Key$"));
    auto* input = window.findChild<QLineEdit*>("project-key-input");
    ASSERT_TRUE(testing::pumpUntil([&] { return QApplication::focusWidget() == input; })) << "the prompt opens with its field in focus";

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
    const SecretBytes& held = keys.model->projectKeyDesk()->value();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(held.data()), held.size()), "short-keyAndSomeMore");
    EXPECT_FALSE(refusal->isVisible()) << "an edit clears the refusal";
    EXPECT_EQ(cancels, 0);
    window.closeProgrammatically();
}

}  // namespace
}  // namespace vantle
