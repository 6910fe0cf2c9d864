// The prompt windows without pixels: where a prompt sits, which windows it withdraws, how a
// person's close differs from the app's, what the agent secret and auth request prompts show in
// each state, and that the secret input is masked, offers no copy and keeps nothing once closed.
//
// With VANTLE_PROMPT_SCREENSHOTS set to a folder, the prompts are also saved there as PNGs.

#include "Vantle/VaultModel/VaultModel.h"
#include "VantlePlatform/Session/UserDefaults.h"
#include "VantleUI/Shell/KeyboardAccess.h"
#include "VantleUI/Shell/ShellEvents.h"
#include "VantleUI/OffscreenApplication.h"
#include "VantleUI/Prompts/ActionPromptWindow.h"
#include "VantleUI/Prompts/AgentSecretPrompt.h"
#include "VantleUI/Prompts/AuthRequestPrompt.h"
#include "VantleUI/Prompts/ElidedLabel.h"
#include "VantleUI/Prompts/PromptWidgets.h"
#include "VantleUI/Prompts/RequestOriginHeader.h"
#include "VantleUI/Tray/FallbackWindow.h"
#include "support/WindowSystemKeys.h"
#include "support/VaultWiring.h"
#include "support/PromptShots.h"
#include "support/VaultModelObservation.h"
#include "support/TemporaryFolder.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace vantle {
namespace {

using namespace std::chrono_literals;

// Checks the prompts at two levels: functions that turn a state into wording and enabled flags are
// compared with tables of cases, and real windows are driven offscreen with clicks and keys. For
// the agent secret prompt the data runs in a circle: a request and its fields are put on the
// model's desk, the window is built on that desk, typing goes back into it, and the model's
// changes reach the window through subscriptions and ShellEvents. The tests therefore create the
// application first, fill the desk before building the window, and process events before looking
// at the result. They end with closeProgrammatically(), as an ordinary close counts as a person's
// cancel.
AgentSecretRequest request(AgentRequestKind kind, std::vector<std::string> fields,
                           std::optional<std::string> expectedKeyId = std::nullopt) {
    // The age of 90 seconds lies midway between one and two minutes, so the header reads "1 min
    // ago" even though the tests read the clock again at a slightly different moment.
    const auto now = std::chrono::system_clock::now();
    AgentRequestOrigin origin;
    origin.harness = "claude";
    origin.model = "opus-4";
    origin.project = "checkout-web";
    // Longer than the eight characters the header shows, so the expected "5f2d9c1e" also proves
    // the shortening.
    origin.sessionId = "5f2d9c1e8a7b4d3c";
    return AgentSecretRequest("7c3e1a90-5b2f-4d8e-9a61-0f4b2c7d8e15", now - 90s, std::move(expectedKeyId), now + 10min, kind, "payments",
                              std::move(fields), "Configure the payment webhook for the staging deploy", "claude-code", origin);
}

// Makes a field whose id follows from its key: "API_TOKEN" gives "host:payments:API_TOKEN", the
// name under which the tests look up typed values and stored drafts.
SecretCatalogField field(std::string key) {
    SecretCatalogField made;
    // The id is built before the key is moved away below; in the other order it would be made from
    // a moved-from string.
    made.id = "host:payments:" + key;
    made.key = std::move(key);
    return made;
}

// ---- Placement and presentation -----------------------------------------------------------------

TEST(PromptPlacement, SitsTwelvePixelsFromTheTopRightAndKeepsAnOversizedWindowOnTheArea) {
    // The origin is the area's right edge less the frame's width and 12, and the area's top plus
    // 12. For the first case that is 1280 - 400 - 12 = 868 and 0 + 12 = 12; on the screen that
    // starts at 1920 it is 1920 + 1024 - 420 - 12 = 2512.
    struct Case {
        QRect area;
        QSize frame;
        // Where the margins do not fit, the left and bottom edges win. A 400x200 frame on a
        // 300x150 area would start at x = -112, so x becomes 0, and y becomes 150 - 200 = -50. At
        // 1270x790 on 1280x800, x = -2 becomes 0 and y = 12 becomes 10.
        QPoint expected;
    } cases[] = {
        {{0, 0, 1280, 800}, {400, 200}, {868, 12}},     {{0, 28, 1280, 772}, {400, 200}, {868, 40}},  // below a top panel
        {{1920, 0, 1024, 768}, {420, 300}, {2512, 12}},  // the primary screen right of the origin
        {{0, 0, 300, 150}, {400, 200}, {0, -50}},        // larger: left edge and bottom edge kept
        {{0, 0, 1280, 800}, {1270, 790}, {0, 10}},       // nearly the whole area
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ActionPromptPlacement::topRightOrigin(c.area, c.frame), c.expected)
            << c.area.x() << "," << c.area.y() << " " << c.frame.width() << "x" << c.frame.height();
    }
}

