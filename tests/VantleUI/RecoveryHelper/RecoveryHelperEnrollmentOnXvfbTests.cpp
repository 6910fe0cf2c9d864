// The recovery helper's window on a real X server (Xvfb) with a session bus and the
// accessibility bus of AT-SPI:
//   - the enrollment screen driven with real X input: the two backup folders typed into Qt's own
//     folder panel, the words shown once, the write-down typed back wrong and then right, and the
//     last screen that says what now holds, which Return closes. The
//     test plays the app's end of the channel and gets only the completion. The backup folders,
//     the pending store's authority and their failure domains are the test's (a table instead of
//     two disks), so the run needs no root;
//   - the accessible tree that a screen reader walks over the bus, which holds no typed word.
// With VANTLE_RECOVERY_SCREENSHOTS set to a folder, each screen is saved there as a PNG.

#include "VantlePlatform/ItemStore/KeychainItems.h"
#include "VantleRecoveryCore/PersonalRecoveryFixture.h"
#include "VantleRecoveryCore/PersonalRecoveryEngine.h"
#include "VantleRecoveryHelper/RecoveryHelperModel.h"
#include "VantleRecoveryProtocol/RecoveryRestoreReach.h"
#include "VantleRecoveryProtocol/RecoveryVaultFixture.h"
#include "VantleRecoveryCore/Pending/PersonalRecoveryPendingEnrollmentStore.h"
#include "support/QtPump.h"
#include "support/RecoveryHelperAppEnd.h"
#include "VantleUI/RecoveryHelper/NoClipboardFields.h"
#include "VantleUI/RecoveryHelper/PhraseGrids.h"
#include "VantleUI/RecoveryHelper/RecoveryHelperWindow.h"
#include "VantleUI/RecoveryHelper/EnrollmentFolders.h"
#include "support/AccessibilityBus.h"
#include "support/XvfbDisplay.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <functional>
#include <thread>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::EnrollmentFolders;

constexpr const char* shotsVariable = "VANTLE_RECOVERY_SCREENSHOTS";

// Runs the event loop until the condition holds or 15 seconds passed.
using testing::pumpUntil;

void pump(std::chrono::milliseconds span = 300ms) { testing::pumpFor(span); }

// The label shows exactly the text, inside the window, tall enough for every wrapped line.
void expectWholeOnScreen(QWidget& window, const char* objectName, const std::string& text) {
    auto* label = window.findChild<QLabel*>(objectName);
    ASSERT_NE(label, nullptr) << objectName;
    EXPECT_TRUE(label->isVisibleTo(&window)) << objectName;
    EXPECT_EQ(label->text().toStdString(), text);
    const QRect shown(label->mapTo(&window, QPoint(0, 0)), label->size());
    EXPECT_TRUE(window.rect().contains(shown)) << objectName << " runs past the window";
    EXPECT_GE(label->height(), label->heightForWidth(label->width())) << objectName << " cuts its last lines";
}

using AppEnd = testing::RecoveryHelperAppEnd;

bool showsLabel(QWidget& window, const QString& text) {
    for (auto* label : window.findChildren<QLabel*>())
        if (label->text() == text && label->isVisibleTo(&window)) return true;
    return false;
}

// The app's end sends the vault's inventory for an enrollment: each item's name and content.
void sendInventory(AppEnd& app, const std::vector<std::pair<std::string, std::string>>& contents,
                   std::vector<std::string> leftBehind = {}) {
    std::vector<RecoveryVaultInventoryInput> items;
    for (const auto& [name, content] : contents) items.push_back(RecoveryVaultFixture::item(name, content));
    app.main->send(RecoveryProcessInventoryPayload::make(std::move(items), std::move(leftBehind)));
}

std::string xclipOutput(const testing::XvfbDisplay& display, const std::string& selection) {
    ChildProcessOptions options;
    options.executable = "/usr/bin/xclip";
    options.arguments = {"-o", "-selection", selection};
    options.environment = {"DISPLAY=" + display.name()};
    const auto result = ChildProcess::run(options, {}, std::chrono::seconds(5));
    return std::string(result.standardOutput.begin(), result.standardOutput.end());
}

using testing::AccessibleNode;
using testing::accessibleTree;
using testing::SessionBus;

