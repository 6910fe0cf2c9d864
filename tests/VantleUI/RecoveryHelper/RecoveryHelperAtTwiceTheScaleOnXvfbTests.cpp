// The recovery helper's word screens at twice the scale on a 1280 x 800 and a 1366 x 768 X server
// (a 640 x 400 and a 683 x 384 screen in the window's own units), and at 1x with a 16-point font,
// each with a window manager (openbox, whose title bar the window must leave on the screen): an
// enrollment and a create-phrase run, driven with real X input as a person would. The folders'
// panel opens by its button's letter and the folders are typed into it, the words are read off the
// screen and typed back, the screens scrolled by the wheel and their buttons clicked by the
// pointer. Every line of each screen is whole (no label cut to fewer lines than its text needs),
// and what is clicked or typed into is in view. Each run is a child of this program; the test
// plays the app's end of the channel. With VANTLE_RECOVERY_SCREENSHOTS set to a folder, each
// screen is saved there as a PNG.

#include "VantlePlatform/Process/ChildProcess.h"
#include "VantleRecoveryCore/PersonalRecoveryFixture.h"
#include "VantleRecoveryHelper/RecoveryHelperModel.h"
#include "VantleRecoveryProtocol/RecoveryVaultFixture.h"
#include "VantleUI/RecoveryHelper/EnrollmentFolders.h"
#include "VantleUI/RecoveryHelper/NoClipboardFields.h"
#include "VantleUI/RecoveryHelper/RecoveryHelperWindow.h"
#include "support/QtPump.h"
#include "support/RecoveryHelperAppEnd.h"
#include "support/TemporaryFolder.h"
#include "support/TitleBarWindowManager.h"
#include "support/XvfbDisplay.h"

#include <QApplication>
#include <QFileDialog>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::pumpUntil;

constexpr const char* childVariable = "VANTLE_TWICE_SCALE_CHILD";
constexpr const char* shotsVariable = "VANTLE_RECOVERY_SCREENSHOTS";

// xdotool on the child's display, the one its DISPLAY names.
void xdotool(std::vector<std::string> arguments) {
    ChildProcessOptions options;
    options.executable = testing::xdotoolPath;
    options.arguments = std::move(arguments);
    options.environment = {std::string("DISPLAY=") + std::getenv("DISPLAY")};
    (void)ChildProcess::run(options, {}, 15s);
    testing::pumpFor(150ms);
}

void saveScreen(const std::string& name) {
    const char* folder = std::getenv(shotsVariable);
    if (folder == nullptr || !ChildProcess::canExecute(testing::importPath)) return;
    testing::pumpFor(300ms);
    ChildProcessOptions options;
    options.executable = testing::importPath;
    options.arguments = {"-window", "root", (fs::path(folder) / (name + ".png")).string()};
    options.environment = {std::string("DISPLAY=") + std::getenv("DISPLAY"), "PATH=/usr/bin:/bin"};
    (void)ChildProcess::run(options, {}, 30s);
}

// The widget's rectangle on the screen, in the window's units, as far as it shows: cut by the
// viewport of every scroll area it lies in and by its window.
QRect shownPart(const QWidget& widget) {
    QRect shown(widget.mapToGlobal(QPoint(0, 0)), widget.size());
    for (const QWidget* above = widget.parentWidget(); above != nullptr; above = above->parentWidget()) {
        shown &= QRect(above->mapToGlobal(QPoint(0, 0)), above->size());
        if (above->isWindow()) break;
    }
    return shown;
}

// Every label of the screen shows all the lines its text needs at its width, and every field is
// as tall as its text: nothing is squeezed into a strip.
void expectWhole(QWidget& page, const std::string& screen) {
    for (const QLabel* label : page.findChildren<QLabel*>()) {
        if (!label->isVisibleTo(&page) || label->text().isEmpty()) continue;
        const int needed = label->wordWrap() ? label->heightForWidth(label->width()) : label->sizeHint().height();
        EXPECT_GE(label->height(), needed) << screen << ": \"" << label->text().left(40).toStdString() << "…\" is cut";
    }
    for (const QLineEdit* field : page.findChildren<QLineEdit*>()) {
        if (!field->isVisibleTo(&page)) continue;
        EXPECT_GE(field->height(), field->fontMetrics().height()) << screen << ": " << field->objectName().toStdString();
    }
}