// A title that does not fit beside the title bar's buttons keeps its prefix whole and the start
// and end of its name, with the ellipsis in the name's middle (a title bar that cut it itself
// would leave "Operator Credential —…pple-notary-password" or "…notary-pass").
TEST(PromptPresentation, ALongNameInTheTitleIsElidedInItsMiddleOnly) {
    // Fonts and their metrics need the application object, so it comes before the table, which
    // already measures text.
    testing::offscreenApplication();
    const QString prefix = QString::fromUtf8("Operator Credential \u2014 ");
    QFont bold = QApplication::font();
    // The fit is checked in bold, although titleFitting is handed the application's own font. A
    // title measured only in that font could pass there and still be too wide here.
    bold.setBold(true);
    const QFontMetrics metrics(bold);
    struct Case {
        QString name;
        // The width of the whole title bar, of which 96 pixels are kept for its buttons. The third
        // case leaves room for the prefix and about eight letters, so a name of 21 letters has to
        // be shortened.
        int width;
        // Tells which checks apply: a name that fits must come back unchanged, while a shortened
        // one is checked piece by piece.
        bool elided;
    } cases[] = {
        {"npm", 400, false},
        {"apple-notary-password", 4000, false},
        {"apple-notary-password", metrics.horizontalAdvance(prefix + "apple-no") + 96, true},
        {"quillmark-web-analytics-key-with-a-name-longer-than-any-title-bar", 400, true},
        {"apple-notary-password", 10, true},  // narrower than the prefix: the first and last letters stay
    };
    for (const Case& c : cases) {
        const QString title = ActionPromptPresentation::titleFitting(prefix, c.name, QApplication::font(), c.width);
        SCOPED_TRACE(title.toStdString());
        ASSERT_TRUE(title.startsWith(prefix)) << "the prefix is never cut";
        // What follows the prefix is the name as shown, so the positions below count from the
        // name's first letter.
        const QString shown = title.mid(prefix.size());
        if (!c.elided) {
            EXPECT_EQ(shown, c.name);
            continue;
        }
        const qsizetype ellipsis = shown.indexOf(QChar(0x2026));
        // indexOf gives -1 when there is no ellipsis, so this one comparison refuses both a title
        // that was not shortened and one that lost the start of its name.
        ASSERT_GT(ellipsis, 0) << "elided, and not at the name's start";
        ASSERT_LT(ellipsis, shown.size() - 1) << "elided, and not at the name's end";
        // Both pieces must be taken unchanged from the name: "apple…word" passes, because the name
        // starts with "apple" and ends with "word".
        EXPECT_TRUE(c.name.startsWith(shown.left(ellipsis)));
        EXPECT_TRUE(c.name.endsWith(shown.mid(ellipsis + 1)));
        // The fit is demanded only where the prefix and the buttons leave any room. At a width of
        // 10 they do not, and the title is then wider than asked for, since the prefix is kept
        // whole.
        if (c.width > 96 + metrics.horizontalAdvance(prefix)) {
            EXPECT_LE(metrics.horizontalAdvance(title), c.width - 96) << "it fits beside the title bar's buttons";
        }
    }
}

