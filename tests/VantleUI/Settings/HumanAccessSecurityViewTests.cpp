// The Security window's content over a real human-access session: the first-launch button, a
// longer policy behind device-owner authentication, cancellations without an alert, failures with
// one, and Lock Now.

#include "Vantle/HumanAccess/HumanAccessPolicyStore.h"
#include "Vantle/HumanAccess/HumanAccessSession.h"
#include "VantlePlatform/TestHooks/PamError.h"
#include "VantleUI/Shell/QtMainExecutor.h"
#include "VantleUI/Shell/ShellEvents.h"
#include "VantleUI/OffscreenApplication.h"
#include "VantleUI/Settings/HumanAccessPolicyControl.h"
#include "VantleUI/Settings/HumanAccessSecurityView.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace vantle {
namespace {

// Stands in for the device-owner prompt. A normal return means the owner agreed, and a refusal is
// an exception, so each Answer maps to a return or a kind of throw.
class ScriptedAuthenticator final : public DeviceAuthenticationEvaluating {
public:
    enum class Answer { allow, cancel, fail };
    // The count goes up before the answer is looked at, so a cancelled or failed prompt counts
    // too: one click with Answer::cancel leaves asked at 1. The reason text passed in is ignored.
    void evaluateDeviceOwner(const std::string&) override {
        ++asked;
        switch (answer.load()) {
        case Answer::allow: return;
        case Answer::cancel: throw PamError::userCancel();
        case Answer::fail: throw std::runtime_error("The policy could not be stored in the key store");
        }
    }
    // Atomic, so that a test may change the answer and read the count even if the evaluation runs
    // on another thread.
    std::atomic<Answer> answer = Answer::allow;
    std::atomic<int> asked = 0;
};

// Pumps the Qt event loop until the condition holds or five seconds have passed, because results
// that come back through QtMainExecutor need a running loop. The condition is evaluated once more
// at the end, so one that came true in the last pass still counts. It must be cheap and free of
// side effects, since it is called repeatedly.
template <class Condition>
bool settleUntil(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!condition() && std::chrono::steady_clock::now() < deadline) QApplication::processEvents(QEventLoop::AllEvents, 10);
    return condition();
}

class HumanAccessSecurityViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::offscreenApplication();
        HumanAccessSession::Dependencies d;
        d.policyStore = store;
        d.authenticator = authenticator;
        d.executor = std::make_shared<QtMainExecutor>();
        d.scheduleExpiration = false;
        session = HumanAccessSession::make(std::move(d));
        relay = relaySessionChanges(*session, events);
        view = std::make_unique<HumanAccessSecurityView>(session, events);
        view->show();
        // No meta-object of its own: found by name, then cast.
        control = dynamic_cast<HumanAccessPolicyControl*>(view->findChild<QWidget*>("human-access-policy-control"));
        // A fatal failure in SetUp makes gtest skip the test body, so the tests can use control
        // without a check of their own.
        ASSERT_NE(control, nullptr);
    }

    // Takes the end of the object name: "30-minutes" finds "human-access-policy-30-minutes". The
    // result is null for a name that is not there and the tests dereference it directly, so pass
    // an existing choice.
    QRadioButton* radio(const char* raw) { return view->findChild<QRadioButton*>(QString("human-access-policy-") + raw); }
    // Null while no error box exists, which is how the tests tell a silent outcome from a reported
    // one.
    QMessageBox* alert() { return view->findChild<QMessageBox*>("human-access-policy-error"); }

    std::shared_ptr<VolatileHumanAccessPolicyStore> store = std::make_shared<VolatileHumanAccessPolicyStore>();
    std::shared_ptr<ScriptedAuthenticator> authenticator = std::make_shared<ScriptedAuthenticator>();
    // Members are destroyed in reverse order: the view goes first, then the relay, then the events
    // and the session they refer to. Keep this order when adding members.
    std::shared_ptr<HumanAccessSession> session;
    ShellEvents events;
    Subscription relay;
    std::unique_ptr<HumanAccessSecurityView> view;
    // Owned by the view, so it is valid just as long as the view is.
    HumanAccessPolicyControl* control = nullptr;
};