// Turns the wheel over the window until the widget shows whole, then clicks it with the pointer.
void scrollToAndClick(QWidget& window, QWidget& widget, const std::string& what) {
    // xdotool takes the screen's own pixels.
    const qreal scale = window.devicePixelRatioF();
    const QPoint over = window.mapToGlobal(window.rect().center()) * scale;
    xdotool({"mousemove", "--sync", std::to_string(over.x()), std::to_string(over.y())});
    for (int turn = 0; turn < 40 && shownPart(widget).size() != widget.size(); ++turn) xdotool({"click", "5"});
    ASSERT_EQ(shownPart(widget).size(), widget.size()) << what << " cannot be scrolled into view";
    const QRect screen = window.screen()->geometry();
    const QPoint at = widget.mapToGlobal(widget.rect().center());
    ASSERT_TRUE(screen.contains(at)) << what << " is off the screen";
    xdotool({"mousemove", "--sync", std::to_string(qRound(at.x() * scale)), std::to_string(qRound(at.y() * scale))});
    xdotool({"click", "1"});
}

// The desktop's larger font, where the run asks for one.
void largerFont() {
    const char* points = std::getenv("VANTLE_FONT_POINTS");
    if (points == nullptr || *points == '\0') return;
    QFont font = QApplication::font();
    font.setPointSizeF(std::atof(points));
    QApplication::setFont(font);
}

TEST(RecoveryHelperAtTwiceTheScale, ChildEnrollsWithRealInput) {
    if (std::getenv(childVariable) == nullptr) GTEST_SKIP() << "the child of TheWordScreensAreReadAndCompletedAt2xAndWithALargeFont";
    static int argc = 1;
    static char name[] = "VantleRecoveryHelper";
    static char* argv[] = {name, nullptr};
    const std::unique_ptr<QApplication> application(new QApplication(argc, argv));
    largerFont();
    denyClipboardOwnership();
    const QSize units = application->primaryScreen()->geometry().size();
    EXPECT_EQ(QString("%1x%2").arg(units.width()).arg(units.height()).toStdString(), std::getenv("VANTLE_SCREEN_UNITS"));

    const std::string prefix = std::getenv("VANTLE_SHOT_PREFIX");
    testing::EnrollmentFolders world("vt-helper-enroll-2x");
    testing::RecoveryHelperAppEnd app(RecoveryIsolationPurpose::enrollPersonal);
    std::vector<RecoveryVaultInventoryInput> items;
    items.push_back(RecoveryVaultFixture::item("dynamic:registry/groups", R"({"groups":[]})"));
    items.push_back(RecoveryVaultFixture::item("vt:release-signing", std::string(300, 'k')));
    app.main->send(RecoveryProcessInventoryPayload::make(std::move(items), {"vt:cloudflare-api-token"}));
    RecoveryHelperModel model(app.helper, world.services);
    RecoveryHelperWindow window(model);
    window.applyWindowSize();
    window.show();
    ASSERT_TRUE(pumpUntil([&] { return window.isVisible() && window.frameGeometry() != window.geometry(); }))
        << "the window manager framed the window";
    testing::pumpFor(500ms);
    const QRect available = window.screen()->availableGeometry();
    EXPECT_TRUE(available.contains(window.frameGeometry())) << "the window, title bar included, stays on the screen";
    saveScreen(prefix + "enroll-1-choose-folders");
    expectWhole(*window.currentPage(), "choose folders");

    // "Choose Two Folders…" opens by its letter (Alt+T); Qt's own panel opens over the window, its
    // bottom row (the folder's name, the buttons) on the screen.
    QPushButton* choose = nullptr;
    for (auto* button : window.currentPage()->findChildren<QPushButton*>())
        if (QString(button->text()).remove(QChar('&')).contains("Choose Two Folders")) choose = button;
    ASSERT_NE(choose, nullptr);
    EXPECT_TRUE(choose->text().contains("&T")) << "the button has its letter";
    xdotool({"search", "--onlyvisible", "--name", "^Vantle Recovery$", "windowfocus", "--sync"});
    xdotool({"key", "alt+t"});
    QFileDialog* panel = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (panel = window.findChild<QFileDialog*>()) != nullptr && panel->isVisible(); }));
    testing::pumpFor(500ms);
    EXPECT_TRUE(available.contains(panel->frameGeometry())) << "the folder panel stays on the screen";
    saveScreen(prefix + "enroll-2-folder-panel");
    const fs::path &a = world.a, &b = world.b;
    xdotool({"type", "--delay", "2", "\"" + a.string() + "\" \"" + b.string() + "\""});
    xdotool({"key", "Return"});
    ASSERT_TRUE(pumpUntil([&] { return model.displayedPhrase().has_value() || !model.isWorking(); }));
    ASSERT_TRUE(pumpUntil([&] { return model.displayedPhrase().has_value(); })) << model.status();
    testing::pumpFor(500ms);

    // The words show whole, and the field to type them back has the focus, scrolled into view.
    saveScreen(prefix + "enroll-3-words-shown");
    expectWhole(*window.currentPage(), "words shown");
    auto* box = window.findChild<QLabel*>("recoveryPhraseBox");
    ASSERT_NE(box, nullptr);
    EXPECT_GE(box->height(), box->heightForWidth(box->width())) << "every word of the block shows";
    auto* field = window.findChild<QLineEdit*>("writeDownField");
    ASSERT_NE(field, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return field->hasFocus(); }));
    EXPECT_TRUE(pumpUntil([&] { return shownPart(*field).size() == field->size(); }, 5s)) << "the focused field is in view";
    xdotool({"type", "--delay", "2", *model.displayedPhrase()});
    saveScreen(prefix + "enroll-4-typed");

    QPushButton* confirm = window.primaryButton();
    ASSERT_NE(confirm, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return confirm->isEnabled(); })) << "Confirm Setup can be pressed";
    scrollToAndClick(window, *confirm, "Confirm Setup");
    ASSERT_TRUE(pumpUntil([&] { return model.outcome().has_value(); }, 60s)) << model.status();
    EXPECT_EQ(app.main->receive<RecoveryProcessCompletionPayload>().result, RecoveryProcessCompletionResult::enrolled);
    testing::pumpFor(500ms);
    saveScreen(prefix + "enroll-5-set-up");
    expectWhole(*window.currentPage(), "set up");
    ASSERT_NE(window.primaryButton(), nullptr);
    scrollToAndClick(window, *window.primaryButton(), "Done");
    EXPECT_TRUE(pumpUntil([&] { return !window.isVisible(); })) << "Done ends the run";
    for (const fs::path& copy : {a, b}) EXPECT_TRUE(fs::exists(copy / "vault.json")) << copy;
}