TEST(PromptPresentation, WithdrawsNavigationAndSettingsWindowsOnlyAndNeverItselfOrTheTrayStandIn) {
    // std::less<> lets the set be searched with a string view or a literal without first making a
    // std::string of it.
    const std::set<std::string, std::less<>> navigation = {"Vantle", "Recovery"};
    EXPECT_TRUE(ActionPromptPresentation::isAmbientTitle("Vantle", navigation));
    EXPECT_TRUE(ActionPromptPresentation::isAmbientTitle("Recovery", navigation));
    EXPECT_TRUE(ActionPromptPresentation::isAmbientTitle("Vantle Settings", navigation));
    EXPECT_TRUE(ActionPromptPresentation::isAmbientTitle("Preferences", navigation));
    // The word "Settings" at the start of a title is not enough to make its window ambient.
    EXPECT_FALSE(ActionPromptPresentation::isAmbientTitle("Settings of the app", navigation));
    EXPECT_FALSE(ActionPromptPresentation::isAmbientTitle("vantle settings", navigation)) << "exact case";
    // Two known names in one title do not count either; a navigation title has to match as a
    // whole.
    EXPECT_FALSE(ActionPromptPresentation::isAmbientTitle("Vantle Recovery", navigation));

    testing::offscreenApplication();
    QWidget settings, notes;
    settings.setWindowTitle("Vantle Settings");
    notes.setWindowTitle("Notes");
    QMenu menu;
    FallbackWindow tray(&menu);
    // Its title ends like that of a settings window, so the prompt would be a candidate for its
    // own withdrawal if it were judged by title alone.
    ActionPromptWindow prompt("Project Settings", [] {});
    // A layout made with a widget as its parent belongs to that widget, so it is not deleted here.
    new QVBoxLayout(&prompt);
    // The cast gives the list a single element type, without which the loop would not compile. The
    // windows are shown before the prompt, because showPrompt() can only withdraw what is already
    // there.
    for (QWidget* window : {&settings, &notes, static_cast<QWidget*>(&tray)}) window->show();
    prompt.showPrompt();
    EXPECT_FALSE(settings.isVisible());
    EXPECT_TRUE(notes.isVisible());
    EXPECT_TRUE(tray.isVisible()) << "the tray's stand-in is not an ambient window";
    EXPECT_TRUE(prompt.isVisible()) << "the prompt is never withdrawn, whatever its title";
    EXPECT_TRUE(prompt.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    // Showing an open prompt again goes through the withdrawal once more, and must still leave the
    // prompt itself in place.
    prompt.showPrompt();
    EXPECT_TRUE(prompt.isVisible());
    prompt.closeProgrammatically();
}

TEST(PromptWindow, APersonsCloseRunsTheCancelOnceAndNeverClosesTheWindow) {
    testing::offscreenApplication();
    int cancels = 0;
    bool busy = false;
    // The cancel needs to reach the window that is being constructed with it, so it goes through
    // this pointer, which is set right after the construction and before anything can close the
    // window.
    ActionPromptWindow* window = nullptr;
    ActionPromptWindow prompt("payments \u2014 Secret Request", [&] {
        ++cancels;
        // A cancel that closes the window again before it returns (as a failing one may) runs nothing more.
        window->close();
    });
    window = &prompt;
    new QVBoxLayout(&prompt);
    // The window asks this function when it needs to know, so changing the variable below takes
    // effect without another call.
    prompt.setBusy([&] { return busy; });
    prompt.showPrompt();

    prompt.close();
    // One, although the cancel itself called close() again: the inner close was ignored. If it ran
    // the cancel too, the two would call each other without end.
    EXPECT_EQ(cancels, 1);
    EXPECT_TRUE(prompt.isVisible());
    QTest::keyClick(&prompt, Qt::Key_Escape);
    EXPECT_EQ(cancels, 2) << "Escape cancels like the close box";
    // Ctrl with the period key is a third way to cancel, beside the close box and Escape.
    QTest::keyClick(&prompt, Qt::Key_Period, Qt::ControlModifier);
    EXPECT_EQ(cancels, 3);

    busy = true;
    prompt.close();
    QTest::keyClick(&prompt, Qt::Key_Escape);
    EXPECT_EQ(cancels, 3) << "while a submission runs, a close does nothing";
    EXPECT_TRUE(prompt.isVisible());

    // Ended before the app's close, so that the unchanged count below comes from the kind of close
    // and not from the busy state.
    busy = false;
    prompt.closeProgrammatically();
    EXPECT_EQ(cancels, 3) << "the app's close runs no cancel";
    EXPECT_FALSE(prompt.isVisible());
    // The mark outlasts the call, so code that runs after the close can still tell that the app
    // closed the window.
    EXPECT_TRUE(prompt.isClosingProgrammatically());
}

// ---- Header and action lines ----------------------------------------------------------------------

TEST(RequestOriginHeaderTexts, ActionLinesAndTheRequestRow) {
    // The last argument chooses the verb: false stores, true replaces.
    EXPECT_EQ(RequestedAction::forSecretRequest("API_TOKEN", "payments", false), "Store API_TOKEN in payments production secret");
    EXPECT_EQ(RequestedAction::forSecretRequest("API_TOKEN", "payments", true), "Replace API_TOKEN in payments production secret");
    EXPECT_EQ(RequestedAction::forBulk(1), "Hand over 1 row to the governed plane");
    // Only exactly one row takes the singular, so zero reads "0 rows".
    EXPECT_EQ(RequestedAction::forBulk(0), "Hand over 0 rows to the governed plane");
    EXPECT_EQ(RequestedAction::forProjectKeyPlan(ProjectKeyPlanKind::authorize, 2), "Authorize 2 development key stores on this computer");
    EXPECT_EQ(RequestedAction::forProjectKeyPlan(ProjectKeyPlanKind::ingest, 1), "Ingest 1 generated development key on this computer");
    EXPECT_EQ(RequestedAction::forProjectKey("payments", "DB_URL"), "Store payments/DB_URL development key on this computer");
    // Without a key name the line speaks of the whole store of the project, and the verb changes
    // from Store to Authorize.
    EXPECT_EQ(RequestedAction::forProjectKey("payments", std::nullopt), "Authorize payments development key store on this computer");

    const auto now = std::chrono::system_clock::now();
    // The harness "claude" gets its capital letter here, while the model and the project appear as
    // declared.
    const auto display = RequestOriginHeader::display(request(AgentRequestKind::secretIntake, {"API_TOKEN"}), "Store it", now);
    EXPECT_EQ(display.headline, "Claude \u00b7 opus-4 \u00b7 checkout-web");
    EXPECT_EQ(display.task, "Configure the payment webhook for the staging deploy");
    // The first eight of the sixteen characters. The request's id is cut to the same length in the
    // line below.
    EXPECT_EQ(display.session, std::optional<std::string>("5f2d9c1e"));
    EXPECT_EQ(RequestOriginHeader::requestLine(display), "Request 7c3e1a90 \u00b7 1 min ago");
    EXPECT_EQ(display.action, std::optional<std::string>("Store it"));

    AgentSecretRequest bare = request(AgentRequestKind::secretIntake, {"API_TOKEN"});
    // Takes away only the declared origin; the requester's name stays on the request and is what
    // the headline falls back to.
    bare.origin.reset();
    const auto noOrigin = RequestOriginHeader::display(bare, std::nullopt, now);
    // The requester's name is shown as it came, without the capital a known harness gets, and each
    // missing part is named instead of being left out.
    EXPECT_EQ(noOrigin.headline, "claude-code \u00b7 not provided \u00b7 not provided");
    EXPECT_FALSE(noOrigin.session);
    // The accessible line says "Session none" aloud, where the display simply has no session to
    // show.
    EXPECT_EQ(RequestOriginHeader::accessibleRequestLine(noOrigin), "Session none \u00b7 Request 7c3e1a90 \u00b7 1 min ago");
}

TEST(RequestOriginHeaderTexts, WhatTheCallerDeclaredIsMarkedDeclaredApartFromTheCheckedRequest) {
    testing::offscreenApplication();
    const auto now = std::chrono::system_clock::now();
    AgentSecretRequest bare = request(AgentRequestKind::secretIntake, {"API_TOKEN"});
    bare.origin.reset();
    struct Row {
        const char* situation;
        RequestOriginDisplay display;
        std::string headline, accessibleHeadline;
        // Empty when the request has no origin. The text ends with a separator, since the request
        // line follows it on the same row.
        std::optional<std::string> session;
        std::string accessibleRow;
    };
    const std::vector<Row> rows = {
        {"a full origin", RequestOriginHeader::display(request(AgentRequestKind::secretIntake, {"API_TOKEN"}), std::nullopt, now),
         "Claude \u00b7 opus-4 \u00b7 checkout-web", "Declared by the caller: Claude \u00b7 opus-4 \u00b7 checkout-web",
         "Session 5f2d9c1e (declared) \u00b7", "Session 5f2d9c1e (declared) \u00b7 Request 7c3e1a90 \u00b7 1 min ago"},
        {"no origin", RequestOriginHeader::display(bare, std::nullopt, now), "claude-code \u00b7 not provided \u00b7 not provided",
         "Declared by the caller: claude-code \u00b7 not provided \u00b7 not provided", std::nullopt,
         "Session none \u00b7 Request 7c3e1a90 \u00b7 1 min ago"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.situation);
        // The mark stands apart from the headline: the word "Declared" must not find its way into
        // this string.
        EXPECT_EQ(row.display.headline, row.headline) << "the headline's own text is unchanged";
        EXPECT_EQ(RequestOriginHeader::accessibleHeadline(row.display), row.accessibleHeadline);
        EXPECT_EQ(RequestOriginHeader::sessionText(row.display), row.session);
        EXPECT_EQ(RequestOriginHeader::requestLine(row.display), "Request 7c3e1a90 \u00b7 1 min ago") << "the checked part carries no mark";
        // Session and request are joined into one line for a screen reader, and only the session
        // part carries "(declared)".
        EXPECT_EQ(RequestOriginHeader::accessibleRequestLine(row.display), row.accessibleRow);

        // A new header for each row, so that nothing from the row with a session can be left over
        // in the one without.
        RequestOriginHeader header;
        header.setDisplay(row.display);
        header.resize(480, 120);
        header.show();
        // Places the children at once instead of waiting for the event loop; the positions
        // compared below would otherwise not be final.
        header.layout()->activate();
        auto* mark = header.findChild<QLabel*>("origin-declared");
        ASSERT_NE(mark, nullptr);
        EXPECT_TRUE(mark->isVisible());
        EXPECT_EQ(mark->text().toStdString(), "Declared");
        EXPECT_EQ(mark->toolTip().toStdString(),
                  "Harness, model, project and session as the caller stated them. Vantle has not checked them.");
        auto* headline = header.findChild<ElidedLabel*>("origin-headline");
        ASSERT_NE(headline, nullptr);
        // A reader of the screen hears the mark as part of the headline's name, because the
        // visible mark is a separate label.
        EXPECT_EQ(headline->accessibleName().toStdString(), row.accessibleHeadline);
        // The mark sits on the headline's line, before it.
        EXPECT_LT(mark->geometry().right(), headline->geometry().left());
        // Two spans overlap when each begins before the other ends. This accepts labels of
        // different heights on one line, which comparing their top edges would not.
        EXPECT_TRUE(mark->geometry().top() < headline->geometry().bottom() && headline->geometry().top() < mark->geometry().bottom());
    }
}

// ---- Agent secret prompt ----------------------------------------------------------------------------

TEST(AgentSecretPromptPresentation, WordingAndEnablementFollowTheRequestAndTheModel) {
    // One reading of the clock serves all the cases, so the age in their headers does not depend
    // on how long the loop takes.
    const auto now = std::chrono::system_clock::now();
    struct Case {
        const char* name;
        AgentSecretPromptState state;
        // The label falls back to "Secret" when no field is chosen. An automatic prefix is dropped
        // only from the start: with "PAYMENTS_", the key "PAYMENTS_KEY" is shown as "KEY", while
        // "KEY_PAYMENTS_" stays whole.
        std::string title, label, placeholder, primary;
        // Follows the key id and not the kind of request: an intake that carries one shows this
        // line too, while its title and button still speak of an intake.
        std::optional<std::string> keyId;
        // The primary button follows canSubmit. Cancel is off only during a submission, and the
        // input is off then or when there is no field. Progress follows isBusy alone, so loading
        // shows it and leaves the input open for typing.
        bool primaryEnabled, cancelEnabled, inputEnabled, progress;
    };
    // The defaults describe an idle prompt that cannot submit yet, so a case names a flag only
    // where it departs from that.
    auto state = [](std::optional<AgentSecretRequest> r, std::optional<SecretCatalogField> f, bool canSubmit = false, bool busy = false,
                    bool submitting = false, std::optional<std::string> prefix = std::nullopt) {
        AgentSecretPromptState s;
        s.request = std::move(r);
        s.field = std::move(f);
        s.canSubmit = canSubmit;
        s.isBusy = busy;
        s.isSubmitting = submitting;
        s.automaticPrefix = std::move(prefix);
        return s;
    };
    const Case cases[] = {
        {"intake", state(request(AgentRequestKind::secretIntake, {"API_TOKEN"}), field("API_TOKEN"), true),
         "payments \u2014 Secret Request", "API_TOKEN", "Paste secret", "Continue", std::nullopt, true, true, true, false},
        {"replacement", state(request(AgentRequestKind::secretReplacement, {"API_TOKEN"}, "0a1b2c3d4e5f"), field("API_TOKEN")),
         "payments \u2014 Secret Replacement", "API_TOKEN", "Paste replacement secret", "Replace",
         "Replace existing value \u00b7 current key ID 0a1b2c3d4e5f", false, true, true, false},
        {"intake with a key id", state(request(AgentRequestKind::secretIntake, {"API_TOKEN"}, "0a1b2c3d4e5f"), field("API_TOKEN")),
         "payments \u2014 Secret Request", "API_TOKEN", "Paste secret", "Continue",
         "Replace existing value \u00b7 current key ID 0a1b2c3d4e5f", false, true, true, false},
        {"no field", state(request(AgentRequestKind::secretIntake, {"API_TOKEN"}), std::nullopt), "payments \u2014 Secret Request",
         "Secret", "Paste secret", "Continue", std::nullopt, false, true, false, false},
        {"no request", state(std::nullopt, std::nullopt), "Project \u2014 Secret Request", "Secret", "Paste secret", "Continue",
         std::nullopt, false, true, false, false},
        {"prefix dropped",
         state(request(AgentRequestKind::secretIntake, {"PAYMENTS_KEY"}), field("PAYMENTS_KEY"), false, false, false, "PAYMENTS_"),
         "payments \u2014 Secret Request", "KEY", "Paste secret", "Continue", std::nullopt, false, true, true, false},
        {"prefix not at the start",
         state(request(AgentRequestKind::secretIntake, {"KEY_PAYMENTS_"}), field("KEY_PAYMENTS_"), false, false, false, "PAYMENTS_"),
         "payments \u2014 Secret Request", "KEY_PAYMENTS_", "Paste secret", "Continue", std::nullopt, false, true, true, false},
        {"submitting", state(request(AgentRequestKind::secretIntake, {"API_TOKEN"}), field("API_TOKEN"), false, true, true),
         "payments \u2014 Secret Request", "API_TOKEN", "Paste secret", "Continue", std::nullopt, false, false, false, true},
        {"busy loading, not submitting",
         state(request(AgentRequestKind::secretIntake, {"API_TOKEN"}), field("API_TOKEN"), false, true, false),
         "payments \u2014 Secret Request", "API_TOKEN", "Paste secret", "Continue", std::nullopt, false, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto view = AgentSecretPromptPresentation::of(c.state, now);
        // The title depends on the request alone and is asked for apart from the view; without a
        // request the project's place is taken by "Project".
        EXPECT_EQ(AgentSecretPromptPresentation::windowTitle(c.state.request), c.title);
        EXPECT_EQ(view.fieldLabel, c.label);
        EXPECT_EQ(view.placeholder, c.placeholder);
        EXPECT_EQ(view.primaryTitle, c.primary);
        EXPECT_EQ(view.keyIdLine, c.keyId);
        EXPECT_EQ(view.primaryEnabled, c.primaryEnabled);
        EXPECT_EQ(view.cancelEnabled, c.cancelEnabled);
        EXPECT_EQ(view.inputEnabled, c.inputEnabled);
        EXPECT_EQ(view.showsProgress, c.progress);
        // The header is there exactly when a request is, so code that reads it has to check first.
        EXPECT_EQ(view.header.has_value(), c.state.request.has_value());
    }
    auto replacing = request(AgentRequestKind::secretReplacement, {}, "0a1b2c3d4e5f");
    const auto view = AgentSecretPromptPresentation::of(state(replacing, std::nullopt), now);
    // The header can be read without a check because this state has a request. With no field to
    // name, the project appears twice: as the thing replaced and as the place.
    EXPECT_EQ(view.header->action, std::optional<std::string>("Replace payments in payments production secret"))
        << "a request without fields names its project";
}

// Gives each test a fresh model wired to fresh events, and counts the cancels the window asks for.
// The count lives here and not in the window, so a test can read it after the window has closed.
class AgentSecretPromptWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Widgets cannot be made without the application object, and open() makes one in each
        // test.
        testing::offscreenApplication();
        vantle::testing::VaultWiring d;
        d.model.defaults = std::make_shared<UserDefaults>(folder.path() / "defaults.json");
        d.model.appRole = AppRole::admin;
        d.model.defaultOperatorID = "ops@example.com";
        // Work the model wants to do later is dropped, so that only what a test does, or the
        // events it processes, can change the prompt.
        d.model.delayed = [](std::chrono::milliseconds, std::function<void()>) {};
        model = vantle::testing::wireVaultModel(std::move(d));
        // The window listens to events, not to the model, so without these relays a change in the
        // model would not reach it through them. They last as long as the subscriptions are kept.
        relays = relayVaultChanges(*model, events);
    }
    // Lets go of the subscriptions while the model and the events they connect both still exist.
    void TearDown() override { relays.clear(); }

    // Puts the request and its fields on the desk before the window is built on it, then shows the
    // prompt and lets its queued work run, so a test starts from a settled window. The caller owns
    // the window and closes it.
    std::unique_ptr<AgentSecretPromptWindow> open(const AgentSecretRequest& r, std::vector<SecretCatalogField> fields) {
        model->secretIntakeDesk()->setRequest(r);
        model->secretIntakeDesk()->setSelectedFields(std::move(fields));
        auto window = std::make_unique<AgentSecretPromptWindow>(model->secretIntakeDesk(), events, [this] { ++cancels; });
        window->showPrompt();
        QApplication::processEvents();
        return window;
    }
    // Reads back what the desk holds for a field id. A missing entry and an empty value both give
    // an empty string, so this cannot tell them apart.
    std::string held(const std::string& id) const {
        auto found = model->secretIntakeDesk()->values().find(id);
        if (found == model->secretIntakeDesk()->values().end()) return {};
        // The bytes carry their own length and need not end in a zero, so the size is passed
        // along.
        return std::string(reinterpret_cast<const char*>(found->second.data()), found->second.size());
    }

    vantle::testing::TemporaryFolder folder{"vantle-prompt-window"};
    ShellEvents events;
    std::shared_ptr<VaultModel> model;
    int cancels = 0;
    std::vector<Subscription> relays;
};

