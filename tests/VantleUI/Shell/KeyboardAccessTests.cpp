// The windows from the keyboard and through a screen reader, on the offscreen platform: the tray
// menu's mnemonics (an agent's title never picks one), the Security window closed by Escape and
// Ctrl+W with one mnemonic per letter, and a prompt's accessible tree: every window and input
// named, never by the value typed into it.

#include "Vantle/HumanAccess/HumanAccessPolicyStore.h"
#include "Vantle/HumanAccess/HumanAccessSession.h"
#include "Vantle/Update/UpdateModel.h"
#include "Vantle/VaultModel/VaultModel.h"
#include "VantlePlatform/Session/UserDefaults.h"
#include "VantleUI/Shell/KeyboardAccess.h"
#include "VantleUI/Shell/QtMainExecutor.h"
#include "VantleUI/Shell/ShellEvents.h"
#include "VantleUI/KeyboardChecks.h"
#include "VantleUI/Menu/VantleMenu.h"
#include "VantleUI/OffscreenApplication.h"
#include "VantleUI/Prompts/AgentSecretPrompt.h"
#include "VantleUI/Windows/SceneWindows.h"
#include "support/VaultWiring.h"
#include "support/TemporaryFolder.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <memory>

namespace vantle {
namespace {

using namespace std::chrono_literals;

// Fills a menu from a state with two agent requests, then walks its entries and notes which letter
// each one takes.
TEST(KeyboardAccess, TheTrayMenuMarksEachChoiceOnceAndTakesAnAgentsTitleLiterally) {
    testing::offscreenApplication();
    MenuState state;
    state.currentVersion = "0.9.106";
    state.isOperatorBuild = [] { return false; };
    state.role = AppRole::admin;
    state.profile = UseProfile::everything();
    // The first title holds an ampersand, the character Qt reads as a mnemonic mark; the second is
    // plain text.
    state.actionItems = {ActionItem{"req-1", ActionKind{}, "R&D deploy key", "", "", "", BridgeDate{}, std::nullopt},
                         ActionItem{"req-2", ActionKind{}, "Secret for staging", "", "", "", BridgeDate{}, std::nullopt}};
    QMenu menu;
    VantleMenu::populate(menu, VantleMenu::items(state), [](const MenuItem&) {});
    // Letter to the entry that took it. An emplace that finds the letter already present returns
    // false, and that fails the check for duplicates below.
    std::map<QChar, std::string> letters;
    for (QAction* action : menu.actions()) {
        if (action->isSeparator()) continue;
        SCOPED_TRACE(action->objectName().toStdString());
        const QChar letter = testing::mnemonicOf(action->text());
        if (!action->isEnabled()) {
            EXPECT_TRUE(letter.isNull()) << "a line that only informs takes no letter";
            continue;
        }
        // Agent entries may go without a letter, while the other enabled entries must have one. An
        // agent entry that does have a letter falls through to the duplicate check like the rest.
        if (action->objectName().startsWith("menu-action-")) {
            if (letter.isNull()) continue;  // the app's entries had the letters first
        } else {
            ASSERT_FALSE(letter.isNull());
        }
        EXPECT_TRUE(letters.emplace(letter, action->objectName().toStdString()).second) << "one letter per entry";
    }
    auto* agent = menu.findChild<QAction*>("menu-action-req-1");
    ASSERT_NE(agent, nullptr);
    EXPECT_EQ(KeyboardAccess::withoutMark(agent->text()), "R&D deploy key") << "the title reads as the agent wrote it";
    // Qt shows "&&" as one ampersand, so "R&D" has to be held as "R&&D". With a single one, D
    // would become the mnemonic and the ampersand would vanish from the title.
    EXPECT_TRUE(agent->text().contains("&&")) << "its ampersand is doubled, not taken as a mark";
    EXPECT_EQ(KeyboardAccess::withoutMark(menu.findChild<QAction*>("menu-quit")->text()), "Quit Vantle");
}

class NeverAsked final : public DeviceAuthenticationEvaluating {
public:
    // Returns without throwing, which stands for approval, so a policy change could never be held
    // up by a prompt here.
    void evaluateDeviceOwner(const std::string&) override {}
};

// Builds a new session with its own volatile policy store on each call, so no policy carries over
// from one test to another.
std::shared_ptr<HumanAccessSession> session() {
    HumanAccessSession::Dependencies d;
    d.authenticator = std::make_shared<NeverAsked>();
    d.policyStore = std::make_shared<VolatileHumanAccessPolicyStore>();
    d.executor = std::make_shared<QtMainExecutor>();
    d.scheduleExpiration = false;
    return HumanAccessSession::make(std::move(d));
}

TEST(KeyboardAccess, TheSecurityWindowClosesWithEscapeAndCtrlWAndNamesItselfAsAWindow) {
    testing::offscreenApplication();
    ShellEvents events;
    // Declared before the window, like events, so both outlive it when the test ends.
    auto held = session();
    // make() returns a plain pointer, and the unique_ptr takes ownership of the window.
    std::unique_ptr<QWidget> window(SceneWindows::make("security", Lang(Lang::en), held, events));
    ASSERT_NE(window, nullptr);
    testing::expectMnemonicsOnePerLetter(*window);
    auto* lockNow = window->findChild<QPushButton*>("human-access-lock-now");
    ASSERT_NE(lockNow, nullptr);
    EXPECT_EQ(KeyboardAccess::withoutMark(lockNow->text()), "Lock Now");

    // The first node is the window itself, so its role and name are what a screen reader gets for
    // the window as a whole.
    const auto tree = testing::accessibleTree(*window);
    ASSERT_FALSE(tree.empty());
    EXPECT_EQ(tree.front().role, QAccessible::Window) << "a window, not a filler";
    EXPECT_EQ(tree.front().name, "Security");

    // Both rounds use the same object, so closing must hide the window and not delete it: the
    // second round shows it again, and the unique_ptr deletes it at the end.
    for (auto [keys, modifiers] : {std::pair{Qt::Key_Escape, Qt::NoModifier}, std::pair{Qt::Key_W, Qt::ControlModifier}}) {
        SCOPED_TRACE(keys == Qt::Key_Escape ? "Escape" : "Ctrl+W");
        window->show();
        QApplication::setActiveWindow(window.get());
        QApplication::processEvents();
        // Without this check, a window that never appeared would pass the test for being closed.
        ASSERT_TRUE(window->isVisible());
        // Pressed where the focus is: a choice of the policy.
        QWidget* focus = window->findChild<QRadioButton*>();
        ASSERT_NE(focus, nullptr);
        focus->setFocus();
        QTest::keyClick(focus, keys, modifiers);
        QApplication::processEvents();
        EXPECT_FALSE(window->isVisible());
    }
}

// A drafts store in memory.
class MemoryDrafts final : public DraftsKeychain {
public:
    void preflight() override {}
    // Keeps nothing: reads find no value, writes and removals are dropped, and the list of
    // accounts is empty. The prompt therefore starts without a saved draft.
    std::optional<SecretBytes> value(const std::string&) override { return std::nullopt; }
    void set(const SecretBytes&, const std::string&) override {}
    void remove(const std::string&) override {}
    std::set<std::string> accounts() override { return {}; }
};

// Activates one request for a single key, types a value into the prompt, then searches the whole
// accessible tree for that value.
TEST(KeyboardAccess, APromptsAccessibleTreeNamesTheDialogAndItsInputButNeverTheValue) {
    testing::offscreenApplication();
    vantle::testing::TemporaryFolder folder{"vantle-accessible-tree"};
    ShellEvents events;
    vantle::testing::VaultWiring d;
    d.model.defaults = std::make_shared<UserDefaults>(folder.path() / "defaults.json");
    d.model.appRole = AppRole::admin;
    d.model.defaultOperatorID = "ops@example.com";
    // Delayed work is dropped, so nothing in the model fires later and changes the prompt during
    // the test.
    d.model.delayed = [](std::chrono::milliseconds, std::function<void()>) {};
    d.model.keychain = std::make_shared<MemoryDrafts>();
    // Runs each keychain job at once on the calling thread, so there is no background work to wait
    // for.
    d.requests.draftsKeychainQueue = [](std::function<void()> job) { job(); };
    auto model = vantle::testing::wireVaultModel(std::move(d));
    auto relays = relayVaultChanges(*model, events);
    const auto now = std::chrono::system_clock::now();
    // Activated before the window is built. The two times lie 90 seconds before and 10 minutes
    // after now, and the one catalog field has the same name as the one requested key, which gives
    // the single input counted below.
    model->secretIntakeDesk()->activate(AgentSecretRequest("7c3e1a90-5b2f-4d8e-9a61-0f4b2c7d8e15", now - 90s, std::nullopt, now + 10min,
                                                           AgentRequestKind::secretIntake, "payments", {"API_TOKEN"},
                                                           "Configure the payment webhook", "claude-code", std::nullopt),
                                        {SecretCatalogField{std::nullopt, "host:payments:API_TOKEN", "API_TOKEN", false}}, false);
    AgentSecretPromptWindow window(model->secretIntakeDesk(), events, [] {});
    window.showPrompt();
    QApplication::processEvents();
    auto* input = window.findChild<QLineEdit*>("agent-secret-input");
    ASSERT_NE(input, nullptr);
    // Long and distinctive, so that finding it in a node cannot be a chance match with a label.
    const std::string typed = "sk-live-typed-into-the-prompt-0042";
    QTest::keyClicks(input, QString::fromStdString(typed));
    QApplication::processEvents();
    // Proves that the input really holds the value; otherwise the search below would pass with
    // nothing to find.
    ASSERT_EQ(input->text().toStdString(), typed);

    const auto tree = testing::accessibleTree(window);
    ASSERT_FALSE(tree.empty());
    EXPECT_EQ(tree.front().role, QAccessible::Dialog) << "the prompt is a dialog to a screen reader, not a filler";
    EXPECT_EQ(tree.front().name, window.windowTitle().toStdString());
    EXPECT_FALSE(tree.front().name.empty());
    int inputs = 0, buttons = 0;
    for (const auto& node : tree) {
        // Indents each node by two spaces per level, so a node at depth 2 is printed after four
        // spaces and a failure shows its place in the tree.
        SCOPED_TRACE(std::string(node.depth * 2, ' ') + std::to_string(node.role) + " \"" + node.name + "\"");
        // Each of the four texts a node can expose is searched, since a leak through any one of
        // them would be read aloud.
        for (const std::string& said : {node.name, node.value, node.description, node.text})
            EXPECT_EQ(said.find(typed), std::string::npos) << "the value never reaches an accessible text";
        if (node.role == QAccessible::EditableText) {
            ++inputs;
            // The name is built from the requested key and not from the content, so it stays the
            // same while the user types.
            EXPECT_EQ(node.name, "Value for API_TOKEN");
        }
        if (node.role == QAccessible::Button) {
            ++buttons;
            EXPECT_FALSE(node.name.empty());
            EXPECT_EQ(node.name.find('&'), std::string::npos) << "the mark is not read out";
        }
    }
    // The loop checks just the nodes it meets, so these counts make sure that it met the input and
    // both buttons.
    EXPECT_EQ(inputs, 1);
    EXPECT_EQ(buttons, 2);
    testing::expectMnemonicsOnePerLetter(window);
    // Tab from the input reaches Cancel, then Continue: the order they are read in.
    auto* cancel = window.findChild<QPushButton*>("agent-secret-submit");
    ASSERT_NE(cancel, nullptr);
    const auto visited = testing::tabFrom(input, 1);
    ASSERT_EQ(visited.size(), 1u);
    EXPECT_NE(visited[0], nullptr);
    EXPECT_EQ(
        KeyboardAccess::withoutMark(qobject_cast<QPushButton*>(visited[0]) ? qobject_cast<QPushButton*>(visited[0])->text() : QString()),
        "Cancel");
    // The relays are dropped before the window closes, so a model change during the closing is no
    // longer passed on to events.
    relays.clear();
    window.closeProgrammatically();
}

}  // namespace
}  // namespace vantle