// The tree a same-user client walks over the bus, walked from a thread of its own while this one
// keeps the window's events going, again until `done` holds or 60 s passed: the bridge registers
// the application with the bus on its own time.
std::vector<AccessibleNode> walkBusUntil(const std::string& address, const std::function<bool(const std::vector<AccessibleNode>&)>& done) {
    std::vector<AccessibleNode> tree;
    std::atomic<bool> walked{false};
    std::thread reader([&] {
        const auto end = std::chrono::steady_clock::now() + 60s;
        do {
            tree = accessibleTree(address);
            if (done(tree)) break;
            std::this_thread::sleep_for(200ms);
        } while (std::chrono::steady_clock::now() < end);
        walked = true;
    });
    while (!walked) pump(50ms);
    reader.join();
    return tree;
}

// How many nodes of the tree have a name that holds `part`.
std::ptrdiff_t namedWith(const std::vector<AccessibleNode>& nodes, const std::string& part) {
    return std::count_if(nodes.begin(), nodes.end(), [&](const AccessibleNode& node) { return node.name.find(part) != std::string::npos; });
}

// Whether a node of the tree reads the word: as a whole quoted text, at the end of one, or after
// a cell's "Word N, ".
bool readsWord(const AccessibleNode& node, const std::string& word) {
    for (const std::string* reported : {&node.name, &node.description, &node.text})
        if (reported->find("'" + word + "'") != std::string::npos || reported->find(" " + word + "'") != std::string::npos ||
            reported->find(", " + word) != std::string::npos)
            return true;
    return false;
}

// The person's own click on a widget: the X server's pointer, moved there and pressed.
void clickByHand(const testing::XvfbDisplay& display, QWidget* widget) {
    const QPoint at = widget->mapToGlobal(QPoint(8, widget->height() / 2));
    display.xdotool({"mousemove", "--sync", std::to_string(at.x()), std::to_string(at.y())});
    display.xdotool({"click", "1"});
    pump();
}

class RecoveryHelperEnrollmentOnXvfb : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!testing::XvfbDisplay::available() || !testing::XvfbDisplay::xdotoolAvailable()) return;
        if (!xserver.start("1280x900x24")) return;
        ::setenv("DISPLAY", xserver.name().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        // A fixed phrase for the create-phrase window, whose words appear in none of the window's
        // own texts (a random one may hold "phrase" or "match", which they do).
        ::setenv("VANTLE_TEST_PHRASE_ENTROPY", "5e1f0a9b3c7d2e4f6a8b0c1d3e5f7a9b2c4d6e8f0a1b3c5d7e9f1a2b4c6d8e0f", 1);
        if (SessionBus::available() && sessionBus.start(xserver.name())) {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", sessionBus.address().c_str(), 1);
            ::setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 1);
        }
        static int argc = 1;
        static char name[] = "RecoveryHelperEnrollmentOnXvfb";
        static char* argv[] = {name, nullptr};
        application = new QApplication(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        denyClipboardOwnership();
    }
    static void TearDownTestSuite() {
        delete application;
        application = nullptr;
        sessionBus.stop();
        xserver.stop();
    }
    void SetUp() override {
        if (application == nullptr) GTEST_SKIP() << "needs Xvfb and xdotool (scripts/install-deps)";
    }

    static inline testing::XvfbDisplay xserver;
    static inline SessionBus sessionBus;
    static inline QApplication* application = nullptr;
};

