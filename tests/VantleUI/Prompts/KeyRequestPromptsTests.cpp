// The project key, operator credential and plan prompts on Qt's offscreen platform, over the real
// vault model with the real registry in a temporary folder and the real Keychain store (its
// custody kept in memory): what each shows for its request, masked input that reaches only the
// model, a Cancel that stays available, and inputs wiped when the window closes. Then every kind of
// prompt at once: what Return presses, and that a large font clips none of their lines.
//
// With VANTLE_PROMPT_SCREENSHOTS set to a folder, the prompts at 14 pt are saved there as PNGs.

#include "Vantle/Projects/ProjectKeyPlanModel.h"
#include "Vantle/VaultModel/VaultModel.h"
#include "support/WindowSystemKeys.h"
#include "support/PromptShots.h"
#include "support/VaultWiring.h"
#include "VantlePlatform/Session/UserDefaults.h"
#include "VantleUI/Shell/KeyboardAccess.h"
#include "VantleUI/Shell/ShellEvents.h"
#include "VantleUI/KeyboardChecks.h"
#include "VantleUI/OffscreenApplication.h"
#include "VantleUI/Prompts/AccessRequestPrompt.h"
#include "VantleUI/Prompts/AgentSecretPrompt.h"
#include "VantleUI/Prompts/ApprovalPrompts.h"
#include "VantleUI/Prompts/AuthRequestPrompt.h"
#include "VantleUI/Prompts/CustodyCeremonyFixture.h"
#include "VantleUI/Prompts/CustodyPairingCeremonyWindow.h"
#include "VantleUI/Prompts/OperatorCredentialPromptWindow.h"
#include "VantleUI/Prompts/ElidedLabel.h"
#include "VantleUI/Prompts/PeerSecretEntryPromptFixture.h"
#include "VantleUI/Prompts/ProjectKeyPlanPrompt.h"
#include "VantleUI/Prompts/ProjectKeyPrompt.h"
#include "VantleUI/Prompts/KeyRequestModelFixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <functional>

namespace vantle {
namespace {

using namespace std::chrono_literals;

using testing::start;

// googletest builds a new fixture object for each test, so no test sees another's model, folder,
// queue or custody. Qt needs its application object before the first widget is made, so SetUp asks
// for it ahead of the model.
class KeyRequestPrompts : public ::testing::Test, public testing::KeyRequestModel {
protected:
    void SetUp() override {
        testing::offscreenApplication();
        makeModel();
    }
};

// Checks the presentation as a plain function of a request's state and the time, with no window. A
// request to authorize has no input, a request to set a key has one, and a set over an existing
// key changes only the button and the consent text.
TEST_F(KeyRequestPrompts, PresentationFollowsTheKindOfProjectKeyRequest) {
    const AgentSecretRequest authorize("00000000-0000-4000-8000-000000000001", start, std::nullopt, start + 600s,
                                       AgentRequestKind::projectKeyAuthorize, "demo", {}, "r", "Claude");
    const AgentSecretRequest set("00000000-0000-4000-8000-000000000002", start, std::nullopt, start + 600s, AgentRequestKind::projectKeySet,
                                 "demo", {"API_KEY"}, "r", "Claude");
    struct Case {
        AgentSecretRequest request;
        bool replacement;
        std::string title, label, primary;
        bool input;
        std::string consentStart;
    } cases[] = {
        {authorize, false, "Authorize Project \u2014 demo", "Authorize project: demo", "Authorize", false, "Authorizing creates"},
        {set, false, "demo \u2014 Project Key", "demo / API_KEY", "Save Key", true, "Storing authorizes"},
        {set, true, "demo \u2014 Project Key", "demo / API_KEY", "Replace Key", true, "Replace this project's local key"},
    };
    for (const Case& c : cases) {
        const auto view = ProjectKeyPromptPresentation::of({c.request, c.replacement, true, false, std::nullopt}, start);
        EXPECT_EQ(ProjectKeyPromptPresentation::windowTitle(c.request), c.title);
        EXPECT_EQ(view.label, c.label);
        EXPECT_EQ(view.primaryTitle, c.primary);
        EXPECT_EQ(view.showsInput, c.input);
        // rfind with position 0 can match only at the very start, so this tests for a prefix; the
        // rest of the consent text may change without failing here.
        EXPECT_EQ(view.consent.rfind(c.consentStart, 0), 0u) << view.consent;
        ASSERT_TRUE(view.header);
    }
    // The same request while its submission is under way: the field locks and progress shows, but
    // Cancel has to stay usable, or a person could not leave a check that hangs.
    const auto busy = ProjectKeyPromptPresentation::of({set, false, false, true, std::nullopt}, start);
    EXPECT_TRUE(busy.cancelEnabled) << "Cancel is never disabled";
    EXPECT_FALSE(busy.inputEnabled);
    EXPECT_TRUE(busy.showsProgress);
}

// Follows one key from the keyboard to custody: typed into the field and passed to the desk,
// submitted but held in the queue, finished by runJobs(), then closed. The cancel callback only
// counts, so the requests to cancel made along the way do not stop the submission.
TEST_F(KeyRequestPrompts, ProjectKeyWindowTypesIntoTheModelCancelsWhileTheOwnerIsAskedAndWipesOnClose) {
    registry->authorize("demo", "t", "r", start);
    model->projectKeyDesk()->activate(request(AgentRequestKind::projectKeySet, "demo", {"API_KEY"}), false);
    int cancels = 0;
    // The window is still used after close(), so closing must not delete it; the test does that at
    // the end. Its child widgets, input among them, are valid until then.
    auto* window = new ProjectKeyPromptWindow(model->projectKeyDesk(), events, [&] { ++cancels; });
    auto* input = window->findChild<QLineEdit*>("project-key-input");
    auto* submit = window->findChild<QPushButton*>("project-key-submit");
    auto* cancel = window->findChild<QPushButton*>("project-key-cancel");
    ASSERT_TRUE(input && submit && cancel);
    EXPECT_EQ(input->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(submit->isEnabled());

    QTest::keyClicks(input, "sk-typed-in-the-window-0123");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(model->projectKeyDesk()->value().data()), model->projectKeyDesk()->value().size()),
              "sk-typed-in-the-window-0123");
    EXPECT_TRUE(submit->isEnabled());
    EXPECT_EQ(KeyboardAccess::withoutMark(submit->text()).toStdString(), "Save Key");