TEST_F(AgentSecretPromptWindowTest, TypingFillsTheModelThroughAMaskedInputThatOffersNoCopyAndIsWipedOnClose) {
    auto window = open(request(AgentRequestKind::secretIntake, {"API_TOKEN"}), {field("API_TOKEN")});
    EXPECT_EQ(window->windowTitle().toStdString(), "payments \u2014 Secret Request");
    EXPECT_EQ(window->width(), 400);
    auto* input = window->findChild<QLineEdit*>("agent-secret-input");
    auto* primary = window->findChild<QPushButton*>("agent-secret-submit");
    ASSERT_NE(input, nullptr);
    ASSERT_NE(primary, nullptr);
    EXPECT_EQ(input->echoMode(), QLineEdit::Password);
    // The usual menu of a line edit offers Copy and Cut; with no menu there is no such entry to
    // pick.
    EXPECT_EQ(input->contextMenuPolicy(), Qt::NoContextMenu);
    // Dragging a selection out would be another way to carry the text elsewhere.
    EXPECT_FALSE(input->dragEnabled());
    EXPECT_EQ(input->placeholderText().toStdString(), "Paste secret");
    EXPECT_FALSE(primary->isEnabled());
    EXPECT_EQ(QApplication::focusWidget(), input) << "the person can paste at once";
    // Taken before anything is typed, so the picture shows the empty prompt with its placeholder.
    testing::savePromptShot(*window, "agent-secret-prompt-offscreen");

    QTest::keyClicks(input, "tok-123");
    // Each keystroke reaches the desk as it is typed; no submit or loss of focus is needed for the
    // value to arrive.
    EXPECT_EQ(held("host:payments:API_TOKEN"), "tok-123");
    EXPECT_TRUE(primary->isEnabled());
    // Copying out of the masked input gives nothing.
    input->selectAll();
    // QLineEdit copies only in its normal echo mode, so with a masked input this call leaves the
    // clipboard as it was.
    input->copy();
    // Compared with the typed value and not with an empty text, as the clipboard may still hold
    // something from before.
    EXPECT_NE(QApplication::clipboard()->text().toStdString(), "tok-123");

    window->closeProgrammatically();
    // The input can still be read here because closing hides the window, and the test goes on
    // owning it.
    EXPECT_TRUE(input->text().isEmpty()) << "the prompt keeps no value once closed";
    EXPECT_EQ(cancels, 0);
}