TEST_F(RecoveryHelperEnrollmentOnXvfb, TheFoldersAreChosenTheWordsShownOnceAndTheWriteDownConfirmedWithXInput) {
    EnrollmentFolders world("vt-helper-enroll-x");
    const fs::path &a = world.a, &b = world.b;
    RecoveryHelperModelServices& services = world.services;

    AppEnd app(RecoveryIsolationPurpose::enrollPersonal);
    sendInventory(app, {{"dynamic:registry/groups", R"({"groups":[]})"}, {"vt:release-signing", std::string(300, 'k')}},
                  {"vt:cloudflare-api-token", "vt:github-operator-token", "vt:stripe-operator-key"});

    RecoveryHelperModel model(app.helper, services);
    RecoveryHelperWindow window(model);
    window.resize(760, 620);
    window.show();
    std::string id;
    ASSERT_TRUE(pumpUntil([&] { return !(id = xserver.firstVisibleWindow("Vantle Recovery")).empty(); }));
    xserver.xdotool({"windowfocus", "--sync", id});
    pump();
    xserver.saveScreen("rechelper-enroll-1-choose-folders", shotsVariable);
    EXPECT_EQ(model.status(), "Choose two empty recovery folders on independent drives.");

    // "Choose Two Folders…" has the focus; Qt's own panel opens over the window.
    xserver.xdotool({"key", "space"});
    QFileDialog* panel = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (panel = window.findChild<QFileDialog*>()) != nullptr && panel->isVisible(); }));
    std::string panelId;
    ASSERT_TRUE(pumpUntil([&] { return !(panelId = xserver.firstVisibleWindow("Choose Two Recovery Backup Folders")).empty(); }));
    xserver.xdotool({"windowfocus", "--sync", panelId});
    pump();
    xserver.xdotool({"type", "--delay", "2", "\"" + a.string() + "\" \"" + b.string() + "\""});
    pump();
    xserver.saveScreen("rechelper-enroll-2-folder-panel", shotsVariable);
    xserver.xdotool({"key", "Return"});
    ASSERT_TRUE(pumpUntil([&] { return model.displayedPhrase().has_value() || !model.isWorking(); }));
    ASSERT_TRUE(pumpUntil([&] { return model.displayedPhrase().has_value(); })) << model.status();
    const std::string words = *model.displayedPhrase();
    xserver.xdotool({"windowfocus", "--sync", id});
    pump();
    xserver.saveScreen("rechelper-enroll-3-words-shown", shotsVariable);

    // The confirmation field has the focus. Copy attempts leave nothing in either selection.
    std::vector<std::string> typed = PersonalRecoveryFixture::wordsOf(SecretBytes(ByteView(Bytes(words.begin(), words.end()))));
    typed[3] = typed[3] == "zoo" ? "abandon" : "zoo";
    xserver.xdotool({"type", "--delay", "2", PersonalRecoveryFixture::joined(typed)});
    for (const char* keys : {"ctrl+a", "ctrl+c", "ctrl+Insert"}) xserver.xdotool({"key", keys});
    xserver.xdotool({"click", "2"});
    pump();
    for (const char* selection : {"clipboard", "primary"}) {
        const std::string held = xclipOutput(xserver, selection);
        for (const auto& word : typed) EXPECT_EQ(held.find(word), std::string::npos) << selection;
    }
    xserver.saveScreen("rechelper-enroll-4-typed", shotsVariable);
    xserver.xdotool({"key", "Return"});
    ASSERT_TRUE(pumpUntil([&] { return model.status() == "The written recovery phrase did not match"; })) << model.status();
    EXPECT_TRUE(model.phrase().empty());
    pump();
    xserver.saveScreen("rechelper-enroll-5-mismatch", shotsVariable);

    xserver.xdotool({"type", "--delay", "2", words});
    xserver.xdotool({"key", "Return"});
    // The ceremony ends on a screen that says what now holds, with both folders named; the run
    // goes on until the person's Return presses "Done".
    ASSERT_TRUE(pumpUntil([&] { return model.outcome().has_value(); })) << model.status();
    EXPECT_EQ(app.main->receive<RecoveryProcessCompletionPayload>().result, RecoveryProcessCompletionResult::enrolled);
    pump();
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(model.terminationRequested());
    EXPECT_EQ(window.findChild<QLabel*>("successTitle")->text(), "Personal recovery is set up");
    EXPECT_EQ(window.findChild<QLabel*>("successLine")->text().toStdString(),
              "Both backup folders, \u201C" + a.string() + "\u201D and \u201C" + b.string() +
                  "\u201D, hold this computer's items; keep the 24 words safe: they are the only way to open them.");
    // Before any restore, the screen says what one will bring back and what stays behind.
    expectWholeOnScreen(window, "successReach",
                        RecoveryRestoreReach::comesBackSentence() + " " + RecoveryRestoreReach::staysBehindSentence() + "\n\n" +
                            *RecoveryRestoreReach::storedLeftBehindSentence(
                                {"vt:cloudflare-api-token", "vt:github-operator-token", "vt:stripe-operator-key"}));
    ASSERT_NE(window.primaryButton(), nullptr);
    EXPECT_EQ(window.primaryButton()->text(), "Done");
    EXPECT_TRUE(window.primaryButton()->hasFocus());
    xserver.saveScreen("rechelper-enroll-6-set-up", shotsVariable);
    xserver.xdotool({"windowfocus", "--sync", id});
    xserver.xdotool({"key", "Return"});
    EXPECT_TRUE(pumpUntil([&] { return !window.isVisible(); }));
    for (const fs::path& copy : {a, b}) EXPECT_TRUE(fs::exists(copy / "vault.json")) << copy;
}