    model->projectKeyDesk()->submit();  // the device-owner check waits in the queue
    EXPECT_TRUE(cancel->isEnabled()) << "Cancel stays available while the device owner is asked";
    // Closing by hand goes through the cancel callback, and so does Escape, which the window still
    // takes after close(). One call for each makes two.
    window->close();  // the close box
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_EQ(cancels, 2) << "the close box and Escape each ask to cancel";

    // The queued work runs to its end here: the desk drops its request, the field empties, and the
    // value lies in custody under the service name and the account project:demo:API_KEY, which
    // carries both the project and the key.
    runJobs();
    EXPECT_FALSE(model->projectKeyDesk()->request());
    EXPECT_TRUE(input->text().isEmpty()) << "the stored value leaves the field";
    EXPECT_EQ(custody->records.at({std::string(ProjectKeyCatalog::custodyService), "project:demo:API_KEY"}), "sk-typed-in-the-window-0123");

    // The finished submission has already emptied the field, so new text is typed to give the
    // close something to wipe.
    QTest::keyClicks(input, "left-behind");
    window->closeProgrammatically();
    EXPECT_TRUE(input->text().isEmpty()) << "closing wipes what is typed";
    delete window;
}

TEST_F(KeyRequestPrompts, OperatorWindowShowsTheCatalogCredential) {
    model->operatorCredentialDesk()->activate(
        request(AgentRequestKind::operatorCredentialSet, std::string(OperatorCredentialCatalog::project), {"hetzner-cloud-token"}));
    auto* window = new OperatorCredentialPromptWindow(model->operatorCredentialDesk(), events, [] {});
    // The expected label and consent come from the catalog and not from literals, so a change of
    // wording there does not fail this test.
    const auto credential = OperatorCredentialCatalog::credential("hetzner-cloud-token");
    EXPECT_EQ(window->windowTitle().toStdString(), "Operator Credential \u2014 hetzner-cloud-token");
    const auto view = OperatorCredentialPromptPresentation::of(*model->operatorCredentialDesk(), start);
    EXPECT_EQ(view.label, credential.displayLabel);
    EXPECT_EQ(view.consent, std::optional<std::string>(credential.consentNotice));
    auto* input = window->findChild<QLineEdit*>("operator-credential-input");
    ASSERT_TRUE(input);
    EXPECT_EQ(input->echoMode(), QLineEdit::Password);
    // Three spaces are text in the field but no value, so the desk must judge the content and not
    // the length.
    QTest::keyClicks(input, "   ");
    EXPECT_FALSE(model->operatorCredentialDesk()->canSubmit()) << "blank values keep Continue off";
    delete window;

    // Every catalog name keeps its start and its end in the title; an elided one is cut in the middle.
    const std::string prefix(OperatorCredentialPromptText::windowTitlePrefix);
    // A name may be too long for the title, so two forms pass: the whole name, or a start and an
    // end of it around an ellipsis. Both parts are matched against the name itself, so the test
    // need not know where the cut falls.
    for (const auto& each : OperatorCredentialCatalog::operatorGlobal()) {
        model->operatorCredentialDesk()->activate(
            request(AgentRequestKind::operatorCredentialSet, std::string(OperatorCredentialCatalog::project), {each.name}));
        auto* titled = new OperatorCredentialPromptWindow(model->operatorCredentialDesk(), events, [] {});
        const std::string title = titled->windowTitle().toStdString();
        SCOPED_TRACE(title);
        ASSERT_EQ(title.rfind(prefix, 0), 0u);
        const std::string shown = title.substr(prefix.size());
        // find() counts bytes, not characters. For abc…xyz the ellipsis is at 3, so the head is
        // abc; the ellipsis takes three bytes in UTF-8, so the tail starts at 6. That is why its
        // own size is added below.
        const std::size_t ellipsis = shown.find("\u2026");
        if (ellipsis == std::string::npos) {
            EXPECT_EQ(shown, each.name);
        } else {
            EXPECT_GT(ellipsis, 0u);
            EXPECT_EQ(each.name.rfind(shown.substr(0, ellipsis), 0), 0u);
            const std::string tail = shown.substr(ellipsis + std::string("\u2026").size());
            EXPECT_FALSE(tail.empty());
            EXPECT_TRUE(each.name.ends_with(tail));
        }
        model->operatorCredentialDesk()->cancel();
        delete titled;
    }
}

// Alpha is authorized beforehand, so of the plan's two rows the first is settled when the window
// opens and only beta is left. That is why the title and the button count 1, not 2.
TEST_F(KeyRequestPrompts, PlanWindowListsRowsAndShowsOutcomesAfterTheSitting) {
    registry->authorize("alpha", "t", "r", start);
    model->planSittingDesk()->activate(
        request(AgentRequestKind::projectKeyPlan, "alpha", {},
                ProjectKeyPlan(ProjectKeyPlanKind::authorize, "e2e", "Claude",
                               {{"alpha", std::nullopt, std::nullopt}, {"beta", std::nullopt, std::nullopt}}, std::nullopt)),
        false);
    // This copy keeps the sitting within reach after the desk has let go of it, which it does once
    // the sitting is finished.
    auto sitting = model->planSittingDesk()->sitting();
    ASSERT_TRUE(sitting);
    auto* window = new ProjectKeyPlanPromptWindow(sitting, [] {});
    EXPECT_EQ(window->windowTitle().toStdString(), "Authorize Project Keys \u2014 1 project");
    auto* submit = window->findChild<QPushButton*>("project-key-plan-submit");
    ASSERT_TRUE(submit);
    EXPECT_EQ(KeyboardAccess::withoutMark(submit->text()).toStdString(), "Authorize 1");
    // Looks the label up on each call, since a row has none until it is settled; a missing label
    // reads as (none) instead of crashing the test.
    auto outcome = [&](const std::string& rowId) {
        auto* label = window->findChild<QLabel*>(QString::fromStdString("project-key-plan-outcome-" + rowId));
        return label ? label->text().toStdString() : std::string("(none)");
    };
    EXPECT_EQ(outcome("row-001"), "already authorized \u2014 nothing created");
    EXPECT_EQ(outcome("row-002"), "(none)") << "an open row shows no outcome";

    QTest::mouseClick(submit, Qt::LeftButton);
    // runJobs() straight after the click would find an empty queue: the event loop has to turn
    // before the submission queues its work.
    QTest::qWait(10);  // the submission starts on the next turn
    runJobs();
    EXPECT_EQ(outcome("row-002"), "authorized");
    EXPECT_TRUE(sitting->isFinished());
    EXPECT_FALSE(model->planSittingDesk()->sitting());
    delete window;
}

TEST_F(KeyRequestPrompts, AStorePlanLaysOutProjectKeyAndValueAsColumnsUnderTheirHeader) {
    registry->authorize("alpha", "t", "r", start);
    const std::string longKey = "STRIPE_RESTRICTED_WEBHOOK_SIGNING_SECRET";
    model->planSittingDesk()->activate(
        request(AgentRequestKind::projectKeyPlan, "alpha", {},
                ProjectKeyPlan(ProjectKeyPlanKind::set, "e2e", "Claude",
                               {{"alpha", longKey, std::nullopt}, {"alpha", "DB_URL", std::nullopt}}, std::nullopt)),
        false);
    auto sitting = model->planSittingDesk()->sitting();
    ASSERT_TRUE(sitting);
    auto* window = new ProjectKeyPlanPromptWindow(sitting, [] {});
    window->showPrompt();
    // The positions and widths read below count only once the layout has settled, which takes a
    // few turns of the event loop after the window is shown.
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    testing::savePromptShot(*window, "project-key-plan-store");
    auto* project = window->findChild<QLabel*>("project-key-plan-header-project");
    auto* key = window->findChild<QLabel*>("project-key-plan-header-key");
    auto* value = window->findChild<QLabel*>("project-key-plan-header-value");
    ASSERT_TRUE(project && key && value);
    EXPECT_EQ(project->text(), "Project");
    EXPECT_EQ(key->text(), "Key");
    EXPECT_EQ(value->text(), "Value");
    // The header and the rows may sit in different parent widgets, where their own x() values
    // could not be compared, so each edge is mapped to the window.
    auto left = [&](QWidget* widget) { return widget->mapTo(window, QPoint(0, 0)).x(); };
    auto right = [&](QWidget* widget) { return widget->mapTo(window, QPoint(widget->width(), 0)).x(); };
    int rows = 0;
    for (const auto& row : sitting->rows()) {
        SCOPED_TRACE(row.resolved.field.value_or(""));
        const QString id = QString::fromStdString(row.resolved.rowId);
        auto* name = window->findChild<ElidedLabel*>("project-key-plan-key-" + id);
        auto* input = window->findChild<QLineEdit*>("project-key-plan-input-" + id);
        ASSERT_TRUE(name && input);
        ++rows;
        // fullText() is the name as given and text() the one on screen: the 40-character key may
        // be shortened there, but its whole name has to be kept.
        EXPECT_EQ(name->fullText().toStdString(), row.resolved.field.value_or(""));
        EXPECT_LE(right(name), left(input)) << "the input never covers its key's name";
        EXPECT_GE(name->width(), 200) << "the key column keeps its width";
        if (row.resolved.field == "DB_URL") {
            EXPECT_EQ(name->text(), "DB_URL") << "a short name shows whole";
        }
        EXPECT_NEAR(left(name), left(key), 2) << "the key stands under its header";
        EXPECT_NEAR(left(input), left(value), 2) << "the input stands under its header";
        EXPECT_EQ(input->echoMode(), QLineEdit::Password);
        // The shared header says only Value, so a screen reader can tell one field from another
        // only if the field's own name carries the key.
        EXPECT_TRUE(input->accessibleName().contains(QString::fromStdString(row.resolved.field.value_or(""))));
    }
    EXPECT_EQ(rows, 2);
    delete window;
}

TEST_F(KeyRequestPrompts, APlanPromptsSettledRowsCarryTheirOutcomeSymbolAndTabReadsTheRowsThenTheButtons) {
    using Tint = ProjectKeyPlanPromptText::OutcomeSymbol::Tint;
    // Several outcomes share a look: green for the three that changed something, an equals sign
    // for the two where it was there already, red for a failure. Pending and no outcome share the
    // dotted circle.
    struct Case {
        std::optional<ProjectKeyPlanRowOutcome> outcome;
        const char* symbol;
        Tint tint;
    } cases[] = {
        {ProjectKeyPlanRowOutcome::authorized, "checkmark.circle.fill", Tint::green},
        {ProjectKeyPlanRowOutcome::alreadyAuthorized, "equal.circle.fill", Tint::secondary},
        {ProjectKeyPlanRowOutcome::stored, "checkmark.circle.fill", Tint::green},
        {ProjectKeyPlanRowOutcome::renamed, "checkmark.circle.fill", Tint::green},
        {ProjectKeyPlanRowOutcome::reused, "equal.circle.fill", Tint::secondary},
        {ProjectKeyPlanRowOutcome::failed, "exclamationmark.triangle.fill", Tint::red},
        {ProjectKeyPlanRowOutcome::pending, "circle.dotted", Tint::secondary},
        {std::nullopt, "circle.dotted", Tint::secondary},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.symbol);
        const auto symbol = ProjectKeyPlanPromptText::outcomeSymbol(c.outcome);
        EXPECT_EQ(symbol.name, c.symbol);
        EXPECT_EQ(symbol.tint, c.tint);
    }