TEST_F(AgentSecretPromptWindowTest, AReplacementWithALongKeyShowsItsKeyIdAndKeepsTheKeyOnOneLine) {
    const std::string longKey = "PAYMENTS_STRIPE_RESTRICTED_WEBHOOK_SIGNING_SECRET_FOR_THE_STAGING_ENVIRONMENT";
    auto window = open(request(AgentRequestKind::secretReplacement, {longKey}, "0a1b2c3d4e5f"), {field(longKey)});
    EXPECT_EQ(window->windowTitle().toStdString(), "payments \u2014 Secret Replacement");
    auto* key = window->findChild<ElidedLabel*>("agent-secret-key");
    auto* keyId = window->findChild<QLabel*>("agent-secret-replacement-key-id");
    ASSERT_NE(key, nullptr);
    ASSERT_NE(keyId, nullptr);
    // fullText() is the whole key and text() the part that is drawn, so the two differ exactly
    // when the label had to shorten.
    EXPECT_EQ(key->fullText().toStdString(), longKey);
    EXPECT_NE(key->text(), key->fullText()) << "shortened to fit";
    EXPECT_TRUE(key->text().contains(QChar(0x2026)));
    EXPECT_EQ(window->width(), 400) << "the long key does not widen the prompt";
    EXPECT_TRUE(keyId->isVisible());
    // The header's lines: one headline, the action at most two lines and cut at its end.
    auto* headline = window->findChild<ElidedLabel*>("origin-headline");
    auto* action = window->findChild<ElidedLabel*>("origin-action");
    ASSERT_NE(headline, nullptr);
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(headline->text().toStdString(), "Claude \u00b7 opus-4 \u00b7 checkout-web");
    // The longer sentence is cut only in what is drawn; the label keeps the whole key within it.
    EXPECT_EQ(action->fullText().toStdString(), "Replace " + longKey + " in payments production secret");
    // One line break at the most means two lines at the most.
    EXPECT_LE(action->text().count('\n'), 1);
    // The height the label asks for is bounded as well, with one pixel to spare for rounding, so
    // that the layout does not reserve a third line.
    EXPECT_LE(action->sizeHint().height(), action->fontMetrics().lineSpacing() * 2 + 1);
    EXPECT_EQ(keyId->text().toStdString(), "Replace existing value \u00b7 current key ID 0a1b2c3d4e5f");
    // The button's text may carry the mark of its keyboard shortcut, so it is compared without it.
    EXPECT_EQ(KeyboardAccess::withoutMark(window->findChild<QPushButton*>("agent-secret-submit")->text()).toStdString(), "Replace");
    testing::savePromptShot(*window, "agent-secret-replacement-offscreen");
    window->closeProgrammatically();
}