// A restore driven with X input ends on its last screen, which names what it could not bring
// back: every operator credential that no backup holds, and none that came back.
TEST_F(RecoveryHelperEnrollmentOnXvfb, ARestoresLastScreenNamesWhatStayedBehind) {
    PersonalRecoveryFixture::AdmittedFolders folders;
    std::string phrase;
    {
        const PersonalRecoveryEngine engine(folders.coordinator());
        std::vector<RecoveryVaultInventoryInput> items;
        items.push_back(RecoveryVaultFixture::item("dynamic:registry/groups", R"({"groups":[]})"));
        items.push_back(RecoveryVaultFixture::item("vt:release-signing", std::string(300, 'k')));
        phrase = PersonalRecoveryFixture::enrolledPhrase(engine, folders.admission(), items);
    }
    // Started as `vantle recovery restore --vault <folder>` starts it: the folder is shown chosen.
    AppEnd app(RecoveryIsolationPurpose::restorePersonal, folders.replicaA().string());
    RecoveryHelperModel model(app.helper);
    RecoveryHelperWindow window(model);
    window.resize(760, 620);
    window.show();
    std::string id;
    ASSERT_TRUE(pumpUntil([&] { return !(id = xserver.firstVisibleWindow("Vantle Recovery")).empty(); }));
    pump();
    EXPECT_EQ(model.selectedVaults(), std::vector<fs::path>{folders.replicaA()});
    EXPECT_TRUE(showsLabel(window, "Vault selected"));
    EXPECT_FALSE(showsLabel(window, "No vault selected"));
    EXPECT_EQ(model.status(), "Enter the 24 words exactly.");
    xserver.saveScreen("rechelper-restore-vault-named", shotsVariable);
    auto* field = window.findChild<ClipboardDeniedSecureTextField*>(QStringLiteral("restorePhraseField"));
    ASSERT_NE(field, nullptr);
    field->setFocus();
    xserver.xdotool({"windowfocus", "--sync", id});
    pump();
    xserver.xdotool({"type", "--delay", "2", phrase});
    std::thread appSide = app.answersRestore();
    xserver.xdotool({"key", "Return"});
    const bool ended = pumpUntil([&] { return model.outcome().has_value() || (!model.isWorking() && model.phrase().empty()); });
    if (!app.helper->finished()) app.helper->cancelIfUnfinishedAndClose();
    appSide.join();
    ASSERT_TRUE(ended && model.outcome()) << model.status();
    pump();
    EXPECT_EQ(window.findChild<QLabel*>("successTitle")->text(), "This computer is restored");
    // The groups' registry is said apart, as the app's receipt says it ("itemsBack": 1).
    EXPECT_EQ(model.outcome()->line, "1 item and its groups are back.");
    EXPECT_TRUE(showsLabel(window, "Keep the backup's 24 words offline. Vantle does not store or show the words again."));
    const std::string named = RecoveryRestoreReach::notBroughtBackSentence();
    for (const auto& behind : RecoveryRestoreReach::operatorCredentialsLeftBehind())
        EXPECT_NE(named.find(behind.label), std::string::npos) << behind.label;
    expectWholeOnScreen(window, "successReach", named);
    xserver.saveScreen("rechelper-restore-last-screen", shotsVariable);
}