    // An authorize plan whose first project already has a store: that row is settled at once.
    registry->authorize("alpha", "t", "r", start);
    model->planSittingDesk()->activate(
        request(AgentRequestKind::projectKeyPlan, "alpha", {},
                ProjectKeyPlan(ProjectKeyPlanKind::authorize, "e2e", "Claude",
                               {{"alpha", std::nullopt, std::nullopt}, {"beta", std::nullopt, std::nullopt}}, std::nullopt)),
        false);
    auto sitting = model->planSittingDesk()->sitting();
    ASSERT_TRUE(sitting);
    auto* window = new ProjectKeyPlanPromptWindow(sitting, [] {});
    window->showPrompt();
    auto* glyph = window->findChild<QLabel*>("project-key-plan-symbol-row-001");
    ASSERT_NE(glyph, nullptr);
    // A pixmap cannot be compared by name, so the label also carries its symbol's name as a
    // property; the next check makes sure that there is a picture as well.
    EXPECT_EQ(glyph->property("symbol").toString(), "equal.circle.fill");
    EXPECT_FALSE(glyph->pixmap().isNull());
    // The mapping above has a symbol for a missing outcome, yet an open row gets no label at all:
    // the test is for absence, not for a dotted circle.
    EXPECT_EQ(window->findChild<QLabel*>("project-key-plan-symbol-row-002"), nullptr) << "an open row has no outcome yet";
    EXPECT_DOUBLE_EQ(ProjectKeyPlanPromptText::rowOpacity(*sitting, "row-002"), 1.0) << "nothing is being worked on";
    // A row at full opacity carries no graphics effect, rather than one set to 1.0.
    EXPECT_EQ(window->findChild<QWidget*>("project-key-plan-line-row-002")->graphicsEffect(), nullptr);
    delete window;
}

