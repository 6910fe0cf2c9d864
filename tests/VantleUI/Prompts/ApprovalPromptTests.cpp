// The credential plan and generated secret prompts without pixels: their titles, row lines,
// disclosures and buttons for the plans and resolutions that matter, and that Escape, Cancel and
// the close box all cancel while Return approves only when allowed.
//
// With VANTLE_PROMPT_SCREENSHOTS set to a folder, the prompts are also saved there as PNGs.

#include "VantleUI/Shell/KeyboardAccess.h"
#include "VantleUI/OffscreenApplication.h"
#include "VantleUI/Prompts/ApprovalPrompts.h"
#include "VantleUI/Prompts/ElidedLabel.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "support/PromptShots.h"
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

namespace vantle {
namespace {

using namespace std::chrono_literals;
using Destination = GeneratedSecretDestination;

// Covers the credential plan and generated secret prompts, first as data and then as windows. The
// two builders here make plan rows and requests; a state joins a request with its resolution, and
// the Presentation::of functions turn that state and the current time into titles, lines and
// buttons. The same state then goes into a real window, where keys, clicks and closing are counted
// through callbacks. Closing only reports a cancel and leaves the window open, so the tests end
// their windows with closeProgrammatically.
CredentialPlanRow row(CredentialOperation op, std::vector<Destination> destinations) {
    CredentialPlanRow made;
    // The id comes from the number of destinations and must be made before they are moved away
    // below. Rows with equally many destinations get the same id, so it does not identify a row
    // within a plan.
    made.rowId = "r" + std::to_string(destinations.size());
    made.op = op;
    made.destinations = std::move(destinations);
    return made;
}

// Makes either kind of request: with a plan it is a credential plan request, without one a
// generated secret request for the given fields.
AgentSecretRequest agentRequest(std::vector<std::string> fields, std::optional<CredentialPlan> plan = std::nullopt) {
    // The clock is read once so that the times in the request fit together. They lie around the
    // present, 10 seconds back and 10 minutes ahead, because the tests hand the current time to
    // the presentation.
    const auto now = std::chrono::system_clock::now();
    AgentSecretRequest r("7c3e1a90-5b2f-4d8e-9a61-0f4b2c7d8e15", now - 10s, std::nullopt, now + 10min,
                         plan ? AgentRequestKind::credentialPlan : AgentRequestKind::generatedSecret, "payments", std::move(fields),
                         "Rotate the webhook signing secret", "claude-code");
    // Moved only now, since the choice of kind above still has to look at the plan.
    r.credentialPlan = std::move(plan);
    return r;
}

TEST(CredentialPlanPrompt, RowsDisclosureAndTitleFollowThePlan) {
    // A row is named after the credential at its destination, not after the project, service or
    // host: custody of payments and API_TOKEN gives API_TOKEN, and a service on the host eu1 still
    // gives DB_URL.
    EXPECT_EQ(
        CredentialPlanPromptPresentation::rowName(row(CredentialOperation::generate, {Destination::custody("payments", "API_TOKEN")})),
        "API_TOKEN");
    EXPECT_EQ(
        CredentialPlanPromptPresentation::rowName(row(CredentialOperation::generate, {Destination::productionService("api", "DB_URL")})),
        "DB_URL");
    EXPECT_EQ(CredentialPlanPromptPresentation::rowName(
                  row(CredentialOperation::generate, {Destination::productionServiceOnHost("eu1", "api", "DB_URL")})),
              "DB_URL");
    EXPECT_EQ(
        CredentialPlanPromptPresentation::rowName(row(CredentialOperation::retire, {Destination::operatorCredential("hetzner-token")})),
        "hetzner-token");
    // A row without destinations has no name to take, so a general word is used.
    EXPECT_EQ(CredentialPlanPromptPresentation::rowName(row(CredentialOperation::generate, {})), "credential");
    EXPECT_EQ(CredentialPlanPromptPresentation::windowTitle(1), "Vantle \u2014 1 Credential");
    EXPECT_EQ(CredentialPlanPromptPresentation::windowTitle(2), "Vantle \u2014 2 Credentials");
    EXPECT_EQ(CredentialPlanPromptPresentation::windowTitle(0), "Vantle \u2014 0 Credentials");

    // The plan starts with the deletion on purpose: the rows keep this order in the view, while
    // the summary in the header always reads Create, Replace, Delete.
    const std::vector<CredentialPlanRow> rows = {
        row(CredentialOperation::retire, {Destination::production("payments", "OLD_KEY")}),
        row(CredentialOperation::generate,
            {Destination::custody("payments", "API_TOKEN"), Destination::production("payments", "API_TOKEN")}),
        row(CredentialOperation::rotate, {Destination::production("payments", "WEBHOOK_SECRET")}),
    };
    CredentialPlanPromptState state;
    state.request = agentRequest({}, CredentialPlan("Rotate", "claude-code", rows, std::nullopt));
    // Pairs each row of the plan with the destination texts to show for it; the row with two
    // destinations has two texts.
    state.resolution = std::vector<ResolvedCredentialPlanRow>{
        {rows[0], {"Production \u00b7 payments/OLD_KEY"}},
        {rows[1], {"This computer only \u00b7 payments", "Production \u00b7 payments/API_TOKEN"}},
        {rows[2], {"Production \u00b7 payments/WEBHOOK_SECRET \u2014 replaces the current value"}},
    };
    state.canApprove = true;
    auto view = CredentialPlanPromptPresentation::of(state, std::chrono::system_clock::now());
    // Stops the test here if the count is wrong, as the lines below index into the rows.
    ASSERT_EQ(view.rows.size(), 3u);
    EXPECT_TRUE(view.rows[0].destructive);
    EXPECT_EQ(view.rows[0].headline, "Delete OLD_KEY");
    EXPECT_FALSE(view.rows[1].destructive);
    EXPECT_EQ(view.rows[1].headline, "Create API_TOKEN");
    // Several destinations are joined into one line, with a dot and two spaces on each side
    // between them.
    EXPECT_EQ(view.rows[1].destinations, "This computer only \u00b7 payments  \u00b7  Production \u00b7 payments/API_TOKEN");
    EXPECT_EQ(view.rows[2].headline, "Replace WEBHOOK_SECRET");
    EXPECT_TRUE(view.rows[2].destinations.ends_with(" \u2014 replaces the current value"));
    // The last sentence is there because of the row that deletes something.
    EXPECT_EQ(view.disclosure,
              std::optional<std::string>("Vantle creates strong random values. You never see them. Deleting cannot be undone."));
    EXPECT_EQ(view.header->action, std::optional<std::string>("Create 1 \u00b7 Replace 1 \u00b7 Delete 1"));
    EXPECT_TRUE(view.approveEnabled);

    // Takes the deleting row out of the resolution while the request's plan still holds it. The
    // warning goes away, so the disclosure follows the resolution and not the plan.
    state.resolution->erase(state.resolution->begin());
    EXPECT_EQ(CredentialPlanPromptPresentation::of(state, std::chrono::system_clock::now()).disclosure,
              std::optional<std::string>("Vantle creates strong random values. You never see them."));
    state.resolution.reset();
    view = CredentialPlanPromptPresentation::of(state, std::chrono::system_clock::now());
    EXPECT_TRUE(view.rows.empty()) << "without a resolution only the buttons remain";
    EXPECT_FALSE(view.header);
    EXPECT_FALSE(view.disclosure);

    // The presentation checks above need no widgets; from here on windows are made, and Qt needs
    // the application first.
    testing::offscreenApplication();
    // Put back in full because the steps above shortened and then cleared it; canApprove is still
    // true.
    state.resolution = std::vector<ResolvedCredentialPlanRow>{
        {rows[0], {"Production \u00b7 payments/OLD_KEY"}},
        {rows[1], {"This computer only \u00b7 payments", "Production \u00b7 payments/API_TOKEN"}},
        {rows[2], {"Production \u00b7 payments/WEBHOOK_SECRET \u2014 replaces the current value"}},
    };
    int cancels = 0, approvals = 0;
    CredentialPlanPromptWindow window(
        state, [&] { ++cancels; }, [&] { ++approvals; }, [] {});
    window.showPrompt();
    EXPECT_EQ(window.windowTitle().toStdString(), "Vantle \u2014 3 Credentials");
    EXPECT_EQ(window.width(), 420);
    testing::savePromptShot(window, "credential-plan-offscreen");
    // Escape and the close box each call the cancel callback once, hence 2. The window stays
    // visible afterwards, so taking it down is left to whoever owns it.
    QTest::keyClick(&window, Qt::Key_Escape);
    window.close();
    EXPECT_EQ(cancels, 2);
    EXPECT_TRUE(window.isVisible());
    QTest::mouseClick(window.findChild<QPushButton*>("credential-plan-approve"), Qt::LeftButton);
    // Handles pending events before counting, so an approval that arrives through the event loop
    // is counted too.
    QApplication::processEvents();
    EXPECT_EQ(approvals, 1);
    // The same open window is refreshed, so this also checks that permission can be withdrawn
    // after the prompt is shown.
    state.canApprove = false;
    window.refresh(state);
    // Return and a mouse click are both tried, and the count must stay at the 1 from before.
    QTest::keyClick(window.findChild<QPushButton*>("credential-plan-approve"), Qt::Key_Return);
    QTest::mouseClick(window.findChild<QPushButton*>("credential-plan-approve"), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(approvals, 1) << "approve does nothing while it is not allowed";
    window.closeProgrammatically();
}

// Follows one state from creating to replacing a credential, then to the names used when fields,
// request or resolution are missing, and last into a window.
TEST(GeneratedSecretPrompt, CreateOrReplaceFollowsTheResolution) {
    GeneratedSecretPromptState state;
    state.request = agentRequest({"API_TOKEN"});
    // With no second value and no replaced destination, the header, button and title all speak of
    // a new credential.
    state.resolution = ResolvedGeneratedSecretLines{{"This computer only \u00b7 payments"}, std::nullopt};
    auto view = GeneratedSecretPromptPresentation::of(state, std::chrono::system_clock::now());
    EXPECT_EQ(view.header->action, std::optional<std::string>("Create a new credential"));
    EXPECT_EQ(view.destinations, std::vector<std::string>{"This computer only \u00b7 payments"});
    EXPECT_EQ(view.approveTitle, "Create");
    EXPECT_EQ(view.credentialName, std::optional<std::string>("API_TOKEN"));
    EXPECT_EQ(view.disclosure, std::optional<std::string>("Vantle creates a strong random value. You never see it."));
    EXPECT_EQ(GeneratedSecretPromptPresentation::windowTitle(state.request, state.resolution), "payments \u2014 New Credential");

    // The resolution now has a second value and a destination that replaces one. The request is
    // untouched, so the change of wording comes from the resolution alone.
    state.resolution =
        ResolvedGeneratedSecretLines{{"Production \u00b7 payments/API_TOKEN \u2014 replaces the current value"}, "0a1b2c3d4e5f"};
    view = GeneratedSecretPromptPresentation::of(state, std::chrono::system_clock::now());
    EXPECT_EQ(view.header->action, std::optional<std::string>("Replace an existing credential"));
    EXPECT_EQ(view.approveTitle, "Replace");
    EXPECT_EQ(GeneratedSecretPromptPresentation::windowTitle(state.request, state.resolution), "payments \u2014 Replace Credential");

    // The resolution stays while the request loses its fields, which leaves the project name,
    // payments, to stand for the credential.
    state.request = agentRequest({});
    EXPECT_EQ(GeneratedSecretPromptPresentation::of(state, std::chrono::system_clock::now()).credentialName,
              std::optional<std::string>("payments"))
        << "without fields the project names the credential";
    // With neither request nor resolution the title uses a general word for the project and the
    // wording for a new credential.
    EXPECT_EQ(GeneratedSecretPromptPresentation::windowTitle(std::nullopt, std::nullopt), "Project \u2014 New Credential");
    // A state with nothing filled in must still give a view, and its button falls back to Create.
    GeneratedSecretPromptState empty;
    EXPECT_EQ(GeneratedSecretPromptPresentation::of(empty, std::chrono::system_clock::now()).approveTitle, "Create");

    testing::offscreenApplication();
    // A long name, in both the field and the destination, for the window to fit in.
    state.request = agentRequest({"STRIPE_WEBHOOK_SIGNING_SECRET"});
    state.resolution =
        ResolvedGeneratedSecretLines{{"This computer only \u00b7 payments",
                                      "Production \u00b7 payments/STRIPE_WEBHOOK_SIGNING_SECRET \u2014 replaces the current value"},
                                     "0a1b2c3d4e5f"};
    state.canApprove = true;
    int cancels = 0, approvals = 0;
    GeneratedSecretPromptWindow window(
        state, [&] { ++cancels; }, [&] { ++approvals; }, [] {});
    window.showPrompt();
    EXPECT_EQ(window.windowTitle().toStdString(), "payments \u2014 Replace Credential");
    // Asks for the full text because an elided label may show a shortened one.
    EXPECT_EQ(window.findChild<ElidedLabel*>("generated-secret-key")->fullText().toStdString(), "STRIPE_WEBHOOK_SIGNING_SECRET");
    // The button's text can carry a keyboard mark, which is taken off before the comparison.
    EXPECT_EQ(KeyboardAccess::withoutMark(window.findChild<QPushButton*>("generated-secret-approve")->text()).toStdString(), "Replace");
    testing::savePromptShot(window, "generated-secret-offscreen");
    // Closing counts as one cancel, and the approve button can still be clicked afterwards, which
    // shows that the close did not end the prompt.
    window.close();
    EXPECT_EQ(cancels, 1);
    QTest::mouseClick(window.findChild<QPushButton*>("generated-secret-approve"), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(approvals, 1);
    window.closeProgrammatically();
}

}  // namespace
}  // namespace vantle