// What a same-user client reads over AT-SPI of the display step: "Word N" and no word, until the
// person turns the words on for the screen; then each cell reads its word.
TEST_F(RecoveryHelperEnrollmentOnXvfb, OverAtSpiTheShownWordsAreReadOnlyByThePersonsChoice) {
    if (sessionBus.address().empty()) GTEST_SKIP() << "needs dbus-daemon, gdbus and at-spi2-core (scripts/install-deps)";
    AppEnd app(RecoveryIsolationPurpose::createPhrase);
    app.main->send(RecoveryProcessPhraseRequestPayload{PhraseRootDomain("acme-app")});
    RecoveryHelperModel model(app.helper);
    ASSERT_TRUE(model.displayedPhrase().has_value());
    const std::vector<std::string> words =
        PersonalRecoveryFixture::wordsOf(SecretBytes(ByteView(Bytes(model.displayedPhrase()->begin(), model.displayedPhrase()->end()))));
    RecoveryHelperWindow window(model);
    window.resize(760, 620);
    window.show();
    ASSERT_TRUE(pumpUntil([&] { return window.isVisible(); }));
    pump();
    // Walked until the 24 cells are on the bus and, once the words are on, until they read.
    const std::vector<AccessibleNode> hidden =
        walkBusUntil(sessionBus.address(), [&](const auto& tree) { return namedWith(tree, "'Word 24'") >= 1; });
    EXPECT_GE(namedWith(hidden, "'Word 1'"), 1) << "the cells are on the bus";
    for (const AccessibleNode& node : hidden)
        for (const std::string& word : words) EXPECT_FALSE(readsWord(node, word)) << node.role << " " << node.name << " reads " << word;

    QCheckBox* choice = nullptr;
    for (auto* shown : window.findChildren<QCheckBox*>(QStringLiteral("readableWordsChoice")))
        if (shown->isVisible()) choice = shown;
    ASSERT_NE(choice, nullptr) << "the display step offers the choice";
    EXPECT_TRUE(window.currentPage()->isAncestorOf(choice));
    EXPECT_FALSE(choice->isChecked()) << "off until the person turns it on";

    // A client of the bus calls every action the screen offers (but its buttons'): the box offers
    // none, and no word becomes readable. Nor does a click made inside the program.
    std::vector<std::string> called;
    std::atomic<bool> done{false};
    std::thread caller([&] {
        called = testing::callEveryAction(sessionBus.address(), [](const std::string&) { return false; });
        done = true;
    });
    while (!done) pump(50ms);
    caller.join();
    pump();
    EXPECT_FALSE(called.empty()) << "the client reached the screen's actions";
    for (const std::string& action : called) EXPECT_EQ(action.find("Let screen readers"), std::string::npos) << action;
    choice->click();
    choice->animateClick();
    pump();
    EXPECT_FALSE(choice->isChecked()) << "only the person's own hand turns the choice on";
    const std::vector<AccessibleNode> acted =
        walkBusUntil(sessionBus.address(), [&](const auto& tree) { return namedWith(tree, "'Word 24'") >= 1; });
    for (const AccessibleNode& node : acted)
        for (const std::string& word : words) EXPECT_FALSE(readsWord(node, word)) << node.role << " " << node.name << " reads " << word;

    auto* notice = window.currentPage()->findChild<QLabel*>(QStringLiteral("readableWordsNotice"));
    ASSERT_NE(notice, nullptr);
    EXPECT_FALSE(notice->isVisible()) << "off, the screen says nothing of readers";
    clickByHand(xserver, choice);
    EXPECT_TRUE(choice->isChecked()) << "the person's click turns it on";
    // On, the screen says beside the words who reads them now, all of it inside the window.
    pump();
    EXPECT_TRUE(notice->isVisible());
    EXPECT_TRUE(window.rect().contains(QRect(notice->mapTo(&window, QPoint(0, 0)), notice->size())));
    EXPECT_TRUE(window.rect().contains(QRect(choice->mapTo(&window, QPoint(0, 0)), choice->size())));
    xserver.saveScreen("rechelper-x11-create-display-readable", shotsVariable);
    const std::string first = "Word 1, " + words.front();
    const std::vector<AccessibleNode> readable =
        walkBusUntil(sessionBus.address(), [&](const auto& tree) { return namedWith(tree, first) >= 1; });
    EXPECT_GE(namedWith(readable, first), 1) << "the person chose the words for a screen reader";
    EXPECT_GE(namedWith(readable, "Word 24, " + words.back()), 1);
    window.close();
}