// Tab order is checked by moving the focus for real: from the first input, three steps must reach
// the second input, then Close, then the submit button.
TEST_F(KeyRequestPrompts, AStorePlanPromptTabsThroughItsInputsThenCloseAndSubmit) {
    registry->authorize("alpha", "t", "r", start);
    model->planSittingDesk()->activate(
        request(AgentRequestKind::projectKeyPlan, "alpha", {},
                ProjectKeyPlan(ProjectKeyPlanKind::set, "e2e", "Claude",
                               {{"alpha", "API_KEY", std::nullopt}, {"alpha", "DB_URL", std::nullopt}}, std::nullopt)),
        false);
    auto sitting = model->planSittingDesk()->sitting();
    ASSERT_TRUE(sitting);
    auto* window = new ProjectKeyPlanPromptWindow(sitting, [] {});
    window->showPrompt();
    auto* first = window->findChild<QLineEdit*>("project-key-plan-input-row-001");
    auto* second = window->findChild<QLineEdit*>("project-key-plan-input-row-002");
    ASSERT_TRUE(first && second);
    // A value in one of the two rows is enough to enable it. Qt's Tab passes over disabled
    // widgets, so with both fields empty the third stop would be another widget.
    QTest::keyClicks(first, "v1");  // the submit button takes the keyboard only once it can submit
    const auto visited = testing::tabFrom(first, 3);
    ASSERT_EQ(visited.size(), 3u);
    EXPECT_EQ(visited[0], second);
    EXPECT_EQ(visited[1], window->findChild<QPushButton*>("project-key-plan-close"));
    EXPECT_EQ(visited[2], window->findChild<QPushButton*>("project-key-plan-submit"));
    testing::expectMnemonicsOnePerLetter(*window);
    // The header reads as the columns it stands over.
    std::vector<std::string> header;
    for (const char* name : {"project-key-plan-header-project", "project-key-plan-header-key", "project-key-plan-header-value"})
        header.push_back(window->findChild<QLabel*>(name)->text().toStdString());
    EXPECT_EQ(header, (std::vector<std::string>{"Project", "Key", "Value"}));
    delete window;
}

// "Paste All Values" fills every open row of a store plan from the clipboard in the displayed
// order and empties the clipboard; a paste of the wrong shape says why and changes nothing.
TEST_F(KeyRequestPrompts, AStorePlanTakesAllItsValuesFromOnePaste) {
    // Authorizing alpha leaves both key rows open, as its store holds no keys yet; the paste
    // therefore has to bring exactly two values.
    registry->authorize("alpha", "t", "r", start);
    model->planSittingDesk()->activate(
        request(AgentRequestKind::projectKeyPlan, "alpha", {},
                ProjectKeyPlan(ProjectKeyPlanKind::set, "e2e", "Claude",
                               {{"alpha", "API_KEY", std::nullopt}, {"alpha", "DB_URL", std::nullopt}}, std::nullopt)),
        false);
    auto sitting = model->planSittingDesk()->sitting();
    ASSERT_TRUE(sitting);
    auto* window = new ProjectKeyPlanPromptWindow(sitting, [] {});
    window->showPrompt();
    auto* paste = window->findChild<QPushButton*>("project-key-plan-paste-values");
    ASSERT_TRUE(paste);
    EXPECT_EQ(paste->toolTip(), "Values only, one per line; projects and keys remain fixed by the plan");

    // One line for two rows. The refusal must leave both sides as they were: no row filled, not
    // even the first, and the clipboard kept so that the person can mend it.
    QApplication::clipboard()->setText("only-one-value-of-twenty-chars");
    paste->click();
    EXPECT_EQ(sitting->errorMessage(), std::optional<std::string>("Paste exactly 2 values for the 2 displayed rows; received 1."));
    EXPECT_FALSE(sitting->hasValue("row-001"));
    EXPECT_EQ(QApplication::clipboard()->text(), "only-one-value-of-twenty-chars");
    sitting->dismissErrorMessage();

    // Carriage returns before the line feeds and a line break at the end: the two lines must give
    // two values, without an empty third and without a carriage return left on either.
    QApplication::clipboard()->setText("sk_first_value_0123456789\r\npostgres://user@host/db_0123\r\n");
    paste->click();
    EXPECT_FALSE(sitting->errorMessage().has_value());
    EXPECT_TRUE(sitting->hasValue("row-001") && sitting->hasValue("row-002"));
    EXPECT_EQ(sitting->statusMessage(), std::optional<std::string>("Pasted and masked 2 values."));
    EXPECT_EQ(window->findChild<QLineEdit*>("project-key-plan-input-row-002")->text(), "postgres://user@host/db_0123");
    // Once the values are in the fields, the secrets must not stay where other programs can paste
    // them.
    EXPECT_TRUE(QApplication::clipboard()->text().isEmpty());

    // An empty clipboard has its own message instead of a count of 0. It is cleared again here so
    // that this step does not lean on the one before.
    QApplication::clipboard()->clear();
    paste->click();
    EXPECT_EQ(sitting->errorMessage(), std::optional<std::string>("The clipboard does not contain values."));
    delete window;
}