TEST_F(HumanAccessSecurityViewTest, FirstLaunchOffersTheRecommendedPolicyAndStoresItWithoutAPrompt) {
    auto* use = view->findChild<QPushButton*>("human-access-use-setting");
    ASSERT_NE(use, nullptr);
    EXPECT_TRUE(radio("15-minutes")->isChecked());
    EXPECT_TRUE(use->isVisible());
    EXPECT_EQ(view->findChild<QLabel*>("human-access-policy-description")->text().toStdString(),
              "Balanced protection and usability. Recommended.");

    use->click();
    // Waits for both the stored policy and the end of the change, since the checks below read the
    // store and the button in their final state.
    ASSERT_TRUE(settleUntil([&] { return session->hasPersistedPolicy() && !control->isApplying(); }));
    EXPECT_EQ(store->loadPolicy(), HumanAccessPolicy::fifteenMinutes);
    EXPECT_EQ(authenticator->asked, 0);
    EXPECT_FALSE(use->isVisible());
}

TEST_F(HumanAccessSecurityViewTest, ALongerPolicyAsksFirstAndACancelPutsTheChoiceBackSilently) {
    authenticator->answer = ScriptedAuthenticator::Answer::cancel;
    radio("30-minutes")->click();
    // Read before the test pumps any events: the click must mark the change as running at once,
    // and the result arrives later.
    EXPECT_TRUE(control->isApplying());
    EXPECT_FALSE(radio("5-minutes")->isEnabled()) << "the picker waits while a change runs";
    ASSERT_TRUE(settleUntil([&] { return !control->isApplying(); }));
    EXPECT_EQ(authenticator->asked, 1);
    // The session still holds the old policy after the cancel, and the radio button has to follow
    // it back from 30 to 15 minutes.
    EXPECT_EQ(session->policy(), HumanAccessPolicy::fifteenMinutes);
    EXPECT_TRUE(radio("15-minutes")->isChecked());
    EXPECT_EQ(alert(), nullptr);

    // Same click, but the exception is now an ordinary runtime_error instead of a user cancel. Its
    // what() text becomes the text of the alert word for word.
    authenticator->answer = ScriptedAuthenticator::Answer::fail;
    radio("30-minutes")->click();
    ASSERT_TRUE(settleUntil([&] { return !control->isApplying(); }));
    ASSERT_NE(alert(), nullptr);
    EXPECT_EQ(alert()->text().toStdString(), "The policy could not be stored in the key store");
    EXPECT_EQ(alert()->windowTitle().toStdString(), "Security");
    EXPECT_TRUE(radio("15-minutes")->isChecked());
    alert()->close();

    authenticator->answer = ScriptedAuthenticator::Answer::allow;
    radio("30-minutes")->click();
    ASSERT_TRUE(settleUntil([&] { return !control->isApplying(); }));
    EXPECT_EQ(session->policy(), HumanAccessPolicy::thirtyMinutes);
    EXPECT_EQ(store->loadPolicy(), HumanAccessPolicy::thirtyMinutes);
    EXPECT_TRUE(radio("30-minutes")->isChecked());
}

TEST_F(HumanAccessSecurityViewTest, StatusReadsLockedAndLockNowLocksEvenWhenLocked) {
    EXPECT_EQ(view->sessionStatus(), "Locked");
    EXPECT_EQ(view->findChild<QLabel*>("human-access-status")->text().toStdString(), "Locked");
    // Locking must advance the generation even from the locked state, so the test compares it with
    // the earlier value and not with a fixed number.
    const auto before = session->lockGeneration();
    view->findChild<QPushButton*>("human-access-lock-now")->click();
    EXPECT_GT(session->lockGeneration(), before);

    bool allowed = false;
    // The callback writes to a local by reference, so the test has to wait for it before leaving
    // the scope. The authenticator still has its default answer, allow.
    session->authorize(HumanAccessAction::reveal, "API_KEY",
                       [&](HumanAccessVerdict verdict) { allowed = verdict.kind == HumanAccessVerdict::Kind::granted; });
    ASSERT_TRUE(settleUntil([&] { return allowed; }));
    EXPECT_TRUE(view->sessionStatus().starts_with("Available until ")) << view->sessionStatus();
    view->findChild<QPushButton*>("human-access-lock-now")->click();
    // No events are pumped between the click and this check, so the status must change within the
    // click itself.
    EXPECT_EQ(view->sessionStatus(), "Locked");
}

}  // namespace
}  // namespace vantle