// The enrollment's words, shown once to be written down: over AT-SPI the box is named "The
// backup's words" and reads none of them, until the person turns them on for the screen.
TEST_F(RecoveryHelperEnrollmentOnXvfb, OverAtSpiTheEnrollmentsWordsAreReadOnlyByThePersonsChoice) {
    if (sessionBus.address().empty()) GTEST_SKIP() << "needs dbus-daemon, gdbus and at-spi2-core (scripts/install-deps)";
    EnrollmentFolders world("vt-helper-enroll-bus");
    const fs::path &a = world.a, &b = world.b;
    RecoveryHelperModelServices& services = world.services;
    AppEnd app(RecoveryIsolationPurpose::enrollPersonal);
    sendInventory(app, {{"dynamic:registry/groups", R"({"groups":[]})"}});

    RecoveryHelperModel model(app.helper, services);
    RecoveryHelperWindow window(model);
    window.resize(760, 620);
    window.show();
    ASSERT_TRUE(pumpUntil([&] { return window.isVisible(); }));
    model.prepareOrResumeEnrollment({a, b});
    ASSERT_TRUE(pumpUntil([&] { return model.displayedPhrase().has_value(); })) << model.status();
    const std::vector<std::string> words =
        PersonalRecoveryFixture::wordsOf(SecretBytes(ByteView(Bytes(model.displayedPhrase()->begin(), model.displayedPhrase()->end()))));
    pump();
    xserver.saveScreen("rechelper-enroll-bus-words", shotsVariable);

    const std::vector<AccessibleNode> hidden =
        walkBusUntil(sessionBus.address(), [&](const auto& nodes) { return namedWith(nodes, "The backup's words") >= 1; });
    EXPECT_GE(namedWith(hidden, "The backup's words"), 1) << "the box is on the bus";
    const std::string firstTwo = words[0] + " " + words[1];
    for (const AccessibleNode& node : hidden) {
        for (const std::string& word : words) EXPECT_FALSE(readsWord(node, word)) << node.role << " " << node.name << " reads " << word;
        for (const std::string* reported : {&node.name, &node.description, &node.text})
            EXPECT_EQ(reported->find(firstTwo), std::string::npos) << node.role << " " << node.name;
    }

    QCheckBox* choice = nullptr;
    for (auto* shown : window.findChildren<QCheckBox*>(QStringLiteral("readableWordsChoice")))
        if (shown->isVisible()) choice = shown;
    ASSERT_NE(choice, nullptr) << "the words screen offers the choice";
    EXPECT_FALSE(choice->isChecked()) << "off until the person turns it on";
    // Every action a client of the bus can call on the screen (but its buttons') leaves the words
    // unread.
    std::atomic<bool> acted{false};
    std::thread caller([&] {
        (void)testing::callEveryAction(sessionBus.address(), [](const std::string&) { return false; });
        acted = true;
    });
    while (!acted) pump(50ms);
    caller.join();
    EXPECT_FALSE(choice->isChecked());
    EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("recoveryPhraseBox"))->accessibleName(), QObject::tr("The backup's words"));
    clickByHand(xserver, choice);
    auto* notice = window.currentPage()->findChild<QLabel*>(QStringLiteral("readableWordsNotice"));
    ASSERT_NE(notice, nullptr);
    pump();
    EXPECT_TRUE(notice->isVisible()) << "on, the screen says who reads the words";
    EXPECT_TRUE(window.rect().contains(QRect(notice->mapTo(&window, QPoint(0, 0)), notice->size())));
    xserver.saveScreen("rechelper-enroll-bus-words-readable", shotsVariable);
    const std::string named = "The backup's words: " + firstTwo;
    const std::vector<AccessibleNode> readable =
        walkBusUntil(sessionBus.address(), [&](const auto& nodes) { return namedWith(nodes, named) >= 1; });
    EXPECT_GE(namedWith(readable, named), 1) << "the person chose the words for a screen reader";
    window.close();
}