TEST_F(AgentSecretPromptWindowTest, ReturnWithNothingTypedAndCancelButtonBehave) {
    auto window = open(request(AgentRequestKind::secretIntake, {"API_TOKEN"}), {field("API_TOKEN")});
    auto* input = window->findChild<QLineEdit*>("agent-secret-input");
    testing::windowSystemKeyClick(*input, Qt::Key_Return);
    // If Return had queued any work, it would run now, before the state is checked.
    QApplication::processEvents();
    EXPECT_FALSE(model->secretIntakeDesk()->isSubmitting()) << "Return does nothing while the prompt cannot submit";
    EXPECT_TRUE(window->isVisible());

    // This button is looked up by its text, again without the shortcut mark, among the buttons of
    // the window.
    auto buttons = window->findChildren<QPushButton*>();
    auto cancel =
        std::find_if(buttons.begin(), buttons.end(), [](QPushButton* b) { return KeyboardAccess::withoutMark(b->text()) == "Cancel"; });
    // Ends the test if there is no such button, because the iterator is followed right after.
    ASSERT_NE(cancel, buttons.end());
    (*cancel)->click();
    // Exactly one also shows that the Return pressed earlier did not count as a cancel.
    EXPECT_EQ(cancels, 1);
    window->closeProgrammatically();
}

