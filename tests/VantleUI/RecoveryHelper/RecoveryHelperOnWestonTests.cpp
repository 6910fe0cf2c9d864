// The recovery helper's window as a Wayland client of a headless weston: a create-phrase run from
// the words shown to the success screen. The run is a child of this program with the environment
// a Wayland session hands the helper (its Wayland display and runtime folder; once with a stale X
// display beside them, which the helper must not use). The test plays the app's end of the channel.
// With VANTLE_RECOVERY_SCREENSHOTS set to a folder, each screen is saved there as a PNG.

#include "VantlePlatform/Process/ChildProcess.h"
#include "VantleRecoveryHelper/RecoveryHelperModel.h"
#include "support/QtPump.h"
#include "support/RecoveryHelperAppEnd.h"
#include "VantleUI/RecoveryHelper/NoClipboardFields.h"
#include "VantleUI/RecoveryHelper/PhraseGrids.h"
#include "VantleUI/RecoveryHelper/RecoveryHelperWindow.h"
#include "support/AccessibilityBus.h"
#include "support/HeadlessWeston.h"
#include "support/TemporaryFolder.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* childVariable = "VANTLE_WESTON_CHILD";
constexpr const char* accessibilityChildVariable = "VANTLE_WESTON_ACCESSIBILITY_CHILD";

using testing::pumpUntil;

using AppEnd = testing::RecoveryHelperAppEnd;

QPushButton* buttonNamed(QWidget& window, const QString& text) {
    for (auto* button : window.findChildren<QPushButton*>())
        if (button->text() == text && button->isVisibleTo(&window)) return button;
    return nullptr;
}

void saveShot(QWidget& window, const std::string& name) {
    const char* folder = std::getenv("VANTLE_RECOVERY_SCREENSHOTS");
    if (folder == nullptr || *folder == '\0') return;
    window.grab().save(QString::fromStdString((fs::path(folder) / (name + ".png")).string()));
}

// The helper's side, run only as the child of the test below.
TEST(RecoveryHelperOnWeston, ChildRunsACreateCeremony) {
    if (std::getenv(childVariable) == nullptr) GTEST_SKIP() << "the child of ACreateCeremonyRunsToItsSuccessScreenAsAWaylandClient";
    ASSERT_TRUE(chooseWaylandOnAWaylandSession());
    EXPECT_EQ(std::getenv("DISPLAY"), nullptr) << "no X11 display is left to the helper";
    static int argc = 1;
    static char name[] = "RecoveryHelperOnWeston";
    static char* argv[] = {name, nullptr};
    // The child's own application object, on the platform the helper chose.
    const std::unique_ptr<QApplication> application(new QApplication(argc, argv));
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("wayland"));
    denyClipboardOwnership();

    AppEnd app(RecoveryIsolationPurpose::createPhrase);
    app.main->send(RecoveryProcessPhraseRequestPayload{PhraseRootDomain::personal()});
    RecoveryHelperModel model(app.helper);
    ASSERT_TRUE(model.displayedPhrase().has_value()) << model.status();
    std::istringstream in(*model.displayedPhrase());
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    RecoveryHelperWindow window(model);
    window.applyWindowSize();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30000));
    // No maximize control: Qt's own title bar, whose maximize button ignores the window's flags,
    // is not drawn at all.
    EXPECT_TRUE(window.windowHandle()->flags().testFlag(Qt::FramelessWindowHint));
    EXPECT_FALSE(window.windowHandle()->flags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(window.size(), QSize(760, 620));
    saveShot(window, "rechelper-wayland-1-display");
    // A maximize asked all the same (what such a button, or the compositor, does) is taken: weston
    // ends a client whose window does not fill the maximized size, which this run survives.
    window.windowHandle()->setWindowStates(Qt::WindowMaximized);
    ASSERT_TRUE(pumpUntil([&] { return window.width() > 760; }, 10s)) << "the compositor's size is taken";
    QTest::qWait(500);
    ASSERT_TRUE(window.isVisible());
    saveShot(window, "rechelper-wayland-1-display-maximized");
    window.windowHandle()->setWindowStates(Qt::WindowNoState);
    QTest::qWait(300);
    buttonNamed(window, "I've saved it — Continue")->click();
    auto* grid = window.findChild<RecoveryPhraseConfirmationGrid*>();
    ASSERT_NE(grid, nullptr);
    // A headless compositor has no seat: the words reach the grid as its edits do, not as keys
    // (Qt's Wayland client has no input device to send a synthetic key through).
    for (int i = 0; i < 24; ++i) model.setConfirmationWord(static_cast<std::size_t>(i), words[static_cast<std::size_t>(i)]);
    QTest::qWait(100);
    saveShot(window, "rechelper-wayland-2-confirm");
    std::thread appSide([&] {
        (void)app.main->receive<RecoveryProcessPhraseRootPayload>();
        app.main->send(RecoveryProcessCompletionPayload{RecoveryProcessCompletionResult::phraseStored});
        EXPECT_EQ(app.main->receive<RecoveryProcessCompletionPayload>().result, RecoveryProcessCompletionResult::phraseCreated);
    });
    QPushButton* confirm = buttonNamed(window, "Confirm Phrase");
    ASSERT_TRUE(confirm != nullptr && confirm->isEnabled());
    confirm->click();
    appSide.join();
    ASSERT_TRUE(pumpUntil([&] { return model.finishPhraseFlow(); })) << model.status();
    QLabel* title = window.findChild<QLabel*>("successTitle");
    ASSERT_NE(title, nullptr);
    EXPECT_TRUE(title->isVisible());
    EXPECT_EQ(title->text(), "Recovery Phrase confirmed");
    saveShot(window, "rechelper-wayland-3-success");
    window.close();
}