TEST_F(RecoveryHelperEnrollmentOnXvfb, OverAtSpiThePhraseFieldsReadOneFixedTextWhateverTheWordsLength) {
    if (sessionBus.address().empty()) GTEST_SKIP() << "needs dbus-daemon, gdbus and at-spi2-core (scripts/install-deps)";
    AppEnd app(RecoveryIsolationPurpose::createPhrase);
    app.main->send(RecoveryProcessPhraseRequestPayload{PhraseRootDomain("acme-app")});
    RecoveryHelperModel model(app.helper);
    ASSERT_TRUE(model.displayedPhrase().has_value());
    ASSERT_TRUE(model.displayedPhrase()->starts_with("fun weapon plug")) << "the fixed phrase";
    const std::vector<std::string> words =
        PersonalRecoveryFixture::wordsOf(SecretBytes(ByteView(Bytes(model.displayedPhrase()->begin(), model.displayedPhrase()->end()))));
    RecoveryHelperWindow window(model);
    window.resize(760, 620);
    window.show();
    ASSERT_TRUE(pumpUntil([&] { return window.isVisible(); }));
    model.beginPhraseConfirmation();
    pump();
    auto* grid = window.findChild<RecoveryPhraseConfirmationGrid*>();
    ASSERT_NE(grid, nullptr);
    for (int i = 0; i < 24; ++i) {
        grid->field(i)->setFocus();
        QTest::keyClicks(grid->field(i), QString::fromStdString(words[static_cast<std::size_t>(i)]));
    }
    // Every word typed and none being edited: the focus on the window's action.
    for (auto* button : window.findChildren<QPushButton*>())
        if (button->text() == QObject::tr("Confirm Phrase")) button->setFocus();
    pump();

    // Walked again until every word field is there.
    const std::vector<AccessibleNode> tree =
        walkBusUntil(sessionBus.address(), [&](const auto& nodes) { return namedWith(nodes, "Recovery Phrase word") >= 24; });

    int wordFields = 0;
    for (const AccessibleNode& node : tree) {
        if (node.name.find("Recovery Phrase word") == std::string::npos) continue;
        ++wordFields;
        // Its text is the same for every word (the phrase's words are 3 to 8 letters long).
        const auto open = node.text.find('\''), close = node.text.rfind('\'');
        ASSERT_TRUE(open != std::string::npos && close > open) << node.name << " offers no text: " << node.text;
        EXPECT_EQ(node.text.substr(open + 1, close - open - 1), SecretTextField::hiddenLengthText) << node.name;
    }
    EXPECT_EQ(wordFields, 24) << "the tree holds every word field";
    for (const AccessibleNode& node : tree)
        for (const std::string& word : words) {
            const std::string quoted = "'" + word + "'";
            for (const std::string* reported : {&node.name, &node.description, &node.text}) {
                EXPECT_EQ(reported->find(quoted), std::string::npos) << node.role << " " << node.name;
                EXPECT_EQ(reported->find(" " + word + "'"), std::string::npos) << node.role << " " << node.name;
            }
        }
    window.close();
}