TEST(RecoveryHelperAtTwiceTheScale, ChildCreatesAPhraseWithRealInput) {
    if (std::getenv(childVariable) == nullptr) GTEST_SKIP() << "the child of TheWordScreensAreReadAndCompletedAt2xAndWithALargeFont";
    static int argc = 1;
    static char name[] = "VantleRecoveryHelper";
    static char* argv[] = {name, nullptr};
    const std::unique_ptr<QApplication> application(new QApplication(argc, argv));
    largerFont();
    denyClipboardOwnership();
    const std::string prefix = std::getenv("VANTLE_SHOT_PREFIX");

    testing::RecoveryHelperAppEnd app(RecoveryIsolationPurpose::createPhrase);
    app.main->send(RecoveryProcessPhraseRequestPayload{PhraseRootDomain("acme-app")});
    RecoveryHelperModel model(app.helper);
    ASSERT_TRUE(model.displayedPhrase().has_value()) << model.status();
    const std::vector<std::string> words =
        PersonalRecoveryFixture::wordsOf(SecretBytes(ByteView(Bytes(model.displayedPhrase()->begin(), model.displayedPhrase()->end()))));
    RecoveryHelperWindow window(model);
    window.applyWindowSize();
    window.show();
    ASSERT_TRUE(pumpUntil([&] { return window.isVisible() && window.frameGeometry() != window.geometry(); }));
    testing::pumpFor(500ms);
    EXPECT_TRUE(window.screen()->availableGeometry().contains(window.frameGeometry()));
    saveScreen(prefix + "create-1-words");
    expectWhole(*window.currentPage(), "words");
    ASSERT_NE(window.primaryButton(), nullptr);
    scrollToAndClick(window, *window.primaryButton(), "I've saved it — Continue");
    ASSERT_TRUE(pumpUntil([&] { return model.phraseCreationStep() == PhraseCreationStep::confirmPhrase; }));
    testing::pumpFor(500ms);
    saveScreen(prefix + "create-2-confirm");
    expectWhole(*window.currentPage(), "confirm");
    // Each word typed into its field, Tab to the next: the focused field scrolls into view.
    for (const std::string& word : words) {
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        EXPECT_TRUE(pumpUntil([&] { return shownPart(*focused).size() == focused->size(); }, 5s))
            << "the field for \"" << word << "\" is in view";
        xdotool({"type", "--delay", "2", word});
        xdotool({"key", "Tab"});
    }
    saveScreen(prefix + "create-3-typed");
    QPushButton* confirm = window.primaryButton();
    ASSERT_NE(confirm, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return confirm->isEnabled(); })) << "Confirm Phrase can be pressed";
    std::thread appSide([&] {
        (void)app.main->receive<RecoveryProcessPhraseRootPayload>();
        app.main->send(RecoveryProcessCompletionPayload{RecoveryProcessCompletionResult::phraseStored});
        EXPECT_EQ(app.main->receive<RecoveryProcessCompletionPayload>().result, RecoveryProcessCompletionResult::phraseCreated);
    });
    scrollToAndClick(window, *confirm, "Confirm Phrase");
    const bool confirmed = pumpUntil([&] { return model.phraseCreationStep() == PhraseCreationStep::success; }, 60s);
    if (!confirmed) app.helper->cancelIfUnfinishedAndClose();
    appSide.join();
    ASSERT_TRUE(confirmed) << model.status();
    testing::pumpFor(500ms);
    saveScreen(prefix + "create-4-confirmed");
    expectWhole(*window.currentPage(), "confirmed");
    window.close();
}