TEST(RecoveryHelperOnWeston, ACreateCeremonyRunsToItsSuccessScreenAsAWaylandClient) {
    if (std::getenv(childVariable) != nullptr) GTEST_SKIP() << "the parent's test";
    if (!testing::HeadlessWeston::available()) GTEST_SKIP() << "needs weston and Qt's Wayland platform (scripts/install-deps)";
    testing::HeadlessWeston weston("vt-weston-helper", {"--width=1280", "--height=800"});
    ASSERT_TRUE(weston.started()) << "weston made no socket";

    const char* shots = std::getenv("VANTLE_RECOVERY_SCREENSHOTS");
    for (const bool staleX : {false, true}) {
        SCOPED_TRACE(staleX ? "with a stale X display beside" : "with only the Wayland display");
        ChildProcessOptions child;
        child.executable = fs::read_symlink("/proc/self/exe");
        child.arguments = {"--gtest_filter=RecoveryHelperOnWeston.ChildRunsACreateCeremony"};
        child.environment = {"PATH=/usr/bin:/bin", std::string(childVariable) + "=1", "HOME=" + weston.runtime().string()};
        for (const std::string& variable : weston.clientEnvironment()) child.environment.push_back(variable);
        if (staleX) child.environment.push_back("DISPLAY=:97");
        if (shots != nullptr && !staleX) child.environment.push_back(std::string("VANTLE_RECOVERY_SCREENSHOTS=") + shots);
        const ChildProcess::Result result = ChildProcess::run(child, {}, std::chrono::minutes(3));
        const std::string output(result.standardOutput.begin(), result.standardOutput.end());
        const std::string errors(result.standardError.begin(), result.standardError.end());
        EXPECT_TRUE(result.status.exited && result.status.code == 0) << output << errors;
        EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output << errors;
    }
}

