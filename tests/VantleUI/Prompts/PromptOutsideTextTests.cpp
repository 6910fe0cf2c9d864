// What the prompts show of words that come from outside (a peer's name and reason, an agent's
// declared session and key id, an error a relay sent back): always the characters themselves,
// never markup that restyles or fakes the prompt; a reason cut to a length a prompt can hold,
// without splitting a character; and a deadline written alike in every prompt that has one.

#include "Vantle/VaultModel/VaultModel.h"
#include "VantlePlatform/Session/UserDefaults.h"
#include "VantleUI/OffscreenApplication.h"
#include "VantleUI/Prompts/AccessRequestPrompt.h"
#include "VantleUI/Prompts/AgentSecretPrompt.h"
#include "VantleUI/Prompts/AuthRequestPrompt.h"
#include "VantleUI/Prompts/ElidedLabel.h"
#include "VantleUI/Prompts/PeerSecretEntryPromptFixture.h"
#include "VantleUI/Prompts/PromptWidgets.h"
#include "VantleUI/Shell/ShellEvents.h"
#include "support/VaultWiring.h"
#include "support/TemporaryFolder.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vantle {
namespace {

using namespace std::chrono_literals;

// Puts one marked-up string into each outside field of a prompt in turn, opens that prompt
// offscreen and sorts its labels into those that would draw the string literally and those that
// would draw it as markup. A table of rows drives this: a row builds its window through a helper
// of the fixture, which starts from harmless words and changes one field. The remaining tests need
// no window: they ask the presentation functions for a cut reason and a written deadline and
// compare the wording between prompts. The application object has to exist before a widget is
// made, so the fixture, and the test that makes a lone label, create it first.
const std::string hostile = "<h1 style=\"color:red\">Eve</h1>";
// Only the start of the tag is searched for, so a label that shortens the text still counts while
// it keeps these three characters. Escaped text holds "&lt;h1" instead and does not match.
const QString marker = "<h1";

// Where the labels of `window` hold the hostile text: how many show it as its characters, and
// which would draw it as markup (a label whose format is rich text or is guessed from a text that
// looks like markup, or a tool tip that holds it unescaped).
struct Shown {
    // Counts labels, not occurrences: two labels that both show the name add two.
    int literally = 0;
    // One entry for each offending label or tool tip, with its object name and text, so a failure
    // says which label to look at.
    std::vector<std::string> asMarkup;
};

// findChildren descends through the whole tree, so labels inside a child dialog such as the error
// alert are found too. Visibility is not looked at: a hidden label that holds the marker counts
// like a shown one.
Shown shownIn(const QWidget& window) {
    Shown shown;
    for (const QLabel* label : window.findChildren<QLabel*>()) {
        const QString text = label->text();
        const std::string name = label->objectName().toStdString();
        if (text.contains(marker)) {
            // AutoText is the format a QLabel starts with, and Qt then decides from the text
            // itself. The hostile string looks like markup to it, so a label left at the default
            // is reported; one set to PlainText is counted as literal.
            const bool rich = label->textFormat() == Qt::RichText || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
            if (rich)
                shown.asMarkup.push_back(name + ": " + text.toStdString());
            else
                ++shown.literally;
        }
        // Qt guesses the format of a tool tip in the same way and a tool tip has no format to set,
        // so its text has to be escaped. A label can be counted as literal above and still be
        // reported here.
        if (label->toolTip().contains(marker)) shown.asMarkup.push_back(name + " (tool tip): " + label->toolTip().toStdString());
    }
    return shown;
}

// The key id selects the kind: with one the request is a replacement, without one an intake. It is
// tested in the same call that moves from it, which works in either order of evaluation, because a
// moved-from std::optional still reports that it holds a value.
AgentSecretRequest agentRequest(const std::string& session, const std::string& reason, const std::string& requester,
                                std::optional<std::string> keyId) {
    // Both times come from one reading of the clock: the request is 90 seconds old and has ten
    // minutes left.
    const auto now = std::chrono::system_clock::now();
    AgentRequestOrigin origin;
    origin.harness = "claude";
    origin.model = "opus-4";
    origin.project = "checkout-web";
    origin.sessionId = session;
    return AgentSecretRequest("7c3e1a90-5b2f-4d8e-9a61-0f4b2c7d8e15", now - 90s, std::move(keyId), now + 10min,
                              keyId ? AgentRequestKind::secretReplacement : AgentRequestKind::secretIntake, "payments", {"API_TOKEN"},
                              reason, requester, origin);
}

// The helpers return an open-ready window for one prompt each. The access and confirmation windows
// take their state through refresh(), while the two secret prompts read theirs from a desk of a
// model.
class PromptOutsideText : public ::testing::Test {
protected:
    void SetUp() override {
        testing::offscreenApplication();
        vantle::testing::VaultWiring d;
        d.model.defaults = std::make_shared<UserDefaults>(folder.path() / "defaults.json");
        d.model.appRole = AppRole::admin;
        d.model.defaultOperatorID = "ops@example.com";
        // Drops delayed work instead of running it, so no timer of the model changes a prompt
        // while its labels are read.
        d.model.delayed = [](std::chrono::milliseconds, std::function<void()>) {};
        agentModel = vantle::testing::wireVaultModel(std::move(d));
    }

