// The peer secret entry prompt on Qt's offscreen platform: its texts for a new value, a
// replacement and no request; whether the asking device was confirmed in person; the deadline;
// the submit gate as the window shows it; that nothing starts a second answer while one is in
// flight, over the real vault model with a recording answer; and that the error line of a failed
// answer grows the open window.

#include "VantlePlatform/Session/LocalTimeText.h"
#include "VantleUI/OffscreenApplication.h"
#include "VantleUI/Prompts/PeerSecretEntryPromptFixture.h"
#include "VantleUI/Prompts/SqueezedLabels.h"
#include "VantleUI/Shell/KeyboardAccess.h"

#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace vantle {
namespace {

using namespace std::chrono_literals;
using testing::peerRequest;
using testing::peerRequestCreated;

// Both cases ask about the same field and differ just in expectedKeyId: without one the request
// reads as a new value, with one as a replacement that names the key. The stored field key is
// WEB_APP_STRIPE_KEY and the project is web-app, so the expected STRIPE_KEY also proves that the
// project's prefix is dropped from what the person reads.
TEST(PeerSecretEntryPromptPresentation, NewValueAndReplacementReadAsTheirKind) {
    struct Case {
        const char* situation;
        std::optional<std::string> expectedKeyId;
        std::string title, action;
        std::optional<std::string> replaceLine;
        std::string placeholder, primary;
    } cases[] = {
        {"a new value", std::nullopt, "web-app \u2014 Secret Request", "Bob asks you to enter STRIPE_KEY for web-app production secret",
         std::nullopt, "Paste value", "Continue"},
        {"a replacement", "a1b2c3d4e5f6", "web-app \u2014 Secret Replacement",
         "Bob asks you to replace STRIPE_KEY in web-app production secret", "Replace existing value \u00B7 current key ID a1b2c3d4e5f6",
         "Paste replacement value", "Replace"},
    };
    for (const Case& c : cases) {
        const auto request = peerRequest(c.expectedKeyId);
        const auto view = PeerSecretEntryPromptPresentation::of({.request = request, .canSubmit = true}, peerRequestCreated + 90s);
        EXPECT_EQ(PeerSecretEntryPromptPresentation::windowTitle(request), c.title) << c.situation;
        // An assertion that stops the test, because the lines below dereference the header.
        ASSERT_TRUE(view.header) << c.situation;
        EXPECT_EQ(view.header->action, c.action) << c.situation;
        // The header shows the first eight characters of the request's id: pse-0f4c2b1e-...
        // becomes pse-0f4c.
        EXPECT_EQ(view.header->request, "pse-0f4c") << c.situation;
        EXPECT_EQ(view.header->task, "Rotate the payment key") << c.situation;
        EXPECT_EQ(view.keyLine, "STRIPE_KEY") << c.situation;
        // Compared as optionals, so for a new value the line has to be absent; an empty string
        // would fail.
        EXPECT_EQ(view.replaceLine, c.replaceLine) << c.situation;
        EXPECT_EQ(view.consent, "Sealed to Bob's Vantle and stored in web-app's production secrets. Nobody sees the value.") << c.situation;
        EXPECT_EQ(view.placeholder, c.placeholder) << c.situation;
        EXPECT_EQ(view.primaryTitle, c.primary) << c.situation;
        EXPECT_TRUE(view.primaryEnabled) << c.situation;
    }
}

// The optional lines drop out, while the texts that are always drawn use neutral words: "Project"
// in the title, "Secret" as the key, "the requester's" in the consent.
TEST(PeerSecretEntryPromptPresentation, WithoutARequestShowsOnlyItsFallbacks) {
    const auto view = PeerSecretEntryPromptPresentation::of({.canSubmit = false}, peerRequestCreated);
    EXPECT_EQ(PeerSecretEntryPromptPresentation::windowTitle(std::nullopt), "Project \u2014 Secret Request");
    EXPECT_FALSE(view.header);
    EXPECT_FALSE(view.replaceLine);
    EXPECT_FALSE(view.deadline);
    EXPECT_FALSE(view.confirmation);
    EXPECT_EQ(view.keyLine, "Secret");
    EXPECT_EQ(view.consent, "Sealed to the requester's Vantle and stored in the project's production secrets. Nobody sees the value.");
    EXPECT_EQ(view.placeholder, "Paste value");
    EXPECT_EQ(view.primaryTitle, "Continue");
    EXPECT_FALSE(view.primaryEnabled);
}

// The first view leaves requesterConfirmedInPerson unset and still gets the warning, so a caller
// that forgets the flag shows the cautious text and not the reassuring one.
TEST(PeerSecretEntryPromptPresentation, SaysWhetherTheAskingDeviceWasConfirmedInPerson) {
    const auto unconfirmed = PeerSecretEntryPromptPresentation::of({.request = peerRequest()}, peerRequestCreated);
    ASSERT_TRUE(unconfirmed.confirmation);
    EXPECT_TRUE(unconfirmed.confirmationIsWarning);
    EXPECT_EQ(*unconfirmed.confirmation,
              "Bob\u2019s device was not confirmed in person with the six words. Enter the value only if you are sure Bob asked for it.");
    const auto confirmed =
        PeerSecretEntryPromptPresentation::of({.request = peerRequest(), .requesterConfirmedInPerson = true}, peerRequestCreated);
    ASSERT_TRUE(confirmed.confirmation);
    EXPECT_FALSE(confirmed.confirmationIsWarning);
    EXPECT_EQ(*confirmed.confirmation, "Bob\u2019s device was confirmed in person with the six words.");
}

// 172800 seconds is 48 times 3600. A deadline counted from the opening would pass for the first
// time in the list but come out at 53 hours for the second, so the later openings are what pin it
// to createdAt.
TEST(PeerSecretEntryPromptPresentation, TheDeadlineIsFortyEightHoursAfterCreationWhenEverItOpens) {
    const BridgeDate expected = peerRequestCreated + 172800s;
    for (const auto opened : {peerRequestCreated, peerRequestCreated + 5h, peerRequestCreated + 47h}) {
        const auto view = PeerSecretEntryPromptPresentation::of({.request = peerRequest()}, opened);
        ASSERT_TRUE(view.deadline);
        EXPECT_EQ(*view.deadline, expected);
        // The expected time goes through the same locale formatting as the prompt, so the test
        // holds whatever locale and time zone the machine has.
        EXPECT_EQ(PeerSecretEntryPromptPresentation::deadlineLine(*view.deadline),
                  "Respond by " + LocalTimeText::inPersonsLocale(expected) + ".");
    }
}

// canSubmit stays true in all three cases, so a disabled primary button can come from isBusy or
// answerInFlight alone and not from a refused value.
TEST(PeerSecretEntryPromptPresentation, WhileBusyOrAnsweringNothingButTheProgressIsLive) {
    struct Case {
        const char* situation;
        bool isBusy, inFlight;
    } cases[] = {{"the model is busy", true, false}, {"an answer is in flight", false, true}, {"both", true, true}};
    for (const Case& c : cases) {
        const auto view = PeerSecretEntryPromptPresentation::of(
            {.request = peerRequest(), .isBusy = c.isBusy, .canSubmit = true, .answerInFlight = c.inFlight}, peerRequestCreated);
        EXPECT_TRUE(view.showsProgress) << c.situation;
        EXPECT_FALSE(view.primaryEnabled) << c.situation;
        EXPECT_FALSE(view.declineEnabled) << c.situation;
    }
}

// The window is declared after the model and the recorder, so it is destroyed before them. It was
// handed the desk, the events and a callback that points into the recorder, and must not outlive
// any of these.
class PeerSecretEntryPromptWindowTest : public ::testing::Test {
protected:
    void SetUp() override { testing::offscreenApplication(); }
    // The window over the model with a pending request, as the host makes it.
    PeerSecretEntryPromptWindow* open(std::optional<PeerSecretEntryRequest> request = peerRequest()) {
        // The request goes to the desk before the window exists, because the title is taken at
        // construction. With no request the desk is left as it is, so a test that wants an empty
        // prompt has to clear the desk first.
        if (request) peer.model->peerSecretEntryDesk()->show(*request);
        // A second call replaces the window, and the new one is built before the old one is
        // deleted. The three pointers below are looked up again because the old children go with
        // their window.
        window.reset(new PeerSecretEntryPromptWindow(peer.model->peerSecretEntryDesk(), peer.events, answer.function()));
        input = window->findChild<QLineEdit*>("peer-secret-entry-input");
        submit = window->findChild<QPushButton*>("peer-secret-entry-submit");
        decline = window->findChild<QPushButton*>("peer-secret-entry-decline");
        EXPECT_TRUE(input && submit && decline);
        return window.get();
    }
    // Puts a value in from the model's side, without the input, and announces it under the name
    // the window listens for.
    void holds(const std::string& value) {
        peer.model->peerSecretEntryDesk()->setValue(value);
        emit peer.events.vaultChanged("peerSecretEntryValue");
    }
    // Handles what is already queued and returns without waiting, so a check after it also sees
    // work that was posted for later.
    static void turn() { QApplication::processEvents(); }