// One Return in the field of a key prompt submits once: a value the model refuses (too short to be
// a key) shows its refusal at once, beside the field, and keeps it there until the person types
// again; the refusal ends with the prompt and greets no later one.
TEST_F(KeyRequestPrompts, AValueTooShortIsRefusedAtOnceBesideTheFieldUntilThePersonTypesAgain) {
    registry->authorize("demo", "t", "r", start);
    // Both prompts go through the same steps. Each opens through a function, so its request is
    // activated only when its turn comes, and the first prompt's window is gone by then.
    struct Case {
        const char* prompt;
        std::function<ActionPromptWindow*()> open;
        const char* input;
        const char* error;
    } cases[] = {
        {"project key",
         [&]() -> ActionPromptWindow* {
             model->projectKeyDesk()->activate(request(AgentRequestKind::projectKeySet, "demo", {"API_KEY"}), false);
             return new ProjectKeyPromptWindow(model->projectKeyDesk(), events, [] {});
         },
         "project-key-input", "project-key-error"},
        {"operator credential",
         [&]() -> ActionPromptWindow* {
             model->operatorCredentialDesk()->activate(request(AgentRequestKind::operatorCredentialSet,
                                                               std::string(OperatorCredentialCatalog::project), {"hetzner-cloud-token"}));
             return new OperatorCredentialPromptWindow(model->operatorCredentialDesk(), events, [] {});
         },
         "operator-credential-input", "operator-credential-error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prompt);
        std::unique_ptr<ActionPromptWindow> window(c.open());
        window->showPrompt();
        QApplication::processEvents();
        auto* input = window->findChild<QLineEdit*>(c.input);
        auto* error = window->findChild<QLabel*>(c.error);
        ASSERT_TRUE(input && error);
        EXPECT_FALSE(error->isVisible());
        const int before = window->height();
        QTest::keyClicks(input, "short-key");
        // Each refusal the model makes; a second submission would clear the first one's.
        int refusals = 0;
        // Makes the counter follow changes from no message to a message, not notices: none, set,
        // set, none, set gives 2. Without it, a second notice while the same refusal stands would
        // count as a second submission.
        bool refused = false;
        // The window as context ends the connection if the window goes first; the disconnect below
        // ends it before the later part of the loop, where another refusal is expected.
        const auto watch = QObject::connect(&events, &ShellEvents::vaultChanged, window.get(), [&] {
            if (model->errorMessage() && !refused) ++refusals;
            refused = model->errorMessage().has_value();
        });
        // Sent the way the window system delivers a key, so that both the field and the default
        // button can get at it. That is the path on which one Return might submit twice.
        testing::windowSystemKeyClick(*input, Qt::Key_Return);
        // runJobs() is not called, so the refusal has to come from the event loop alone, without
        // any queued background work.
        for (int turn = 0; turn < 5; ++turn) QApplication::processEvents();
        QObject::disconnect(watch);

        ASSERT_TRUE(model->errorMessage()) << "the model refused the value";
        EXPECT_EQ(refusals, 1) << "one Return, one submission";
        EXPECT_TRUE(error->isVisible()) << "the refusal shows at once";
        EXPECT_EQ(error->text().toStdString(), *model->errorMessage());
        EXPECT_GT(error->mapTo(window.get(), QPoint(0, 0)).y(), input->mapTo(window.get(), QPoint(0, 0)).y()) << "under the field";
        EXPECT_GT(window->height(), before) << "the window grows for the line";
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "nothing modal holds the prompt";

        // One more character leaves the value too short, as the second Return below shows, yet
        // typing it must already take the refusal away.
        QTest::keyClicks(input, "x");
        EXPECT_FALSE(model->errorMessage()) << "typing again answers the refusal";
        EXPECT_FALSE(error->isVisible());

        // Makes a second refusal, so that one is standing when the window closes; the message
        // belongs to the model and would otherwise meet the next prompt.
        testing::windowSystemKeyClick(*input, Qt::Key_Return);
        for (int turn = 0; turn < 5; ++turn) QApplication::processEvents();
        ASSERT_TRUE(model->errorMessage());
        window->closeProgrammatically();
        EXPECT_FALSE(model->errorMessage()) << "the refusal ends with its prompt";
    }
}

// ---- Every prompt --------------------------------------------------------------------------------

// One prompt opened over its model: the window, its refusing and its default button by name, the
// input in which the person types (none for a prompt without one) and what the window's model needs
// kept alive.
struct OpenedPrompt {
    std::unique_ptr<ActionPromptWindow> window;
    QString refuse, accept, input;
    // A shared pointer to void still destroys the object it was made from correctly, so one member
    // can hold any kind of model.
    std::shared_ptr<void> keep;
    // Members are destroyed in reverse order, so keep would go before the window that uses it;
    // resetting the window first turns that around. The declared destructor also leaves the struct
    // without a move constructor, and the unique pointer rules out a copy, so the functions below
    // have to return it as a fresh temporary, not as a named variable.
    ~OpenedPrompt() { window.reset(); }  // before what its model needs
};

// Runs the same checks over one list of prompts, each described by an OpenedPrompt. A new kind of
// prompt joins these tests by one more entry in prompts().
class EveryPrompt : public KeyRequestPrompts {
protected:
    // A fresh window of each kind of prompt, each with a request pending that it can answer.
    std::vector<std::pair<std::string, std::function<OpenedPrompt()>>> prompts() {
        // Holds functions, not windows: each call sets up a request anew and builds another
        // window, so a test can open the same prompt once for each focus. Many capture this
        // fixture, so the list must not outlive it.
        std::vector<std::pair<std::string, std::function<OpenedPrompt()>>> made;
        made.emplace_back("access request", [this] {
            auto window = std::make_unique<AccessRequestPromptWindow>(
                nullptr, events, [] {}, [] {});
            AccessRequest pending;
            pending.id = "access-v2-1";
            pending.requesterDisplayName = "Ana";
            pending.requestedDays = 7;
            pending.reason = "The build agent is stuck";
            pending.createdAt = start;
            window->refresh({pending, std::nullopt, false});
            return OpenedPrompt{std::move(window), "access-request-decline", "access-request-approve", {}, {}};
        });
        made.emplace_back("confirmation request", [this] {
            auto window = std::make_unique<AuthRequestPromptWindow>(
                nullptr, events, [] {}, [] {});
            window->refresh(
                {AuthRequest{.id = "req-1", .requesterDisplayName = "Ana", .reason = "Sign in to the deploy console", .createdAt = start},
                 std::nullopt, false});
            return OpenedPrompt{std::move(window), "auth-request-decline", "auth-request-approve", {}, {}};
        });
        made.emplace_back("custody pairing", [] {
            auto ceremony = std::make_shared<testing::Ceremony>(true);
            ceremony->holdJobs = true;
            auto window = std::make_unique<CustodyPairingCeremonyWindow>(ceremony->model, [] {});
            return OpenedPrompt{std::move(window), "custody-close", "custody-primary", {}, ceremony};
        });
        made.emplace_back("agent secret", [this] {
            // An administrator's model with an operator identity, which a production value needs.
            vantle::testing::VaultWiring d;
            d.model.defaults = std::make_shared<UserDefaults>(folder.path() / "defaults.json");
            d.model.appRole = AppRole::admin;
            d.model.defaultOperatorID = "ops@example.com";
            d.model.delayed = [](std::chrono::milliseconds, std::function<void()>) {};
            auto model = vantle::testing::wireVaultModel(std::move(d));
            // Adds to this class's own list, while makeModel() fills the base's. The second model
            // reports through the same events object as the first, because the window listens
            // there.
            for (auto& relay : relayVaultChanges(*model, events)) relays.push_back(std::move(relay));
            model->secretIntakeDesk()->setRequest(AgentSecretRequest("00000000-0000-4000-8000-0000000000a1", start - 1s, std::nullopt,
                                                                     start + 600s, AgentRequestKind::secretIntake, "payments",
                                                                     {"API_TOKEN"}, "e2e", "Claude"));
            SecretCatalogField field;
            field.id = "host:payments:API_TOKEN";
            field.key = "API_TOKEN";
            model->secretIntakeDesk()->setSelectedFields({field});
            auto window = std::make_unique<AgentSecretPromptWindow>(model->secretIntakeDesk(), events, [] {});
            return OpenedPrompt{std::move(window), "agent-secret-cancel", "agent-secret-submit", "agent-secret-input", model};
        });
        made.emplace_back("peer secret entry", [] {
            auto peer = std::make_shared<testing::PeerPromptModel>();
            auto answer = std::make_shared<testing::RecordingAnswer>();
            peer->model->peerSecretEntryDesk()->show(testing::peerRequest());
            auto window =
                std::make_unique<PeerSecretEntryPromptWindow>(peer->model->peerSecretEntryDesk(), peer->events, answer->function());
            // Two objects have to outlive the window here and keep holds only one, so a pair
            // carries both.
            return OpenedPrompt{
                std::move(window), "peer-secret-entry-decline", "peer-secret-entry-submit", "peer-secret-entry-input",
                std::make_shared<std::pair<std::shared_ptr<testing::PeerPromptModel>, std::shared_ptr<testing::RecordingAnswer>>>(peer,
                                                                                                                                  answer)};
        });
        made.emplace_back("project key", [this] {
            // Runs several times on one registry when a test opens this prompt once for each
            // focus, so authorizing demo again has to be accepted.
            registry->authorize("demo", "t", "r", start);
            model->projectKeyDesk()->activate(request(AgentRequestKind::projectKeySet, "demo", {"API_KEY"}), false);
            return OpenedPrompt{std::make_unique<ProjectKeyPromptWindow>(model->projectKeyDesk(), events, [] {}),
                                "project-key-cancel",
                                "project-key-submit",
                                "project-key-input",
                                {}};
        });
        made.emplace_back("operator credential", [this] {
            model->operatorCredentialDesk()->activate(
                request(AgentRequestKind::operatorCredentialSet, std::string(OperatorCredentialCatalog::project), {"hetzner-cloud-token"}));
            return OpenedPrompt{std::make_unique<OperatorCredentialPromptWindow>(model->operatorCredentialDesk(), events, [] {}),
                                "operator-credential-cancel",
                                "operator-credential-submit",
                                "operator-credential-input",
                                {}};
        });
        made.emplace_back("project key plan", [this] {
            registry->authorize("alpha", "t", "r", start);
            model->planSittingDesk()->activate(
                request(AgentRequestKind::projectKeyPlan, "alpha", {},
                        ProjectKeyPlan(ProjectKeyPlanKind::set, "e2e", "Claude",
                                       {{"alpha", "API_KEY", std::nullopt}, {"alpha", "DB_URL", std::nullopt}}, std::nullopt)),
                false);
            // The sitting is there as soon as activate() returns; no job has to run first.
            return OpenedPrompt{std::make_unique<ProjectKeyPlanPromptWindow>(model->planSittingDesk()->sitting(), [] {}),
                                "project-key-plan-close",
                                "project-key-plan-submit",
                                "project-key-plan-input-row-001",
                                {}};
        });
        made.emplace_back("project key plan, authorize", [this] {
            // Alpha is settled at once and beta stays open, which gives the button something to
            // do. The tests on this list never call runJobs(), so beta is still open the next time
            // this function runs.
            registry->authorize("alpha", "t", "r", start);
            model->planSittingDesk()->activate(
                request(AgentRequestKind::projectKeyPlan, "alpha", {},
                        ProjectKeyPlan(ProjectKeyPlanKind::authorize, "e2e", "Claude",
                                       {{"alpha", std::nullopt, std::nullopt}, {"beta", std::nullopt, std::nullopt}}, std::nullopt)),
                false);
            return OpenedPrompt{std::make_unique<ProjectKeyPlanPromptWindow>(model->planSittingDesk()->sitting(), [] {}),
                                "project-key-plan-close",
                                "project-key-plan-submit",
                                {},
                                {}};
        });
        made.emplace_back("generated secret", [] {
            GeneratedSecretPromptState state;
            state.request = AgentSecretRequest("00000000-0000-4000-8000-0000000000b1", start - 1s, std::nullopt, start + 600s,
                                               AgentRequestKind::generatedSecret, "payments", {"WEBHOOK_SECRET"}, "e2e", "Claude");
            state.resolution = ResolvedGeneratedSecretLines{{"Production \u00b7 payments/WEBHOOK_SECRET"}, std::nullopt};
            // Set because the tests need a default button that is enabled.
            state.canApprove = true;
            return OpenedPrompt{std::make_unique<GeneratedSecretPromptWindow>(
                                    state, [] {}, [] {}, [] {}),
                                "generated-secret-cancel",
                                "generated-secret-approve",
                                {},
                                {}};
        });
        made.emplace_back("credential plan", [] {
            CredentialPlanPromptState state;
            state.request = AgentSecretRequest("00000000-0000-4000-8000-0000000000c1", start - 1s, std::nullopt, start + 600s,
                                               AgentRequestKind::credentialPlan, "payments", {}, "e2e", "Claude");
            state.resolution = std::vector<ResolvedCredentialPlanRow>{};
            state.canApprove = true;
            return OpenedPrompt{std::make_unique<CredentialPlanPromptWindow>(
                                    state, [] {}, [] {}, [] {}),
                                "credential-plan-cancel",
                                "credential-plan-approve",
                                {},
                                {}};
        });
        return made;
    }
    // Hides the base member of the same name. Derived members are destroyed before the base's, so
    // these subscriptions end while events, to which they report, still exists.
    std::vector<Subscription> relays;
};

// Return presses the button in focus, whichever it is: on a focused Decline, Cancel or Close it
// refuses and never approves, stores or confirms. Only with the focus in no button (in the input,
// or nowhere) does it press the default button.
TEST_F(EveryPrompt, ReturnPressesTheFocusedButtonAndTheDefaultOneOnlyWhileNoButtonHasTheFocus) {
    enum class Focus { refusing, accepting, noButton };
    for (const auto& [name, open] : prompts()) {
        for (const Focus focus : {Focus::refusing, Focus::accepting, Focus::noButton}) {
            SCOPED_TRACE(name + (focus == Focus::refusing    ? ", refusing button in focus"
                                 : focus == Focus::accepting ? ", default button in focus"
                                                             : ", no button in focus"));
            // Opened afresh for each focus, since a press may end the request that the prompt was
            // opened for.
            OpenedPrompt prompt = open();
            ActionPromptWindow& window = *prompt.window;
            auto* refuse = window.findChild<QPushButton*>(prompt.refuse);
            auto* accept = window.findChild<QPushButton*>(prompt.accept);
            ASSERT_TRUE(refuse && accept);
            int refusals = 0, acceptances = 0;
            // Counts clicks on the buttons themselves, beside whatever the prompt does with them,
            // so one press counts the same in each kind of prompt.
            QObject::connect(refuse, &QPushButton::clicked, &window, [&] { ++refusals; });
            QObject::connect(accept, &QPushButton::clicked, &window, [&] { ++acceptances; });
            window.showPrompt();
            QApplication::processEvents();
            auto* input = prompt.input.isEmpty() ? nullptr : window.findChild<QLineEdit*>(prompt.input);
            if (!prompt.input.isEmpty()) {
                ASSERT_NE(input, nullptr);
                // Something typed, so that the default button can act.
                QTest::keyClicks(input, "sk-typed-in-the-window-0123");
                QApplication::processEvents();
            }
            // A disabled button ignores Return, so without this the counts below would prove
            // nothing.
            ASSERT_TRUE(accept->isVisible() && accept->isEnabled());

            // The window itself stands for no focused widget. In the case without a button, a
            // prompt with an input puts the focus there, and one without an input has its focus
            // cleared.
            QWidget* target = &window;
            if (focus == Focus::refusing) target = refuse;
            if (focus == Focus::accepting) target = accept;
            if (focus == Focus::noButton && input) target = input;
            if (target == &window) {
                if (QWidget* focused = window.focusWidget()) focused->clearFocus();
            } else {
                target->setFocus(Qt::TabFocusReason);
            }
            // Asks the window, not the application, for its focus, so the answer does not depend
            // on the window being active. It is null once the focus has been cleared.
            ASSERT_EQ(window.focusWidget(), target == &window ? nullptr : target);
            // With no button in focus, as the window system gives it: to the window, for whatever
            // has its focus there (the default button takes no Return a program sends).
            if (focus == Focus::noButton)
                testing::windowSystemKeyClick(window, Qt::Key_Return);
            else
                QTest::keyClick(target, Qt::Key_Return);

            // The expected pairs are 1 and 0 for the refusing button, 0 and 1 for the default
            // button and 0 and 1 for none: one key, one click, in each case.
            EXPECT_EQ(refusals, focus == Focus::refusing ? 1 : 0);
            EXPECT_EQ(acceptances, focus == Focus::refusing ? 0 : 1);
            window.closeProgrammatically();
        }
    }
}

// What a prompt shows is what Return does: the default button's frame is on exactly one button,
// the one Return presses now: the focused button, or the prompt's own default while no button
// holds the focus. It holds as the prompt opens and wherever the focus goes after.
TEST_F(EveryPrompt, TheButtonThatLooksDefaultIsTheOneReturnPresses) {
    // Collects the names of the visible buttons that are framed as default. A list lets one
    // comparison catch a missing frame as well as a second one, and names the buttons when it
    // fails.
    auto framed = [](ActionPromptWindow& window) {
        std::vector<std::string> names;
        for (QPushButton* button : window.findChildren<QPushButton*>())
            if (button->isVisibleTo(&window) && button->isDefault()) names.push_back(button->objectName().toStdString());
        return names;
    };
    // Works out the expected answer from the focus alone: qobject_cast gives null for a text field
    // as well as for no focus, and both fall back to the prompt's own default.
    auto returnPresses = [](ActionPromptWindow& window, QPushButton* accept) {
        auto* focused = qobject_cast<QPushButton*>(window.focusWidget());
        return (focused ? focused : accept)->objectName().toStdString();
    };
    for (const auto& [name, open] : prompts()) {
        SCOPED_TRACE(name);
        OpenedPrompt prompt = open();
        ActionPromptWindow& window = *prompt.window;
        auto* refuse = window.findChild<QPushButton*>(prompt.refuse);
        auto* accept = window.findChild<QPushButton*>(prompt.accept);
        ASSERT_TRUE(refuse && accept);
        window.showPrompt();
        for (int turn = 0; turn < 3; ++turn) QApplication::processEvents();
        auto* input = prompt.input.isEmpty() ? nullptr : window.findChild<QLineEdit*>(prompt.input);
        // Read before the test sets any focus, so this covers the place where the prompt itself
        // puts it.
        EXPECT_EQ(framed(window), std::vector<std::string>{returnPresses(window, accept)}) << "as the prompt opens";

        // The refusing button comes twice: the last step checks that the frame moves back after it
        // was elsewhere. The input is null for a prompt without one, and then stands for no focus
        // at all.
        for (QWidget* target : std::vector<QWidget*>{refuse, accept, input, refuse}) {
            if (target == nullptr) {
                if (QWidget* focused = window.focusWidget()) focused->clearFocus();
            } else {
                target->setFocus(Qt::TabFocusReason);
            }
            QApplication::processEvents();
            const std::string where = target ? target->objectName().toStdString() : "no widget";
            EXPECT_EQ(framed(window), std::vector<std::string>{returnPresses(window, accept)}) << "focus on " << where;
        }
        window.closeProgrammatically();
    }
}

// The visible labels and buttons of `window` that show less than their text: a wrapping label
// lower than its text at its width, another label (not one that shortens its text with an
// ellipsis by design) or a button narrower than its text, or one that reaches past the window.
std::vector<std::string> clippedLines(QWidget& window) {
    // Compares the size each widget was given with the size its text asks for in the current font;
    // no pixels are looked at. An empty list means that everything fits.
    std::vector<std::string> clipped;
    auto name = [](const QWidget* widget, const QString& text) {
        return widget->objectName().toStdString() + " \"" + text.toStdString() + "\"";
    };
    for (QLabel* label : window.findChildren<QLabel*>()) {
        if (!label->isVisibleTo(&window) || label->text().isEmpty() || qobject_cast<ElidedLabel*>(label)) continue;
        // A wrapping label may be narrow if it is tall enough: one 200 pixels wide that needs a
        // height of 54 there is clipped at 36 and whole at 54. Another label is held to its size
        // hint in both directions.
        const bool low =
            label->wordWrap() ? label->height() < label->heightForWidth(label->width()) : label->height() < label->sizeHint().height();
        const bool narrow = !label->wordWrap() && label->width() < label->sizeHint().width();
        // A label may have its full width and still be cut off: 120 wide from x 400, it ends at
        // 520, past the edge of a window 500 wide.
        const bool outside = label->mapTo(&window, QPoint(label->width(), 0)).x() > window.width();
        if (low || narrow || outside) clipped.push_back(name(label, label->text()));
    }
    for (QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
        if (!button->isVisibleTo(&window)) continue;
        const bool narrow = button->width() < button->minimumSizeHint().width();
        const bool outside = button->mapTo(&window, QPoint(button->width(), 0)).x() > window.width();
        if (narrow || outside) clipped.push_back(name(button, button->text()));
    }
    return clipped;
}

TEST_F(EveryPrompt, AtFourteenPointsNoPromptClipsALineOrAButton) {
    // Kept to be put back at the end, as the application's font also applies to tests that run
    // later in this process.
    const QFont before = QApplication::font();
    QFont large = before;
    large.setPointSizeF(14);
    // Set before a window is built, so that each prompt lays itself out with the large font from
    // the start.
    QApplication::setFont(large);
    for (const auto& [name, open] : prompts()) {
        SCOPED_TRACE(name);
        OpenedPrompt prompt = open();
        prompt.window->showPrompt();
        for (int turn = 0; turn < 3; ++turn) QApplication::processEvents();
        EXPECT_EQ(clippedLines(*prompt.window), std::vector<std::string>{});
        if (const char* folder = std::getenv("VANTLE_PROMPT_SCREENSHOTS")) {
            // Spaces become hyphens and other characters stay, so the prompt named project key
            // plan, authorize is saved as 14pt-project-key-plan,-authorize.png. The folder has to
            // exist, as save() does not create it.
            std::string file = name;
            std::replace(file.begin(), file.end(), ' ', '-');
            prompt.window->grab().save(QString::fromStdString(std::string(folder) + "/14pt-" + file + ".png"));
        }
        prompt.window->closeProgrammatically();
    }
    // Reached even after a failed check, because the loop uses EXPECT and not ASSERT, which would
    // leave the test early.
    QApplication::setFont(before);
}

}  // namespace
}  // namespace vantle