// The helper's side of the create screen read over AT-SPI, run only as the child of the test
// below: its own session bus with the accessibility bus turned on before the window opens, as any
// program of the person can do, and a same-user client's walk of the tree while it shows.
TEST(RecoveryHelperOnWeston, ChildShowsTheCreateScreenToTheAccessibilityBus) {
    if (std::getenv(accessibilityChildVariable) == nullptr)
        GTEST_SKIP() << "the child of OverAtSpiTheCreateScreensWordsAreReadOnlyByThePersonsChoice";
    ASSERT_TRUE(chooseWaylandOnAWaylandSession());
    testing::SessionBus sessionBus;
    ASSERT_TRUE(sessionBus.start("")) << "no session bus";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", sessionBus.address().c_str(), 1);
    ::setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 1);
    static int argc = 1;
    static char name[] = "RecoveryHelperOnWeston";
    static char* argv[] = {name, nullptr};
    const std::unique_ptr<QApplication> application(new QApplication(argc, argv));
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("wayland"));
    denyClipboardOwnership();

    AppEnd app(RecoveryIsolationPurpose::createPhrase);
    app.main->send(RecoveryProcessPhraseRequestPayload{PhraseRootDomain("acme-app")});
    RecoveryHelperModel model(app.helper);
    ASSERT_TRUE(model.displayedPhrase().has_value()) << model.status();
    ASSERT_TRUE(model.displayedPhrase()->starts_with("fun weapon plug")) << "the fixed phrase";
    std::istringstream in(*model.displayedPhrase());
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    ASSERT_EQ(words.size(), 24u);
    RecoveryHelperWindow window(model);
    window.setFixedSize(760, 620);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30000));

    // Walked until `done` holds (the bridge registers the application on its own time), the
    // window's event loop running meanwhile.
    auto walk = [&](const std::function<bool(const std::vector<testing::AccessibleNode>&)>& done) {
        std::vector<testing::AccessibleNode> tree;
        std::atomic<bool> walked{false};
        std::thread reader([&] {
            const auto end = std::chrono::steady_clock::now() + 60s;
            do {
                tree = testing::accessibleTree(sessionBus.address());
                if (done(tree)) break;
                std::this_thread::sleep_for(200ms);
            } while (std::chrono::steady_clock::now() < end);
            walked = true;
        });
        while (!walked) testing::pumpFor(20ms);
        reader.join();
        return tree;
    };
    auto cellsOf = [](const std::vector<testing::AccessibleNode>& nodes, const std::string& text) {
        return std::count_if(nodes.begin(), nodes.end(),
                             [&](const testing::AccessibleNode& node) { return node.name.find(text) != std::string::npos; });
    };
    auto holds = [](const testing::AccessibleNode& node, const std::string& word) {
        for (const std::string* reported : {&node.name, &node.description, &node.text})
            if (reported->find("'" + word + "'") != std::string::npos || reported->find(" " + word + "'") != std::string::npos ||
                reported->find(", " + word) != std::string::npos)
                return true;
        return false;
    };
    const auto hidden = walk([&](const auto& tree) { return cellsOf(tree, "'Word 24'") >= 1; });
    EXPECT_GE(cellsOf(hidden, "'Word 1'"), 1) << "the cells are on the bus";
    for (const testing::AccessibleNode& node : hidden)
        for (const std::string& word : words) EXPECT_FALSE(holds(node, word)) << node.role << " " << node.name << " reads " << word;

    QCheckBox* choice = nullptr;
    for (auto* shown : window.findChildren<QCheckBox*>(QStringLiteral("readableWordsChoice")))
        if (shown->isVisible()) choice = shown;
    ASSERT_NE(choice, nullptr) << "the display step offers the choice";
    EXPECT_FALSE(choice->isChecked()) << "off until the person turns it on";
    saveShot(window, "rechelper-wayland-create-accessibility-off");
    // A headless compositor has no seat, so no hand of the person's: a click made inside the
    // program, and every action a client of the bus calls, leave the choice off and the words
    // unread. (On X11 the person's own click turns it on.)
    choice->click();
    std::vector<std::string> called;
    std::atomic<bool> acted{false};
    std::thread caller([&] {
        called = testing::callEveryAction(sessionBus.address(), [](const std::string&) { return false; });
        acted = true;
    });
    while (!acted) testing::pumpFor(20ms);
    caller.join();
    EXPECT_FALSE(called.empty()) << "the client reached the screen's actions";
    EXPECT_FALSE(choice->isChecked());
    const auto after = walk([&](const auto& tree) { return cellsOf(tree, "'Word 24'") >= 1; });
    EXPECT_GE(cellsOf(after, "'Word 1'"), 1) << "the cells are still on the bus";
    for (const testing::AccessibleNode& node : after)
        for (const std::string& word : words) EXPECT_FALSE(holds(node, word)) << node.role << " " << node.name << " reads " << word;
    window.close();
}

TEST(RecoveryHelperOnWeston, OverAtSpiTheCreateScreensWordsAreReadOnlyByThePersonsChoice) {
    if (std::getenv(childVariable) != nullptr || std::getenv(accessibilityChildVariable) != nullptr) GTEST_SKIP() << "the parent's test";
    if (!testing::HeadlessWeston::available()) GTEST_SKIP() << "needs weston and Qt's Wayland platform (scripts/install-deps)";
    if (!testing::SessionBus::available()) GTEST_SKIP() << "needs dbus-daemon, gdbus and at-spi2-core (scripts/install-deps)";
    testing::HeadlessWeston weston("vt-weston-atspi");
    ASSERT_TRUE(weston.started()) << "weston made no socket";
    ChildProcessOptions child;
    child.executable = fs::read_symlink("/proc/self/exe");
    child.arguments = {"--gtest_filter=RecoveryHelperOnWeston.ChildShowsTheCreateScreenToTheAccessibilityBus"};
    // A fixed phrase, whose words appear in none of the window's own texts.
    child.environment = {"PATH=/usr/bin:/bin", std::string(accessibilityChildVariable) + "=1", "HOME=" + weston.runtime().string(),
                         "VANTLE_TEST_PHRASE_ENTROPY=5e1f0a9b3c7d2e4f6a8b0c1d3e5f7a9b2c4d6e8f0a1b3c5d7e9f1a2b4c6d8e0f"};
    for (const std::string& variable : weston.clientEnvironment()) child.environment.push_back(variable);
    if (const char* shots = std::getenv("VANTLE_RECOVERY_SCREENSHOTS"))
        child.environment.push_back(std::string("VANTLE_RECOVERY_SCREENSHOTS=") + shots);
    const ChildProcess::Result result = ChildProcess::run(child, {}, std::chrono::minutes(4));
    const std::string output(result.standardOutput.begin(), result.standardOutput.end());
    const std::string errors(result.standardError.begin(), result.standardError.end());
    EXPECT_TRUE(result.status.exited && result.status.code == 0) << output << errors;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output << errors;
}

}  // namespace
}  // namespace vantle