TEST_F(AgentSecretPromptWindowTest, TheModelsErrorShowsAsAVantleAlertAndOkClearsIt) {
    auto window = open(request(AgentRequestKind::secretIntake, {"API_TOKEN"}), {field("API_TOKEN")});
    // The model reports errors through errorMessage; a cancel without a bridge fails that way.
    model->secretIntakeDesk()->cancel();
    // Checked before the alert is looked for, so a failure tells a model that reported nothing
    // from a window that showed nothing. The message is also read through this optional below.
    ASSERT_TRUE(model->errorMessage());
    // The error travels from the model through the relays to the window while events are
    // processed. Control then comes back here with the alert still open, so the alert does not
    // block its caller.
    QApplication::processEvents();
    QMessageBox* alert = window->findChild<QMessageBox*>("prompt-alert");
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->windowTitle().toStdString(), "Vantle");
    EXPECT_EQ(alert->text().toStdString(), *model->errorMessage());
    // Only the start is fixed here; the rest is the cause, which the comparison above already
    // covers in full.
    EXPECT_TRUE(alert->text().startsWith("Could not cancel the agent request safely: "));
    testing::savePromptShot(*window, "agent-secret-alert-offscreen");
    alert->button(QMessageBox::Ok)->click();
    QApplication::processEvents();
    // The button does more than close the alert: the message is taken out of the model as well.
    EXPECT_FALSE(model->errorMessage());
    EXPECT_TRUE(window->isVisible()) << "the request stays active";
    window->closeProgrammatically();
}

// A drafts store in memory whose reads run only when the test lets them: a restarted app builds
// the prompt before the draft typed earlier has been read back.
class HeldDrafts final : public DraftsKeychain {
public:
    void preflight() override {}
    std::optional<SecretBytes> value(const std::string& account) override {
        // An account with no entry gives nullopt, which is different from an entry that holds an
        // empty value.
        auto found = items.find(account);
        if (found == items.end()) return std::nullopt;
        // Hands out a copy of the bytes, so what the caller does with them does not touch the
        // stored draft.
        return SecretBytes(reinterpret_cast<const std::uint8_t*>(found->second.data()), found->second.size());
    }
    void set(const SecretBytes& value, const std::string& account) override {
        items[account] = std::string(reinterpret_cast<const char*>(value.data()), value.size());
    }
    // Removing an account that is not there does nothing.
    void remove(const std::string& account) override { items.erase(account); }
    std::set<std::string> accounts() override {
        std::set<std::string> names;
        for (const auto& [name, value] : items) names.insert(name);
        return names;
    }
    // Open to the test, which puts a draft here before the model exists, as if an earlier run had
    // saved it.
    std::map<std::string, std::string> items;
};