// An X11 window: every screen that shows or takes the words says who can read it, in its
// captions.
TEST_F(RecoveryHelperEnrollmentOnXvfb, EachWordScreenOfAnX11WindowSaysWhoCanReadIt) {
    const QString sentence = QStringLiteral(
        "Programs running as you can still read this window and the keys you type: any program on X11, one standing in for the "
        "compositor on Wayland, and a keyboard logger of the desktop. Closing an agent's terminal does not end what it started: log "
        "out and back in, and start no agent, before the words show.");
    auto shownNotice = [](RecoveryHelperWindow& window) -> QLabel* {
        for (auto* label : window.findChildren<QLabel*>(QStringLiteral("exposureNotice")))
            if (label->isVisible()) return label;
        return nullptr;
    };
    auto check = [&](RecoveryHelperWindow& window, const std::string& shot) {
        SCOPED_TRACE(shot);
        pump();
        QLabel* notice = shownNotice(window);
        ASSERT_NE(notice, nullptr);
        EXPECT_EQ(notice->text(), sentence);
        EXPECT_TRUE(window.currentPage()->isAncestorOf(notice));
        // The whole sentence is on the screen, above the screen's buttons.
        const QRect within(notice->mapTo(&window, QPoint(0, 0)), notice->size());
        EXPECT_TRUE(window.rect().contains(within));
        EXPECT_GE(notice->height(), notice->heightForWidth(notice->width()));
        QPushButton* primary = window.primaryButton();
        ASSERT_NE(primary, nullptr);
        EXPECT_LT(within.bottom(), primary->mapTo(&window, QPoint(0, 0)).y());
        xserver.saveScreen(shot, shotsVariable);
    };
    {
        AppEnd app(RecoveryIsolationPurpose::createPhrase);
        app.main->send(RecoveryProcessPhraseRequestPayload{PhraseRootDomain("acme-app")});
        RecoveryHelperModel model(app.helper);
        RecoveryHelperWindow window(model);
        window.setFixedSize(760, 620);
        window.show();
        ASSERT_TRUE(pumpUntil([&] { return window.isVisible(); }));
        check(window, "rechelper-x11-create-display");
        model.beginPhraseConfirmation();
        check(window, "rechelper-x11-create-confirm");
        window.close();
    }
    {
        AppEnd app(RecoveryIsolationPurpose::recordPhrase);
        app.main->send(RecoveryProcessPhraseRequestPayload{PhraseRootDomain::personal()});
        RecoveryHelperModel model(app.helper);
        RecoveryHelperWindow window(model);
        window.setFixedSize(760, 620);
        window.show();
        ASSERT_TRUE(pumpUntil([&] { return window.isVisible(); }));
        check(window, "rechelper-x11-record-personal");
        window.close();
    }
    for (const auto purpose : {RecoveryIsolationPurpose::enrollPersonal, RecoveryIsolationPurpose::restorePersonal}) {
        AppEnd app(purpose);
        RecoveryHelperModel model(app.helper, RecoveryHelperModelServices{.makePendingStore = [] {
                                      return std::unique_ptr<PersonalRecoveryPendingEnrollmentStore>();
                                  }});
        RecoveryHelperWindow window(model);
        window.setFixedSize(760, 620);
        window.show();
        ASSERT_TRUE(pumpUntil([&] { return window.isVisible(); }));
        check(window, purpose == RecoveryIsolationPurpose::enrollPersonal ? "rechelper-x11-enroll" : "rechelper-x11-restore");
        window.close();
    }
}

// The status line is the only place the helper reports anything: a screen reader reads its text
// over the bus after a wrong word.
TEST_F(RecoveryHelperEnrollmentOnXvfb, OverAtSpiTheStatusLineReadsTheMismatch) {
    if (sessionBus.address().empty()) GTEST_SKIP() << "needs dbus-daemon, gdbus and at-spi2-core (scripts/install-deps)";
    AppEnd app(RecoveryIsolationPurpose::createPhrase);
    app.main->send(RecoveryProcessPhraseRequestPayload{PhraseRootDomain::personal()});
    RecoveryHelperModel model(app.helper);
    ASSERT_TRUE(model.displayedPhrase().has_value());
    std::vector<std::string> words =
        PersonalRecoveryFixture::wordsOf(SecretBytes(ByteView(Bytes(model.displayedPhrase()->begin(), model.displayedPhrase()->end()))));
    RecoveryHelperWindow window(model);
    window.resize(760, 620);
    window.show();
    ASSERT_TRUE(pumpUntil([&] { return window.isVisible(); }));
    model.beginPhraseConfirmation();
    pump();
    words[6] = words[6] == "zoo" ? "abandon" : "zoo";
    for (std::size_t i = 0; i < words.size(); ++i) model.setConfirmationWord(i, words[i]);
    model.confirmPhraseCreation();
    pump();
    const std::string expected = RecoveryHelperModel::mismatchMessage({6});
    ASSERT_EQ(model.status(), expected);

    auto statusOf = [&expected](const std::vector<AccessibleNode>& nodes) {
        return std::find_if(nodes.begin(), nodes.end(), [&expected](const AccessibleNode& node) {
            return node.name.find("'Status'") != std::string::npos && node.description.find(expected) != std::string::npos;
        });
    };
    const std::vector<AccessibleNode> tree =
        walkBusUntil(sessionBus.address(), [&](const auto& nodes) { return statusOf(nodes) != nodes.end(); });
    const auto status = statusOf(tree);
    ASSERT_NE(status, tree.end()) << "no node named Status describes \"" << expected << "\"";
    for (const std::string& word : words) EXPECT_EQ(status->description.find("'" + word + "'"), std::string::npos);
    xserver.saveScreen("rechelper-create-mismatch-status", shotsVariable);
    window.close();
}

}  // namespace
}  // namespace vantle