    // The window of each prompt showing `text` in one outside field; what keeps its model alive.
    struct Opened {
        std::unique_ptr<QWidget> window;
        // A shared_ptr<void> still destroys what it was made from with the right destructor. It
        // stays empty for windows whose events and model belong to the fixture.
        std::shared_ptr<void> keep;
    };

    // Fills in a complete, harmless state and lets the caller change one part of it before the
    // window sees it. The state holds its own copy of the request, so a caller changes it through
    // s.request.
    Opened access(std::function<void(AccessRequestPromptState&)> fill) {
        auto window = std::make_unique<AccessRequestPromptWindow>(
            nullptr, events, [] {}, [] {});
        AccessRequest request;
        request.id = "access-v2-1";
        request.requesterDisplayName = "Ana";
        request.requestedDays = 7;
        request.reason = "The build agent is stuck";
        request.createdAt = std::chrono::system_clock::now();
        AccessRequestPromptState state{request, std::nullopt, false};
        fill(state);
        window->refresh(state);
        return {std::move(window), {}};
    }
    Opened confirmation(const std::string& name, const std::string& reason) {
        auto window = std::make_unique<AuthRequestPromptWindow>(
            nullptr, events, [] {}, [] {});
        window->refresh(
            {AuthRequest{.id = "req-1", .requesterDisplayName = name, .reason = reason, .createdAt = std::chrono::system_clock::now()},
             std::nullopt, false});
        return {std::move(window), {}};
    }
    // The window is given the desk rather than the request, so the request is altered first, then
    // shown on the desk, and only then is the window built.
    Opened peerEntry(std::function<void(PeerSecretEntryRequest&)> fill) {
        auto peer = std::make_shared<testing::PeerPromptModel>();
        auto answer = std::make_shared<testing::RecordingAnswer>();
        PeerSecretEntryRequest request = testing::peerRequest("0a1b2c3d4e5f");
        fill(request);
        peer->model->peerSecretEntryDesk()->show(request);
        auto window = std::make_unique<PeerSecretEntryPromptWindow>(peer->model->peerSecretEntryDesk(), peer->events, answer->function());
        // The pair carries both the model and the recorder of answers out of this function, since
        // the window was built on references to them.
        return {std::move(window), std::make_shared<std::pair<decltype(peer), decltype(answer)>>(peer, answer)};
    }
    // Uses the fixture's one model, so each call replaces the request and the field set by the
    // call before.
    Opened agentSecret(const AgentSecretRequest& request) {
        agentModel->secretIntakeDesk()->setRequest(request);
        SecretCatalogField field;
        field.id = "host:payments:API_TOKEN";
        field.key = "API_TOKEN";
        agentModel->secretIntakeDesk()->setSelectedFields({field});
        return {std::make_unique<AgentSecretPromptWindow>(agentModel->secretIntakeDesk(), events, [] {}), {}};
    }