TEST(RecoveryHelperAtTwiceTheScale, TheWordScreensAreReadAndCompletedAt2xAndWithALargeFont) {
    if (std::getenv(childVariable) != nullptr) GTEST_SKIP() << "the parent's test";
    if (!testing::XvfbDisplay::available() || !testing::XvfbDisplay::xdotoolAvailable())
        GTEST_SKIP() << "needs Xvfb and xdotool (scripts/install-deps)";
    // The screen, the scale, the font's size in points (Qt's default here is 9) and the screen in
    // the window's units.
    struct Screen {
        const char* geometry;
        const char* scale;
        const char* fontPoints;
        const char* units;
        const char* shots;
    };
    for (const Screen& screen :
         {Screen{"1280x800x24", "2", "", "640x400", "rechelper-2x-1280-"}, Screen{"1366x768x24", "2", "", "683x384", "rechelper-2x-1366-"},
          Screen{"1366x768x24", "1", "16", "1366x768", "rechelper-largefont-1366-"}}) {
        SCOPED_TRACE(std::string(screen.geometry) + " at " + screen.scale + "x, font of " + screen.fontPoints + " points");
        testing::XvfbDisplay display;
        ASSERT_TRUE(display.start(screen.geometry)) << "Xvfb did not start";
        testing::TitleBarWindowManager manager(display.name());
        if (!manager.runs()) GTEST_SKIP() << "needs openbox and xprop (scripts/install-deps)";
        // A home of the run's own: Qt keeps the folder chooser's settings in its .config.
        const testing::TemporaryFolder home{"vt-scale-home"};
        for (const char* run : {"ChildEnrollsWithRealInput", "ChildCreatesAPhraseWithRealInput"}) {
            ChildProcessOptions child;
            child.executable = fs::read_symlink("/proc/self/exe");
            child.arguments = {std::string("--gtest_filter=RecoveryHelperAtTwiceTheScale.") + run};
            child.environment = {"PATH=/usr/bin:/bin",
                                 std::string(childVariable) + "=1",
                                 "DISPLAY=" + display.name(),
                                 "QT_QPA_PLATFORM=xcb",
                                 std::string("QT_SCALE_FACTOR=") + screen.scale,
                                 std::string("VANTLE_FONT_POINTS=") + screen.fontPoints,
                                 std::string("VANTLE_SCREEN_UNITS=") + screen.units,
                                 std::string("VANTLE_SHOT_PREFIX=") + screen.shots,
                                 "VANTLE_TEST_PHRASE_ENTROPY=5e1f0a9b3c7d2e4f6a8b0c1d3e5f7a9b2c4d6e8f0a1b3c5d7e9f1a2b4c6d8e0f",
                                 "HOME=" + home.path().string()};
            if (const char* shots = std::getenv(shotsVariable)) child.environment.push_back(std::string(shotsVariable) + "=" + shots);
            const ChildProcess::Result result = ChildProcess::run(child, {}, std::chrono::minutes(4));
            const std::string output(result.standardOutput.begin(), result.standardOutput.end());
            const std::string errors(result.standardError.begin(), result.standardError.end());
            EXPECT_TRUE(result.status.exited && result.status.code == 0) << run << "\n" << output << errors;
            EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << run << "\n" << output << errors;
        }
    }
}

}  // namespace
}  // namespace vantle