    testing::PeerPromptModel peer;
    testing::RecordingAnswer answer;
    std::unique_ptr<PeerSecretEntryPromptWindow> window;
    QLineEdit* input = nullptr;
    QPushButton* submit = nullptr;
    QPushButton* decline = nullptr;
};

// The table fixes the rule: whitespace at both ends is not counted, at least eight characters must
// remain, and a control character such as the bell is refused, though tab and newline may stand
// inside. The bell case has nine characters, so its length cannot be what refuses it.
TEST_F(PeerSecretEntryPromptWindowTest, ContinueFollowsTheValueRuleAndReturnWithARefusedValueDoesNothing) {
    open();
    EXPECT_EQ(input->echoMode(), QLineEdit::Password);
    EXPECT_EQ(input->contextMenuPolicy(), Qt::NoContextMenu);
    EXPECT_FALSE(input->dragEnabled());
    struct Case {
        const char* situation;
        std::string value;
        bool enabled;
    } cases[] = {
        {"seven characters", "abcdefg", false},
        {"eight characters", "abcdefgh", true},
        {"seven between spaces and newlines", "  abcdefg \n", false},
        {"eight between spaces and newlines", "\n abcdefgh  \n", true},
        {"only whitespace", "   \n\t         ", false},
        {"a bell inside", "abcd\aefgh", false},
        {"a tab inside", "abcd\tefgh", true},
        {"a newline inside", "abcd\nefgh", true},
    };
    for (const Case& c : cases) {
        holds(c.value);
        EXPECT_EQ(submit->isEnabled(), c.enabled) << c.situation;
    }

    // Empties the field first; otherwise the typed letters would join the last value of the table.
    holds("");
    QTest::keyClicks(input, "abcdefg");
    EXPECT_EQ(peer.heldValue(), "abcdefg") << "typing reaches the model";
    testing::windowSystemKeyClick(*input, Qt::Key_Return);
    turn();
    EXPECT_TRUE(answer.outcomes.empty()) << "Return with a refused value";

    // The eighth letter joins the seven still in the field, and the same key that did nothing
    // before now answers.
    QTest::keyClicks(input, "h");
    EXPECT_TRUE(submit->isEnabled());
    testing::windowSystemKeyClick(*input, Qt::Key_Return);
    turn();
    EXPECT_EQ(answer.outcomes, std::vector<PeerSecretEntryOutcome>{PeerSecretEntryOutcome::entered});
    EXPECT_EQ(peer.heldValue(), "abcdefgh") << "the value stays the model's; the answer takes no argument";
}

TEST_F(PeerSecretEntryPromptWindowTest, TheTitleIsFixedWhenTheWindowIsMade) {
    open(peerRequest());
    EXPECT_EQ(window->windowTitle().toStdString(), "web-app \u2014 Secret Request");
    // A second request arrives while the window is open. The button and placeholder turn to the
    // replacement, but the title keeps web-app although the project is now billing.
    peer.model->peerSecretEntryDesk()->show(peerRequest("a1b2c3d4e5f6", "billing"));
    EXPECT_EQ(window->windowTitle().toStdString(), "web-app \u2014 Secret Request");
    EXPECT_EQ(KeyboardAccess::withoutMark(submit->text()).toStdString(), "Replace") << "the rest follows the model";
    EXPECT_EQ(input->placeholderText().toStdString(), "Paste replacement value");

    // Needed before the next open, which does not touch the desk when it gets no request: the
    // billing request would still be there.
    peer.model->peerSecretEntryDesk()->show(std::nullopt);
    open(std::nullopt);
    EXPECT_EQ(window->windowTitle().toStdString(), "Project \u2014 Secret Request");
    EXPECT_FALSE(submit->isEnabled());
}

TEST_F(PeerSecretEntryPromptWindowTest, AnAnswerInFlightStartsNothingElseUntilItReturns) {
    open();
    QTest::keyClicks(input, "abcdefgh");
    testing::windowSystemKeyClick(*input, Qt::Key_Return);
    // Checked before the event loop turns: the block has to hold from the key press itself, or a
    // second key already queued could start another answer.
    EXPECT_TRUE(window->isAnswering()) << "in flight from the key press on";
    turn();
    // Stops here if nothing was recorded, since returnOne below takes the front of the pending
    // list and needs an entry there.
    ASSERT_EQ(answer.outcomes.size(), 1u);

    // Decline, Escape, the close button and Return again, while the entered answer is out.
    decline->click();
    QTest::keyClick(window.get(), Qt::Key_Escape);
    window->close();
    testing::windowSystemKeyClick(*input, Qt::Key_Return);
    turn();
    EXPECT_EQ(answer.outcomes.size(), 1u);
    EXPECT_FALSE(decline->isEnabled());
    EXPECT_FALSE(submit->isEnabled());

    // The entered answer failed and returned: the prompt keeps its value and declines again.
    answer.returnOne();
    EXPECT_FALSE(window->isAnswering());
    EXPECT_EQ(peer.heldValue(), "abcdefgh");
    EXPECT_TRUE(decline->isEnabled());
    // Every way of declining is followed by the return of its answer, which frees the prompt for
    // the next one. Without that return the first decline would block the other two. The window
    // also has to survive its own close call, as that merely asks for a decline.
    for (auto declineBy : std::vector<std::function<void()>>{
             [&] { decline->click(); }, [&] { QTest::keyClick(window.get(), Qt::Key_Escape); }, [&] { window->close(); }}) {
        declineBy();
        turn();
        answer.returnOne();
    }
    // One entered and three declined: the four attempts made while the first answer was out left
    // no trace, not even a delayed one.
    EXPECT_EQ(answer.outcomes, (std::vector<PeerSecretEntryOutcome>{PeerSecretEntryOutcome::entered, PeerSecretEntryOutcome::declined,
                                                                    PeerSecretEntryOutcome::declined, PeerSecretEntryOutcome::declined}));
}

// The model's own entered answer fails (no relay) while the prompt is open: its error line makes
// the window taller at the same width, and never takes its height from the wrapped lines above it
// (the warning that the device was not confirmed in person wraps over several).
TEST_F(PeerSecretEntryPromptWindowTest, AnErrorLineThatAppearsGrowsTheWindowInsteadOfSqueezingItsText) {
    open();
    // The window has to be on show before its size is taken, and a label in a hidden window would
    // not count as visible.
    window->showPrompt();
    turn();
    const QSize before = window->size();
    QTest::keyClicks(input, "abcdefgh");
    // Goes straight to the desk and past the recording answer, so the model's own reply path runs
    // and fails.
    peer.model->peerSecretEntryDesk()->respond(PeerSecretEntryOutcome::entered);
    // The model's background work waits in the fixture's queue, so the failure and its error line
    // appear here and not earlier.
    peer.runJobs();
    turn();
    ASSERT_TRUE(peer.model->peerSecretEntryDesk()->promptError()) << "the answer failed on the missing relay";
    auto* error = window->findChild<QLabel*>("peer-secret-entry-error");
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text().toStdString(), *peer.model->peerSecretEntryDesk()->promptError());
    EXPECT_EQ(testing::squeezedLabels(*window), std::vector<std::string>{});
    EXPECT_GT(window->height(), before.height());
    EXPECT_EQ(window->width(), before.width()) << "the line wraps at the prompt's width";
    EXPECT_EQ(peer.heldValue(), "abcdefgh") << "the value stays for another try";
    // An ordinary close would be taken as the person declining; this one ends the window without
    // an answer.
    window->closeProgrammatically();
}

// Typing flows from the input to the model; this is the way back. A secret the model has dropped
// must not stay readable in the widget.
TEST_F(PeerSecretEntryPromptWindowTest, TheModelClearingTheValueWipesTheInput) {
    open();
    QTest::keyClicks(input, "abcdefgh");
    holds("");
    EXPECT_TRUE(input->text().isEmpty());
    EXPECT_FALSE(submit->isEnabled());
}

}  // namespace
}  // namespace vantle