    testing::TemporaryFolder folder{"vt-prompt-outside"};
    ShellEvents events;
    std::shared_ptr<VaultModel> agentModel;
};

TEST_F(PromptOutsideText, MarkupInEveryOutsideFieldOfEveryPromptShowsAsItsCharacters) {
    // The window is made by a function and not stored in the table, so it is built when its row
    // runs and is gone before the next row changes the shared model.
    struct Row {
        const char* field;
        std::function<Opened()> open;
    };
    const std::vector<Row> rows = {
        {"confirmation: the requester's name", [&] { return confirmation(hostile, "Sign in"); }},
        {"confirmation: the reason", [&] { return confirmation("Ana", hostile); }},
        {"access: the requester's name", [&] { return access([](auto& s) { s.request->requesterDisplayName = hostile; }); }},
        {"access: the reason", [&] { return access([](auto& s) { s.request->reason = hostile; }); }},
        {"access: the relay's error", [&] { return access([](auto& s) { s.promptError = "The relay said " + hostile; }); }},
        {"peer entry: the requester's name", [&] { return peerEntry([](auto& r) { r.requesterDisplayName = hostile; }); }},
        {"peer entry: the reason", [&] { return peerEntry([](auto& r) { r.reason = hostile; }); }},
        {"peer entry: the session", [&] { return peerEntry([](auto& r) { r.origin->sessionId = hostile; }); }},
        {"peer entry: the harness", [&] { return peerEntry([](auto& r) { r.origin->harness = hostile; }); }},
        {"peer entry: the current key id", [&] { return peerEntry([](auto& r) { r.expectedKeyId = hostile; }); }},
        {"agent secret: the session", [&] { return agentSecret(agentRequest(hostile, "e2e", "claude-code", std::nullopt)); }},
        {"agent secret: the reason", [&] { return agentSecret(agentRequest("5f2d9c1e", hostile, "claude-code", std::nullopt)); }},
        {"agent secret: the current key id", [&] { return agentSecret(agentRequest("5f2d9c1e", "e2e", "claude-code", hostile)); }},
        {"the error alert",
         [&] {
             // A bare widget has no labels of its own, so a label found under it can only come
             // from the alert.
             auto window = std::make_unique<QWidget>();
             PromptWidgets::alert(window.get(), "Could not store: " + hostile, {});
             return Opened{std::move(window), {}};
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.field);
        Opened opened = row.open();
        opened.window->show();
        // Lets the work that showing the window queued run before the labels are read.
        QApplication::processEvents();
        const Shown shown = shownIn(*opened.window);
        // Without this a prompt that left the field out would pass, having no markup either. It is
        // a lower bound because a prompt may show the same words in more than one label.
        EXPECT_GE(shown.literally, 1) << "the field is shown";
        // Comparing with an empty list, instead of asking whether it is empty, makes a failure
        // print the labels at fault.
        EXPECT_EQ(shown.asMarkup, std::vector<std::string>{});
    }
}

// A text of `count` copies of `cluster`.
std::string repeated(const std::string& cluster, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += cluster;
    return text;
}

TEST(PromptReasons, AReasonIsCutToFiveHundredCharactersAsAPersonCountsThemNeverInsideOne) {
    // Each text is one character to a reader but a different number of code points: 1, 2, 5 and 2.
    // A limit that counted code points would cut 500 flags after 250, and an odd cut in a run of
    // flags would leave half of one.
    struct Cluster {
        const char* name;
        std::string text;
    } clusters[] = {
        {"a letter", "a"},
        {"a letter and a combining accent", "e\u0301"},
        {"a family emoji joined by zero-width joiners", "\U0001F469\u200D\U0001F469\u200D\U0001F467"},
        {"a flag of two regional indicators", "\U0001F1E9\U0001F1EA"},
    };
    for (const Cluster& cluster : clusters) {
        // 499, 500 and 501 stand on both sides of the limit; 1 and 2000 lie far from it.
        for (int count : {1, 499, 500, 501, 2000}) {
            SCOPED_TRACE(std::string(cluster.name) + " \u00d7 " + std::to_string(count));
            const std::string reason = repeated(cluster.text, count);
            // The ellipsis takes the place of one character, so 501 becomes 499 and the ellipsis,
            // which again makes 500. A text of exactly 500 stays whole.
            const std::string expected = count <= 500 ? reason : repeated(cluster.text, 499) + "\u2026";
            AccessRequest access;
            access.requesterDisplayName = "Ana";
            access.reason = reason;
            EXPECT_EQ(AccessRequestPromptPresentation::of({access, std::nullopt, false}).reason, expected);
            AuthRequestPromptState confirmation;
            confirmation.request = AuthRequest{.id = "req-1", .requesterDisplayName = "Ana", .reason = reason, .createdAt = {}};
            EXPECT_EQ(AuthRequestPromptPresentation::of(confirmation).reason, expected);
        }
    }
    // A line shortened to fit keeps its text in its tool tip, cut alike: a peer's reason shows
    // there in full otherwise.
    testing::offscreenApplication();
    ElidedLabel task(Qt::ElideRight, 2);
    task.setText(QString::fromStdString(repeated("x", 2000)));
    // Of the 2000 letters 499 are left, the same count as in the prompts above.
    EXPECT_EQ(task.toolTip().count('x'), 499);
    EXPECT_TRUE(task.toolTip().contains(QChar(0x2026)));
}

TEST(PromptDeadlines, ThePeerAndTheAccessPromptWriteTheirDeadlineAlikeToTheMinute) {
    // Created 37 seconds into a minute: the deadline 48 hours later is too.
    const BridgeDate created = BridgeDate(std::chrono::seconds(1'800'000'037));
    AccessRequest access;
    access.requesterDisplayName = "Ana";
    access.createdAt = created;
    PeerSecretEntryRequest peer = testing::peerRequest();
    peer.createdAt = created;
    // The moment of creation is also passed as the present, so the deadline still lies ahead
    // whenever the test runs.
    const auto peerView = PeerSecretEntryPromptPresentation::of({.request = peer}, created);
    ASSERT_TRUE(peerView.deadline);
    const std::string peerLine = PeerSecretEntryPromptPresentation::deadlineLine(*peerView.deadline);
    const std::string accessLine = AccessRequestPromptPresentation::of({access, std::nullopt, false}).respondBy;
    EXPECT_EQ(peerLine, accessLine);
    // Ties both lines to the shared helper and to 48 hours, so two prompts that agreed on a wrong
    // deadline would still fail.
    EXPECT_EQ(peerLine, PromptWidgets::respondByLine(created + 48h));
    // Searching backwards from position 0 can only match at the very start, which makes this a
    // prefix check.
    EXPECT_EQ(peerLine.rfind("Respond by ", 0), 0u) << peerLine;
    // The chosen time falls 37 seconds after a full hour in UTC (1,800,000,000 is 500,000 times
    // 3600). In a zone offset by hours, halves or quarters the minutes are never 37, so ":37"
    // could only be the seconds.
    EXPECT_EQ(peerLine.find(":37"), std::string::npos) << peerLine << ": no seconds";
}

}  // namespace
}  // namespace vantle