TEST(AgentSecretPromptAfterRestart, TheInputShowsWhatContinueWouldSendAndAnEmptyLookingInputNeverSubmits) {
    testing::offscreenApplication();
    vantle::testing::TemporaryFolder folder{"vantle-prompt-restart"};
    ShellEvents events;
    auto drafts = std::make_shared<HeldDrafts>();
    // Stored under the id that field("API_TOKEN") makes. Under another name the draft would not be
    // found for this field.
    drafts->items["host:payments:API_TOKEN"] = "typed-before-the-restart";
    // Collects the reads the model asks for. It is declared before the model because the queue
    // function below refers to it.
    std::vector<std::function<void()>> keychainJobs;
    vantle::testing::VaultWiring d;
    d.model.defaults = std::make_shared<UserDefaults>(folder.path() / "defaults.json");
    d.model.appRole = AppRole::admin;
    d.model.defaultOperatorID = "ops@example.com";
    d.model.delayed = [](std::chrono::milliseconds, std::function<void()>) {};
    d.model.keychain = drafts;
    // Keeps the job instead of running it, which leaves the draft unread until the test runs the
    // list itself.
    d.requests.draftsKeychainQueue = [&](std::function<void()> job) { keychainJobs.push_back(std::move(job)); };
    auto model = vantle::testing::wireVaultModel(std::move(d));
    // The names of the properties the model announces, in order. It has to exist before the
    // subscription that writes to it.
    std::vector<std::string> published;
    auto relays = relayVaultChanges(*model, events);
    // The name arrives as a view and is stored as a string, so the list does not depend on how
    // long the viewed text lasts.
    const auto following = testing::followVaultModel(*model, [&](std::string_view property) { published.emplace_back(property); });

    // The pending request comes back after the restart; its prompt opens before the draft is read.
    model->secretIntakeDesk()->activate(request(AgentRequestKind::secretIntake, {"API_TOKEN"}), {field("API_TOKEN")}, false);
    AgentSecretPromptWindow window(model->secretIntakeDesk(), events, [] {});
    window.showPrompt();
    QApplication::processEvents();
    auto* input = window.findChild<QLineEdit*>("agent-secret-input");
    auto* primary = window.findChild<QPushButton*>("agent-secret-submit");
    ASSERT_TRUE(input && primary);
    EXPECT_TRUE(input->text().isEmpty());
    // The read is still waiting in the list, so neither the input nor the model has a value, and
    // there is nothing to continue with.
    EXPECT_FALSE(primary->isEnabled());

    // The draft lands: the model would now send it, so the input shows it, masked.
    for (auto& job : keychainJobs) job();
    keychainJobs.clear();
    // Carries the model's change to the window; the input is filled as a result of it.
    QApplication::processEvents();
    // Establishes that the model is ready to send, without which the comparison with the input
    // would prove little.
    ASSERT_TRUE(model->secretIntakeDesk()->canSubmit());
    EXPECT_EQ(input->text().toStdString(), "typed-before-the-restart") << "the input holds what Continue would send";
    EXPECT_EQ(input->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(primary->isEnabled());

    // Whatever the model holds, an input that looks empty sends nothing.
    PromptWidgets::wipe(*input);
    // Wiping the input does not tell the model, and this is how the test makes the two disagree:
    // an empty field in front of a draft that could be sent.
    ASSERT_TRUE(model->secretIntakeDesk()->canSubmit()) << "the model still holds the draft";
    EXPECT_TRUE(PromptWidgets::looksEmpty(input));
    // Forgets what was announced so far, so that the count below covers only the three attempts
    // that follow.
    published.clear();
    // The first of three ways to submit: the direct call, Return in the input, and a click on the
    // button. Each has to notice the empty input by itself.
    window.submitIfReady();
    testing::windowSystemKeyClick(*input, Qt::Key_Return);
    QTest::mouseClick(primary, Qt::LeftButton);
    QApplication::processEvents();
    // Without a production tool a submission would end at once, so what it announces is the proof.
    EXPECT_EQ(std::count(published.begin(), published.end(), "isSubmitting"), 0) << "an empty-looking input never submits";
    EXPECT_FALSE(model->errorMessage());
    // Stops the relaying before the close, so later changes in the model no longer reach the
    // window this way.
    relays.clear();
    window.closeProgrammatically();
}

// ---- Auth request prompt ------------------------------------------------------------------------------

TEST(AuthRequestPromptPresentation, HeadlineReasonAndExplanation) {
    // A state with no request still gives a full sentence, with "Someone" in the place of the
    // name, and no reason line.
    AuthRequestPromptState state;
    auto view = AuthRequestPromptPresentation::of(state);
    EXPECT_EQ(view.headline, "Someone is asking you to confirm");
    EXPECT_FALSE(view.reason);
    EXPECT_EQ(view.explanation, "Approving proves your device is present. It grants no access to your computer.");

    state.request = AuthRequest{.id = "req-1",
                                .requesterDisplayName = "Ana's laptop",
                                .reason = "Sign in to the deploy console",
                                .createdAt = std::chrono::system_clock::now()};
    state.promptError = "The relay could not be reached";
    state.isBusy = true;
    // Computed again because a view is a snapshot: changing the state does not alter one made
    // earlier.
    view = AuthRequestPromptPresentation::of(state);
    EXPECT_EQ(view.headline, "Ana's laptop is asking you to confirm");
    EXPECT_EQ(view.reason, std::optional<std::string>("Sign in to the deploy console"));
    EXPECT_EQ(view.error, std::optional<std::string>("The relay could not be reached"));
    EXPECT_TRUE(view.showsProgress);

    state.request->reason.clear();
    EXPECT_FALSE(AuthRequestPromptPresentation::of(state).reason) << "an empty reason shows no line";
}

TEST(AuthRequestPromptWindow, DeclineAndTheCloseBoxDeclineOnceApproveAsksTheModel) {
    testing::offscreenApplication();
    ShellEvents events;
    int declines = 0, approvals = 0;
    // The first argument is null and the window still works here: its content comes through
    // refresh() and the answers leave through the two callbacks.
    AuthRequestPromptWindow window(
        nullptr, events, [&] { ++declines; }, [&] { ++approvals; });
    AuthRequestPromptState state;
    state.request = AuthRequest{.id = "req-1",
                                .requesterDisplayName =
                                    "A very long device name that goes on and on, well past what one line of the prompt holds "
                                    "and on to a third line if nothing stopped it",
                                .reason = "Sign in",
                                .createdAt = std::chrono::system_clock::now()};
    window.refresh(state);
    window.showPrompt();
    EXPECT_EQ(window.windowTitle().toStdString(), "Confirmation Requested");
    auto* headline = window.findChild<ElidedLabel*>("auth-request-headline");
    ASSERT_NE(headline, nullptr);
    // Exactly one line break, so the long name does fill both lines and is cut on the second.
    EXPECT_EQ(headline->text().count('\n'), 1) << "at most two lines";
    EXPECT_TRUE(headline->text().endsWith(QChar(0x2026)));
    // The full text keeps the end of the sentence that the drawn text loses to the ellipsis.
    EXPECT_TRUE(headline->fullText().endsWith(" is asking you to confirm"));
    testing::savePromptShot(window, "auth-request-offscreen");

    window.findChild<QPushButton*>("auth-request-decline")->click();
    // The close box acts like the Decline button. The window was still open for it after the first
    // decline, so declining does not close the window by itself.
    window.close();
    // One for the button and one for the close box; neither counts twice.
    EXPECT_EQ(declines, 2);
    EXPECT_TRUE(window.findChild<QPushButton*>("auth-request-approve")->isEnabled());
    // Sends a press and a release as a mouse would, so unlike click() it goes through the button's
    // own event handling.
    QTest::mouseClick(window.findChild<QPushButton*>("auth-request-approve"), Qt::LeftButton);
    EXPECT_EQ(approvals, 1);
    window.closeProgrammatically();
}

// An error line that appears under an open prompt (a relay that refused the answer) makes the
// window taller; it never takes its height from the lines above it.
TEST(AuthRequestPromptWindow, AnErrorLineThatAppearsGrowsTheWindowInsteadOfSqueezingItsText) {
    testing::offscreenApplication();
    ShellEvents events;
    AuthRequestPromptWindow window(
        nullptr, events, [] {}, [] {});
    AuthRequestPromptState state;
    state.request =
        AuthRequest{.id = "req-1", .requesterDisplayName = "Ana", .reason = "e2e confirm", .createdAt = std::chrono::system_clock::now()};
    window.refresh(state);
    window.showPrompt();
    // Lets the first layout settle, so the height read next is the true starting point.
    QApplication::processEvents();
    const int before = window.height();

    state.promptError = "The relay returned HTTP 500.";
    // The same request with an error added, given to a window that is already on the screen.
    window.refresh(state);
    QApplication::processEvents();
    testing::savePromptShot(window, "auth-request-error-offscreen");
    for (auto* label : window.findChildren<QLabel*>()) {
        // Hidden, empty and single-line labels are passed over, since they have no wrapped text
        // that could lose height.
        if (!label->isVisible() || !label->wordWrap() || label->text().isEmpty()) continue;
        // heightForWidth() is the height the wrapped text needs at the label's present width. A
        // smaller label would cut off a line or part of one.
        EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->objectName().toStdString() << " is squeezed";
    }
    // Together with the check on the labels this shows where the room came from: the window grew,
    // and no line gave up its height.
    EXPECT_GT(window.height(), before);
    window.closeProgrammatically();
}

}  // namespace
}  // namespace vantle
